// The ensemble's page: one self-contained HTML file with the kept frames' C-alpha
// traces drawn on a canvas (turned by dragging), a slider over the frames, each
// domain's angle at the frame shown, and the angle and RMSF plot below.
#include <nlohmann/json.hpp>
#include <string>

#include "compare/compare.h"
#include "compare/ensemble.h"

namespace hingefit {

namespace {

using Json = nlohmann::ordered_json;

/// JSON inside a script element: "</" would end the element early.
std::string script_safe(const std::string& json) {
  // In a JSON string "\/" is another spelling of "/", so JSON.parse gives the data back unchanged:
  // 1</2 goes out as 1<\/2 and is read as 1</2.
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); i++) {
    // The bounds test comes before the look at the next character, so a "<" at the very end is
    // copied as it stands.
    if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') {
      out += "<\\/";
      // The slash went out with the escape, so it is skipped here or it would appear twice.
      i++;
    } else {
      out += json[i];
    }
  }
  return out;
}

// Runs as soon as the browser reaches it, so the elements it looks up by id and the JSON block
// must come earlier in the page. The ids and the keys of data must match what make_ensemble_html
// writes. This text is put into its script element without script_safe, so it must not contain
// "</" itself. The view is a flat projection without perspective: the farthest reference point
// lies at 0.45 of the smaller canvas side from the middle, 216 pixels for a height of 480. A
// segment takes the colour of its later point's domain.
const char kPageScript[] = R"JS(
const data = JSON.parse(document.getElementById('ensemble-data').textContent);
const canvas = document.getElementById('trace');
const ctx = canvas.getContext('2d');
const slider = document.getElementById('frame');
const label = document.getElementById('frame-label');
const table = document.getElementById('angles');
slider.max = data.kept.length - 1;
let yaw = 0.6, pitch = 0.3, dragging = null;
const centre = [0, 0, 0];
for (const p of data.reference) for (let a = 0; a < 3; a++) centre[a] += p[a] / data.reference.length;
let extent = 1;
for (const p of data.reference) extent = Math.max(extent, Math.hypot(p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]));
function project(p) {
  const x = p[0] - centre[0], y = p[1] - centre[1], z = p[2] - centre[2];
  const x1 = Math.cos(yaw) * x + Math.sin(yaw) * z, z1 = -Math.sin(yaw) * x + Math.cos(yaw) * z;
  const y1 = Math.cos(pitch) * y - Math.sin(pitch) * z1;
  const s = 0.45 * Math.min(canvas.width, canvas.height) / extent;
  return [canvas.width / 2 + s * x1, canvas.height / 2 - s * y1];
}
function trace(points, colour) {
  for (let i = 1; i < points.length; i++) {
    const a = project(points[i - 1]), b = project(points[i]);
    ctx.strokeStyle = colour ? colour : data.colours[data.domain_of[i]];
    ctx.beginPath(); ctx.moveTo(a[0], a[1]); ctx.lineTo(b[0], b[1]); ctx.stroke();
  }
}
function draw() {
  const k = Number(slider.value), kept = data.kept[k];
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.lineWidth = 1; trace(data.reference, '#ccc');
  ctx.lineWidth = 2.5; trace(kept.points, null);
  label.textContent = 'frame ' + kept.frame;
  const row = data.frames[kept.index];
  table.innerHTML = '';
  data.domains.forEach((d, i) => {
    const tr = document.createElement('tr');
    const name = document.createElement('td'); name.textContent = d.name + (d.reference ? ' (reference)' : '');
    name.style.color = data.colours[i];
    const angle = document.createElement('td'); angle.textContent = row.angles[i].toFixed(2) + ' deg';
    const shift = document.createElement('td'); shift.textContent = row.translations[i].toFixed(2) + ' A';
    tr.append(name, angle, shift); table.append(tr);
  });
  document.getElementById('rmsd').textContent = 'RMSD ' + row.rmsd.toFixed(3) + ' A, RMSDh ' + row.rmsdh.toFixed(3) + ' A';
}
canvas.addEventListener('mousedown', e => { dragging = [e.clientX, e.clientY]; });
window.addEventListener('mouseup', () => { dragging = null; });
window.addEventListener('mousemove', e => {
  if (!dragging) return;
  yaw += 0.01 * (e.clientX - dragging[0]); pitch += 0.01 * (e.clientY - dragging[1]);
  dragging = [e.clientX, e.clientY]; draw();
});
slider.addEventListener('input', draw);
let timer = null;
document.getElementById('play').addEventListener('click', () => {
  if (timer) { clearInterval(timer); timer = null; return; }
  timer = setInterval(() => { slider.value = (Number(slider.value) + 1) % data.kept.length; draw(); }, 80);
});
draw();
)JS";

}  // namespace

