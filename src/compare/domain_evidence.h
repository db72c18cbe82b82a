// The evidence the domain rule weighs: the noise of the coordinates, estimated from
// the residuals within the regions of a cut, and the p-value of the residual that
// added hinges remove, for hinges whose positions were chosen as the best of many.
#pragma once

#include <vector>

#include "compare/domain_fit.h"

namespace hingefit {

/// One region of a cut: its pairs, their sums and its own fit.
struct DomainCutRegion {
  INT first = 0;
  INT last = 0;
  DomainSums sums{};
  DomainFit fit;
};

/// The noise of a cut's residuals, every region under its own fit.
struct DomainNoise {
  /// Variance of one coordinate's noise, from the mean square of the residuals over
  /// their degrees of freedom (3 n coordinates less 6 for each region).
  double coordinate_variance = 0.0;
  /// Root mean square deviation of an atom from noise alone, estimated robustly: the
  /// mean square deviation of the typical region (the median over the regions,
  /// weighted by their pairs), which regions that fit badly do not move.
  double atom_rms = 0.0;
  /// How much more a fitted motion takes out of these residuals than out of
  /// independent ones: 1 + 2 (sum of the residuals' autocorrelations along the chain),
  /// summed while they stay positive. Smooth deviations (a loop that shifts as a
  /// whole) make it grow; n over it is the effective number of independent atoms.
  double long_run = 1.0;
  /// The same from the neighbour correlation alone, for deviations smooth along the
  /// chain (correlations that fall off as a Gaussian of the distance): what the sum
  /// misses when the deviations are smooth over more than the regions are long.
  double smooth_long_run = 1.0;
};

/// The noise of the residuals of the regions (in chain order, covering 0..n - 1).
DomainNoise estimate_domain_noise(const double* p, const double* q, const std::vector<DomainCutRegion>& regions);

/// The same pooled over several conformations of the chain cut alike (each against
/// the same reference, its regions under their own fits in that conformation):
/// residuals, regions' deviations and autocorrelations along the chain summed over
/// the conformations, and the correlation of the residuals from one conformation to
/// the next, which says how many of them count as independent. Conformations are
/// added in their order (frames of a trajectory in time).
struct DomainNoiseSums {
  INT n = 0;
  INT max_lag = 0;
  long long frames = 0;
  double total = 0.0;              ///< sum of squared residuals
  std::vector<double> lag;         ///< [j]: sum of e(t) . e(t + j) within regions, j = 1..max_lag
  std::vector<double> region_rss;  ///< each region's residual sum of squares
  std::vector<INT> region_pairs;
  std::vector<std::vector<double>> recent;  ///< the last conformations' residual vectors, newest last
  std::vector<double> frame_lag;            ///< [j - 1]: sum of e_f . e_{f + j} over the points
  /// The newest conformation's cut when its lags are not yet in `lag` (added with
  /// defer_lags), else empty: finish_domain_noise forms the lags it reads, the next
  /// conformation all of them first.
  std::vector<DomainCutRegion> deferred;
};
/// Adds one conformation. With defer_lags its terms of `lag` are left to be formed
/// when read: the long-run factor mostly stops after the first few of the lags, and
/// each lag's sum is the same bits however many are formed at a time.
void add_domain_noise_frame(const double* p, const double* q, const std::vector<DomainCutRegion>& regions,
                            DomainNoiseSums* p_sums, BOOL defer_lags = FALSE);
DomainNoise finish_domain_noise(const DomainNoiseSums& sums);

/// How much the conformations' residuals go together: 1 + 2 (the sum of the squared
/// correlations of the residuals between conformations j apart, over the lags while
/// the correlations stay positive). A gain summed over the conformations is then a
/// scaled chi-square with this many times fewer degrees of freedom (Satterthwaite's
/// approximation: the variance of a sum of correlated chi-squares grows with the
/// squared correlations of the residuals it is made of). 1 for one conformation.
double domain_frame_factor(const DomainNoiseSums& sums);

/// Natural logarithm of P(X > x) for X chi-square with d degrees of freedom, d even.
double log_chi_square_tail_even(double x, INT d);

/// Natural logarithm of the p-value of a gain x (the residual sum that added hinges
/// remove, over the long-run noise variance) for added hinges each placed at its
/// best of the positions between min_region-sized regions of n pairs. For one hinge
/// it is the tail of the largest of a chi-square process over the positions (the
/// likelihood-ratio scan of a change point with 6 parameters; the approximation of
/// James, James and Siegmund), which counts how strongly neighbouring positions'
/// statistics go together instead of taking them as independent tries; for several
/// hinges the tail of the whole gain is taken times the ways to place them on
/// distinct ones of those independent positions. For a gain summed over frames
/// independent conformations that share the hinges every hinge carries 6 frames
/// parameters, and the scan is that of a chi-square process with as many degrees
/// of freedom.
double log_hinge_p_value(double x, INT added_hinges, INT n, INT min_region, INT frames = 1);

/// Whether log_hinge_p_value of the same arguments is at least level, as computing
/// it would say, mostly from a few terms of its tail rather than all of them: the
/// rule asks this of every k, and most have p-values near 1.
BOOL log_hinge_p_value_at_least(double level, double x, INT added_hinges, INT n, INT min_region, INT frames = 1);

}  // namespace hingefit
