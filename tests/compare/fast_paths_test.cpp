// The faster paths of the comparison give the bits of the plain computations they
// stand in for: the rule's decision on a k from bounds of its p-value's tail, the
// tail's sum stopped past its peak, and the TM-score search (pairs gathered, sums in
// vector lanes, starts that reach an earlier start's selection stopped, starts
// shared out over threads) against the search written out plainly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "compare/domain_evidence.h"
#include "compare/structure_align.h"

namespace hingefit_test {
namespace {

using namespace hingefit;

/// The tail as a plain loop over every term.
double plain_chi_square_tail(double x, INT d) {
  const double inf = std::numeric_limits<double>::infinity();
  double log_sum = -inf;
  const double h = 0.5 * x;
  double log_term = 0.0;
  for (INT i = 0; i < d / 2; i++) {
    if (i > 0) log_term += std::log(h) - std::log(static_cast<double>(i));
    if (log_sum == -inf) {
      log_sum = log_term;
    } else {
      const double hi = std::max(log_sum, log_term);
      log_sum = hi + std::log1p(std::exp(std::min(log_sum, log_term) - hi));
    }
  }
  return std::min(0.0, log_sum - h);
}

TEST(ChiSquareTail, SameBitsAsEveryTermSummed) {
  const double xs[] = {0.3, 5.0, 12.0, 99.5, 600.0, 4100.0, 12000.0};
  const INT ds[] = {2, 6, 12, 60, 600, 6000, 24000};
  for (double x : xs) {
    for (INT d : ds) {
      SCOPED_TRACE(testing::Message() << "x " << x << " d " << d);
      const double fast = log_chi_square_tail_even(x, d);
      const double plain = plain_chi_square_tail(x, d);
      EXPECT_EQ(std::memcmp(&fast, &plain, sizeof fast), 0) << fast << " against " << plain;
    }
  }
}

TEST(HingePValue, DecisionIsTheValueSetAgainstTheLevel) {
  // Gains from far below to far beyond their degrees of freedom, one hinge to
  // hundreds, a pair and joint conformations; each level at the value itself and a
  // step either side of it, where bounds that were off would say otherwise.
  const double xs[] = {1.0, 20.0, 48.0, 300.0, 2500.0, 11900.0, 1e6};
  const INT addeds[] = {1, 2, 5, 40, 333, 1999};
  const INT frame_counts[] = {1, 3};
  int decided = 0;
  for (double x : xs) {
    for (INT added : addeds) {
      for (INT frames : frame_counts) {
        const double value = log_hinge_p_value(x, added, 4000, 5, frames);
        const double inf = std::numeric_limits<double>::infinity();
        const double levels[] = {std::log(0.01), std::log(1e-6), value, std::nextafter(value, inf),
                                 std::nextafter(value, -inf), value - 1e-9, value + 1e-9};
        for (double level : levels) {
          if (!(level < 0.0)) continue;
          SCOPED_TRACE(testing::Message() << "x " << x << " added " << added << " frames " << frames << " level "
                                          << level << " value " << value);
          EXPECT_EQ(log_hinge_p_value_at_least(level, x, added, 4000, 5, frames), value >= level ? TRUE : FALSE);
          decided++;
        }
      }
    }
  }
  EXPECT_GT(decided, 400);
}

/// A chain of two rigid halves, the second turned about the middle, with noise.
void hinged_chain(INT n, unsigned seed, std::vector<double>* p_p, std::vector<double>* p_q) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.6);
  std::vector<double>& p = *p_p;
  std::vector<double>& q = *p_q;
  p.resize(3 * static_cast<size_t>(n));
  q.resize(3 * static_cast<size_t>(n));
  const double turn = 0.7;
  for (INT t = 0; t < n; t++) {
    const double a = 0.3 * t;
    const double x = 2.3 * std::cos(a) + 0.05 * t, y = 2.3 * std::sin(a), z = 1.5 * t;
    p[3 * t] = x;
    p[3 * t + 1] = y;
    p[3 * t + 2] = z;
    double qx = x, qy = y, qz = z - 1.5 * (n / 2);
    if (t >= n / 2) {
      const double rx = std::cos(turn) * qx - std::sin(turn) * qz;
      const double rz = std::sin(turn) * qx + std::cos(turn) * qz;
      qx = rx;
      qz = rz;
    }
    q[3 * t] = qx + 4.0 + noise(rng);
    q[3 * t + 1] = qy - 2.0 + noise(rng);
    q[3 * t + 2] = qz + 1.5 * (n / 2) + noise(rng);
  }
}