// Collects the numbers in one JSON object, then builds the page around it: heading, domain list,
// controls, canvas, plot, data and script. The text is handed over in the last step, so a FALSE
// return leaves p_text as it was.
BOOL make_ensemble_html(const EnsembleResult& result, const std::vector<std::string>& labels, std::string* p_text) {
  try {
    // The script draws kept frame 0 on loading and sets the slider's end to the number of kept
    // frames less one, so it needs at least one.
    if (result.kept.empty()) return FALSE;
    Json data = Json::object();
    Json reference = Json::array();
    for (const Coordinates& c : result.reference_points) reference.push_back({c.c[0], c.c[1], c.c[2]});
    data["reference"] = reference;
    // Gives the domain index of each point; the script uses it to index colours, so colours and
    // domains must stay in the order of result.domains.domains.
    data["domain_of"] = ensemble_domain_of_points(result);
    Json colours = Json::array();
    Json domains = Json::array();
    for (size_t d = 0; d < result.domains.domains.size(); d++) {
      // The casts cut the fraction off, so a component of 0.5 becomes 127.
      const ViewColour c = compare_domain_colour(d);
      colours.push_back(format_text("rgb(%d,%d,%d)", static_cast<int>(255 * c[0]), static_cast<int>(255 * c[1]),
                                    static_cast<int>(255 * c[2])));
      domains.push_back({{"name", format_text("D%zu", d + 1)}, {"reference", static_cast<bool>(result.domains.domains[d].reference)}});
    }
    data["colours"] = colours;
    data["domains"] = domains;
    Json frames = Json::array();
    // Position in result.kept, moved forward as the frames go by. One pass is enough because both
    // lists are expected in the same order: with frames 0, 1, 2, 3 and kept frames 0 and 2, the
    // matches come at f = 0 and f = 2. A kept frame whose number does not turn up in result.frames
    // would hold back those after it.
    size_t kept_at = 0;
    Json kept = Json::array();
    for (size_t f = 0; f < result.frames.size(); f++) {
      const EnsembleFrame& fr = result.frames[f];
      Json angles = Json::array();
      Json translations = Json::array();
      // Angles and translations follow the order of the domains, since the script reads them with
      // the domain's index.
      for (const DomainMotion& m : fr.motions) {
        angles.push_back(m.rotation_deg);
        translations.push_back(m.translation);
      }
      frames.push_back({{"rmsd", fr.rmsd}, {"rmsdh", fr.rmsdh}, {"angles", angles}, {"translations", translations}});
      if (kept_at < result.kept.size() && result.kept[kept_at].frame == fr.frame) {
        Json points = Json::array();
        for (const Coordinates& c : result.kept[kept_at].points) points.push_back({c.c[0], c.c[1], c.c[2]});
        // The slider counts kept frames while the table needs the row in frames, so index stores
        // that position; it differs from the frame's own number when the frames are not numbered
        // from 0 in steps of one.
        kept.push_back({{"frame", fr.frame}, {"index", f}, {"points", points}});
        kept_at++;
      }
    }
    data["frames"] = frames;
    data["kept"] = kept;
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>hingefit ensemble</title>\n<style>body{font-family:sans-serif;margin:1em}"
        "canvas{border:1px solid #999;cursor:grab}td{padding:0 1em 0 0}</style>\n</head>\n<body>\n";
    page += format_text("<h1>Ensemble of %lld frames, %d residues</h1>\n", result.n_frames, result.n);
    page += "<p>Hinges: " + format_text("%d", result.k) + ". Domains: ";
    for (size_t d = 0; d < result.domains.domains.size(); d++) {
      std::string ranges;
      for (INT r : result.domains.domains[d].regions) {
        // A region is stored by its last point alone, so it starts one past the end of the region
        // before it, and region 0 at point 0. With last_pairs 28, 58, 120, region 1 runs from 29
        // to 58.
        const INT first = r == 0 ? 0 : result.last_pairs[static_cast<size_t>(r) - 1] + 1;
        const INT last = result.last_pairs[static_cast<size_t>(r)];
        // A point beyond the labels gets an empty label, which keeps the lookup inside the vector.
        const std::string a = static_cast<size_t>(first) < labels.size() ? labels[static_cast<size_t>(first)] : "";
        const std::string b = static_cast<size_t>(last) < labels.size() ? labels[static_cast<size_t>(last)] : "";
        if (!ranges.empty()) ranges += ", ";
        ranges += a;
        ranges += "-";
        ranges += b;
      }
      // The labels are arbitrary text to this function, so they are escaped before they go into
      // the markup.
      page += escape_markup_text(format_text("D%zu: ", d + 1) + ranges) + (d + 1 < result.domains.domains.size() ? "; " : ".");
    }
    // The slider has no maximum here; the script sets it from the number of kept frames.
    page += "</p>\n<p><button id=\"play\">play</button> <input type=\"range\" id=\"frame\" min=\"0\" value=\"0\" "
            "style=\"width:60%\"> <span id=\"frame-label\"></span> <span id=\"rmsd\"></span></p>\n";
    page += "<canvas id=\"trace\" width=\"640\" height=\"480\"></canvas>\n<table id=\"angles\"></table>\n";
    page += make_ensemble_svg_plot(result, labels);
    // The data block's type keeps the browser from running it, and the script after it reads it as
    // text. The replace handler makes dump substitute bytes that are not valid UTF-8, where the
    // default would throw.
    page += "<script type=\"application/json\" id=\"ensemble-data\">" + script_safe(data.dump(-1, ' ', false, Json::error_handler_t::replace)) +
            "</script>\n<script>" + kPageScript + "</script>\n</body>\n</html>\n";
    *p_text = std::move(page);
  } catch (const std::exception&) {
    // Covers running out of memory as well as errors thrown by the JSON library.
    return FALSE;
  }
  return TRUE;
}

}  // namespace hingefit
