// Renderings of an ensemble's analysis: the report, the JSON document, one CSV row
// a frame, and the plot of the domains' angles and the residues' fluctuations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "compare/compare.h"
#include "compare/ensemble.h"

namespace hingefit {

namespace {

using Json = nlohmann::ordered_json;

// Domains are indexed from 0 but named from 1: index 0 is D1.
std::string domain_name(size_t d) { return format_text("D%zu", d + 1); }

// The label of point i, or its position counted from 1 when there is no label for it, so point 4
// without a label is "5". A negative i turns into a huge size_t and takes the fallback too.
std::string point_label(const std::vector<std::string>& labels, INT i) {
  return static_cast<size_t>(i) < labels.size() ? labels[static_cast<size_t>(i)] : format_text("%d", i + 1);
}

/// "A1-A29, A60-A121": the domain's regions as ranges of labels.
std::vector<std::string> domain_ranges(const EnsembleResult& result, size_t d, const std::vector<std::string>& labels) {
  std::vector<std::string> ranges;
  for (INT r : result.domains.domains[d].regions) {
    // Regions follow each other without gaps, so the end of the previous one gives the start. With
    // last_pairs 28, 58, 120, a domain of regions 0 and 2 covers points 0 to 28 and 59 to 120, the
    // two ranges of the example above.
    const INT first = r == 0 ? 0 : result.last_pairs[static_cast<size_t>(r) - 1] + 1;
    const INT last = result.last_pairs[static_cast<size_t>(r)];
    ranges.push_back(point_label(labels, first) + "-" + point_label(labels, last));
  }
  return ranges;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) {
    if (!text.empty()) text += ", ";
    text += w;
  }
  return text;
}

// A mean structure has no frame number, so the rounds of superposition stand in its place.
std::string reference_words(const EnsembleResult& result) {
  if (result.reference_mean) return format_text("the mean structure (%d superposition rounds)", result.mean_rounds);
  return format_text("frame %lld", result.reference);
}

}  // namespace

// Writes straight to fp and does not look at the results of the writes; a caller that cares must
// check the stream.
void fprint_ensemble_report(FILE* fp, const EnsembleResult& result, const std::vector<std::string>& labels) {
  std::fprintf(fp, "Ensemble of %lld frames, %d residues; reference: %s\n", result.n_frames, result.n,
               reference_words(result).c_str());
  // The table stops at k = 10 however large max_k is, which makes at most 11 rows. rmsdh is
  // indexed by k itself, so it must hold at least shown + 1 values.
  const INT shown = std::min(result.max_k, 10);
  std::fprintf(fp, "Joint RMSDh(k), every frame cut alike:\n");
  for (INT k = 0; k <= shown; k++) {
    std::fprintf(fp, "  k = %2d: %f\n", k, static_cast<double>(result.rmsdh[static_cast<size_t>(k)]));
  }
  // Tells the reader whether the number of hinges was given or chosen, the same split as k_rule in
  // the JSON document.
  if (result.k_requested) {
    std::fprintf(fp, "Hinges: %d (asked for)\n", result.k);
  } else {
    std::fprintf(fp, "Hinges: %d (the domain rule, judged on all %lld frames together)\n", result.k,
                 result.n_frames);
  }
  for (size_t d = 0; d < result.domains.domains.size(); d++) {
    const Domain& dom = result.domains.domains[d];
    std::fprintf(fp, "Domain %s: %d residues%s: %s\n", domain_name(d).c_str(), dom.n_residues,
                 dom.reference ? " (reference)" : "", joined(domain_ranges(result, d, labels)).c_str());
  }
  for (const DomainHinge& h : result.domains.hinges) {
    std::fprintf(fp, "Hinge between %s and %s: %s | %s\n", domain_name(static_cast<size_t>(h.domain_before)).c_str(),
                 domain_name(static_cast<size_t>(h.domain_after)).c_str(), point_label(labels, h.last_before).c_str(),
                 point_label(labels, h.first_after).c_str());
  }
  // The widths here match those of the rows below; change them together.
  std::fprintf(fp, "%8s %10s %10s", "frame", "RMSD", "RMSDh");
  for (size_t d = 0; d < result.domains.domains.size(); d++) {
    // The angles are relative to the reference domain, so it gets no column. The rows must skip
    // the same domain or the values would slide under the wrong headings.
    if (!result.domains.domains[d].reference) std::fprintf(fp, " %9s", (domain_name(d) + " deg").c_str());
  }
  std::fprintf(fp, "\n");
  for (const EnsembleFrame& f : result.frames) {
    std::fprintf(fp, "%8lld %10.4f %10.4f", f.frame, f.rmsd, f.rmsdh);
    // Motion d belongs to domain d: a frame's motions must be in the order of the domains and no
    // more numerous.
    for (size_t d = 0; d < f.motions.size(); d++) {
      if (!result.domains.domains[d].reference) std::fprintf(fp, " %9.3f", f.motions[d].rotation_deg);
    }
    std::fprintf(fp, "\n");
  }
}

