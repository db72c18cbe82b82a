// Domains of a multi-hinge cut: the rigid regions grouped into domains that move
// as one body, each domain's screw motion relative to the reference domain, the
// hinges between domains, and the rule that chooses the number of hinges so that
// noise alone gives none.
#pragma once

#include <string>
#include <vector>

#include "rmsdh/rmsdh.h"
#include "types.h"

namespace hingefit {

/// The thresholds that make a group of residues a domain.
struct DomainSettings {
  /// Least residues of a domain. Regions shorter than this never found a domain of
  /// their own: their fitted motion is too poorly determined (a rotation fitted to a
  /// few C-alpha atoms follows their noise), so they join the domain that fits them
  /// best. Twenty residues is the least domain size customary in domain-motion work.
  INT min_domain = 20;
  /// Least rotation, in degrees, of a domain relative to every other domain. Two
  /// groups that turn by less against each other are one domain: a 20-residue
  /// region fitted through 1 A of coordinate noise already turns by a few degrees.
  double min_rotation_deg = 5.0;
  /// Least ratio of the displacement two domains' relative motion causes to the
  /// deviation within them (the root of the residual their union gains when fitted
  /// as one body over the residual of the two fitted apart). Domain-motion work
  /// asks the motion between domains to exceed the motion inside them (a ratio of
  /// 1); near 1 a segment that bends with a hinge, turning part of the way with the
  /// domain beside it, still passes for a domain of its own, so the relative motion
  /// must exceed the deformation by half as much again.
  double min_ratio = 1.5;
  /// Level of the test that a further hinge lowers the residual by more than the
  /// noise within the regions would by chance, after the correction for the
  /// positions the hinges were chosen from.
  double significance = 0.01;
};

/// The screw motion (Chasles) of a domain relative to the reference domain, in P's
/// frame: Q superposed onto P by the reference domain, the domain's P position
/// moves onto its Q position by a rotation of rotation_deg about the axis through
/// point along direction, together with translation along direction.
struct DomainMotion {
  double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  ///< x' = rotation x + shift
  double shift[3] = {0, 0, 0};
  double rotation_deg = 0.0;        ///< 0..180
  BOOL has_axis = FALSE;            ///< FALSE when there is no rotation to define an axis
  double direction[3] = {0, 0, 0};  ///< unit; the rotation is right-handed about it
  double point[3] = {0, 0, 0};      ///< the point of the axis nearest the domain's centroid in P
  double translation = 0.0;         ///< along direction, in angstroms
};

/// One domain: regions of the cut that move together, adjacent or not.
struct Domain {
  std::vector<INT> regions;  ///< indices into the cut's regions, in chain order
  INT n_residues = 0;
  BOOL reference = FALSE;  ///< the largest domain, which the motions are relative to
  double rmsd = 0.0;       ///< of all its pairs superposed as one body
  DomainMotion motion;     ///< relative to the reference domain
};

/// A boundary between two regions of different domains.
struct DomainHinge {
  INT region = 0;         ///< the region before the boundary (index into the cut)
  INT domain_before = 0;  ///< index into the domains
  INT domain_after = 0;
  INT last_before = 0;  ///< pair index of the last pair before the boundary
  INT first_after = 0;  ///< pair index of the first pair after it
};

/// The domains of one cut.
struct DomainResult {
  std::vector<INT> last_pairs;     ///< last pair index of each region of the cut
  std::vector<INT> region_domain;  ///< domain index of each region
  std::vector<Domain> domains;     ///< in order of their first residue along the chain
  INT reference = 0;               ///< index of the reference domain
  std::vector<DomainHinge> hinges;
};

/// How the rule chose k.
struct DomainChoice {
  INT k = 0;
  INT n_candidates = 0;      ///< cuts with k >= 1 whose every boundary lies between two domains
  INT tested_against = -1;   ///< the k of the cut the chosen one was tested against; -1 for k = 0
  double f_statistic = 0.0;  ///< of that test
  double log10_p = 0.0;      ///< its p-value after the correction for hinge positions, as log10
};

/// Groups the regions of a cut (last_pairs[0..n_regions - 1], the last pair index of
/// each region in order, the last one n - 1) into domains: regions of at least
/// min_domain residues found domains, any two of which are merged (the least
/// separated first) while they turn by less than min_rotation_deg or move apart by
/// less than min_ratio; each shorter region joins the domain whose motion fits it
/// best; the whole domains are then checked once more. It gives each domain's
/// motion relative to the reference domain and the hinges. p and q hold the paired
/// points, 3 n values each in pair order. FALSE, with the reason, for a cut that
/// does not cover 0..n - 1 in order or settings out of range.
BOOL find_domains(const double* p, const double* q, INT n, const INT* last_pairs, INT n_regions,
                  const DomainSettings& settings, DomainResult* p_result, std::string* p_reason);

/// Chooses the number of hinges from the cuts of a table completed up to row max_k
/// (by execute_RMSDh_DP, or by execute_RMSDh_DP_min_region with min_region > 1):
/// among the cuts whose every boundary lies between two domains (as find_domains
/// groups them), it walks up from k = 0 and takes a cut when its residual, every
/// region fitted on its own, falls below the last taken cut's by more than noise
/// would give by chance: an F-test of the residual sums (6 parameters a region, 3 n
/// coordinates, both scaled down for the correlation of neighbouring residuals)
/// whose p-value is multiplied by (n - 1) for every hinge added, for the positions
/// each could have been placed at. FALSE, with the reason, for inputs that do not fit.
BOOL choose_domain_hinges(const double* p, const double* q, INT n, pRMSDh_DP_table table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason);
/// The same from the lean table of the rigid-regions call, whose traceback is its own
/// min_region's.
BOOL choose_domain_hinges(const double* p, const double* q, INT n, pRMSDhLeanTable table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason);

/// The whole analysis of n pairs: the table (regions of at least min_region pairs),
/// the choice of k, and the domains of the chosen cut.
BOOL analyse_domains(const double* p, const double* q, INT n, INT min_region, const DomainSettings& settings,
                     DomainChoice* p_choice, DomainResult* p_result, std::string* p_reason);

/// Upper tail P(F > f) of the F distribution with d1 and d2 degrees of freedom, as
/// its natural logarithm (so that very small values keep their size).
double log_f_distribution_tail(double f, double d1, double d2);

}  // namespace hingefit
