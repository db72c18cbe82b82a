// compare: a ChimeraX command script (.cxc) with the view the PyMOL script gives: P
// coloured by domain, every rigid region of Q carried onto P by its own motion, and
// each domain's screw axis as an arrow.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compare/compare.h"
#include "compare/compare_text.h"
#include "compare/compare_view.h"
#include "compare/script_quote.h"

namespace hingefit {

namespace {

/// The file as ChimeraX should open it: the absolute path when it can be had, quoted
/// (a command line splits at blanks); FALSE when the name cannot be quoted.
BOOL open_path(const std::string& path, std::string* p_quoted) {
  char* absolute = realpath(path.c_str(), nullptr);
  std::string name = absolute != nullptr ? std::string(absolute) : path;
  std::free(absolute);
  return chimerax_quote(name, p_quoted);
}

/// The model of a side: a file of several models opens as submodels #N.1, #N.2, ...
std::string model_spec(INT number, const CompareSide& side) {
  std::string models = "#";
  models += std::to_string(number);
  if (side.model > 1) {
    models += '.';
    models += std::to_string(side.model);
  }
  return models;
}

/// The residue's number with its insertion code; a code that cannot stand bare in
/// a ChimeraX selection is left out (the number then names every residue it has).
std::string residue_number(const CompareResidue& r) {
  std::string text = std::to_string(r.residue_no);
  if (r.insertion_code != ' ' && chimerax_plain_name(std::string(1, r.insertion_code))) text += r.insertion_code;
  return text;
}

/// The residues of pairs first..last of one side, all of one chain, as a ChimeraX
/// residue list: runs of consecutive numbers without insertion codes as ranges, the
/// chain in front.
std::string chain_residue_spec(const CompareSide& side, const std::vector<INT>& index, INT first, INT last) {
  std::string list;
  INT t = first;
  while (t <= last) {
    const CompareResidue& start = side.residues[static_cast<size_t>(index[static_cast<size_t>(t)])];
    INT end = t;
    while (end + 1 <= last && start.insertion_code == ' ') {
      const CompareResidue& a = side.residues[static_cast<size_t>(index[static_cast<size_t>(end)])];
      const CompareResidue& b = side.residues[static_cast<size_t>(index[static_cast<size_t>(end) + 1])];
      if (b.insertion_code != ' ' || b.residue_no != a.residue_no + 1 || b.chain_name != a.chain_name) break;
      end++;
    }
    const CompareResidue& stop = side.residues[static_cast<size_t>(index[static_cast<size_t>(end)])];
    if (!list.empty()) list += ",";
    list += residue_number(start);
    if (end > t) {
      list += '-';
      list += residue_number(stop);
    }
    t = end + 1;
  }
  // ChimeraX names a chain by its whole name (any length); a blank chain by none,
  // and so does a name that cannot stand bare (the residues are then those of that
  // number in every chain of the model, as the script's comment says).
  const std::string& name = side.residues[static_cast<size_t>(index[static_cast<size_t>(first)])].chain_name;
  const std::string chain = chimerax_plain_name(name) ? "/" + name : std::string();
  return chain + ":" + list;
}

/// The residues of pairs first..last of one side in model `model`: one chain's list,
/// or for a side of several chains (FILE:A,B) the union of each chain's, grouped.
std::string residue_spec(const std::string& model, const CompareSide& side, const std::vector<INT>& index, INT first,
                         INT last) {
  std::vector<std::string> parts;
  INT t = first;
  while (t <= last) {
    INT end = t;
    const std::string& chain = side.residues[static_cast<size_t>(index[static_cast<size_t>(t)])].chain_name;
    while (end + 1 <= last &&
           side.residues[static_cast<size_t>(index[static_cast<size_t>(end) + 1])].chain_name == chain) {
      end++;
    }
    parts.push_back(model + chain_residue_spec(side, index, t, end));
    t = end + 1;
  }
  if (parts.size() == 1) return parts[0];
  std::string out = "(";
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += " | ";
    out += parts[i];
  }
  return out + ")";
}

std::string point_text(const double x[3]) {
  return format_real("%.3f", x[0]) + "," + format_real("%.3f", x[1]) + "," + format_real("%.3f", x[2]);
}

}  // namespace

