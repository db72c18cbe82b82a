// One typed view of a comparison's result, made once and read by every output
// (the report, the JSON document, the PyMOL and ChimeraX scripts, the SVG plot and
// the HTML page): the labels of the paired residues, the region and domain of each
// pair, the colours of regions and domains, the ends of each screw axis's arrow and
// the hinges. Whatever two outputs both show is decided here, so that they cannot
// drift apart. An analysis that adds something to show adds a field to a record
// below, fills it in make_compare_view, and each output that shows it reads it.
//
// The view is plain values (it holds no pointer into the result), so that a batch
// run can keep the views of many pairs after their results are gone.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "types.h"

namespace hingefit {

struct CompareResult;

/// Red, green, blue in 0..1.
using ViewColour = std::array<double, 3>;

/// One paired residue.
struct ViewPair {
  std::string p_label;       ///< P's residue ("A52A")
  std::string q_label;       ///< Q's residue
  std::string residue_name;  ///< P's residue name, trimmed ("GLY")
  double p[3];               ///< P's atom
  double q[3];               ///< Q's atom as read, before any motion
  INT region = 0;            ///< index of the rigid region the pair is in
  INT domain = 0;            ///< index of the domain the pair is in
  double d_global = 0.0;     ///< the pair's distance after the fit of all pairs
  double d_domain = 0.0;     ///< after the fit of its domain's pairs
};

/// One rigid region of the chosen cut.
struct ViewRegion {
  INT first = 0;            ///< pair positions, from 0
  INT last = 0;
  std::string p_range;      ///< "A:1-29"
  std::string q_range;
  INT domain = 0;           ///< index of its domain
  double rmsd = 0.0;        ///< single precision, widened
  double rotation[3][3];    ///< new = rotation (q + shift) carries Q's part onto P
  double shift[3];
  ViewColour colour;        ///< the plot's region bar; everything else colours by domain
};

/// One domain. Its figures are exact; the document and the page give them through
/// document_figure.
struct ViewDomain {
  std::vector<std::string> ranges;  ///< P's residues, one range a region ("A:1-29")
  std::vector<INT> regions;         ///< indices of its regions
  INT n_residues = 0;
  BOOL reference = FALSE;
  double rmsd = 0.0;
  double rotation_deg = 0.0;
  BOOL has_axis = FALSE;  ///< FALSE for the reference domain and a domain that does not turn
  double direction[3] = {0, 0, 0};
  double point[3] = {0, 0, 0};
  double translation = 0.0;
  /// The arrow that shows the axis: from start to end along direction, over the
  /// domain's extent along the axis in P and kAxisOverhang beyond it at each end.
  double arrow_start[3] = {0, 0, 0};
  double arrow_end[3] = {0, 0, 0};
  ViewColour colour;
};

/// A boundary between two regions of different domains.
struct ViewHinge {
  INT domain_before = 0;  ///< domain indices
  INT domain_after = 0;
  INT last_before = 0;    ///< pair positions on both sides
  INT first_after = 0;
  std::string before_label;  ///< P's residues on both sides
  std::string after_label;
  std::string bending;    ///< the residues over which the hinge can lie within the noise ("A:28-31"), or ""
  INT bending_first = -1;  ///< their pair positions, -1 when not found
  INT bending_last = -1;
};

struct CompareView {
  std::string p_caption;  ///< "open.pdb chain A", as figures and pages name the sides
  std::string q_caption;
  std::vector<ViewPair> pairs;
  std::vector<ViewRegion> regions;
  std::vector<ViewDomain> domains;
  INT reference_domain = 0;
  std::vector<ViewHinge> hinges;
  /// The region holding most of the reference domain: its motion carries Q as a
  /// whole onto P for a morph.
  INT morph_region = 0;

  // The figures the page's tables and the batch index show beside the pairs.
  double rmsd = 0.0;
  INT k = 0;
  INT max_k = 0;
  std::vector<double> rmsdh;
  std::string reason;  ///< why k was chosen
  BOOL limited = FALSE;  ///< k was chosen by the RMSD limit, which the curve then shows
  double max_rmsd = 0.0;
  INT n_p_only = 0;
  std::string p_only_ranges;
  INT n_q_only = 0;
  std::string q_only_ranges;
  INT order_breaks = 0;
  std::vector<std::string> name_mismatches;  ///< "A52 GLY/ALA"
};

/// How far a screw axis's arrow reaches past its domain at each end, in angstroms.
constexpr double kAxisOverhang = 4.0;

/// The colours: regions in ten colours that stay apart on screen and in print,
/// domains from grey-blue (domain 1, most often the reference) on.
ViewColour compare_region_colour(size_t r);
ViewColour compare_domain_colour(size_t d);

/// A double-precision figure of the domain analysis as the document and the page
/// give it, to six decimals: its angles come through the mathematical library,
/// whose last bits may differ between processors (fused multiply-add variants),
/// and the document should not.
double document_figure(double x);

/// The view of a complete result. FALSE with the reason when memory runs out.
BOOL make_compare_view(const CompareResult& result, CompareView* p_view, std::string* p_reason);

}  // namespace hingefit