// Builds the whole document in memory and assigns p_text last, so a FALSE return leaves the
// caller's text alone. Keys come out in the order they are added here, because Json is the ordered
// variant.
BOOL make_ensemble_json(const EnsembleResult& result, const std::vector<std::string>& labels, std::string* p_text) {
  try {
    Json doc = Json::object();
    doc["n_frames"] = result.n_frames;
    doc["n_residues"] = result.n;
    Json ref = Json::object();
    // The cast makes this a JSON true or false whatever integer type BOOL is.
    ref["mean"] = static_cast<bool>(result.reference_mean);
    // The key frame is present in both cases, null for a mean reference, while rounds is added
    // just for the mean.
    ref["frame"] = result.reference_mean ? Json(nullptr) : Json(result.reference);
    if (result.reference_mean) ref["rounds"] = result.mean_rounds;
    doc["reference"] = ref;
    doc["farthest_frame"] = result.farthest;
    Json rmsdh = Json::array();
    for (AtomRealType v : result.rmsdh) rmsdh.push_back(static_cast<double>(v));
    doc["rmsdh"] = rmsdh;
    doc["cost"] = result.cost;
    doc["k"] = result.k;
    doc["k_rule"] = result.k_requested ? "requested" : "auto";
    // These figures describe how the rule picked k, so they are left out when k was asked for.
    if (!result.k_requested) {
      Json c = Json::object();
      c["n_candidates"] = result.choice.n_candidates;
      c["tested_against"] = result.choice.tested_against;
      c["f_statistic"] = result.choice.f_statistic;
      c["log10_p"] = result.choice.log10_p;
      doc["choice"] = c;
    }
    Json regions = Json::array();
    // Start of the current region, carried from one to the next: last_pairs 28, 58, 120 gives 0 to
    // 28, 29 to 58 and 59 to 120. Both ends are inclusive and count from 0.
    INT first = 0;
    for (size_t r = 0; r < result.last_pairs.size(); r++) {
      const INT last = result.last_pairs[r];
      Json region = Json::object();
      region["first"] = first;
      region["last"] = last;
      region["first_residue"] = point_label(labels, first);
      region["last_residue"] = point_label(labels, last);
      // An index into domains, counted from 0, so 0 here is the domain named D1. It falls back to
      // 0 when region_domain is shorter than the list of regions.
      region["domain"] = r < result.domains.region_domain.size() ? result.domains.region_domain[r] : 0;
      regions.push_back(region);
      first = last + 1;
    }
    doc["regions"] = regions;
    Json domains = Json::array();
    for (size_t d = 0; d < result.domains.domains.size(); d++) {
      const Domain& dom = result.domains.domains[d];
      Json j = Json::object();
      j["name"] = domain_name(d);
      j["reference"] = static_cast<bool>(dom.reference);
      j["n_residues"] = dom.n_residues;
      // Indices into the regions array above; ranges gives the same regions as labels.
      j["regions"] = dom.regions;
      j["ranges"] = domain_ranges(result, d, labels);
      domains.push_back(j);
    }
    doc["domains"] = domains;
    Json hinges = Json::array();
    for (const DomainHinge& h : result.domains.hinges) {
      Json j = Json::object();
      // Hinges refer to domains by index from 0, as regions do, whereas the motions and residues
      // below use the names D1, D2 and so on.
      j["domain_before"] = h.domain_before;
      j["domain_after"] = h.domain_after;
      j["last_before"] = point_label(labels, h.last_before);
      j["first_after"] = point_label(labels, h.first_after);
      hinges.push_back(j);
    }
    doc["hinges"] = hinges;
    Json frames = Json::array();
    for (const EnsembleFrame& f : result.frames) {
      Json j = Json::object();
      j["frame"] = f.frame;
      j["rmsd"] = f.rmsd;
      j["rmsdh"] = f.rmsdh;
      Json motions = Json::array();
      for (size_t d = 0; d < f.motions.size(); d++) {
        const DomainMotion& m = f.motions[d];
        Json mj = Json::object();
        mj["domain"] = domain_name(d);
        mj["rotation_deg"] = m.rotation_deg;
        mj["translation"] = m.translation;
        // Direction and point are written just when the motion has an axis; otherwise the key
        // stays, with null, so that readers find the same keys in each motion.
        if (m.has_axis) {
          mj["axis"] = {{"direction", {m.direction[0], m.direction[1], m.direction[2]}},
                        {"point", {m.point[0], m.point[1], m.point[2]}}};
        } else {
          mj["axis"] = nullptr;
        }
        motions.push_back(mj);
      }
      j["domains"] = motions;
      frames.push_back(j);
    }
    doc["frames"] = frames;
    // One domain index for each point, looked up by the residue loop below, which also needs n
    // values in both rmsf vectors.
    const std::vector<INT> of = ensemble_domain_of_points(result);
    Json residues = Json::array();
    for (INT i = 0; i < result.n; i++) {
      Json j = Json::object();
      j["index"] = i;
      j["residue"] = point_label(labels, i);
      j["domain"] = domain_name(static_cast<size_t>(of[static_cast<size_t>(i)]));
      j["rmsf_global"] = result.rmsf_global[static_cast<size_t>(i)];
      j["rmsf_domain"] = result.rmsf_domain[static_cast<size_t>(i)];
      residues.push_back(j);
    }
    doc["residues"] = residues;
    *p_text = doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  } catch (const std::exception&) {
    return FALSE;
  }
  return TRUE;
}

