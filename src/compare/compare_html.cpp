// compare: the result as a self-contained HTML page that any browser opens without
// a network: the document embedded as JSON, the view's tables, the RMSDh(k) curve
// drawn by the page's script (report/page.js), and the built-in 3D viewer fed with
// P, Q's regions carried onto P by their motions, and a morph from P to Q.
//
// Everything the page shows is computed here from the view; the script only draws
// it. A Content-Security-Policy forbids the page any request, so that a viewer or
// browser feature that would reach out fails loudly instead of leaking the
// structures.
#include "compare/compare_html.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "compare/compare_text.h"
#include "compare/html_viewer.h"
#include "compare/json_writer.h"

namespace hingefit {

namespace {

constexpr int kMorphFrames = 11;  ///< P, nine steps between, Q
/// Neighbours in P's chain further apart than bonded C-alpha atoms (3.8 A, a little
/// more) stand on two sides of a gap, which the trace must not bridge.
constexpr double kGapDistance = 4.3;

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

/// JSON text that can stand inside a <script> element: '<' occurs only inside JSON
/// strings, where "\u003c" reads back as the same character, so no "</script" or
/// "<!--" can end or change the element.
std::string script_json(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

/// Lengths and angles as the text report prints them, so that the page reads the
/// same figures.
std::string figure_text(double x) { return format_real("%f", x); }

std::string figures_text(const double* x) {
  return figure_text(document_figure(x[0])) + ", " + figure_text(document_figure(x[1])) + ", " +
         figure_text(document_figure(x[2]));
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

std::string cell(const std::string& text, const char* cls = nullptr) {
  return cls == nullptr ? "<td>" + escape_markup_text(text) + "</td>"
                        : std::string("<td class=\"") + cls + "\">" + escape_markup_text(text) + "</td>";
}

std::string header_row(const std::vector<std::string>& names) {
  std::string s = "<tr>";
  for (const std::string& name : names) s += "<th>" + escape_markup_text(name) + "</th>";
  return s + "</tr>\n";
}

std::string swatch(const ViewColour& colour) {
  return "<span class=\"swatch\" style=\"background:" + hex_colour(colour.data()) + "\"></span>";
}

std::string domain_name(const CompareView& view, size_t d) {
  return "domain " + std::to_string(d + 1) + (view.domains[d].reference ? " (reference)" : "");
}

std::string morph_caption(const CompareView& view) {
  return "region " + std::to_string(view.morph_region + 1) + " (" +
         view.regions[static_cast<size_t>(view.morph_region)].p_range + ")";
}

// ---------------------------------------------------------------------------
// The 3D view's data
// ---------------------------------------------------------------------------

/// new = rotation (q + shift), a region's motion of Q onto P.
void apply_motion(const ViewRegion& region, const double* q, double* p_out) {
  const double v[3] = {q[0] + region.shift[0], q[1] + region.shift[1], q[2] + region.shift[2]};
  for (int i = 0; i < 3; i++) {
    p_out[i] = region.rotation[i][0] * v[0] + region.rotation[i][1] * v[1] + region.rotation[i][2] * v[2];
  }
}

/// Coordinates to a thousandth of an angstrom, as a PDB file holds them: the page
/// stays small and shows nothing finer than the files had.
void write_point(JsonWriter* w, const double* x) {
  json_open(w, '[');
  for (int i = 0; i < 3; i++) {
    json_begin_item(w);
    json_value(w, std::round(x[i] * 1000.0) / 1000.0);
  }
  json_close(w, ']');
}

/// The points of every pair, each from one function of the pair.
template <typename F>
void write_points(JsonWriter* w, const char* key, const CompareView& view, F point_of) {
  json_key(w, key);
  json_open(w, '[');
  for (const ViewPair& pair : view.pairs) {
    double x[3];
    point_of(pair, x);
    json_begin_item(w);
    write_point(w, x);
  }
  json_close(w, ']');
}

/// One text or number of every pair.
template <typename F>
void write_per_pair(JsonWriter* w, const char* key, const CompareView& view, F value_of) {
  json_key(w, key);
  json_open(w, '[');
  for (size_t t = 0; t < view.pairs.size(); t++) {
    json_begin_item(w);
    json_value(w, value_of(t));
  }
  json_close(w, ']');
}

/// What the script draws: coordinates of P, of Q's regions each carried onto P, and
/// of Q carried whole by the morph region's motion; labels, the trace's segments,
/// groups (the domains) with their names and colours, the hinge residues and the
/// screw axes. Compact JSON, read by the script alone.
std::string view_data(const CompareView& view) {
  JsonWriter w;
  w.compact = TRUE;
  const ViewRegion& morph = view.regions[static_cast<size_t>(view.morph_region)];
  json_open(&w, '{');
  write_points(&w, "p", view, [](const ViewPair& pair, double* x) { std::copy(pair.p, pair.p + 3, x); });
  write_points(&w, "q_fitted", view, [&](const ViewPair& pair, double* x) {
    apply_motion(view.regions[static_cast<size_t>(pair.region)], pair.q, x);
  });
  write_points(&w, "q_motion", view, [&](const ViewPair& pair, double* x) { apply_motion(morph, pair.q, x); });
  json_member(&w, "frames", kMorphFrames);
  write_per_pair(&w, "labels", view, [&](size_t t) { return view.pairs[t].p_label; });
  write_per_pair(&w, "q_labels", view, [&](size_t t) { return view.pairs[t].q_label; });
  write_per_pair(&w, "residue_names", view, [&](size_t t) { return view.pairs[t].residue_name; });
  // A new segment where P's chain has a gap, so that the trace does not bridge it.
  std::vector<int> segment(view.pairs.size(), 0);
  for (size_t t = 1; t < view.pairs.size(); t++) {
    const double* a = view.pairs[t - 1].p;
    const double* b = view.pairs[t].p;
    const double d2 = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]);
    segment[t] = segment[t - 1] + (d2 > kGapDistance * kGapDistance ? 1 : 0);
  }
  write_per_pair(&w, "segment", view, [&](size_t t) { return segment[t]; });
  write_per_pair(&w, "region", view, [&](size_t t) { return view.pairs[t].region; });
  write_per_pair(&w, "group", view, [&](size_t t) { return view.pairs[t].domain; });
  std::vector<std::string> names, colours, light;
  for (size_t d = 0; d < view.domains.size(); d++) {
    names.push_back(domain_name(view, d));
    colours.push_back(hex_colour(view.domains[d].colour.data()));
    light.push_back(hex_colour(view.domains[d].colour.data(), 0.5));
  }
  json_key(&w, "group_names");
  json_list(&w, names);
  json_key(&w, "colours");
  json_list(&w, colours);
  json_key(&w, "light");
  json_list(&w, light);
  std::vector<INT> hinges;
  for (const ViewHinge& hinge : view.hinges) {
    hinges.push_back(hinge.last_before);
    hinges.push_back(hinge.first_after);
  }
  std::sort(hinges.begin(), hinges.end());
  hinges.erase(std::unique(hinges.begin(), hinges.end()), hinges.end());
  json_key(&w, "hinges");
  json_list(&w, hinges);
  json_key(&w, "axes");
  json_open(&w, '[');
  for (size_t d = 0; d < view.domains.size(); d++) {
    const ViewDomain& domain = view.domains[d];
    if (!domain.has_axis) continue;
    json_begin_item(&w);
    json_open(&w, '{');
    json_key(&w, "start");
    write_point(&w, domain.arrow_start);
    json_key(&w, "end");
    write_point(&w, domain.arrow_end);
    json_member(&w, "colour", colours[d]);
    json_member(&w, "domain", d + 1);
    json_close(&w, '}');
  }
  json_close(&w, ']');
  json_member(&w, "reference", morph_caption(view));
  // The RMSDh(k) curve: every k's value, the chosen k, and the limit when it chose.
  json_key(&w, "curve");
  json_open(&w, '{');
  json_key(&w, "rmsdh");
  json_list(&w, view.rmsdh);
  json_member(&w, "k", view.k);
  json_member(&w, "max_k", view.max_k);
  json_key(&w, "limit");
  if (view.limited) {
    json_value(&w, view.max_rmsd);
  } else {
    json_value(&w, nullptr);
  }
  json_close(&w, '}');
  json_close(&w, '}');
  return w.text;
}

// ---------------------------------------------------------------------------
// The tables
// ---------------------------------------------------------------------------

std::string regions_table(const CompareView& view) {
  std::string s = "<table class=\"regions\">\n<thead>" +
                  header_row({"region", "residues in P", "residues in Q", "positions", "pairs", "RMSD (\xc3\x85)",
                              "domain"}) +
                  "</thead>\n<tbody>\n";
  for (size_t r = 0; r < view.regions.size(); r++) {
    const ViewRegion& region = view.regions[r];
    const size_t domain = static_cast<size_t>(region.domain);
    s += "<tr><td class=\"region\">" + std::to_string(r + 1) + "</td>" + cell(region.p_range, "p-residues") +
         cell(region.q_range, "q-residues") +
         cell(std::to_string(region.first + 1) + "-" + std::to_string(region.last + 1), "positions") +
         cell(std::to_string(region.last - region.first + 1), "pairs") + cell(figure_text(region.rmsd), "rmsd") +
         "<td class=\"domain\">" + swatch(view.domains[domain].colour) + escape_markup_text(domain_name(view, domain)) +
         "</td></tr>\n";
  }
  return s + "</tbody>\n</table>\n";
}

std::string domains_table(const CompareView& view) {
  std::string s = "<table class=\"domains\">\n<thead>" +
                  header_row({"domain", "residues in P", "residues", "reference", "rotation (\xc2\xb0)",
                              "screw axis direction", "point on the axis", "translation (\xc3\x85)"}) +
                  "</thead>\n<tbody>\n";
  for (size_t d = 0; d < view.domains.size(); d++) {
    const ViewDomain& domain = view.domains[d];
    s += "<tr><td class=\"domain\">" + swatch(domain.colour) + std::to_string(d + 1) + "</td>" +
         cell(joined(domain.ranges), "residues") + cell(std::to_string(domain.n_residues), "n-residues") +
         cell(domain.reference ? "yes" : "no", "reference") +
         cell(figure_text(document_figure(domain.rotation_deg)), "rotation") +
         cell(domain.has_axis ? figures_text(domain.direction) : std::string(), "direction") +
         cell(domain.has_axis ? figures_text(domain.point) : std::string(), "point") +
         cell(domain.has_axis ? figure_text(document_figure(domain.translation)) : std::string(), "translation") +
         "</tr>\n";
  }
  return s + "</tbody>\n</table>\n";
}

std::string hinges_table(const CompareView& view) {
  std::string s = "<table class=\"hinges\">\n<thead>" + header_row({"hinge", "domains", "residues", "positions"}) +
                  "</thead>\n<tbody>\n";
  for (size_t h = 0; h < view.hinges.size(); h++) {
    const ViewHinge& hinge = view.hinges[h];
    s += "<tr>" + cell(std::to_string(h + 1)) +
         cell(std::to_string(hinge.domain_before + 1) + ", " + std::to_string(hinge.domain_after + 1)) +
         cell(hinge.before_label + ", " + hinge.after_label) +
         cell(std::to_string(hinge.last_before + 1) + ", " + std::to_string(hinge.first_after + 1)) + "</tr>\n";
  }
  return s + "</tbody>\n</table>\n";
}

std::string pairing_table(const CompareView& view) {
  auto row = [](const std::string& name, const std::string& value, const char* cls) {
    return "<tr><th>" + escape_markup_text(name) + "</th>" + cell(value, cls) + "</tr>\n";
  };
  auto left_out = [](INT count, const std::string& ranges) {
    return std::to_string(count) + (ranges.empty() ? "" : ": " + ranges);
  };
  std::string s = "<table class=\"pairing\">\n";
  s += row("P", view.p_caption, "p-side");
  s += row("Q", view.q_caption, "q-side");
  s += row("paired residues", std::to_string(view.pairs.size()), "n-paired");
  s += row("P only", left_out(view.n_p_only, view.p_only_ranges), "p-only");
  s += row("Q only", left_out(view.n_q_only, view.q_only_ranges), "q-only");
  s += row("order breaks", std::to_string(view.order_breaks), "order-breaks");
  s += row("residue names differ", view.name_mismatches.empty() ? "none" : joined(view.name_mismatches),
           "mismatches");
  s += row("RMSD of all pairs (\xc3\x85)", figure_text(view.rmsd), "rmsd");
  return s + "</table>\n";
}

std::string rmsdh_table(const CompareView& view) {
  std::string s = "<table class=\"rmsdh\">\n<thead>" + header_row({"k", "RMSDh(k) (\xc3\x85)"}) + "</thead>\n<tbody>\n";
  for (size_t k = 0; k < view.rmsdh.size(); k++) {
    s += std::string(static_cast<INT>(k) == view.k ? "<tr class=\"chosen\">" : "<tr>") + cell(std::to_string(k)) +
         cell(figure_text(view.rmsdh[k])) + "</tr>\n";
  }
  return s + "</tbody>\n</table>\n";
}

/// One pair's section: summary, the 3D view and the curve, the tables, the
/// document and the data the script draws from.
std::string pair_section(const CompareView& view, const std::string& document_text, const std::string& id) {
  const std::string n_paired = std::to_string(view.pairs.size());
  const std::string k = std::to_string(view.k);
  std::string s;
  s += "<section class=\"pair\" id=\"" + id + "\">\n";
  s += "<h2>" + escape_markup_text(view.p_caption) + " <span class=\"vs\">against</span> " +
       escape_markup_text(view.q_caption) + "</h2>\n";
  s += "<p class=\"summary\">" + n_paired + " paired residues, RMSD " + figure_text(view.rmsd) +
       " \xc3\x85. <b>Chosen k = " + k + "</b>: " + escape_markup_text(view.reason) + ". RMSDh(" + k + ") = " +
       figure_text(view.rmsdh[static_cast<size_t>(view.k)]) + " \xc3\x85.</p>\n";
  s += "<div class=\"figures\">\n";
  s += "<figure class=\"view\">\n<div class=\"viewer\"></div>\n";
  s += "<div class=\"controls\">\n";
  s += "<label><input type=\"radio\" name=\"" + id +
       "-mode\" value=\"fit\" checked> P with Q's regions fitted</label>\n";
  s += "<label><input type=\"radio\" name=\"" + id + "-mode\" value=\"motion\"> motion from P to Q</label>\n";
  s += "<input type=\"range\" class=\"morph\" min=\"0\" max=\"" + std::to_string(kMorphFrames - 1) +
       "\" value=\"0\" disabled aria-label=\"from P to Q\">\n";
  s += "<button type=\"button\" class=\"play\" disabled>play</button>\n";
  s += "<span class=\"pointed\"></span>\n</div>\n";
  s +=
      "<figcaption><span class=\"legend\"></span><br>Light: P. Full colour: each region of Q carried onto P by its own "
      "motion. Motion: Q carried as a whole by the motion of " +
      escape_markup_text(morph_caption(view)) +
      ", morphed from P. Black spheres: hinge residues. Drag to rotate, scroll to zoom.</figcaption>\n";
  s += "</figure>\n";
  s += "<figure class=\"curve-figure\">\n<div class=\"curve\"></div>\n<div class=\"readout\">&nbsp;</div>\n";
  s += "<figcaption>RMSDh(k) against the number of hinges k; the red ring is the chosen k. Point at the curve for "
       "its values.</figcaption>\n</figure>\n";
  s += "</div>\n";
  s += "<h3>Rigid regions</h3>\n" + regions_table(view);
  s += "<h3>Domains</h3>\n" + domains_table(view);
  if (!view.hinges.empty()) s += "<h3>Hinges</h3>\n" + hinges_table(view);
  s += "<h3>Pairing</h3>\n" + pairing_table(view);
  s += "<details class=\"all-k\"><summary>RMSDh(k) for every k</summary>\n" + rmsdh_table(view) + "</details>\n";
  // The document as --json writes it, for programs that read the page; the view's
  // data, for the script alone.
  const size_t length = document_text.size() - (!document_text.empty() && document_text.back() == '\n' ? 1 : 0);
  s += "<script type=\"application/json\" class=\"hingefit-result\">\n" + script_json(document_text.substr(0, length)) +
       "\n</script>\n";
  s += "<script type=\"application/json\" class=\"hingefit-view\">" + script_json(view_data(view)) + "</script>\n";
  s += "</section>\n";
  return s;
}

// ---------------------------------------------------------------------------
// The page
// ---------------------------------------------------------------------------

std::string page_head(const std::string& title) {
  std::string s;
  s += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // No request of any kind: everything the page needs is in it.
  s += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
       "style-src 'unsafe-inline'; img-src data: blob:\">\n";
  s += "<link rel=\"icon\" href=\"data:,\">\n";
  s += "<meta name=\"generator\" content=\"hingefit-tools compare\">\n";
  s += "<title>" + escape_markup_text(title) + "</title>\n<style>\n";
  s.append(html_page_style());
  s += "</style>\n</head>\n<body>\n";
  return s;
}

std::string page_tail() {
  std::string s;
  s += "<details class=\"licences\"><summary>3D viewer: 3Dmol.js " +
       escape_markup_text(std::string(html_viewer_version())) +
       " and the licences of the code it is built from</summary>\n<pre>" +
       escape_markup_text(std::string(html_viewer_licences())) + "</pre>\n</details>\n";
  s += "<script>\n";
  s.append(html_viewer_script());
  s += "\n</script>\n<script>\n";
  s.append(html_page_script());
  s += "</script>\n</body>\n</html>\n";
  return s;
}

BOOL check_viewer(std::string* p_reason) {
  if (compare_html_available()) return TRUE;
  *p_reason = "this build of hingefit-tools has no HTML reports (it was built without its 3D viewer)";
  return FALSE;
}

}  // namespace

BOOL compare_html_available() { return !html_viewer_script().empty(); }

BOOL make_compare_html(const CompareView& view, const std::string& document_text, std::string* p_page,
                       std::string* p_reason) {
  if (!check_viewer(p_reason)) return FALSE;
  try {
    std::string page = page_head("hingefit: " + view.p_caption + " against " + view.q_caption);
    page += "<h1>Hinge analysis</h1>\n";
    page += pair_section(view, document_text, "pair-1");
    page += page_tail();
    *p_page = std::move(page);
    return TRUE;
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory for the HTML page";
    return FALSE;
  }
}

BOOL make_compare_html_index(const std::string& title, const std::vector<HtmlBatchEntry>& entries, std::string* p_page,
                             std::string* p_reason) {
  if (!check_viewer(p_reason)) return FALSE;
  try {
    std::string page = page_head(title);
    page += "<h1>" + escape_markup_text(title) + "</h1>\n";
    page += "<p>" + std::to_string(entries.size()) +
            " pairs. Click a column's heading to sort by it, a pair's name to open its section.</p>\n";
    page += "<table class=\"index\">\n<thead>" +
            header_row({"#", "pair", "paired", "RMSD (\xc3\x85)", "chosen k", "RMSDh(k) (\xc3\x85)", "regions",
                        "domains", "error"}) +
            "</thead>\n<tbody>\n";
    std::string sections;
    for (size_t e = 0; e < entries.size(); e++) {
      const HtmlBatchEntry& entry = entries[e];
      const std::string id = "pair-" + std::to_string(e + 1);
      page += "<tr>" + cell(std::to_string(e + 1)) + "<td><a href=\"#" + id + "\">" + escape_markup_text(entry.name) +
              "</a></td>";
      if (entry.document.empty()) {
        page +=
            cell("") + cell("") + cell("") + cell("") + cell("") + cell("") + cell(entry.error, "failed") + "</tr>\n";
        sections += "<details class=\"pair-entry\" id=\"" + id + "\"><summary>" + std::to_string(e + 1) + ". " +
                    escape_markup_text(entry.name) + "</summary>\n<p class=\"failed\">" +
                    escape_markup_text(entry.error) + "</p>\n</details>\n";
        continue;
      }
      const CompareView& view = entry.view;
      page += cell(std::to_string(view.pairs.size())) + cell(figure_text(view.rmsd)) + cell(std::to_string(view.k)) +
              cell(figure_text(view.rmsdh[static_cast<size_t>(view.k)])) + cell(std::to_string(view.regions.size())) +
              cell(std::to_string(view.domains.size())) + cell("") + "</tr>\n";
      sections += "<details class=\"pair-entry\" id=\"" + id + "\"><summary>" + std::to_string(e + 1) + ". " +
                  escape_markup_text(entry.name) + "</summary>\n" + pair_section(view, entry.document, id + "-section") +
                  "</details>\n";
    }
    page += "</tbody>\n</table>\n" + sections + page_tail();
    *p_page = std::move(page);
    return TRUE;
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory for the HTML page";
    return FALSE;
  }
}

}  // namespace hingefit
