// compare: a PyMOL script that shows P with every rigid region of Q carried onto it
// by the region's own motion, coloured by domain, with each domain's screw axis.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "compare/compare.h"
#include "compare/compare_text.h"
#include "compare/compare_view.h"
#include "compare/script_quote.h"

namespace hingefit {

namespace {

/// The file as PyMOL should load it: the absolute path when it can be had, so that
/// the script works from any directory.
std::string load_path(const std::string& path) {
  // Owned before the copy, which can throw when memory runs out.
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> absolute(realpath(path.c_str(), nullptr));
  if (!absolute) return path;
  return std::string(absolute.get());
}

/// The residue as PyMOL's "resi" property holds it: number and insertion code.
std::string pymol_resi(const CompareResidue& r) {
  std::string text = std::to_string(r.residue_no);
  if (r.insertion_code != ' ') text += r.insertion_code;
  return text;
}

/// The chain names of a side's residues, each once, in chain order: more than one
/// for a side of several chains (FILE:A,B).
std::vector<std::string> side_chain_names(const CompareSide& side) {
  std::vector<std::string> names;
  for (const CompareResidue& r : side.residues) {
    if (std::find(names.begin(), names.end(), r.chain_name) == names.end()) names.push_back(r.chain_name);
  }
  if (names.empty()) names.push_back(side.chain_name);
  return names;
}

/// The residues of a region of one side as a Python list: residue ids, or for a side
/// of several chains (chain, residue id) pairs, since one number may stand in each.
std::string python_residue_list(const CompareSide& side, const std::vector<INT>& index, const CompareRegion& region) {
  const bool by_chain = side_chain_names(side).size() > 1;
  std::string out = "[";
  for (INT t = region.first; t <= region.last; t++) {
    if (t > region.first) out += (t - region.first) % 12 == 0 ? ",\n    " : ", ";
    const CompareResidue& r = side.residues[static_cast<size_t>(index[static_cast<size_t>(t)])];
    if (by_chain) {
      out += '(';
      out += python_quote(r.chain_name);
      out += ", ";
      out += python_quote(pymol_resi(r));
      out += ')';
    } else {
      out += python_quote(pymol_resi(r));
    }
  }
  return out + "]";
}

/// A side's chains for the script: its one chain's name, or the list of its names.
std::string python_chains(const CompareSide& side) {
  const std::vector<std::string> names = side_chain_names(side);
  if (names.size() == 1) return python_quote(names[0]);
  std::string out = "[";
  for (size_t i = 0; i < names.size(); i++) {
    if (i > 0) out += ", ";
    out += python_quote(names[i]);
  }
  return out + "]";
}

}  // namespace

std::string make_compare_pymol_script(const CompareResult& result, const CompareView& view) {
  const CompareAnalysis& an = result.analysis;
  const ComparePairing& pairing = result.pairing;
  std::string s;
  s += "# PyMOL script written by hingefit-tools compare (run it with: pymol THIS_FILE.pml).\n";
  // PyMOL splits a script line at every semicolon, comments included: none below.
  s += "# Objects: hinge_P is P, hinge_Q is Q as read (hidden), Q_region_N is region N of Q\n";
  s += "# carried onto P by the region's own motion, new = R (q + v).\n";
  s += "# Each region has its domain's colour, lighter on P; screw_axis_N is the screw\n";
  s += "# axis of domain N relative to the largest, in P's frame, pointing so that the\n";
  s += "# domain turns right-handed about it from P to Q.\n";
  s += "python\n";
  s += "from pymol import cmd\n";
  s += "cmd.load(" + python_quote(load_path(result.p.path)) + ", 'hinge_P')\n";
  s += "cmd.load(" + python_quote(load_path(result.q.path)) + ", 'hinge_Q')\n";
  s += "P_CHAIN_NAME = " + python_chains(result.p) + "\n";
  s += "Q_CHAIN_NAME = " + python_chains(result.q) + "\n";
  s += "P_STATE = " + std::to_string(result.p.model) + "\n";
  s += "Q_STATE = " + std::to_string(result.q.model) + "\n";
  s += "\n";
  // A chain or residue name can hold anything a file holds, and PyMOL's selection
  // language cannot quote every such name: names are compared in Python, and the
  // atoms found are selected by their indices.
  // A side of several chains names its chains as a list and its residues as
  // (chain, residue id) pairs.
  const bool several = side_chain_names(result.p).size() > 1 || side_chain_names(result.q).size() > 1;
  if (!several) {
    s += "def pick(selection, obj, chain_name, resi=None):\n";
    s += "    found = []\n";
    s += "    cmd.iterate(obj, 'found.append(index) if chain == hinge_chain and '\n";
    s += "                '(hinge_resi is None or resi in hinge_resi) else None',\n";
    s += "                space={'found': found, 'hinge_chain': chain_name,\n";
    s += "                       'hinge_resi': None if resi is None else set(resi)})\n";
    s += "    cmd.select_list(selection, obj, found, mode='index')\n";
    s += "    return selection\n";
  } else {
    s += "def pick(selection, obj, chain_name, resi=None):\n";
    s += "    chains = set(chain_name) if isinstance(chain_name, list) else {chain_name}\n";
    s += "    keys = None if resi is None else {r if isinstance(r, tuple) else (None, r) for r in resi}\n";
    s += "    found = []\n";
    s += "    cmd.iterate(obj, 'found.append(index) if chain in hinge_chains and '\n";
    s += "                '(hinge_keys is None or (chain, resi) in hinge_keys or (None, resi) in hinge_keys) '\n";
    s += "                'else None',\n";
    s += "                space={'found': found, 'hinge_chains': chains, 'hinge_keys': keys})\n";
    s += "    cmd.select_list(selection, obj, found, mode='index')\n";
    s += "    return selection\n";
  }
  s += "\n";
  s += "P_CHAIN = pick('hinge_P_chain', 'hinge_P', P_CHAIN_NAME)\n";
  s += "Q_CHAIN = pick('hinge_Q_chain', 'hinge_Q', Q_CHAIN_NAME)\n";
  s += "\n";
  s += "def show_region(number, colour, p_resi, q_resi, rotation, shift):\n";
  s += "    name = 'Q_region_%d' % number\n";
  s += "    cmd.set_color('hinge_region_%d' % number, colour)\n";
  s += "    cmd.set_color('hinge_region_%d_light' % number, [0.5 + 0.5 * c for c in colour])\n";
  s += "    cmd.create(name, pick('hinge_part', 'hinge_Q', Q_CHAIN_NAME, q_resi), Q_STATE, 1)\n";
  s += "    # new = R (q + v): the motion that carries the region of Q onto P.\n";
  s += "    def move(x, y, z):\n";
  s += "        q = (x + shift[0], y + shift[1], z + shift[2])\n";
  s += "        return tuple(r[0] * q[0] + r[1] * q[1] + r[2] * q[2] for r in rotation)\n";
  s += "    cmd.alter_state(1, name, '(x, y, z) = move(x, y, z)', space={'move': move})\n";
  s += "    cmd.color('hinge_region_%d' % number, name)\n";
  s += "    cmd.color('hinge_region_%d_light' % number, pick('hinge_part', 'hinge_P', P_CHAIN_NAME, p_resi))\n";
  s += "    cmd.delete('hinge_part')\n";
  s += "\n";
  s += "cmd.hide('everything')\n";
  s += "cmd.disable('hinge_Q')\n";
  s += "cmd.color('grey70', 'hinge_P')\n";
  s += "cmd.frame(P_STATE)\n";
  for (size_t r = 0; r < an.regions.size(); r++) {
    const CompareRegion& region = an.regions[r];
    const CompareResidue& first = result.p.residues[static_cast<size_t>(pairing.p_index[region.first])];
    const CompareResidue& last = result.p.residues[static_cast<size_t>(pairing.p_index[region.last])];
    const size_t domain = static_cast<size_t>(view.regions[r].domain);
    const ViewColour& colour = view.domains[domain].colour;
    s += "\n# region " + std::to_string(r + 1) + ": " + script_comment_text(compare_range_label(first, last)) + ", " +
         std::to_string(region.last - region.first + 1) + " pairs, RMSD " +
         format_real("%f", static_cast<double>(region.rmsd)) + ", domain " + std::to_string(domain + 1) + "\n";
    // Nine significant digits give back the single-precision values exactly.
    std::string rotation = "[";
    for (int i = 0; i < 3; i++) {
      rotation += i == 0 ? "[" : ", [";
      for (int j = 0; j < 3; j++) {
        rotation += format_real("%.9g", static_cast<double>(region.rotation.r[i][j])) + (j < 2 ? ", " : "]");
      }
    }
    rotation += "]";
    std::string shift = "[";
    for (int j = 0; j < 3; j++)
      shift += format_real("%.9g", static_cast<double>(region.shift.c[j])) + (j < 2 ? ", " : "]");
    s += "show_region(" + std::to_string(r + 1) + ", [" + format_real("%.3f", colour[0]) + ", " +
         format_real("%.3f", colour[1]) + ", " + format_real("%.3f", colour[2]) + "],\n    " +
         python_residue_list(result.p, pairing.p_index, region) + ",\n    " +
         python_residue_list(result.q, pairing.q_index, region) + ",\n    " + rotation + ",\n    " + shift + ")\n";
  }
  s += "\n";
  s += "from pymol.cgo import CYLINDER, CONE\n";
  s += "\n";
  s += "def show_axis(number, colour, start, end):\n";
  s += "    # A shaft and a head a fifth of the length, at the end the axis points to.\n";
  s += "    tip = [s + 0.8 * (e - s) for s, e in zip(start, end)]\n";
  s += "    cmd.load_cgo([CYLINDER] + start + tip + [0.5] + colour + colour +\n";
  s += "                 [CONE] + tip + end + [1.2, 0.0] + colour + colour + [1.0, 0.0],\n";
  s += "                 'screw_axis_%d' % number)\n";
  for (size_t d = 0; d < view.domains.size(); d++) {
    const ViewDomain& domain = view.domains[d];
    if (!domain.has_axis) continue;
    const double* start = domain.arrow_start;
    const double* end = domain.arrow_end;
    const ViewColour& colour = domain.colour;
    s += "\n# domain " + std::to_string(d + 1) + ": rotation " + format_real("%.2f", domain.rotation_deg) +
         " degrees, translation " + format_real("%.2f", domain.translation) + " A along the axis\n";
    s += "show_axis(" + std::to_string(d + 1) + ", [" + format_real("%.3f", colour[0]) + ", " +
         format_real("%.3f", colour[1]) + ", " + format_real("%.3f", colour[2]) + "],\n    [" +
         format_real("%.3f", start[0]) + ", " + format_real("%.3f", start[1]) + ", " + format_real("%.3f", start[2]) +
         "], [" + format_real("%.3f", end[0]) + ", " + format_real("%.3f", end[1]) + ", " +
         format_real("%.3f", end[2]) + "])\n";
  }
  // Bending residues: where each hinge can lie within the noise, in yellow on P.
  for (size_t h = 0; h < view.hinges.size(); h++) {
    const ViewHinge& hinge = view.hinges[h];
    if (hinge.bending_first < 0) continue;
    CompareRegion span{};
    span.first = hinge.bending_first;
    span.last = hinge.bending_last;
    s += "\n# bending residues of hinge " + std::to_string(h + 1) + "\n";
    s += "cmd.color('yellow', pick('bending_" + std::to_string(h + 1) + "', 'hinge_P', P_CHAIN_NAME, " +
         python_residue_list(result.p, pairing.p_index, span) + "))\n";
  }
  s += "\n";
  s += "cmd.show('cartoon', P_CHAIN + ' or Q_region_*')\n";
  s += "cmd.orient(P_CHAIN)\n";
  s += "python end\n";
  return s;
}

}  // namespace hingefit
