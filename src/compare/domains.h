// Domains of a multi-hinge cut: the rigid regions grouped into domains that move
// as one body, each domain's screw motion relative to the reference domain, the
// hinges between domains, and the rule that chooses the number of hinges so that
// noise alone gives none.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rmsdh/rmsdh.h"
#include "types.h"

namespace hingefit {

/// The thresholds that make a group of residues a domain, and the evidence that
/// the rule asks of each hinge.
struct DomainSettings {
  /// Least residues of a domain. Regions shorter than this never found a domain of
  /// their own: their fitted motion is too poorly determined (a rotation fitted to a
  /// few C-alpha atoms follows their noise), so they join the domain that fits them
  /// best. Twenty residues is the least domain size customary in domain-motion work.
  INT min_domain = 20;
  /// Least rotation, in degrees, of a domain relative to every other domain. Two
  /// groups that turn by less against each other are one domain: the orientation of
  /// a 20-residue region (radius of gyration about 7 A) fitted through 2 A of noise
  /// is uncertain by about 5 degrees, and the relative rotation of two such by more,
  /// so that twice that keeps noise and the small adjustments inside a domain (a
  /// helix that shifts with a ligand) from passing for domain motions.
  double min_rotation_deg = 10.0;
  /// Least motion of two domains against each other, in units of the noise: the RMS
  /// displacement of the smaller one's atoms between its own fit and the larger
  /// one's, over an atom's RMS deviation from noise. It measures the motion itself,
  /// so rigid residues elsewhere in the chain do not hide it. Domain-motion work asks
  /// the motion between domains to exceed the deviation within them (a ratio of 1).
  double min_motion = 1.0;
  /// Level of the test that a further hinge lowers the residual by more than noise
  /// would by chance at the best of its positions.
  double significance = 0.01;
  /// An atom's RMS deviation from noise, in angstroms; 0: estimated from the
  /// residuals within the regions of each cut (robustly, from their median).
  double noise = 0.0;
  /// Pair index whose domain is the reference of the motions; -1: the largest domain
  /// (of two within a tenth of each other in size, the one that comes first).
  INT reference_pair = -1;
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
  BOOL reference = FALSE;  ///< the domain the motions are relative to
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
  /// Pairs over which the hinge can move while the cut's residual, the other hinges
  /// placed anew at their best, stays within the noise tolerance: first and last
  /// pair index (last_before..first_after at the least). -1 when not computed.
  INT bending_first = -1;
  INT bending_last = -1;
};

/// The domains of one cut.
struct DomainResult {
  std::vector<INT> last_pairs;     ///< last pair index of each region of the cut
  std::vector<INT> region_domain;  ///< domain index of each region
  std::vector<Domain> domains;     ///< in order of their first residue along the chain
  std::vector<BOOL> region_rigid;  ///< whether each region fits as one body within the noise
  INT reference = 0;               ///< index of the reference domain
  double noise = 0.0;              ///< the noise the grouping measured motions against (atom RMS, A)
  double coordinate_variance = 0.0;  ///< the noise variance of one coordinate (given, or of the residuals)
  double long_run = 1.0;             ///< the residuals' long-run variance over their variance
  std::vector<DomainHinge> hinges;
};

/// How the rule chose k.
struct DomainChoice {
  INT k = 0;
  INT n_candidates = 0;      ///< cuts with k >= 1 whose every boundary lies between two domains
  INT tested_against = -1;   ///< the k of the cut the chosen one was tested against; -1 for k = 0
  double f_statistic = 0.0;  ///< of that test: the residual removed per added parameter over the noise variance
  double log10_p = 0.0;      ///< its p-value, for hinges placed at the best of their positions, as log10
  double noise = 0.0;        ///< an atom's RMS deviation from noise at the chosen cut (given or estimated), A
  double long_run = 1.0;     ///< the residuals' long-run variance over their variance at the chosen cut
  /// The chosen cut is no knee of RMSDh(k): the next hinge still lowers it by more
  /// than half as much, relative to the chosen hinge's drop, as along a uniform bend,
  /// where rigid bodies under noise leave only noise to the next hinge. The motion
  /// then looks like a continuous deformation.
  BOOL continuous = FALSE;
};

/// Conformations the domain rule weighs together: each against the same reference p
/// (3 n values, pair order), all cut alike. visit calls each with every
/// conformation's 3 n values in turn (frames of a trajectory in time order) and may
/// be called again; FALSE with the reason when a conformation cannot be read. The
/// motions reported are those of conformation motion_frame (counted from 0).
struct DomainFrames {
  const double* p = nullptr;
  INT n = 0;
  long long n_frames = 0;
  long long motion_frame = 0;
  std::function<BOOL(const std::function<void(const double* q)>& each, std::string* p_reason)> visit;
};

/// Groups the regions of a cut (last_pairs[0..n_regions - 1], the last pair index of
/// each region in order, the last one n - 1) into domains (group_domain_regions):
/// regions that fit as one body within the noise and hold min_domain residues found
/// domains, merged while they move apart by less than min_motion times the noise or
/// turn by less than the least rotation; the others join the domain that fits them
/// best. The noise is the settings' or estimated from the regions' residuals. It
/// gives each domain's motion relative to the reference domain and the hinges. p and
/// q hold the paired points, 3 n values each in pair order. FALSE, with the reason,
/// for a cut that does not cover 0..n - 1 in order or settings out of range.
BOOL find_domains(const double* p, const double* q, INT n, const INT* last_pairs, INT n_regions,
                  const DomainSettings& settings, DomainResult* p_result, std::string* p_reason);
/// The same jointly over several conformations: the noise from all their residuals
/// within the regions, each region's rigidity from its deviation over all its atoms
/// in all of them, and groups merged while their relative motion stays below the
/// thresholds: the largest relative angle over the conformations, the displacement's
/// root mean square over them (group_domain_regions). Each domain's rmsd is pooled likewise; its
/// motion is that in conformation motion_frame.
BOOL find_domains(const DomainFrames& frames, const INT* last_pairs, INT n_regions, const DomainSettings& settings,
                  DomainResult* p_result, std::string* p_reason);

/// Chooses the number of hinges from the cuts of the lean table of the rigid-regions
/// call (completed up to row max_k, regions of at least min_region pairs): among the
/// cuts whose every boundary lies between two domains (as find_domains groups them)
/// it walks up from k = 0 and takes a cut when the residual it removes from the last
/// taken cut, over the long-run noise variance (the variance of the taken cut's
/// residuals, scaled up for their correlation along the chain), is beyond what noise gives for
/// hinges placed at their best positions (log_hinge_p_value) at the level. Then it
/// checks whether the chosen cut is a knee of RMSDh(k). FALSE, with the reason,
/// for inputs that do not fit. The cuts the walk will weigh are weighed ahead on up
/// to n_threads threads (below 1: as many as they are worth); the choice is the
/// same bits whatever the count.
BOOL choose_domain_hinges(const double* p, const double* q, INT n, pRMSDhLeanTable table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason,
                          INT n_threads = 1);
/// The same from a full table completed up to row max_k (by execute_RMSDh_DP, or by
/// execute_RMSDh_DP_min_region with min_region > 1).
BOOL choose_domain_hinges(const double* p, const double* q, INT n, pRMSDh_DP_table table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason);
/// The same jointly over several conformations, from the table of their summed range
/// residuals scaled to their mean (RMSDh(k) the root of the mean square deviation
/// over all their points). Every cut is weighed on all the conformations: the gain
/// is the residual it removes summed over them, over the pooled long-run noise
/// variance, with 6 parameters a hinge in each of the conformations that count as
/// independent; consecutive conformations whose residuals go together (frames of a
/// trajectory) count as fewer (domain_frame_factor of the taken cut, whose residuals
/// are the noise under the hypothesis the test weighs).
BOOL choose_domain_hinges(const DomainFrames& frames, pRMSDh_DP_table table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason);

/// The whole analysis of n pairs: the table (regions of at least min_region pairs),
/// the choice of k, and the domains of the chosen cut.
BOOL analyse_domains(const double* p, const double* q, INT n, INT min_region, const DomainSettings& settings,
                     DomainChoice* p_choice, DomainResult* p_result, std::string* p_reason);

/// The bending pairs of each hinge of *p_result (find_domains of the cut of k hinges
/// whose last pairs it holds): the boundary positions at which the best cut with
/// that hinge there (the others placed anew by the exact programme over the table's
/// range residuals) costs at most tolerance more than the best cut, the run of them
/// around the hinge. FALSE when memory runs out. The passes run on up to n_threads
/// threads (below 1: as many as they are worth), the same bits whatever the count.
BOOL find_bending_ranges(pRMSDhLeanTable table, INT k, double tolerance, DomainResult* p_result,
                         INT n_threads = 1);

/// The exact programme's passes over the table's range residuals that the bending
/// ranges of a cut of k hinges read: forward[j n + e] the least residual of pairs
/// 0..e in j + 1 regions, backward[j n + s] that of pairs s..n - 1. Left empty
/// (k = 0) where find_bending_ranges computes none. They need the table; the
/// ranges they give (apply_bending_passes) do not. FALSE when memory runs out.
struct BendingPasses {
  INT n = 0;
  INT k = 0;
  std::vector<double> forward;
  std::vector<double> backward;
};
BOOL compute_bending_passes(pRMSDhLeanTable table, INT k, BendingPasses* p_passes, INT n_threads = 1);
/// The bending pairs of each hinge of *p_result from the passes, as find_bending_ranges.
void apply_bending_passes(const BendingPasses& passes, double tolerance, DomainResult* p_result);

/// The tolerance of find_bending_ranges for a noise: the residual that one parameter
/// more or less explains by chance at the 95% level, 3.84 long-run variances.
double bending_tolerance(double coordinate_variance, double long_run);

}  // namespace hingefit
