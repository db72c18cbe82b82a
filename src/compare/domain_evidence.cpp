// The noise of a cut's residuals and the p-value of added hinges.
#include "compare/domain_evidence.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "rmsdh/vector_kernels.h"

namespace hingefit {

namespace {

/// log(exp(a) + exp(b)) without overflow.
double log_add(double a, double b) {
  if (a == -std::numeric_limits<double>::infinity()) return b;
  if (b == -std::numeric_limits<double>::infinity()) return a;
  const double hi = std::max(a, b);
  return hi + std::log1p(std::exp(std::min(a, b) - hi));
}

/// log(i) for the counts of the chi-square tails' terms: those below a bound kept
/// once for the process, shared by every thread (the rule checks its bounds on
/// several, each thread new), each as std::log gives it (the same bits as computing
/// it anew). Entries once written never change: a thread fills the ones past those
/// kept while it holds the lock and then publishes their count; a thread that finds
/// the lock taken computes what it needs past the published count itself.
class CountLogs {
 public:
  /// Ready for the counts below `count`.
  explicit CountLogs(INT count) {
    const INT wanted = static_cast<INT>(std::min<size_t>(kKept, static_cast<size_t>(std::max<INT>(count, 1))));
    INT kept = filled().load(std::memory_order_acquire);
    if (kept < wanted) {
      std::unique_lock<std::mutex> lock(growing(), std::try_to_lock);
      if (lock.owns_lock()) {
        kept = filled().load(std::memory_order_relaxed);
        for (INT i = kept; i < wanted; i++) table()[i] = i == 0 ? 0.0 : std::log(static_cast<double>(i));
        if (wanted > kept) filled().store(wanted, std::memory_order_release);
        kept = std::max(kept, wanted);
      }
    }
    n_kept_ = kept;
  }
  double of(INT i) const { return i < n_kept_ ? table()[i] : std::log(static_cast<double>(i)); }