/// The search as written plainly: every start of halving fragments, each fitted,
/// scored and grown over the pairs within the cut-off until its selection repeats,
/// the first of the highest scores kept.
double plain_tm_search(const std::vector<double>& p, const std::vector<double>& q, INT n, INT L, INT step,
                       AlignMotion* p_best) {
  const double d0 = tm_score_d0(L);
  const double d0sq = d0 * d0;
  const double d_search = std::min(8.0, std::max(4.5, d0));
  double best = -1.0;
  std::vector<INT> sel(static_cast<size_t>(n)), prev(static_cast<size_t>(n));
  std::vector<double> d2(static_cast<size_t>(n));
  const INT min_fragment = std::min<INT>(n, 4);
  for (INT length = n;; length /= 2) {
    if (length < min_fragment) length = min_fragment;
    for (INT start = 0;; start += step) {
      if (start > n - length) start = n - length;
      for (INT t = 0; t < length; t++) sel[static_cast<size_t>(t)] = start + t;
      AlignMotion m;
      fit_pairs(p.data(), q.data(), sel.data(), sel.data(), length, &m, nullptr);
      INT n_prev = -1;
      for (INT it = 0; it < 20; it++) {
        double sum = 0.0;
        for (INT t = 0; t < n; t++) {
          double y[3];
          for (int a = 0; a < 3; a++)
            y[a] = m.rotation[a][0] * q[3 * t] + m.rotation[a][1] * q[3 * t + 1] + m.rotation[a][2] * q[3 * t + 2] +
                   m.shift[a];
          const double dx = p[3 * t] - y[0], dy = p[3 * t + 1] - y[1], dz = p[3 * t + 2] - y[2];
          d2[static_cast<size_t>(t)] = dx * dx + dy * dy + dz * dz;
          sum += 1.0 / (1.0 + d2[static_cast<size_t>(t)] / d0sq);
        }
        if (sum / L > best) {
          best = sum / L;
          *p_best = m;
        }
        double cut = it == 0 ? d_search - 1.0 : d_search + 1.0;
        INT count = 0;
        for (;;) {
          count = 0;
          for (INT t = 0; t < n; t++) count += d2[static_cast<size_t>(t)] < cut * cut ? 1 : 0;
          if (count >= std::min<INT>(3, n)) break;
          cut += 0.5;
        }
        BOOL same = count == n_prev;
        INT c = 0;
        for (INT t = 0; t < n; t++) {
          if (d2[static_cast<size_t>(t)] >= cut * cut) continue;
          if (same && prev[static_cast<size_t>(c)] != t) same = FALSE;
          sel[static_cast<size_t>(c)] = t;
          prev[static_cast<size_t>(c)] = t;
          c++;
        }
        if (same) break;
        n_prev = count;
        fit_pairs(p.data(), q.data(), sel.data(), sel.data(), count, &m, nullptr);
      }
      if (start == n - length) break;
    }
    if (length == min_fragment) break;
  }
  return best;
}

TEST(TMScoreSearch, SameBitsAsThePlainSearchWhateverTheThreads) {
  struct Case {
    INT n;
    INT step;
    unsigned seed;
  };
  const Case kCases[] = {{600, 15, 3}, {257, 1, 11}, {9, 1, 5}};
  for (const Case& c : kCases) {
    std::vector<double> p, q;
    hinged_chain(c.n, c.seed, &p, &q);
    AlignMotion plain_motion;
    const double plain = plain_tm_search(p, q, c.n, c.n, c.step, &plain_motion);
    for (INT threads : {1, 2, 3, 7}) {
      SCOPED_TRACE(testing::Message() << "n " << c.n << " threads " << threads);
      const AlignThreadsScope scope(threads);
      AlignMotion motion;
      const double tm = optimise_tm_score(p.data(), q.data(), nullptr, nullptr, c.n, c.n, &motion, c.step);
      EXPECT_EQ(std::memcmp(&tm, &plain, sizeof tm), 0) << tm << " against " << plain;
      EXPECT_EQ(std::memcmp(&motion, &plain_motion, sizeof motion), 0);
    }
  }
}

}  // namespace
}  // namespace hingefit_test
