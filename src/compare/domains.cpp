// Domains of a multi-hinge cut with their screw motions and hinges, the rule that
// chooses the number of hinges, and the bending range of each hinge. The fits are in
// domain_fit.cpp, the grouping in domain_grouping.cpp, the noise and the p-values in
// domain_evidence.cpp.
#include "compare/domains.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>

#include "compare/domain_evidence.h"
#include "compare/domain_grouping.h"
#include "io/io_guards.h"
#include "rmsdh/rmsdh_guards.h"
#include "rmsdh/threads.h"
#include "rmsdh/vector_kernels.h"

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

/// The noise a cut's motions and tests are measured against: the settings' when
/// given, else its residuals'.
struct CutNoise {
  double atom = 0.0;                 ///< an atom's RMS deviation from noise
  double coordinate_variance = 0.0;  ///< of one coordinate
  double long_run = 1.0;       ///< the larger of the two below
  double sum_long_run = 1.0;   ///< from the sum of the autocorrelations
  double smooth_long_run = 1.0;  ///< from the neighbour correlation
};

/// A cut weighed on every conformation: its regions in each, the pooled noise, the
/// summed residual, and how many conformations' worth of independent residuals it
/// holds (the conformations over domain_frame_factor).
struct CutEvaluation {
  std::vector<std::vector<DomainFrameRegion>> frames;
  CutNoise noise;
  double rss = 0.0;
  double frame_factor = 1.0;
};

/// The prefix sums of a pair's one conformation, made once for all the cuts the rule
/// weighs instead of once a cut.
struct PairPrefix {
  std::vector<DomainSums> prefix;
  std::vector<double> q_prefix;
};

/// The cut weighed on every conformation; `shared`, when given, holds the prefix sums
/// of the only one.
BOOL evaluate_cut(const DomainFrames& frames, const INT* last_pairs, INT n_regions, const DomainSettings& settings,
                  CutEvaluation* p_cut, std::string* p_reason, const PairPrefix* shared = nullptr) {
  CutEvaluation cut;
  DomainNoiseSums noise_sums;
  BOOL memory = TRUE;
  std::vector<DomainSums> own_prefix;
  std::vector<double> own_q_prefix;
  auto each = [&](const double* q) {
    if (!memory) return;
    if (shared == nullptr &&
        (!make_domain_prefix_sums(frames.p, q, frames.n, &own_prefix) || !make_q_moment_prefix(q, frames.n, &own_q_prefix))) {
      memory = FALSE;
      return;
    }
    const std::vector<DomainSums>& prefix = shared != nullptr ? shared->prefix : own_prefix;
    const std::vector<double>& q_prefix = shared != nullptr ? shared->q_prefix : own_q_prefix;
    std::vector<DomainCutRegion> regions(static_cast<size_t>(n_regions));
    std::vector<DomainFrameRegion> frame(static_cast<size_t>(n_regions));
    for (INT r = 0; r < n_regions; r++) {
      DomainCutRegion& region = regions[static_cast<size_t>(r)];
      region.first = r == 0 ? 0 : last_pairs[r - 1] + 1;
      region.last = last_pairs[r];
      region.sums = domain_range_sums(prefix, region.first, region.last);
      region.fit = fit_domain_sums(region.sums);
      frame[static_cast<size_t>(r)].region = region;
      frame[static_cast<size_t>(r)].q_moments = q_moments_of_range(q_prefix, region.first, region.last);
    }
    for (const DomainCutRegion& region : regions) cut.rss += region.fit.rss;
    add_domain_noise_frame(frames.p, q, regions, &noise_sums, TRUE);
    try {
      cut.frames.push_back(std::move(frame));
    } catch (const std::bad_alloc&) {
      memory = FALSE;
    }
  };
  if (!frames.visit(each, p_reason)) return FALSE;
  if (!memory || cut.frames.empty()) {
    if (!memory) set_reason(p_reason, "too little memory for the sums of the pairs");
    else set_reason(p_reason, "no conformation to weigh");
    return FALSE;
  }
  const DomainNoise estimate = finish_domain_noise(noise_sums);
  cut.noise.long_run = std::max(estimate.long_run, estimate.smooth_long_run);
  cut.noise.sum_long_run = estimate.long_run;
  cut.noise.smooth_long_run = estimate.smooth_long_run;
  if (settings.noise > 0.0) {
    cut.noise.atom = settings.noise;
    cut.noise.coordinate_variance = settings.noise * settings.noise / 3.0;
  } else {
    cut.noise.atom = estimate.atom_rms;
    cut.noise.coordinate_variance = estimate.coordinate_variance;
  }
  cut.frame_factor = domain_frame_factor(noise_sums);
  *p_cut = std::move(cut);
  return TRUE;
}

DomainGrouping group_cut(const CutEvaluation& cut, const DomainSettings& settings) {
  DomainGroupingInput input;
  input.frames = &cut.frames;
  input.noise = cut.noise.atom;
  return group_domain_regions(input, settings);
}