 private:
  static constexpr size_t kKept = size_t{1} << 16;
  static double* table() {
    static double logs[kKept];
    return logs;
  }
  static std::atomic<INT>& filled() {
    static std::atomic<INT> count{0};
    return count;
  }
  static std::mutex& growing() {
    static std::mutex mutex;
    return mutex;
  }
  INT n_kept_ = 0;
};

/// ln |Gamma(x)|. std::lgamma also stores the sign in the global signgam, a data
/// race when the rule's threads call it together; lgamma_r keeps the sign to the
/// caller and computes the same value.
double log_gamma(double x) {
  int sign = 0;
  return ::lgamma_r(x, &sign);
}

/// Natural logarithm of the chi-square density with d degrees of freedom at x.
double log_chi_square_density(double x, INT d) {
  const double h = 0.5 * d;
  return (h - 1.0) * std::log(x) - 0.5 * x - h * std::log(2.0) - log_gamma(h);
}

}  // namespace

namespace {

/// Longest lag, in conformations, over which the residuals' correlation from one
/// conformation to the next is followed: enough for frames saved a few times per
/// correlation time, and a bounded cost per frame.
constexpr INT kFrameLags = 128;

/// e(t) . e(t + j) of the residual vectors e, 3 values a pair.
inline double lag_term(const double* e, INT t, INT j) {
  const double* a = e + 3 * static_cast<size_t>(t);
  const double* b = e + 3 * static_cast<size_t>(t + j);
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

/// lag[j] += the sum of lag_term(t, j) over the pairs t whose pair t + j lies in
/// the same region, t rising through the regions in chain order, for j in
/// [j, j_end]: one lag at a time.
void add_lag_sums_one_by_one(const double* e, const std::vector<DomainCutRegion>& regions, INT j, INT j_end,
                             double* lag) {
  for (; j <= j_end; j++) {
    double sum = 0.0;
    INT first = 0;
    for (const DomainCutRegion& r : regions) {
      const INT last = first + (r.last - r.first);  // the region's place in e
      for (INT t = first; t + j <= last; t++) sum += lag_term(e, t, j);
      first = last + 1;
    }
    lag[j] += sum;
  }
}

/// The same for j = j_first..max_lag, four lags at a time, each its own sum, so that
/// their additions overlap instead of waiting on one another.
void add_lag_sums_plain(const double* e, const std::vector<DomainCutRegion>& regions, INT j_first, INT max_lag,
                        double* lag) {
  INT j = j_first;
  for (; j + 3 <= max_lag; j += 4) {
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    INT first = 0;
    for (const DomainCutRegion& r : regions) {
      const INT last = first + (r.last - r.first);
      INT t = first;
      for (; t + j + 3 <= last; t++) {
        for (INT u = 0; u < 4; u++) sum[u] += lag_term(e, t, j + u);
      }
      for (; t + j <= last; t++) {
        for (INT u = 0; u < 4; u++)
          if (t + j + u <= last) sum[u] += lag_term(e, t, j + u);
      }
      first = last + 1;
    }
    for (INT u = 0; u < 4; u++) lag[j + u] += sum[u];
  }
  add_lag_sums_one_by_one(e, regions, j, max_lag, lag);
}

/// The same with the lags in the lanes of a vector of W doubles: lane u of a block
/// sums the terms of lag j + u, t rising, by the operations of lag_term. The
/// coordinates are read apart (x, y, z of every pair in its own array), so that a
/// lane's partners e(t + j + u) are W neighbours in each.
template <typename Lanes, INT W>
inline void add_lag_sums_lanes(const double* e, const std::vector<DomainCutRegion>& regions, INT j_first, INT max_lag,
                               double* lag, std::vector<double>* p_split) {
  INT n = 0;
  for (const DomainCutRegion& r : regions) n += r.last - r.first + 1;
  std::vector<double>& split = *p_split;
  split.resize(3 * static_cast<size_t>(n));
  double* x = split.data();
  double* y = x + n;
  double* z = y + n;
  for (INT t = 0; t < n; t++) {
    x[t] = e[3 * static_cast<size_t>(t)];
    y[t] = e[3 * static_cast<size_t>(t) + 1];
    z[t] = e[3 * static_cast<size_t>(t) + 2];
  }
  INT j = j_first;
  for (; j + W - 1 <= max_lag; j += W) {
    Lanes sum = {};
    INT first = 0;
    for (const DomainCutRegion& r : regions) {
      const INT last = first + (r.last - r.first);
      INT t = first;
      for (; t + j + W - 1 <= last; t++) {
        Lanes bx;
        Lanes by;
        Lanes bz;
        __builtin_memcpy(&bx, x + t + j, sizeof bx);
        __builtin_memcpy(&by, y + t + j, sizeof by);
        __builtin_memcpy(&bz, z + t + j, sizeof bz);
        sum += x[t] * bx + y[t] * by + z[t] * bz;
      }
      // The last pairs of the region: only the lanes whose partner lies in it.
      for (; t + j <= last; t++) {
        for (INT u = 0; u < W && t + j + u <= last; u++)
          sum[u] += x[t] * x[t + j + u] + y[t] * y[t + j + u] + z[t] * z[t + j + u];
      }
      first = last + 1;
    }
    for (INT u = 0; u < W; u++) lag[j + u] += sum[u];
  }
  add_lag_sums_one_by_one(e, regions, j, max_lag, lag);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void add_lag_sums_avx2(const double* e, const std::vector<DomainCutRegion>& regions,
                                                       INT j_first, INT max_lag, double* lag,
                                                       std::vector<double>* p_split) {
  typedef double Lanes __attribute__((vector_size(32)));
  add_lag_sums_lanes<Lanes, 4>(e, regions, j_first, max_lag, lag, p_split);
}

__attribute__((target("avx512f"))) void add_lag_sums_avx512(const double* e,
                                                            const std::vector<DomainCutRegion>& regions,
                                                            INT j_first, INT max_lag, double* lag,
                                                            std::vector<double>* p_split) {
  typedef double Lanes __attribute__((vector_size(64)));
  add_lag_sums_lanes<Lanes, 8>(e, regions, j_first, max_lag, lag, p_split);
}
#endif

/// lag[j] for j = j_first..max_lag: the residuals' sums within the regions, in the
/// lanes of the vector kernel in use (every kernel adds each lag's terms in the same
/// order, whichever lags it takes together, so all give the same bits).
void add_region_lag_sums(const double* e, const std::vector<DomainCutRegion>& regions, INT j_first, INT max_lag,
                         double* lag) {
#if defined(__x86_64__) && defined(__GNUC__)
  const VectorKernel kernel = active_vector_kernel();
  if (kernel != VectorKernel::kPlain) {
    std::vector<double> split;
    if (kernel == VectorKernel::kAVX512) add_lag_sums_avx512(e, regions, j_first, max_lag, lag, &split);
    else add_lag_sums_avx2(e, regions, j_first, max_lag, lag, &split);
    return;
  }
#endif
  add_lag_sums_plain(e, regions, j_first, max_lag, lag);
}

}  // namespace

void add_domain_noise_frame(const double* p, const double* q, const std::vector<DomainCutRegion>& regions,
                            DomainNoiseSums* p_sums, BOOL defer_lags) {
  DomainNoiseSums& s = *p_sums;
  if (!s.deferred.empty()) {
    add_region_lag_sums(s.recent.back().data(), s.deferred, 1, s.max_lag, s.lag.data());
    s.deferred.clear();
  }
  INT n = 0;
  for (const DomainCutRegion& r : regions) n += r.last - r.first + 1;
  if (s.frames == 0) {
    s.n = n;
    s.max_lag = n > 3 ? std::max<INT>(1, std::min<INT>(n / 4, 200)) : 0;
    s.lag.assign(static_cast<size_t>(s.max_lag) + 1, 0.0);
    s.region_rss.assign(regions.size(), 0.0);
    s.region_pairs.assign(regions.size(), 0);
    s.frame_lag.assign(static_cast<size_t>(kFrameLags), 0.0);
  }
  std::vector<double> e;  // residual vectors, 3 a pair, in chain order
  e.reserve(3 * static_cast<size_t>(n));
  for (size_t g = 0; g < regions.size(); g++) {
    const DomainCutRegion& r = regions[g];
    for (INT t = r.first; t <= r.last; t++) {
      const double* pt = p + 3 * static_cast<size_t>(t);
      const double* qt = q + 3 * static_cast<size_t>(t);
      double sq = 0.0;
      for (int a = 0; a < 3; a++) {
        const double d =
            pt[a] - (r.fit.r[a][0] * qt[0] + r.fit.r[a][1] * qt[1] + r.fit.r[a][2] * qt[2] + r.fit.t[a]);
        e.push_back(d);
        sq += d * d;
      }
      s.total += sq;
    }
    s.region_rss[g] += r.fit.rss;
    s.region_pairs[g] += r.last - r.first + 1;
  }
  if (defer_lags && s.max_lag >= 1) {
    s.deferred = regions;
  } else {
    add_region_lag_sums(e.data(), regions, 1, s.max_lag, s.lag.data());
  }
  // Lags between conformations: this one against each of the last ones kept.
  const size_t kept = s.recent.size();
  for (size_t back = 1; back <= kept; back++) {
    const std::vector<double>& before = s.recent[kept - back];
    double sum = 0.0;
    for (size_t i = 0; i < e.size(); i++) sum += before[i] * e[i];
    s.frame_lag[back - 1] += sum;
  }
  if (s.recent.size() == static_cast<size_t>(kFrameLags)) s.recent.erase(s.recent.begin());
  s.recent.push_back(std::move(e));
  s.frames++;
}

DomainNoise finish_domain_noise(const DomainNoiseSums& s) {
  DomainNoise noise;
  const double total = s.total;
  const double frames = static_cast<double>(s.frames);
  const double coordinates = 3.0 * (static_cast<double>(s.n) * frames);
  const double freedom = coordinates - 6.0 * static_cast<double>(s.region_rss.size()) * frames;
  // Regions of fewer than three pairs fit more than 6 parameters' worth; the
  // degrees of freedom never fall below a tenth of the coordinates.
  const double dof = std::max(0.1 * coordinates, freedom);
  noise.coordinate_variance = dof > 0.0 ? total / dof : 0.0;
  // The typical region's mean square deviation, each over its own degrees of
  // freedom: the median over the regions weighted by their pairs, so that regions
  // that fit badly (a divergent loop, a segment that deforms) do not move it while
  // they hold fewer than half the pairs.
  {
    std::vector<std::pair<double, double>> msd;  // (mean square a coordinate, pairs)
    for (size_t g = 0; g < s.region_rss.size(); g++) {
      const double pairs = static_cast<double>(s.region_pairs[g]) / frames;
      const double own = 3.0 * pairs - 6.0;
      if (own < 3.0) continue;  // fewer than three pairs: fitted all but exactly
      msd.emplace_back(s.region_rss[g] / (own * frames), pairs);
    }
    if (msd.empty()) {
      noise.atom_rms = std::sqrt(3.0 * noise.coordinate_variance);
    } else {
      std::sort(msd.begin(), msd.end());
      double weight = 0.0;
      for (const auto& m : msd) weight += m.second;
      double run = 0.0;
      double median = msd.back().first;
      for (const auto& m : msd) {
        run += m.second;
        if (2.0 * run >= weight) {
          median = m.first;
          break;
        }
      }
      noise.atom_rms = std::sqrt(3.0 * median);
    }
  }
  // Autocorrelation of the residual vectors at lag j within regions; Geyer's initial
  // positive sequence: lags summed in pairs while a pair's sum stays positive, so
  // that the sum stops where the estimates turn to noise.
  const INT n = s.n;
  if (total > 0.0 && n > 3) {
    const INT max_lag = s.max_lag;
    // The lags of a deferred conformation are formed as the sums below reach them,
    // a few at first and twice as many each time after.
    std::vector<double> lag;
    INT formed = max_lag;
    if (!s.deferred.empty()) {
      lag = s.lag;
      formed = 0;
    }
    const std::vector<double>& lags = s.deferred.empty() ? s.lag : lag;
    INT block = 8;
    auto rho = [&](INT j) {
      if (j > formed) {
        const INT last = std::min(max_lag, std::max(j, formed + block));
        add_region_lag_sums(s.recent.back().data(), s.deferred, formed + 1, last, lag.data());
        formed = last;
        block *= 2;
      }
      return lags[static_cast<size_t>(j)] / total;
    };
    double sum = 0.0;  // of rho(j), j >= 1
    double previous_pair = std::numeric_limits<double>::infinity();
    double r_odd = rho(1);
    // Pair m: rho(2m) + rho(2m + 1), with rho(0) = 1 in the first.
    for (INT m = 0; 2 * m + 1 <= max_lag; m++) {
      const double r_even = m == 0 ? 1.0 : rho(2 * m);
      if (m > 0) r_odd = rho(2 * m + 1);
      double pair = r_even + r_odd;
      if (!(pair > 0.0)) break;
      pair = std::min(pair, previous_pair);  // the sequence is monotone for a real process
      previous_pair = pair;
      sum += m == 0 ? pair - 1.0 : pair;
    }
    noise.long_run = std::max(1.0, 1.0 + 2.0 * sum);
    // The sum falls short when the deviations are smooth over more than the regions
    // are long: a fit takes out the slow part of each region's residuals, and their
    // autocorrelations die out early. The neighbour correlation alone says how
    // smooth they are: for correlations that fall off as exp(-j^2 / (2 l^2)) (smooth
    // deviations of length l), rho(1) = exp(-1 / (2 l^2)) and the long-run factor is
    // sqrt(pi / -log rho(1)).
    const double r1 = std::min(0.9999, rho(1));
    noise.smooth_long_run = r1 > 0.0 ? std::max(1.0, std::sqrt(3.14159265358979323846 / -std::log(r1))) : 1.0;
  }
  return noise;
}

DomainNoise estimate_domain_noise(const double* p, const double* q, const std::vector<DomainCutRegion>& regions) {
  DomainNoiseSums sums;
  add_domain_noise_frame(p, q, regions, &sums);
  return finish_domain_noise(sums);
}

double domain_frame_factor(const DomainNoiseSums& s) {
  if (s.frames < 2 || !(s.total > 0.0)) return 1.0;
  // Correlation at lag j: the lag's sum over the pairs of conformations j apart,
  // against the mean square per conformation times their number.
  const double per_frame = s.total / static_cast<double>(s.frames);
  double factor = 1.0;
  for (size_t j = 1; j <= s.frame_lag.size() && static_cast<long long>(j) < s.frames; j++) {
    const double pairs = static_cast<double>(s.frames - static_cast<long long>(j));
    const double rho = s.frame_lag[j - 1] / (per_frame * pairs);
    if (!(rho > 0.0)) break;
    factor += 2.0 * std::min(1.0, rho) * std::min(1.0, rho);
  }
  return std::min(factor, static_cast<double>(s.frames));
}

double log_chi_square_tail_even(double x, INT d) {
  if (!(x > 0.0)) return 0.0;
  if (std::isinf(x)) return -std::numeric_limits<double>::infinity();
  // P = exp(-x/2) sum over i < d/2 of (x/2)^i / i!
  double log_sum = -std::numeric_limits<double>::infinity();
  const double h = 0.5 * x;
  const double log_h = std::log(h);
  const CountLogs logs(d / 2);
  double log_term = 0.0;
  for (INT i = 0; i < d / 2; i++) {
    if (i > 0) log_term += log_h - logs.of(i);
    const double sum = log_add(log_sum, log_term);
    // Past the largest term (i >= x/2) the terms only fall: once one leaves the sum
    // as it was, every later one does too.
    if (sum == log_sum && i > 0 && log_h <= logs.of(i)) break;
    log_sum = sum;
  }
  return std::min(0.0, log_sum - h);
}

namespace {

/// The multiplicity of added hinges in log_hinge_p_value: the log of the ways to
/// place them on the positions that count as independent tries, at least 0.
double log_hinge_ways(double x, INT added_hinges, INT n, INT min_region, INT per_hinge) {
  // One hinge: P(max over positions > y) ~ fd(y) ((y - d) L + 4), with fd the
  // chi-square density of the hinge's d parameters and L = log(t1 (1 - t0) / (t0 (1 - t1))) over the fractions
  // of the chain the hinge may fall between: min_region pairs from either end.
  const double edge = static_cast<double>(std::max<INT>(1, min_region));
  const double t0 = std::min(0.49, edge / std::max(1.0, static_cast<double>(n)));
  const double span = 2.0 * std::log((1.0 - t0) / t0);
  const double y = x / added_hinges;  // each hinge's share of the gain
  const double scan =
      log_chi_square_density(y, per_hinge) + std::log(std::max(4.0, (y - static_cast<double>(per_hinge)) * span + 4.0));
  // The multiplicity of one hinge, the scan's tail over a fixed position's, is the
  // number of positions that count as independent tries at this level; the added
  // hinges take distinct ones of them, in no particular order. Fewer positions than
  // hinges leave one way to place them.
  const double positions = std::exp(std::max(0.0, scan - log_chi_square_tail_even(y, per_hinge)));
  const double h = static_cast<double>(added_hinges);
  const double log_ways = positions > h ? log_gamma(positions + 1.0) - log_gamma(h + 1.0) -
                                              log_gamma(positions - h + 1.0)
                                        : 0.0;
  return std::max(0.0, log_ways);
}

/// log_hinge_p_value from its tail's log-sum (log of the sum over i < d/2 of
/// (x/2)^i / i!) and its multiplicity, by the same operations.
double hinge_p_from(double log_sum, double h, double ways) {
  const double log_tail = std::min(0.0, log_sum - h);
  return std::min(0.0, log_tail + ways);
}

/// Bounds of the log-sum that log_chi_square_tail_even forms, without its long
/// chain of dependent steps: the terms within e^-50 of the largest, summed relative
/// to it, the rest at most that much each, and a margin well beyond what the
/// rounding of either sum can move them by. FALSE when the terms are too many to
/// bound cheaply.
BOOL bound_tail_log_sum(double h, INT terms, double* p_low, double* p_high) {
  constexpr INT kMostWindow = 8192;
  constexpr double kDepth = 50.0;
  if (terms < 1 || !(h > 0.0) || !std::isfinite(h)) return FALSE;
  const double log_h = std::log(h);
  const CountLogs logs(terms);
  // The terms t_i = i log h - log i! rise while i < h and fall after.
  const INT peak = static_cast<INT>(std::min(std::floor(h), static_cast<double>(terms - 1)));
  const double top = static_cast<double>(peak) * log_h - log_gamma(static_cast<double>(peak) + 1.0);
  double sum = 1.0;  // the peak's own term, relative to itself
  INT window = 1;
  double t = top;
  INT i = peak;
  for (; i > 0 && window <= kMostWindow; i--, window++) {
    t -= log_h - logs.of(i);
    if (t < top - kDepth) break;
    sum += std::exp(t - top);
  }
  const BOOL low_end = i == 0;
  t = top;
  for (i = peak + 1; i < terms && window <= kMostWindow; i++, window++) {
    t += log_h - logs.of(i);
    if (t < top - kDepth) break;
    sum += std::exp(t - top);
  }
  if (window > kMostWindow) return FALSE;
  // Past the window on either side every term is smaller still (the terms are
  // log-concave), each below e^-50 of the largest.
  const double rest = (low_end && i >= terms) ? 0.0 : static_cast<double>(terms) * std::exp(-kDepth);
  const double centre = top + std::log(sum);
  const double margin =
      1e-13 * (static_cast<double>(terms) + 100.0) * (std::fabs(top) + std::fabs(log_h) + std::log(terms + 1.0) + 100.0);
  *p_low = centre - margin;
  *p_high = top + std::log(sum + rest) + margin;
  return TRUE;
}

/// Bounds of the same log-sum in closed form, coarser than bound_tail_log_sum's and
/// far cheaper: below, the terms within about sqrt(h) of the largest, each at least a
/// power of the smallest ratio of neighbours there, summed as geometric series (some
/// 0.7 below the log-sum at most); above, for a gain beyond its degrees of freedom
/// (the last term the largest), every term at most a power of the largest ratio of
/// neighbours, a geometric series again (infinity otherwise). Both lie beyond the
/// rounding of either sum by a margin; FALSE where they do not apply.
BOOL quick_tail_log_sum_bounds(double h, INT terms, double* p_low, double* p_high) {
  if (terms < 2 || !(h >= 4.0) || !std::isfinite(h)) return FALSE;
  const INT peak = static_cast<INT>(std::min(std::floor(h), static_cast<double>(terms - 1)));
  const INT below = std::min<INT>(peak - 1, static_cast<INT>(std::ceil(std::sqrt(h))));
  const INT above = std::min<INT>(below, terms - 1 - peak);
  if (below < 1) return FALSE;
  const double log_h = std::log(h);
  const double top = static_cast<double>(peak) * log_h - log_gamma(static_cast<double>(peak) + 1.0);
  // Term peak - j over the largest is the product of (peak - m) / h, m < j; term
  // peak + j (while it is one of the sum's) the product of h / (peak + m), m = 1..j.
  const double down = static_cast<double>(peak - below + 1) / h;
  const double sum_down = down < 1.0 ? (1.0 - std::pow(down, below + 1)) / (1.0 - down) : below + 1.0;
  double sum_up = 0.0;
  if (above >= 1) {
    const double up = h / static_cast<double>(peak + above);
    sum_up = up * (1.0 - std::pow(up, above)) / (1.0 - up);
  }
  // The margin of bound_tail_log_sum, and as much again for these bounds' own rounding.
  const double margin = 2e-13 * (static_cast<double>(terms) + 100.0) *
                        (std::fabs(top) + std::fabs(log_h) + std::log(terms + 1.0) + 100.0);
  *p_low = top + std::log(sum_down + sum_up) - margin;
  const double ratio = static_cast<double>(terms - 1) / h;
  *p_high = ratio < 1.0 ? top - std::log1p(-ratio) + margin : std::numeric_limits<double>::infinity();
  return TRUE;
}

}  // namespace

double log_hinge_p_value(double x, INT added_hinges, INT n, INT min_region, INT frames) {
  if (added_hinges < 1) return 0.0;
  if (!(x > 0.0)) return 0.0;
  if (std::isinf(x)) return -std::numeric_limits<double>::infinity();
  const INT per_hinge = 6 * std::max<INT>(1, frames);
  const INT d = per_hinge * added_hinges;
  const double log_tail = log_chi_square_tail_even(x, d);
  const double log_p = log_tail + log_hinge_ways(x, added_hinges, n, min_region, per_hinge);
  return std::min(0.0, log_p);
}

BOOL log_hinge_p_value_at_least(double level, double x, INT added_hinges, INT n, INT min_region, INT frames) {
  if (added_hinges < 1 || !(x > 0.0)) return 0.0 >= level;
  if (std::isinf(x)) return -std::numeric_limits<double>::infinity() >= level;
  // The p-value rises with its tail's log-sum, every step of it rounded monotonely:
  // when both bounds of the sum fall on one side of the level, so does the value.
  const INT per_hinge = 6 * std::max<INT>(1, frames);
  const INT terms = per_hinge * added_hinges / 2;
  const double h = 0.5 * x;
  double low = 0.0;
  double high = 0.0;
  // Most gains the rule meets have p-values far from the level: the closed-form
  // bounds settle them, the lower one first without the multiplicity of the hinges
  // (at least 0, it can only raise the value).
  double ways = -1.0;
  if (quick_tail_log_sum_bounds(h, terms, &low, &high)) {
    if (std::min(0.0, low - h) >= level) return TRUE;
    ways = log_hinge_ways(x, added_hinges, n, min_region, per_hinge);
    if (hinge_p_from(low, h, ways) >= level) return TRUE;
    if (hinge_p_from(high, h, ways) < level) return FALSE;
  }
  if (bound_tail_log_sum(h, terms, &low, &high)) {
    if (ways < 0.0) ways = log_hinge_ways(x, added_hinges, n, min_region, per_hinge);
    if (hinge_p_from(low, h, ways) >= level) return TRUE;
    if (hinge_p_from(high, h, ways) < level) return FALSE;
  }
  return log_hinge_p_value(x, added_hinges, n, min_region, frames) >= level;
}

}  // namespace hingefit