std::string make_compare_chimerax_script(const CompareResult& result, const CompareView& view) {
  const CompareAnalysis& an = result.analysis;
  const ComparePairing& pairing = result.pairing;
  const std::string p_model = model_spec(1, result.p);
  const std::string q_model = model_spec(2, result.q);
  std::string s;
  s += "# ChimeraX command script written by hingefit-tools compare (open it in ChimeraX).\n";
  s += "# #1 is P, #2 is Q as read (hidden); from #3 on, region N of Q carried onto P by\n";
  s += "# the region's own motion, new = R (q + v). Each region has its domain's colour,\n";
  s += "# lighter on P; screw_axis_N is the screw axis of domain N relative to the\n";
  s += "# largest, in P's frame, pointing so that the domain turns right-handed about it\n";
  s += "# from P to Q.\n";
  std::string p_open, q_open;
  if (open_path(result.p.path, &p_open) && open_path(result.q.path, &q_open)) {
    s += "close\n";
    s += "open " + p_open + "\n";
    s += "open " + q_open + "\n";
  } else {
    s += "# A file name here cannot be written in a ChimeraX command: open P's file as #1\n";
    s += "# and Q's as #2 before this script. P: " + script_comment_text(result.p.path) + "\n";
    s += "# Q: " + script_comment_text(result.q.path) + "\n";
  }
  for (const CompareSide* side : {&result.p, &result.q}) {
    // Each chain of the side (several for FILE:A,B), once.
    std::vector<std::string> named;
    for (const CompareResidue& r : side->residues) {
      if (r.chain_name.empty() || chimerax_plain_name(r.chain_name)) continue;
      if (std::find(named.begin(), named.end(), r.chain_name) != named.end()) continue;
      named.push_back(r.chain_name);
      s += side == &result.p ? "# A chain of P (" : "# A chain of Q (";
      s += script_comment_text(r.chain_name);
      s += ") cannot be named in a ChimeraX selection: residues are chosen by number in every chain.\n";
    }
  }
  s += "hide atoms\n";
  s += "hide #2 models\n";
  s += "color " + p_model + " #b3b3b3\n";
  for (size_t r = 0; r < an.regions.size(); r++) {
    const CompareRegion& region = an.regions[r];
    const size_t domain = static_cast<size_t>(view.regions[r].domain);
    const double* colour = view.domains[domain].colour.data();
    const INT id = static_cast<INT>(r) + 3;
    std::string models = "#";
    models += std::to_string(id);
    const CompareResidue& first = result.p.residues[static_cast<size_t>(pairing.p_index[region.first])];
    const CompareResidue& last = result.p.residues[static_cast<size_t>(pairing.p_index[region.last])];
    s += "# region " + std::to_string(r + 1) + ": " + script_comment_text(compare_range_label(first, last)) + ", " +
         std::to_string(region.last - region.first + 1) + " pairs, RMSD " +
         format_real("%f", static_cast<double>(region.rmsd)) + ", domain " + std::to_string(domain + 1) + "\n";
    s += "color " + residue_spec(p_model, result.p, pairing.p_index, region.first, region.last) + " " +
         hex_colour(colour, 0.5) + "\n";
    s += "combine " + q_model + " modelId " + std::to_string(id) + " name Q_region_" + std::to_string(r + 1) + "\n";
    s += "delete " + models + " & ~" + residue_spec(models, result.q, pairing.q_index, region.first, region.last) + "\n";
    // new = R (q + v) = R q + R v: the model's position is [R | R v], rows first.
    double moved[3];
    for (int i = 0; i < 3; i++) {
      moved[i] = 0.0;
      for (int j = 0; j < 3; j++)
        moved[i] += static_cast<double>(region.rotation.r[i][j]) * static_cast<double>(region.shift.c[j]);
    }
    std::string matrix;
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) {
        matrix += ',';
        matrix += format_real("%.9g", static_cast<double>(region.rotation.r[i][j]));
      }
      matrix += ',';
      matrix += format_real("%.9g", moved[i]);
    }
    s += "view matrix models " + models + matrix + "\n";
    s += "color " + models + " " + hex_colour(colour) + "\n";
  }
  for (size_t d = 0; d < view.domains.size(); d++) {
    const ViewDomain& domain = view.domains[d];
    if (!domain.has_axis) continue;
    const double* start = domain.arrow_start;
    const double* end = domain.arrow_end;
    const std::string colour = hex_colour(domain.colour.data());
    double tip[3];
    for (int a = 0; a < 3; a++) tip[a] = start[a] + 0.8 * (end[a] - start[a]);
    s += "# domain " + std::to_string(d + 1) + ": rotation " + format_real("%.2f", domain.rotation_deg) +
         " degrees, translation " + format_real("%.2f", domain.translation) + " A along the axis\n";
    s += "shape cylinder fromPoint " + point_text(start) + " toPoint " + point_text(tip) + " radius 0.5 color " +
         colour + " name screw_axis_" + std::to_string(d + 1) + "\n";
    s += "shape cone fromPoint " + point_text(tip) + " toPoint " + point_text(end) + " radius 1.2 color " + colour +
         " name screw_axis_" + std::to_string(d + 1) + "_head\n";
  }
  // Bending residues: where each hinge can lie within the noise, in yellow on P.
  for (size_t h = 0; h < view.hinges.size(); h++) {
    const ViewHinge& hinge = view.hinges[h];
    if (hinge.bending_first < 0) continue;
    s += "# bending residues of hinge " + std::to_string(h + 1) + "\n";
    s += "color " + residue_spec(p_model, result.p, pairing.p_index, hinge.bending_first, hinge.bending_last) +
         " #ffd700\n";
  }
  s += "cartoon " + p_model + "\n";
  s += "view " + p_model + "\n";
  return s;
}

}  // namespace hingefit