// A row has three fixed columns and two for each domain, the reference included, unlike the
// report: two domains make seven columns. The row loop writes whatever motions a frame holds, so
// their number and order must match the domains for the header to fit. Nothing is caught here, so
// running out of memory reaches the caller as an exception.
std::string make_ensemble_csv(const EnsembleResult& result) {
  std::string text = "frame,rmsd,rmsdh";
  for (size_t d = 0; d < result.domains.domains.size(); d++) {
    const std::string name = domain_name(d);
    text += format_text(",%s_rotation_deg,%s_translation", name.c_str(), name.c_str());
  }
  text += "\n";
  for (const EnsembleFrame& f : result.frames) {
    text += format_text("%lld,%.6f,%.6f", f.frame, f.rmsd, f.rmsdh);
    for (const DomainMotion& m : f.motions) text += format_text(",%.6f,%.6f", m.rotation_deg, m.translation);
    text += "\n";
  }
  return text;
}

namespace {

// Rounds to the nearest whole number, so a component of 0.5 gives 128.
std::string svg_colour(size_t d) {
  const ViewColour c = compare_domain_colour(d);
  return format_text("rgb(%d,%d,%d)", static_cast<int>(std::lround(255 * c[0])), static_cast<int>(std::lround(255 * c[1])),
                     static_cast<int>(std::lround(255 * c[2])));
}

/// One panel: a frame, its axes' extremes written at the corners, and polylines.
struct Panel {
  // The upper left corner and the size of the frame, in the units of the SVG's viewBox.
  double x0, y0, w, h;
  // The range of data the frame spans. There is no y_min because the y axis starts at 0.
  double x_min, x_max, y_max;
};

// Maps a data x linearly onto the frame: with x0 = 70, w = 700 and a range of 0 to 100, x = 50
// lands at 420. An empty range, as with a single frame, would divide by zero, so it goes to the
// left edge. Values outside the range are not clamped and land outside the frame.
double px(const Panel& p, double x) {
  return p.x0 + (p.x_max > p.x_min ? (x - p.x_min) / (p.x_max - p.x_min) : 0.0) * p.w;
}
// SVG's y grows downwards, so the value is taken off the bottom edge: with y0 = 40, h = 230 and
// y_max = 90, y = 45 lands at 155.
double py(const Panel& p, double y) { return p.y0 + p.h - (p.y_max > 0.0 ? y / p.y_max : 0.0) * p.h; }

// Draws outside the rectangle as well: the title 8 units above, the axis extremes to the left and
// x_label 16 units below. A panel's position must leave room for these. Both texts are escaped
// here, so callers pass them plain.
std::string panel_frame(const Panel& p, const std::string& title, const std::string& x_label) {
  std::string s = format_text("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#444\"/>\n",
                              p.x0, p.y0, p.w, p.h);
  s += format_text("<text x=\"%.1f\" y=\"%.1f\" font-size=\"14\">%s</text>\n", p.x0, p.y0 - 8,
                   escape_markup_text(title).c_str());
  s += format_text("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\">%.3g</text>\n", p.x0 - 4, p.y0 + 10,
                   p.y_max);
  s += format_text("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"end\">0</text>\n", p.x0 - 4, p.y0 + p.h);
  s += format_text("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">%s</text>\n", p.x0, p.y0 + p.h + 16,
                   escape_markup_text(x_label).c_str());
  return s;
}

// Pairs xs[i] with ys[i] over the length of xs, so ys must be at least as long. A null dash gives
// a solid line. Colour and dash go into the attributes unescaped and must be plain SVG values.
std::string polyline(const Panel& p, const std::vector<double>& xs, const std::vector<double>& ys,
                     const std::string& colour, const char* dash) {
  std::string s = "<polyline fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.5\"";
  if (dash != nullptr) s += std::string(" stroke-dasharray=\"") + dash + "\"";
  s += " points=\"";
  for (size_t i = 0; i < xs.size(); i++) s += format_text("%s%.1f,%.1f", i ? " " : "", px(p, xs[i]), py(p, ys[i]));
  return s + "\"/>\n";
}

}  // namespace

