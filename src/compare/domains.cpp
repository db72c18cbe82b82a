// Domains of a multi-hinge cut with their screw motions and hinges, the rule that
// chooses the number of hinges, and the bending range of each hinge. The fits are in
// domain_fit.cpp, the grouping in domain_grouping.cpp, the noise and the p-values in
// domain_evidence.cpp.
#include "compare/domains.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "compare/domain_evidence.h"
#include "compare/domain_grouping.h"

namespace hingefit {

namespace {

/// The least pairs of a region in a cut the rule tests: below five C-alpha atoms a
/// region's rigid fit is near exact and its residual no longer that of noise less 6
/// parameters.
constexpr INT kLeastTestedRegion = 5;

/// Half the last digit of a PDB file's coordinates, in angstroms.
constexpr double kCoordinatePrecision = 5e-4;

/// The least natural logarithm of a p-value reported: that of the least normal double.
constexpr double kLeastLogP = -708.0;

void set_reason(std::string* p_reason, const char* text) {
  if (p_reason != nullptr) *p_reason = text;
}

BOOL settings_fit(const DomainSettings& settings, std::string* p_reason) {
  if (settings.min_domain < 1) {
    set_reason(p_reason, "the least domain size must be at least 1 residue");
    return FALSE;
  }
  if (!(settings.min_rotation_deg >= 0.0 && settings.min_rotation_deg <= 180.0)) {
    set_reason(p_reason, "the least rotation must lie between 0 and 180 degrees");
    return FALSE;
  }
  if (!(settings.min_motion >= 0.0 && std::isfinite(settings.min_motion))) {
    set_reason(p_reason, "the least motion must be a number of at least 0");
    return FALSE;
  }
  if (!(settings.significance > 0.0 && settings.significance < 1.0)) {
    set_reason(p_reason, "the significance level must lie between 0 and 1");
    return FALSE;
  }
  if (!(settings.noise >= 0.0 && std::isfinite(settings.noise))) {
    set_reason(p_reason, "the noise must be a number of at least 0 angstroms");
    return FALSE;
  }
  if (settings.reference_pair < -1) {
    set_reason(p_reason, "the reference residue is not one of the pairs");
    return FALSE;
  }
  return TRUE;
}

/// The sums, second moments and fits a scan over cuts shares.
struct ChainSums {
  std::vector<DomainSums> prefix;
  std::vector<double> q_moments;
  DomainRangeFits fits;
};

BOOL make_chain_sums(const double* p, const double* q, INT n, ChainSums* p_sums) {
  if (!make_domain_prefix_sums(p, q, n, &p_sums->prefix) || !make_q_moment_prefix(q, n, &p_sums->q_moments)) {
    return FALSE;
  }
  p_sums->fits.prefix = &p_sums->prefix;
  return TRUE;
}

std::vector<DomainCutRegion> cut_regions(ChainSums* p_sums, const INT* last_pairs, INT n_regions) {
  std::vector<DomainCutRegion> regions(static_cast<size_t>(n_regions));
  for (INT r = 0; r < n_regions; r++) {
    DomainCutRegion& region = regions[static_cast<size_t>(r)];
    region.first = r == 0 ? 0 : last_pairs[r - 1] + 1;
    region.last = last_pairs[r];
    region.sums = domain_range_sums(p_sums->prefix, region.first, region.last);
    region.fit = domain_range_fit(&p_sums->fits, region.first, region.last);
  }
  return regions;
}

/// The noise a cut's motions and tests are measured against: the settings' when
/// given, else its residuals'.
struct CutNoise {
  double atom = 0.0;                 ///< an atom's RMS deviation from noise
  double coordinate_variance = 0.0;  ///< of one coordinate
  double long_run = 1.0;       ///< the larger of the two below
  double sum_long_run = 1.0;   ///< from the sum of the autocorrelations
  double smooth_long_run = 1.0;  ///< from the neighbour correlation
};

CutNoise cut_noise(const double* p, const double* q, const std::vector<DomainCutRegion>& regions,
                   const DomainSettings& settings) {
  const DomainNoise estimate = estimate_domain_noise(p, q, regions);
  CutNoise noise;
  noise.long_run = std::max(estimate.long_run, estimate.smooth_long_run);
  noise.sum_long_run = estimate.long_run;
  noise.smooth_long_run = estimate.smooth_long_run;
  if (settings.noise > 0.0) {
    noise.atom = settings.noise;
    noise.coordinate_variance = settings.noise * settings.noise / 3.0;
  } else {
    noise.atom = estimate.atom_rms;
    noise.coordinate_variance = estimate.coordinate_variance;
  }
  return noise;
}

DomainGrouping group_cut(std::vector<DomainCutRegion>* p_regions, ChainSums* p_sums, const DomainSettings& settings,
                         double noise) {
  DomainGroupingInput input;
  input.fits = &p_sums->fits;
  input.q_moments = &p_sums->q_moments;
  input.noise = noise;
  return group_domain_regions(*p_regions, settings, input);
}

/// The reference domain: the one holding the reference pair when one is named, else
/// the largest; of two within a tenth of each other in size, the one that comes first
/// along the chain, so that trimming a few residues off a lobe does not flip it.
INT reference_domain(const DomainResult& result, const DomainSettings& settings) {
  const INT n_domains = static_cast<INT>(result.domains.size());
  if (settings.reference_pair >= 0) {
    for (size_t r = 0; r < result.last_pairs.size(); r++)
      if (settings.reference_pair <= result.last_pairs[r]) return result.region_domain[r];
  }
  INT largest = 0;
  for (INT d = 1; d < n_domains; d++)
    if (result.domains[static_cast<size_t>(d)].n_residues > result.domains[static_cast<size_t>(largest)].n_residues)
      largest = d;
  INT reference = largest;
  for (INT d = 0; d < largest; d++) {
    // Domains are in chain order: an earlier one within a tenth wins.
    if (10 * result.domains[static_cast<size_t>(d)].n_residues >= 9 * result.domains[static_cast<size_t>(largest)].n_residues) {
      reference = d;
      break;
    }
  }
  return reference;
}

}  // namespace

BOOL find_domains(const double* p, const double* q, INT n, const INT* last_pairs, INT n_regions,
                  const DomainSettings& settings, DomainResult* p_result, std::string* p_reason) {
  if (p == nullptr || q == nullptr || last_pairs == nullptr || p_result == nullptr || n < 1 || n_regions < 1) {
    set_reason(p_reason, "no pairs or no regions to group");
    return FALSE;
  }
  if (!settings_fit(settings, p_reason)) return FALSE;
  if (settings.reference_pair >= n) {
    set_reason(p_reason, "the reference residue is not one of the pairs");
    return FALSE;
  }
  for (INT r = 0; r < n_regions; r++) {
    const INT before = r == 0 ? -1 : last_pairs[r - 1];
    if (last_pairs[r] <= before || last_pairs[r] >= n || (r == n_regions - 1 && last_pairs[r] != n - 1)) {
      set_reason(p_reason, "the regions do not cover the pairs in order");
      return FALSE;
    }
  }
  ChainSums chain;
  if (!make_chain_sums(p, q, n, &chain)) {
    set_reason(p_reason, "too little memory for the sums of the pairs");
    return FALSE;
  }
  std::vector<DomainCutRegion> regions = cut_regions(&chain, last_pairs, n_regions);
  const CutNoise noise = cut_noise(p, q, regions, settings);
  const DomainGrouping grouping = group_cut(&regions, &chain, settings, noise.atom);
  DomainResult result;
  result.last_pairs.assign(last_pairs, last_pairs + n_regions);
  result.region_domain = grouping.domain_of;
  result.region_rigid = grouping.rigid;
  result.noise = noise.atom;
  result.coordinate_variance = noise.coordinate_variance;
  result.long_run = noise.long_run;
  const INT n_domains = grouping.n_domains;
  result.domains.resize(static_cast<size_t>(n_domains));
  std::vector<DomainSums> all(static_cast<size_t>(n_domains));
  std::vector<DomainSums> body(static_cast<size_t>(n_domains));
  for (size_t d = 0; d < all.size(); d++) {
    init_rmsd_relations_double(&all[d]);
    init_rmsd_relations_double(&body[d]);
  }
  for (INT r = 0; r < n_regions; r++) {
    const DomainCutRegion& region = regions[static_cast<size_t>(r)];
    const size_t d = static_cast<size_t>(result.region_domain[static_cast<size_t>(r)]);
    result.domains[d].regions.push_back(r);
    result.domains[d].n_residues += region.last - region.first + 1;
    add_domain_sums(&all[d], region.sums);
    if (result.region_rigid[static_cast<size_t>(r)]) add_domain_sums(&body[d], region.sums);
  }
  result.reference = reference_domain(result, settings);
  // A domain moves as its rigid regions do; one without any, as all of it.
  std::vector<DomainFit> fits(static_cast<size_t>(n_domains));
  for (size_t d = 0; d < fits.size(); d++) {
    fits[d] = fit_domain_sums(body[d].n > 0 ? body[d] : all[d]);
    result.domains[d].rmsd = std::sqrt(domain_rss(all[d]) / static_cast<double>(all[d].n));
  }
  const DomainFit& ref = fits[static_cast<size_t>(result.reference)];
  for (size_t d = 0; d < fits.size(); d++) {
    Domain& domain = result.domains[d];
    domain.reference = static_cast<INT>(d) == result.reference;
    // Fit D carries the domain from Q onto P and fit R the reference; Q superposed by
    // the reference is R(q), so the domain moves from P to there by R D^-1:
    // x' = (Rr Rd^T) x + (tr - Rr Rd^T td).
    double r[3][3];
    double t[3];
    for (int a = 0; a < 3; a++)
      for (int b = 0; b < 3; b++)
        r[a][b] = ref.r[a][0] * fits[d].r[b][0] + ref.r[a][1] * fits[d].r[b][1] + ref.r[a][2] * fits[d].r[b][2];
    for (int a = 0; a < 3; a++)
      t[a] = ref.t[a] - (r[a][0] * fits[d].t[0] + r[a][1] * fits[d].t[1] + r[a][2] * fits[d].t[2]);
    if (domain.reference) {
      // Exactly no motion, rather than the rounding of R R^T.
      for (int a = 0; a < 3; a++) {
        t[a] = 0.0;
        for (int b = 0; b < 3; b++) r[a][b] = a == b ? 1.0 : 0.0;
      }
    }
    const double count = static_cast<double>(all[d].n);
    const double centre[3] = {all[d].sp[0] / count, all[d].sp[1] / count, all[d].sp[2] / count};
    set_domain_screw(r, t, centre, &domain.motion);
  }
  for (INT r = 0; r + 1 < n_regions; r++) {
    const INT before = result.region_domain[static_cast<size_t>(r)];
    const INT after = result.region_domain[static_cast<size_t>(r) + 1];
    if (before == after) continue;
    DomainHinge hinge;
    hinge.region = r;
    hinge.domain_before = before;
    hinge.domain_after = after;
    hinge.last_before = last_pairs[r];
    hinge.first_after = last_pairs[r] + 1;
    result.hinges.push_back(hinge);
  }
  *p_result = std::move(result);
  return TRUE;
}

namespace {

/// RMSDh(k) and the cut of k hinges, from either kind of table.
double table_rmsdh(pRMSDh_DP_table table, INT k) { return static_cast<double>(table->rmsdh_k_array[k]); }
double table_rmsdh(pRMSDhLeanTable table, INT k) { return static_cast<double>(table->rmsdh[k]); }
BOOL trace_table(pRMSDh_DP_table table, INT min_region, INT k, INT* last_pairs) {
  return min_region == 1 ? traverse_RMSDh_DP_table_for_k(table, k, last_pairs)
                         : traverse_RMSDh_DP_table_min_region(table, min_region, k, last_pairs);
}
BOOL trace_table(pRMSDhLeanTable table, INT /*min_region: the table's own*/, INT k, INT* last_pairs) {
  return trace_lean_RMSDh_table(table, k, last_pairs);
}

template <typename Table>
BOOL choose_hinges_from(const double* p, const double* q, INT n, Table* table, INT max_k, INT min_region,
                        const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason) {
  // With no hinge to place the table may be empty; it is read only for k >= 1.
  if (p == nullptr || q == nullptr || p_choice == nullptr || n < 1 || max_k < 0 || min_region < 1 ||
      (max_k > 0 && (table == nullptr || table->n != n))) {
    set_reason(p_reason, "no table of the pairs to choose from");
    return FALSE;
  }
  if (!settings_fit(settings, p_reason)) return FALSE;
  ChainSums chain;
  std::vector<INT> last_pairs;
  try {
    last_pairs.resize(static_cast<size_t>(max_k) + 1);
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, "too little memory for the cuts");
    return FALSE;
  }
  if (!make_chain_sums(p, q, n, &chain)) {
    set_reason(p_reason, "too little memory for the sums of the pairs");
    return FALSE;
  }
  DomainChoice choice;
  double current_rss = domain_rss(chain.prefix[static_cast<size_t>(n)]);
  // How smooth the taken cut's residuals are: under the hypothesis the test weighs
  // (the taken cut is right) they are the noise, smooth over any length; a new cut's
  // regions may be too short to show that.
  double taken_smooth = 1.0;
  {
    const INT whole = n - 1;
    std::vector<DomainCutRegion> one = cut_regions(&chain, &whole, 1);
    const CutNoise noise = cut_noise(p, q, one, settings);
    choice.noise = noise.atom;
    choice.long_run = noise.long_run;
    taken_smooth = noise.smooth_long_run;
  }
  const double coordinates = 3.0 * n;
  const double log_level = std::log(settings.significance);
  const double given_variance = settings.noise * settings.noise / 3.0;
  const INT test_region = std::max<INT>(min_region, kLeastTestedRegion);
  for (INT k = 1; k <= max_k; k++) {
    const INT added = k - choice.k;
    const double dof = coordinates - 6.0 * (k + 1);
    if (dof < 1.0) break;
    // The test can take this cut only if even the most it could show passes: the
    // table's RMSDh(k) (the residual of this very cut, in single precision, so
    // lowered by a tenth for safety) over the least variance the test could use (no
    // correlation). Most cuts of many hinges fail here, before the far dearer
    // grouping into domains.
    {
      const double rmsdh = table_rmsdh(table, k);
      const double best_rss = 0.9 * n * rmsdh * rmsdh;
      const double least_variance =
          settings.noise > 0.0 ? given_variance : current_rss / (coordinates - 6.0 * (choice.k + 1));
      const double x = least_variance > 0.0 ? (current_rss - best_rss) / least_variance
                                            : std::numeric_limits<double>::infinity();
      if (log_hinge_p_value(x, added, n, test_region) >= log_level) continue;
    }
    if (!trace_table(table, min_region, k, last_pairs.data())) {
      set_reason(p_reason, "the table holds no cut for that many hinges");
      return FALSE;
    }
    // Regions shorter than the test's least fit their few points all but exactly and
    // take more than noise's share of the residual: such cuts say nothing a test of
    // 6 parameters a hinge can weigh.
    BOOL short_region = FALSE;
    for (INT r = 0; r <= k && !short_region; r++)
      short_region = last_pairs[static_cast<size_t>(r)] - (r == 0 ? -1 : last_pairs[static_cast<size_t>(r) - 1]) <
                     test_region;
    if (short_region) continue;
    std::vector<DomainCutRegion> regions = cut_regions(&chain, last_pairs.data(), k + 1);
    const CutNoise noise = cut_noise(p, q, regions, settings);
    const DomainGrouping grouping = group_cut(&regions, &chain, settings, noise.atom);
    // A cut with a boundary inside a domain has hinges that are none: its k says
    // more than the structure does, and a smaller k says the same.
    if (grouping.n_domains < 2) continue;
    BOOL clean = TRUE;
    for (size_t r = 0; r + 1 < grouping.domain_of.size() && clean; r++)
      clean = grouping.domain_of[r] != grouping.domain_of[r + 1];
    if (!clean) continue;
    choice.n_candidates++;
    double rss = 0.0;
    for (const DomainCutRegion& region : regions) rss += region.fit.rss;
    // The variance is the taken cut's, the noise as the hypothesis under test has
    // it: the new cut's own residual is the least of all cuts of k hinges and so
    // smaller than the noise by more than its degrees of freedom say (by far, once
    // its regions grow short, or when the noise is smooth enough for short regions
    // to follow it). Motion the taken cut leaves out makes the test weaker, never
    // falsely strong.
    // Motion left out of the taken cut makes its residuals smooth too, but only over
    // the part that moves: the neighbour correlation of the whole stays near the
    // noise's, where the sum of all lags would grow with the motion's extent. The
    // sum comes from the new cut, whose residuals hold no motion if it is right.
    const double long_run = std::max(noise.sum_long_run, taken_smooth);
    const double variance =
        (settings.noise > 0.0 ? given_variance : current_rss / (coordinates - 6.0 * (choice.k + 1))) * long_run;
    const double x = variance > 0.0 ? (current_rss - rss) / variance
                                    : (current_rss > rss ? std::numeric_limits<double>::infinity() : 0.0);
    // A cut that fits every pair to within the coordinates' own precision (half the
    // last digit of a PDB file) leaves no noise that could have faked it.
    const BOOL exact = rss <= n * kCoordinatePrecision * kCoordinatePrecision && current_rss > rss;
    const double log_p = exact ? kLeastLogP : std::max(kLeastLogP, log_hinge_p_value(x, added, n, test_region));
    if (log_p < log_level) {
      choice.tested_against = choice.k;
      choice.k = k;
      choice.f_statistic = x / (6.0 * added);
      choice.log10_p = std::min(0.0, log_p / std::log(10.0));
      choice.noise = noise.atom;
      choice.long_run = long_run;
      taken_smooth = noise.smooth_long_run;
      current_rss = rss;
    }
  }
  // The knee of RMSDh(k): once every rigid body has its own region, the next hinge
  // removes only noise, far less than the hinge before it. Along a uniform bend
  // RMSDh(k) falls as 1 / (k + 1), so that the next hinge's log-drop is
  // log((k + 2) / (k + 1)) against log((k + 1) / k) for the chosen one's. The
  // motion is called continuous when the next drop is more than half of what a
  // uniform bend gives: RMSDh keeps falling without a knee.
  if (choice.k >= 1 && choice.k + 1 <= max_k) {
    const double before = table_rmsdh(table, choice.k - 1);
    const double at = table_rmsdh(table, choice.k);
    const double after = table_rmsdh(table, choice.k + 1);
    if (before > at && at > 0.0 && after > 0.0) {
      const double k = choice.k;
      const double bend = std::log((k + 2.0) / (k + 1.0)) / std::log((k + 1.0) / k);
      choice.continuous = std::log(at / after) > 0.5 * bend * std::log(before / at);
    }
  }
  *p_choice = choice;
  return TRUE;
}

}  // namespace