/// One pair as the single conformation of a joint call.
DomainFrames pair_frames(const double* p, const double* q, INT n) {
  DomainFrames frames;
  frames.p = p;
  frames.n = n;
  frames.n_frames = 1;
  frames.visit = [q](const std::function<void(const double*)>& each, std::string*) {
    each(q);
    return TRUE;
  };
  return frames;
}

/// The whole conformations that count as independent for a cut's evidence: at least
/// one, a whole number so that the chi-square tails stay those of even degrees.
INT independent_frames(long long n_frames, double frame_factor) {
  const double count = std::floor(static_cast<double>(n_frames) / std::max(1.0, frame_factor));
  return static_cast<INT>(std::clamp(count, 1.0, static_cast<double>(n_frames)));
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
  if (q == nullptr) {
    set_reason(p_reason, "no pairs or no regions to group");
    return FALSE;
  }
  return find_domains(pair_frames(p, q, n), last_pairs, n_regions, settings, p_result, p_reason);
}

BOOL find_domains(const DomainFrames& frames, const INT* last_pairs, INT n_regions, const DomainSettings& settings,
                  DomainResult* p_result, std::string* p_reason) {
  const INT n = frames.n;
  if (frames.p == nullptr || !frames.visit || frames.n_frames < 1 || last_pairs == nullptr || p_result == nullptr ||
      n < 1 || n_regions < 1) {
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
  CutEvaluation cut;
  if (!evaluate_cut(frames, last_pairs, n_regions, settings, &cut, p_reason)) return FALSE;
  const CutNoise& noise = cut.noise;
  const DomainGrouping grouping = group_cut(cut, settings);
  DomainResult result;
  result.last_pairs.assign(last_pairs, last_pairs + n_regions);
  result.region_domain = grouping.domain_of;
  result.region_rigid = grouping.rigid;
  result.noise = noise.atom;
  result.coordinate_variance = noise.coordinate_variance;
  result.long_run = noise.long_run;
  const INT n_domains = grouping.n_domains;
  result.domains.resize(static_cast<size_t>(n_domains));
  // all[f][d]: every pair of domain d in conformation f; body: its rigid regions'.
  const size_t n_frames = cut.frames.size();
  std::vector<std::vector<DomainSums>> all(n_frames, std::vector<DomainSums>(static_cast<size_t>(n_domains)));
  std::vector<std::vector<DomainSums>> body(n_frames, std::vector<DomainSums>(static_cast<size_t>(n_domains)));
  for (size_t f = 0; f < n_frames; f++) {
    for (size_t d = 0; d < static_cast<size_t>(n_domains); d++) {
      init_rmsd_relations_double(&all[f][d]);
      init_rmsd_relations_double(&body[f][d]);
    }
  }
  for (INT r = 0; r < n_regions; r++) {
    const DomainCutRegion& region = cut.frames[0][static_cast<size_t>(r)].region;
    const size_t d = static_cast<size_t>(result.region_domain[static_cast<size_t>(r)]);
    result.domains[d].regions.push_back(r);
    result.domains[d].n_residues += region.last - region.first + 1;
    for (size_t f = 0; f < n_frames; f++) {
      const DomainSums& sums = cut.frames[f][static_cast<size_t>(r)].region.sums;
      add_domain_sums(&all[f][d], sums);
      if (result.region_rigid[static_cast<size_t>(r)]) add_domain_sums(&body[f][d], sums);
    }
  }
  result.reference = reference_domain(result, settings);
  // A domain moves as its rigid regions do; one without any, as all of it.
  const size_t shown = static_cast<size_t>(std::clamp<long long>(frames.motion_frame, 0, static_cast<long long>(n_frames) - 1));
  std::vector<DomainFit> fits(static_cast<size_t>(n_domains));
  for (size_t d = 0; d < fits.size(); d++) {
    fits[d] = fit_domain_sums(body[shown][d].n > 0 ? body[shown][d] : all[shown][d]);
    double rss = 0.0;
    double count = 0.0;
    for (size_t f = 0; f < n_frames; f++) {
      rss += domain_rss(all[f][d]);
      count += static_cast<double>(all[f][d].n);
    }
    result.domains[d].rmsd = std::sqrt(rss / count);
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
    const DomainSums& own = all[shown][d];
    const double count = static_cast<double>(own.n);
    const double centre[3] = {own.sp[0] / count, own.sp[1] / count, own.sp[2] / count};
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

/// Traces the cut of k hinges into last_pairs and says whether it has a region of
/// fewer than `least` pairs (*p_short). FALSE when the table holds no such cut.
BOOL trace_for_test(pRMSDh_DP_table table, INT min_region, INT k, INT least, INT* last_pairs, BOOL* p_short) {
  if (!trace_table(table, min_region, k, last_pairs)) return FALSE;
  BOOL short_region = FALSE;
  for (INT r = 0; r <= k && !short_region; r++)
    short_region = last_pairs[r] - (r == 0 ? -1 : last_pairs[r - 1]) < least;
  *p_short = short_region;
  return TRUE;
}
/// The same from the lean table, walking its traceback from the chain's end and
/// stopping at the first short region: most cuts of many hinges have one near the
/// end, and each step of the walk is a read far into the table.
BOOL trace_for_test(pRMSDhLeanTable table, INT min_region, INT k, INT least, INT* last_pairs, BOOL* p_short) {
  if (table == nullptr || k < 0 || k > table->max_k || table->n <= 0) return trace_table(table, min_region, k, last_pairs);
  INT m = table->n - 1;
  for (INT r = k; r >= 1; r--) {
    const INT before = table->prev16_rows != nullptr ? static_cast<INT>(table->prev16_rows[r][m]) : table->prev32_rows[r][m];
    last_pairs[r] = m;
    if (m - before < least) {
      *p_short = TRUE;
      return TRUE;
    }
    m = before;
  }
  last_pairs[0] = m;
  *p_short = m + 1 < least ? TRUE : FALSE;
  return TRUE;
}

/// A cut of k hinges as the rule weighs it, from the cut alone (not from the cut
/// taken before it), so that cuts can be weighed ahead of the walk and on several
/// threads, each by the same operations as on its own.
struct WeighedCut {
  std::vector<INT> last_pairs;
  BOOL weighed = FALSE;    ///< evaluate_cut ran on it
  BOOL ok = FALSE;         ///< evaluate_cut succeeded
  BOOL out_of_memory = FALSE;  ///< an allocation failed while weighing
  std::string reason;
  CutEvaluation cut;
  DomainGrouping grouping;
};

void weigh_cut(const DomainFrames& frames, INT k, const DomainSettings& settings, WeighedCut* p_weighed,
               const PairPrefix* shared) {
  p_weighed->weighed = TRUE;
  try {
    p_weighed->ok = evaluate_cut(frames, p_weighed->last_pairs.data(), k + 1, settings, &p_weighed->cut,
                                 &p_weighed->reason, shared);
    if (p_weighed->ok) p_weighed->grouping = group_cut(p_weighed->cut, settings);
  } catch (const std::bad_alloc&) {
    p_weighed->out_of_memory = TRUE;
  }
}

/// Pairs of a cut one thread should weigh at least: weighing a cut reads every pair a
/// few times (about a tenth of a microsecond each), handing work to a helper costs
/// some microseconds once it is running, tens when it has to be woken.
constexpr double kWeighedPairsPerThread = 500.0;
/// The range reads of the bending ranges' passes one thread should make at least.
constexpr double kBendingReadsPerThread = 1.0e6;
/// The k whose bound one thread should check at least (about a microsecond each,
/// the trace of those that pass included).
constexpr double kBoundsPerThread = 32.0;

template <typename Table>
BOOL choose_hinges_from(const DomainFrames& frames, Table* table, INT max_k, INT min_region,
                        const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason,
                        INT n_threads, const PairPrefix* shared = nullptr) {
  const INT n = frames.n;
  // With no hinge to place the table may be empty; it is read only for k >= 1.
  if (frames.p == nullptr || !frames.visit || frames.n_frames < 1 || p_choice == nullptr || n < 1 || max_k < 0 ||
      min_region < 1 || (max_k > 0 && (table == nullptr || table->n != n))) {
    set_reason(p_reason, "no table of the pairs to choose from");
    return FALSE;
  }
  if (!settings_fit(settings, p_reason)) return FALSE;
  const double n_frames = static_cast<double>(frames.n_frames);
  DomainChoice choice;
  double current_rss = 0.0;
  // How smooth the taken cut's residuals are: under the hypothesis the test weighs
  // (the taken cut is right) they are the noise, smooth over any length; a new cut's
  // regions may be too short to show that. Likewise how many independent
  // conformations they hold.
  double taken_smooth = 1.0;
  INT taken_frames = 1;
  // The whole chain as one region: the cut the walk starts from.
  const INT whole = n - 1;
  CutEvaluation one;
  BOOL one_ok = FALSE;
  BOOL one_out_of_memory = FALSE;
  std::string one_reason;
  auto weigh_whole = [&]() {
    try {
      one_ok = evaluate_cut(frames, &whole, 1, settings, &one, &one_reason, shared);
    } catch (const std::bad_alloc&) {
      one_out_of_memory = TRUE;
    }
  };
  auto take_whole = [&]() {
    if (one_out_of_memory) throw std::bad_alloc();
    if (!one_ok) {
      set_reason(p_reason, one_reason.c_str());
      return FALSE;
    }
    // The whole chain's residual from its sums, as the pair path has always had it.
    current_rss = 0.0;
    for (const std::vector<DomainFrameRegion>& frame : one.frames) current_rss += domain_rss(frame[0].region.sums);
    choice.noise = one.noise.atom;
    choice.long_run = one.noise.long_run;
    taken_smooth = one.noise.smooth_long_run;
    taken_frames = independent_frames(frames.n_frames, one.frame_factor);
    return TRUE;
  };
  // The gain summed over the conformations, read as that of taken_frames independent ones.
  auto scaled_gain = [&](double x) {
    return frames.n_frames > 1 ? x * (static_cast<double>(taken_frames) / n_frames) : x;
  };
  auto log_p_of = [&](double x, INT added, INT test_region) {
    return log_hinge_p_value(scaled_gain(x), added, n, test_region, taken_frames);
  };
  const double points = static_cast<double>(n) * n_frames;
  const double coordinates = 3.0 * points;
  const double log_level = std::log(settings.significance);
  const double given_variance = settings.noise * settings.noise / 3.0;
  const INT test_region = std::max<INT>(min_region, kLeastTestedRegion);
  // Whether the walk stops before k, with the cut taken so far.
  auto past_end = [&](INT k) { return coordinates - 6.0 * (k + 1) * n_frames < 1.0; };
  // The test can take this cut only if even the most it could show passes: the
  // table's RMSDh(k) (the residual of this very cut, in single precision, so
  // lowered by a tenth for safety) over the least variance the test could use (no
  // correlation). Most cuts of many hinges fail here, before the far dearer
  // grouping into domains.
  auto may_pass = [&](INT k) {
    const INT added = k - choice.k;
    const double rmsdh = table_rmsdh(table, k);
    const double best_rss = 0.9 * points * rmsdh * rmsdh;
    const double least_variance =
        settings.noise > 0.0 ? given_variance : current_rss / (coordinates - 6.0 * (choice.k + 1) * n_frames);
    const double x = least_variance > 0.0 ? (current_rss - best_rss) / least_variance
                                          : std::numeric_limits<double>::infinity();
    return !log_hinge_p_value_at_least(log_level, scaled_gain(x), added, n, test_region, taken_frames);
  };
  // The walk below takes every decision in the order of k from the cut taken before.
  // What it asks of the k ahead is worked out ahead on the threads, a block of k at
  // a time: whether the bound lets the cut pass from the cut taken so far (the block
  // is dropped past a k whose cut is taken), for those that pass the trace, and, as
  // the walk comes to a cut to weigh, the weighing of it and of the next few. A trace
  // and a weighing depend on the cut alone, so every decision is the one the walk on
  // its own makes, on any number of threads.
  enum : unsigned char { kBounded, kShort, kNoCut, kCandidate, kNoMemory };
  std::vector<unsigned char> status;
  try {
    status.resize(static_cast<size_t>(max_k) + 1);
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, "too little memory for the cuts");
    return FALSE;
  }
  std::map<INT, WeighedCut> cuts;  // the cuts to weigh found so far, by k
  const INT rule_threads =
      thread_count(n_threads, static_cast<double>(max_k), kBoundsPerThread, std::max<INT>(1, max_k));
  // One thread works out nothing ahead, so that it does no work the walk would not.
  // Several start small after every cut taken (the cuts taken are mostly the first
  // few k, and each makes the block ahead of it void) and double from there.
  const INT first_block = rule_threads > 1 ? 32 * rule_threads : 1;
  INT block = first_block;
  INT block_end = 0;  // status holds every k up to here, from the cut taken so far
  // `extra`, when given, is done by one of the threads beside the block.
  auto look_ahead = [&](INT k0, const std::function<void()>& extra) {
    INT last = k0;
    while (last < max_k && last - k0 + 1 < block && !past_end(last + 1)) last++;
    constexpr INT kChunk = 16;
    const INT chunks = (last - k0) / kChunk + 1;
    std::vector<std::vector<std::pair<INT, std::vector<INT>>>> found(static_cast<size_t>(chunks));
    std::atomic<INT> next{0};
    std::atomic<bool> extra_taken{false};
    auto work = [&]() {
      if (extra && !extra_taken.exchange(true)) extra();
      std::vector<INT> scratch;
      for (INT c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
        for (INT k = k0 + c * kChunk; k <= last && k < k0 + (c + 1) * kChunk; k++) {
          unsigned char& state = status[static_cast<size_t>(k)];
          try {
            if (!may_pass(k)) {
              state = kBounded;
              continue;
            }
            // Regions shorter than the test's least fit their few points all but
            // exactly and take more than noise's share of the residual: such cuts say
            // nothing a test of 6 parameters a hinge can weigh.
            scratch.resize(static_cast<size_t>(k) + 1);
            BOOL short_region = FALSE;
            if (!trace_for_test(table, min_region, k, test_region, scratch.data(), &short_region)) {
              state = kNoCut;
            } else if (short_region) {
              state = kShort;
            } else {
              state = kCandidate;
              if (cuts.count(k) == 0) found[static_cast<size_t>(c)].emplace_back(k, scratch);
            }
          } catch (const std::bad_alloc&) {
            state = kNoMemory;
          }
        }
      }
    };
    // The extra work takes a thread of its own beside the block.
    const INT threads = thread_count(n_threads, static_cast<double>(last - k0 + 1) + (extra ? kBoundsPerThread : 0.0),
                                     kBoundsPerThread, chunks + (extra ? 1 : 0));
    if (threads > 1) run_on_threads(threads, work);
    else work();
    for (std::vector<std::pair<INT, std::vector<INT>>>& chunk : found)
      for (std::pair<INT, std::vector<INT>>& cut : chunk) cuts[cut.first].last_pairs = std::move(cut.second);
    block_end = last;
    if (rule_threads > 1) block = std::min<INT>(2 * block, 1 << 20);
  };
  const INT most_weighed = thread_count(n_threads, 8.0 * n * n_frames, kWeighedPairsPerThread, 8);
  auto weigh_from = [&](INT k0) {
    // This cut and the next ones to weigh were nothing taken before them.
    std::vector<WeighedCut*> ahead;
    std::vector<INT> ks;
    for (auto it = cuts.find(k0); it != cuts.end() && it->first <= block_end &&
                                  static_cast<INT>(ks.size()) < most_weighed; ++it) {
      if (status[static_cast<size_t>(it->first)] != kCandidate || it->second.weighed) continue;
      ks.push_back(it->first);
      ahead.push_back(&it->second);
    }
    const INT threads = thread_count(n_threads, static_cast<double>(ks.size()) * n * n_frames,
                                     kWeighedPairsPerThread, static_cast<INT>(ks.size()));
    std::atomic<size_t> next{0};
    auto work = [&]() {
      for (size_t i = next.fetch_add(1); i < ks.size(); i = next.fetch_add(1))
        weigh_cut(frames, ks[i], settings, ahead[i], shared);
    };
    if (threads > 1) run_on_threads(threads, work);
    else work();
  };
  // Of one pair the first block's bounds need only the whole chain's residual (its
  // count of independent conformations is 1), which its sums give at once: the block
  // is worked out beside the weighing of the whole chain's noise.
  BOOL beside = rule_threads > 1 && frames.n_frames == 1 && max_k >= 1 && !past_end(1);
  if (beside && shared != nullptr) {
    current_rss = 0.0 + domain_rss(domain_range_sums(shared->prefix, 0, n - 1));
  } else if (beside) {
    std::vector<DomainSums> prefix;
    BOOL made = FALSE;
    auto sums = [&](const double* q) { made = make_domain_prefix_sums(frames.p, q, n, &prefix); };
    beside = frames.visit(sums, nullptr) && made;
    if (beside) current_rss = 0.0 + domain_rss(domain_range_sums(prefix, 0, n - 1));
  }
  if (beside) {
    const double ahead_rss = current_rss;
    look_ahead(1, weigh_whole);
    if (!take_whole()) return FALSE;
    // Formed alike, the two are the same bits; were they not, the block is worked out anew.
    if (std::memcmp(&ahead_rss, &current_rss, sizeof ahead_rss) != 0) block_end = 0;
  } else {
    weigh_whole();
    if (!take_whole()) return FALSE;
  }
  const std::function<void()> nothing;
  for (INT k = 1; k <= max_k; k++) {
    const INT added = k - choice.k;
    if (past_end(k)) break;
    if (k > block_end) look_ahead(k, nothing);
    const unsigned char state = status[static_cast<size_t>(k)];
    if (state == kNoMemory) throw std::bad_alloc();
    if (state == kBounded || state == kShort) continue;
    if (state == kNoCut) {
      set_reason(p_reason, "the table holds no cut for that many hinges");
      return FALSE;
    }
    cuts.erase(cuts.begin(), cuts.lower_bound(k));
    WeighedCut& weighed = cuts[k];
    if (!weighed.weighed) weigh_from(k);
    if (weighed.out_of_memory) throw std::bad_alloc();
    if (!weighed.ok) {
      set_reason(p_reason, weighed.reason.c_str());
      return FALSE;
    }
    const CutEvaluation& cut = weighed.cut;
    const CutNoise& noise = cut.noise;
    const DomainGrouping& grouping = weighed.grouping;
    // A cut with a boundary inside a domain has hinges that are none: its k says
    // more than the structure does, and a smaller k says the same.
    if (grouping.n_domains < 2) continue;
    BOOL clean = TRUE;
    for (size_t r = 0; r + 1 < grouping.domain_of.size() && clean; r++)
      clean = grouping.domain_of[r] != grouping.domain_of[r + 1];
    if (!clean) continue;
    choice.n_candidates++;
    const double rss = cut.rss;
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
        (settings.noise > 0.0 ? given_variance
                              : current_rss / (coordinates - 6.0 * (choice.k + 1) * n_frames)) *
        long_run;
    const double x = variance > 0.0 ? (current_rss - rss) / variance
                                    : (current_rss > rss ? std::numeric_limits<double>::infinity() : 0.0);
    // A cut that fits every pair to within the coordinates' own precision (half the
    // last digit of a PDB file) leaves no noise that could have faked it.
    const BOOL exact = rss <= points * kCoordinatePrecision * kCoordinatePrecision && current_rss > rss;
    const double log_p = exact ? kLeastLogP : std::max(kLeastLogP, log_p_of(x, added, test_region));
    if (log_p < log_level) {
      choice.tested_against = choice.k;
      choice.k = k;
      choice.f_statistic = x / (6.0 * added * n_frames);
      choice.log10_p = std::min(0.0, log_p / std::log(10.0));
      choice.noise = noise.atom;
      choice.long_run = long_run;
      taken_smooth = noise.smooth_long_run;
      taken_frames = independent_frames(frames.n_frames, cut.frame_factor);
      current_rss = rss;
      // What the block holds past k was worked out from the cut taken before.
      block_end = k;
      block = first_block;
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

/// The pair's prefix sums into *p_prefix, or null when they cannot be had (each cut
/// then makes its own, and tells what failed).
const PairPrefix* make_pair_prefix(const double* p, const double* q, INT n, PairPrefix* p_prefix) {
  if (p == nullptr || n < 1) return nullptr;
  try {
    if (!make_domain_prefix_sums(p, q, n, &p_prefix->prefix) || !make_q_moment_prefix(q, n, &p_prefix->q_prefix)) {
      return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return p_prefix;
}

}  // namespace

BOOL choose_domain_hinges(const double* p, const double* q, INT n, pRMSDh_DP_table table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason) {
  if (q == nullptr) {
    set_reason(p_reason, "no table of the pairs to choose from");
    return FALSE;
  }
  PairPrefix shared;
  return choose_hinges_from(pair_frames(p, q, n), table, max_k, min_region, settings, p_choice, p_reason, 1,
                            make_pair_prefix(p, q, n, &shared));
}

BOOL choose_domain_hinges(const double* p, const double* q, INT n, pRMSDhLeanTable table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason,
                          INT n_threads) {
  if (q == nullptr) {
    set_reason(p_reason, "no table of the pairs to choose from");
    return FALSE;
  }
  PairPrefix shared;
  return choose_hinges_from(pair_frames(p, q, n), table, max_k, min_region, settings, p_choice, p_reason,
                            n_threads, make_pair_prefix(p, q, n, &shared));
}

BOOL choose_domain_hinges(const DomainFrames& frames, pRMSDh_DP_table table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason) {
  // A conformation may be read from a file as it is visited: one thread.
  return choose_hinges_from(frames, table, max_k, min_region, settings, p_choice, p_reason, 1);
}

double bending_tolerance(double coordinate_variance, double long_run) {
  return 3.84 * coordinate_variance * std::max(1.0, long_run);
}

namespace {

/// The inner loops of the bending passes, in the lanes of the vector kernel in use.
/// Every lane takes what the plain loop takes in the same order, and a least cost is
/// the same value whichever order its terms are met in (but for the sign of a zero,
/// which the plain loop then settles): the same bits on every kernel.
struct BendingKernels {
  /// row[e] = std::min(row[e], above + range[e]) for e in [begin, end).
  void (*lower_forward)(double* row, double above, const AtomRealType* range, INT begin, INT end);
  /// std::min, from infinity in e order, of range[e] + below[e + 1] over e in [begin, end).
  double (*least_backward)(const AtomRealType* range, const double* below, INT begin, INT end);
};

void lower_forward_plain(double* row, double above, const AtomRealType* range, INT begin, INT end) {
  for (INT e = begin; e < end; e++) row[e] = std::min(row[e], above + static_cast<double>(range[e]));
}

double least_backward_plain(const AtomRealType* range, const double* below, INT begin, INT end) {
  double best = std::numeric_limits<double>::infinity();
  for (INT e = begin; e < end; e++) best = std::min(best, static_cast<double>(range[e]) + below[e + 1]);
  return best;
}

template <typename Doubles, typename Singles, INT W>
inline void lower_forward_lanes(double* row, double above, const AtomRealType* range, INT begin, INT end) {
  INT e = begin;
  for (; e + W <= end; e += W) {
    Singles r;
    Doubles now;
    __builtin_memcpy(&r, range + e, sizeof r);
    __builtin_memcpy(&now, row + e, sizeof now);
    const Doubles term = above + __builtin_convertvector(r, Doubles);
    now = term < now ? term : now;  // std::min(now, term), lane by lane
    __builtin_memcpy(row + e, &now, sizeof now);
  }
  lower_forward_plain(row, above, range, e, end);
}

template <typename Doubles, typename Singles, INT W>
inline double least_backward_lanes(const AtomRealType* range, const double* below, INT begin, INT end) {
  const double inf = std::numeric_limits<double>::infinity();
  Doubles lanes;
  for (INT u = 0; u < W; u++) lanes[u] = inf;
  INT e = begin;
  for (; e + W <= end; e += W) {
    Singles r;
    Doubles b;
    __builtin_memcpy(&r, range + e, sizeof r);
    __builtin_memcpy(&b, below + e + 1, sizeof b);
    const Doubles term = __builtin_convertvector(r, Doubles) + b;
    lanes = term < lanes ? term : lanes;
  }
  double best = inf;
  for (INT u = 0; u < W; u++) best = std::min(best, static_cast<double>(lanes[u]));
  best = std::min(best, least_backward_plain(range, below, e, end));
  // A least zero may be +0 or -0 by which came first: the plain loop's order says.
  return best == 0.0 ? least_backward_plain(range, below, begin, end) : best;
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void lower_forward_avx2(double* row, double above, const AtomRealType* range,
                                                        INT begin, INT end) {
  typedef double Doubles __attribute__((vector_size(32)));
  typedef AtomRealType Singles __attribute__((vector_size(16)));
  lower_forward_lanes<Doubles, Singles, 4>(row, above, range, begin, end);
}
__attribute__((target("avx2"))) double least_backward_avx2(const AtomRealType* range, const double* below,
                                                           INT begin, INT end) {
  typedef double Doubles __attribute__((vector_size(32)));
  typedef AtomRealType Singles __attribute__((vector_size(16)));
  return least_backward_lanes<Doubles, Singles, 4>(range, below, begin, end);
}
__attribute__((target("avx512f"))) void lower_forward_avx512(double* row, double above, const AtomRealType* range,
                                                             INT begin, INT end) {
  typedef double Doubles __attribute__((vector_size(64)));
  typedef AtomRealType Singles __attribute__((vector_size(32)));
  lower_forward_lanes<Doubles, Singles, 8>(row, above, range, begin, end);
}
__attribute__((target("avx512f"))) double least_backward_avx512(const AtomRealType* range, const double* below,
                                                                INT begin, INT end) {
  typedef double Doubles __attribute__((vector_size(64)));
  typedef AtomRealType Singles __attribute__((vector_size(32)));
  return least_backward_lanes<Doubles, Singles, 8>(range, below, begin, end);
}
#endif

BendingKernels bending_kernels() {
#if defined(__x86_64__) && defined(__GNUC__)
  switch (active_vector_kernel()) {
    case VectorKernel::kAVX512:
      return {&lower_forward_avx512, &least_backward_avx512};
    case VectorKernel::kAVX2:
      return {&lower_forward_avx2, &least_backward_avx2};
    default:
      break;
  }
#endif
  return {&lower_forward_plain, &least_backward_plain};
}

}  // namespace

BOOL compute_bending_passes(pRMSDhLeanTable table, INT k, BendingPasses* p_passes, INT n_threads) {
  *p_passes = BendingPasses();
  if (table == nullptr || k < 1) return TRUE;
  const INT n = table->n;
  const INT L = table->min_region;
  // The exact programme forwards and backwards costs k n^2 / 2 range reads each way;
  // a cut of many hinges over a long chain is left without bending ranges.
  if (static_cast<double>(k) * n * n > 4.0e8 || k > table->max_k) return TRUE;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double>& forward = p_passes->forward;
  std::vector<double>& backward = p_passes->backward;
  try {
    forward.assign(static_cast<size_t>(k) * n, inf);
    backward.assign(static_cast<size_t>(k) * n, inf);
  } catch (const std::bad_alloc&) {
    *p_passes = BendingPasses();
    return FALSE;
  }
  auto cost = [&](INT first, INT last) { return static_cast<double>(table->range_rows[first][last]); };
  // forward[j n + e]: the least cost of pairs 0..e in j + 1 regions of at least L;
  // backward[j n + s]: of pairs s..n - 1.
  for (INT e = L - 1; e < n; e++) forward[static_cast<size_t>(e)] = cost(0, e);
  for (INT s = 0; s + L <= n; s++) backward[static_cast<size_t>(s)] = cost(s, n - 1);
  const INT threads =
      thread_count(n_threads, static_cast<double>(k) * n * n, kBendingReadsPerThread, std::max<INT>(1, n / 64));
  const BendingKernels kernels = bending_kernels();
  // Row j of either pass from its row j - 1, over the cells [c0, c1): forward[j n + e]
  // the least over the regions s + 1..e after j regions ending at s, s rising;
  // backward[j n + s] the least over the region s..e before j regions from e + 1, e
  // rising.
  auto forward_stretch = [&](INT j, INT e0, INT e1) {
    double* row = &forward[static_cast<size_t>(j) * n];
    const double* above = &forward[static_cast<size_t>(j - 1) * n];
    for (INT s = 0; s + 1 < n && s + L < e1; s++) {
      if (above[s] == inf) continue;
      kernels.lower_forward(row, above[s], table->range_rows[s + 1], std::max(e0, s + L), e1);
    }
  };
  auto backward_stretch = [&](INT j, INT s0, INT s1) {
    double* brow = &backward[static_cast<size_t>(j) * n];
    const double* bbelow = &backward[static_cast<size_t>(j - 1) * n];
    for (INT s = s0; s < s1; s++) brow[s] = kernels.least_backward(table->range_rows[s], bbelow, s + L - 1, n - 1);
  };
  if (threads <= 2) {
    // Each pass depends on itself alone: the forward rows on one thread, the
    // backward rows on the other, every row whole (its reads stream along the
    // range rows), and no waiting between rows.
    std::atomic<INT> next{0};
    auto work = [&]() {
      for (INT u = next.fetch_add(1); u < 2; u = next.fetch_add(1)) {
        for (INT j = 1; j < k; j++) {
          if (u == 0) forward_stretch(j, 0, n);
          else backward_stretch(j, 0, n);
        }
      }
    };
    if (threads > 1) run_on_threads(threads, work);
    else work();
  } else {
    // More threads share out each row of either pass in stretches of its cells,
    // forwards and backwards side by side: every cell takes its minimum over the
    // same terms in the same order as the pass on one thread, so the bits are the
    // same.
    const INT stretch = std::max<INT>(64, (n + 4 * threads - 1) / (4 * threads));
    const INT stretches = (n + stretch - 1) / stretch;
    for (INT j = 1; j < k; j++) {
      std::atomic<INT> next{0};
      auto work = [&]() {
        for (INT u = next.fetch_add(1); u < 2 * stretches; u = next.fetch_add(1)) {
          // The last stretches of a forward row hold the most terms: they go first.
          const INT c = u / 2;
          if (u % 2 == 0) {
            const INT e0 = (stretches - 1 - c) * stretch;
            forward_stretch(j, e0, std::min(n, e0 + stretch));
          } else {
            backward_stretch(j, c * stretch, std::min(n, (c + 1) * stretch));
          }
        }
      };
      run_on_threads(threads, work);
    }
  }
  p_passes->n = n;
  p_passes->k = k;
  return TRUE;
}

void apply_bending_passes(const BendingPasses& passes, double tolerance, DomainResult* p_result) {
  const INT n = passes.n;
  const INT k = passes.k;
  if (p_result == nullptr || k < 1) return;
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double>& forward = passes.forward;
  const std::vector<double>& backward = passes.backward;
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
}

BOOL find_bending_ranges(pRMSDhLeanTable table, INT k, double tolerance, DomainResult* p_result, INT n_threads) {
  if (table == nullptr || p_result == nullptr || k < 1 || p_result->hinges.empty()) return TRUE;
  BendingPasses passes;
  if (!compute_bending_passes(table, k, &passes, n_threads)) return FALSE;
  apply_bending_passes(passes, tolerance, p_result);
  return TRUE;
}

BOOL analyse_domains(const double* p, const double* q, INT n, INT min_region, const DomainSettings& settings,
                     DomainChoice* p_choice, DomainResult* p_result, std::string* p_reason) {
  if (p == nullptr || q == nullptr || p_choice == nullptr || p_result == nullptr || n < 2) {
    set_reason(p_reason, "at least 2 pairs are needed");
    return FALSE;
  }
  const INT max_k = max_hinges_for_min_region(n, min_region);
  if (max_k < 0) {
    set_reason(p_reason, "the least region size exceeds the pairs");
    return FALSE;
  }
  CoordinatesListGuard p_list;
  CoordinatesListGuard q_list;
  if (!init_coordinates_list(&p_list.list, n) || !init_coordinates_list(&q_list.list, n)) {
    set_reason(p_reason, "too little memory for the pairs");
    return FALSE;
  }
  // The programme runs in the single precision of the rest of the analysis.
  for (INT t = 0; t < n; t++) {
    for (int a = 0; a < 3; a++) {
      p_list.list.list[t].c[a] = static_cast<AtomRealType>(p[3 * static_cast<size_t>(t) + static_cast<size_t>(a)]);
      q_list.list.list[t].c[a] = static_cast<AtomRealType>(q[3 * static_cast<size_t>(t) + static_cast<size_t>(a)]);
    }
  }
  p_list.list.n = n;
  q_list.list.n = n;
  RelationsListGuard relations;
  if (!allocate_rmsd_relations_list(&relations.list, n) ||
      !compute_RMSD_relations_list(&relations.list, &p_list.list, 0, &q_list.list, 0, n)) {
    set_reason(p_reason, "cannot compute the statistics of the pairs");
    return FALSE;
  }
  RigidRegionsGuard rigid;
  if (!compute_rigid_regions(&rigid.regions, &relations.list, max_k, min_region)) {
    set_reason(p_reason, "cannot compute the RMSDh table of the pairs");
    return FALSE;
  }
  DomainChoice choice;
  if (!choose_domain_hinges(p, q, n, &rigid.regions.table, max_k, min_region, settings, &choice, p_reason)) {
    return FALSE;
  }
  std::vector<RigidRegion> cut(static_cast<size_t>(choice.k) + 1);
  if (!trace_rigid_regions(cut.data(), &rigid.regions, choice.k)) {
    set_reason(p_reason, "the table holds no cut for that many hinges");
    return FALSE;
  }
  std::vector<INT> last_pairs;
  for (const RigidRegion& region : cut) last_pairs.push_back(region.last);
  DomainResult result;
  if (!find_domains(p, q, n, last_pairs.data(), choice.k + 1, settings, &result, p_reason)) return FALSE;
  *p_choice = choice;
  *p_result = std::move(result);
  return TRUE;
}

}  // namespace hingefit
