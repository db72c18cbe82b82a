// What each paired residue did: its distance after the fit of all pairs and after
// the fit of its own domain, and the domains' own fits (Q onto P) that carry a whole
// model of Q onto P domain by domain. Everything is in double precision from fits
// made directly from the points, not from the single-precision regions' motions.
#pragma once

#include <string>
#include <vector>

#include "types.h"

namespace hingefit {

struct CompareResult;

/// A rigid motion of Q onto P: x' = rotation x + shift.
struct PairFit {
  double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double shift[3] = {0, 0, 0};
  double rmsd = 0.0;  ///< of the pairs it was fitted to
};

/// One paired residue, in pair order.
struct ResidueDeviation {
  std::string label;      ///< P's residue ("A52A")
  INT domain = 0;         ///< index into the domains
  double d_global = 0.0;  ///< distance of the pair after the fit of all pairs, in angstroms
  double d_domain = 0.0;  ///< after the fit of its domain's pairs
};

/// The deviations of every pair of a result whose domains are found, and the fits
/// they come from. FALSE with the reason when a fit cannot be made (no pairs, a
/// failed decomposition) or memory runs out; the outputs are then untouched.
BOOL compute_residue_deviations(const CompareResult& result, std::vector<ResidueDeviation>* p_residues,
                                PairFit* p_global_fit, std::vector<PairFit>* p_domain_fits, std::string* p_reason);

/// x' = fit x.
void apply_pair_fit(const PairFit& fit, const double x[3], double moved[3]);

}  // namespace hingefit