BOOL choose_domain_hinges(const double* p, const double* q, INT n, pRMSDh_DP_table table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason) {
  return choose_hinges_from(p, q, n, table, max_k, min_region, settings, p_choice, p_reason);
}

BOOL choose_domain_hinges(const double* p, const double* q, INT n, pRMSDhLeanTable table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason) {
  return choose_hinges_from(p, q, n, table, max_k, min_region, settings, p_choice, p_reason);
}

double bending_tolerance(double coordinate_variance, double long_run) {
  return 3.84 * coordinate_variance * std::max(1.0, long_run);
}

BOOL find_bending_ranges(pRMSDhLeanTable table, INT k, double tolerance, DomainResult* p_result) {
  if (table == nullptr || p_result == nullptr || k < 1 || p_result->hinges.empty()) return TRUE;
  const INT n = table->n;
  const INT L = table->min_region;
  // The exact programme forwards and backwards costs k n^2 / 2 range reads each way;
  // a cut of many hinges over a long chain is left without bending ranges.
  if (static_cast<double>(k) * n * n > 4.0e8 || k > table->max_k) return TRUE;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> forward;
  std::vector<double> backward;
  try {
    forward.assign(static_cast<size_t>(k) * n, inf);
    backward.assign(static_cast<size_t>(k) * n, inf);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  auto cost = [&](INT first, INT last) { return static_cast<double>(table->range_rows[first][last]); };
  // forward[j n + e]: the least cost of pairs 0..e in j + 1 regions of at least L;
  // backward[j n + s]: of pairs s..n - 1.
  for (INT e = L - 1; e < n; e++) forward[static_cast<size_t>(e)] = cost(0, e);
  for (INT s = 0; s + L <= n; s++) backward[static_cast<size_t>(s)] = cost(s, n - 1);
  for (INT j = 1; j < k; j++) {
    double* row = &forward[static_cast<size_t>(j) * n];
    const double* above = &forward[static_cast<size_t>(j - 1) * n];
    for (INT s = 0; s + 1 < n; s++) {
      if (above[s] == inf) continue;
      const AtomRealType* range = table->range_rows[s + 1];
      for (INT e = s + L; e < n; e++) row[e] = std::min(row[e], above[s] + static_cast<double>(range[e]));
    }
    double* brow = &backward[static_cast<size_t>(j) * n];
    const double* bbelow = &backward[static_cast<size_t>(j - 1) * n];
    for (INT s = 0; s < n; s++) {
      const AtomRealType* range = table->range_rows[s];
      double best = inf;
      for (INT e = s + L - 1; e + 1 < n; e++) best = std::min(best, static_cast<double>(range[e]) + bbelow[e + 1]);
      brow[s] = best;
    }
  }
  for (DomainHinge& hinge : p_result->hinges) {
    const INT h = hinge.region + 1;  // the boundary's place among the cut's k
    if (h < 1 || h > k) continue;
    const double* before = &forward[static_cast<size_t>(h - 1) * n];
    const double* after = &backward[static_cast<size_t>(k - h) * n];
    auto placed = [&](INT s) { return s >= 0 && s + 1 < n ? before[s] + after[s + 1] : inf; };
    double best = inf;
    for (INT s = 0; s + 1 < n; s++) best = std::min(best, placed(s));
    if (best == inf) continue;
    const double limit = best + tolerance;
    INT lo = hinge.last_before;
    INT hi = hinge.last_before;
    while (placed(lo - 1) <= limit) lo--;
    while (placed(hi + 1) <= limit) hi++;
    hinge.bending_first = std::min(lo, hinge.last_before);
    hinge.bending_last = std::max(hi + 1, hinge.first_after);
  }
  return TRUE;
}

}  // namespace hingefit