// Stacks two panels on a fixed 820 by 620 sheet, with the domain bands and the legend under the
// lower one. The result is a complete svg element without an XML declaration, which
// make_ensemble_html places directly in its page.
std::string make_ensemble_svg_plot(const EnsembleResult& result, const std::vector<std::string>& labels) {
  const double width = 820;
  const double height = 620;
  std::string s = format_text("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                              "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
                              width, height, width, height);
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  const size_t n_domains = result.domains.domains.size();
  // Angles against the frame.
  Panel top{70, 40, 700, 230, 0, 1, 1};
  // Takes the range from the first and last entries, which relies on the frames being in rising
  // order. Without frames the range stays 0 to 1.
  if (!result.frames.empty()) {
    top.x_min = static_cast<double>(result.frames.front().frame);
    top.x_max = static_cast<double>(result.frames.back().frame);
  }
  // Starting from 1 degree keeps the scale above zero and stops tiny angles from filling the whole
  // panel.
  double angle_max = 1.0;
  for (const EnsembleFrame& f : result.frames) {
    for (const DomainMotion& m : f.motions) angle_max = std::max(angle_max, m.rotation_deg);
  }
  top.y_max = angle_max;
  s += panel_frame(top, "rotation of each domain relative to the reference domain (degrees)",
                   format_text("frame %.0f to %.0f", top.x_min, top.x_max));
  for (size_t d = 0; d < n_domains; d++) {
    if (result.domains.domains[d].reference) continue;
    std::vector<double> xs;
    std::vector<double> ys;
    for (const EnsembleFrame& f : result.frames) {
      xs.push_back(static_cast<double>(f.frame));
      // Indexed without a check, so each frame needs a motion for each domain.
      ys.push_back(f.motions[d].rotation_deg);
    }
    s += polyline(top, xs, ys, svg_colour(d), nullptr);
  }
  // Fluctuations along the chain, the domains as bands below.
  Panel bottom{70, 340, 700, 200, 0, static_cast<double>(std::max(1, result.n - 1)), 1};
  // The floor of 0.1 does for this panel what 1 degree does for the angles above.
  double rmsf_max = 0.1;
  for (INT i = 0; i < result.n; i++) {
    rmsf_max = std::max({rmsf_max, result.rmsf_global[static_cast<size_t>(i)], result.rmsf_domain[static_cast<size_t>(i)]});
  }
  bottom.y_max = rmsf_max;
  s += panel_frame(bottom, "RMSF (A): global fit (solid), own domain's fit (dashed)",
                   "residue " + point_label(labels, 0) + " to " + point_label(labels, result.n - 1));
  // The x values are point indices from 0, matching the panel's range of 0 to n - 1; the axis
  // caption gives the labels of the two ends.
  std::vector<double> xs(static_cast<size_t>(result.n));
  for (INT i = 0; i < result.n; i++) xs[static_cast<size_t>(i)] = i;
  s += polyline(bottom, xs, result.rmsf_global, "#222", nullptr);
  s += polyline(bottom, xs, result.rmsf_domain, "#c33", "4 3");
  const std::vector<INT> of = ensemble_domain_of_points(result);
  for (INT i = 0; i < result.n; i++) {
    // A band is centred on its residue and reaches half a step to either side, so neighbours meet.
    // With n = 101 a step is 7 units: residue 1 covers 73.5 to 80.5. Residue 0 would start at 66.5
    // and is moved to the frame's edge at 70 with its width kept; residue 1, drawn later, paints
    // over the overlap.
    const double x = px(bottom, i - 0.5);
    const double w = px(bottom, i + 0.5) - x;
    // The 24 units below the frame put the bands at 564 to 574, under the axis caption at 556 and
    // above the legend at 590.
    s += format_text("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.2f\" height=\"10\" fill=\"%s\"/>\n", std::max(x, bottom.x0),
                     bottom.y0 + bottom.h + 24, std::max(0.0, w), svg_colour(static_cast<size_t>(of[static_cast<size_t>(i)])).c_str());
  }
  // Left edge of the current legend entry. Entries are 120 units apart, so the second starts at
  // 190; the name begins 16 units in, past the 12-unit colour square.
  double lx = 70;
  for (size_t d = 0; d < n_domains; d++) {
    s += format_text("<rect x=\"%.0f\" y=\"590\" width=\"12\" height=\"12\" fill=\"%s\"/>", lx, svg_colour(d).c_str());
    s += format_text("<text x=\"%.0f\" y=\"601\" font-size=\"12\">%s%s</text>\n", lx + 16, domain_name(d).c_str(),
                     result.domains.domains[d].reference ? " (reference)" : "");
    lx += 120;
  }
  return s + "</svg>\n";
}

}  // namespace hingefit
