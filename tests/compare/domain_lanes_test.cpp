// The residuals' lag sums and the bending passes run in the vector lanes of the
// kernel in use: on every kernel (and, for the passes, on any number of threads)
// they must give the bits of the plain loops, which these tests write out anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "compare/domain_evidence.h"
#include "compare/domains.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/vector_kernels.h"

namespace hingefit {
namespace {

const VectorKernel kKernels[] = {VectorKernel::kPlain, VectorKernel::kAVX2, VectorKernel::kAVX512};

/// Resets the kernel when a test ends, however it ends.
struct KernelReset {
  ~KernelReset() { reset_vector_kernel(); }
};

BOOL same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

/// Regions of the given lengths covering the chain in order, each with a fit of its
/// own (any motion will do: the sums only apply it).
std::vector<DomainCutRegion> cut_of(const std::vector<INT>& lengths, std::mt19937* p_rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<DomainCutRegion> regions;
  INT first = 0;
  for (INT length : lengths) {
    DomainCutRegion r;
    r.first = first;
    r.last = first + length - 1;
    for (int a = 0; a < 3; a++) {
      for (int b = 0; b < 3; b++) r.fit.r[a][b] = (a == b ? 1.0 : 0.0) + 0.1 * u(*p_rng);
      r.fit.t[a] = u(*p_rng);
    }
    r.fit.rss = 1.0;
    regions.push_back(r);
    first += length;
  }
  return regions;
}

/// The lag sums as the plain loop forms them: each lag's terms in chain order over
/// the pairs whose partner lies in the same region.
std::vector<double> plain_lag_sums(const std::vector<double>& p, const std::vector<double>& q,
                                   const std::vector<DomainCutRegion>& regions, INT max_lag) {
  std::vector<double> e;
  for (const DomainCutRegion& r : regions) {
    for (INT t = r.first; t <= r.last; t++) {
      const double* pt = &p[3 * static_cast<size_t>(t)];
      const double* qt = &q[3 * static_cast<size_t>(t)];
      for (int a = 0; a < 3; a++)
        e.push_back(pt[a] - (r.fit.r[a][0] * qt[0] + r.fit.r[a][1] * qt[1] + r.fit.r[a][2] * qt[2] + r.fit.t[a]));
    }
  }
  std::vector<double> lag(static_cast<size_t>(max_lag) + 1, 0.0);
  for (INT j = 1; j <= max_lag; j++) {
    double sum = 0.0;
    for (const DomainCutRegion& r : regions) {
      for (INT t = r.first; t + j <= r.last; t++) {
        const double* a = &e[3 * static_cast<size_t>(t)];
        const double* b = &e[3 * static_cast<size_t>(t + j)];
        sum += a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
      }
    }
    lag[static_cast<size_t>(j)] = sum;
  }
  return lag;
}

TEST(DomainLanes, LagSumsAreThePlainLoopsOnEveryKernel) {
  // Regions shorter than a vector, shorter than the lags, and long ones; lag counts
  // that fill whole vectors and that leave some over (37 pairs: 9 lags).
  const std::vector<std::vector<INT>> kCuts = {
      {3, 50, 7, 200, 1, 139}, {1000}, {37}, {12, 5, 300, 9, 8, 66}, {4, 4, 4, 4}};
  std::mt19937 rng(11);
  std::normal_distribution<double> x(0.0, 10.0);
  KernelReset reset;
  for (const std::vector<INT>& lengths : kCuts) {
    const std::vector<DomainCutRegion> regions = cut_of(lengths, &rng);
    const INT n = regions.back().last + 1;
    std::vector<double> p(3 * static_cast<size_t>(n));
    std::vector<double> q(p.size());
    for (double& v : p) v = x(rng);
    for (double& v : q) v = x(rng);
    DomainNoiseSums plain;
    ASSERT_TRUE(force_vector_kernel(VectorKernel::kPlain));
    add_domain_noise_frame(p.data(), q.data(), regions, &plain);
    const std::vector<double> expected = plain_lag_sums(p, q, regions, plain.max_lag);
    EXPECT_TRUE(same_bits(plain.lag, expected)) << "n " << n;
    for (VectorKernel kernel : kKernels) {
      if (!force_vector_kernel(kernel)) continue;
      SCOPED_TRACE(testing::Message() << vector_kernel_name(kernel) << " n " << n);
      // Two conformations: the second adds to the sums of the first.
      DomainNoiseSums sums;
      add_domain_noise_frame(p.data(), q.data(), regions, &sums);
      EXPECT_TRUE(same_bits(sums.lag, expected));
      add_domain_noise_frame(q.data(), p.data(), regions, &sums);
      std::vector<double> twice = expected;
      const std::vector<double> second = plain_lag_sums(q, p, regions, plain.max_lag);
      for (size_t j = 0; j < twice.size(); j++) twice[j] += second[j];
      EXPECT_TRUE(same_bits(sums.lag, twice));
    }
  }
}

/// A range table of n pairs held in full rows, with residuals of every size and
/// some exact zeros of either sign (so that a least cost can be +0 or -0).
struct FakeTable {
  std::vector<std::vector<AtomRealType>> cells;
  std::vector<AtomRealType*> rows;
  RMSDhLeanTable table;

  FakeTable(INT n, INT max_k, INT min_region, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 4.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    cells.assign(static_cast<size_t>(n), std::vector<AtomRealType>(static_cast<size_t>(n), 0.0f));
    for (INT s = 0; s < n; s++) {
      for (INT e = s; e < n; e++) {
        const int c = pick(rng);
        cells[static_cast<size_t>(s)][static_cast<size_t>(e)] = c == 0 ? 0.0f : c == 1 ? -0.0f : u(rng) * (e - s);
      }
      rows.push_back(cells[static_cast<size_t>(s)].data());
    }
    init_lean_RMSDh_table(&table);
    table.n = n;
    table.max_k = max_k;
    table.min_region = min_region;
    table.range_rows = rows.data();
  }
};

/// The passes as the plain loops form them.
BendingPasses plain_passes(const FakeTable& fake, INT k) {
  const INT n = fake.table.n;
  const INT L = fake.table.min_region;
  const double inf = std::numeric_limits<double>::infinity();
  auto cost = [&](INT s, INT e) { return static_cast<double>(fake.cells[static_cast<size_t>(s)][static_cast<size_t>(e)]); };
  BendingPasses passes;
  passes.n = n;
  passes.k = k;
  passes.forward.assign(static_cast<size_t>(k) * n, inf);
  passes.backward.assign(static_cast<size_t>(k) * n, inf);
  for (INT e = L - 1; e < n; e++) passes.forward[static_cast<size_t>(e)] = cost(0, e);
  for (INT s = 0; s + L <= n; s++) passes.backward[static_cast<size_t>(s)] = cost(s, n - 1);
  for (INT j = 1; j < k; j++) {
    double* row = &passes.forward[static_cast<size_t>(j) * n];
    const double* above = &passes.forward[static_cast<size_t>(j - 1) * n];
    for (INT s = 0; s + 1 < n; s++) {
      if (above[s] == inf) continue;
      for (INT e = s + L; e < n; e++) row[e] = std::min(row[e], above[s] + cost(s + 1, e));
    }
    double* brow = &passes.backward[static_cast<size_t>(j) * n];
    const double* below = &passes.backward[static_cast<size_t>(j - 1) * n];
    for (INT s = 0; s < n; s++) {
      double best = inf;
      for (INT e = s + L - 1; e + 1 < n; e++) best = std::min(best, cost(s, e) + below[e + 1]);
      brow[s] = best;
    }
  }
  return passes;
}

TEST(DomainLanes, BendingPassesAreThePlainLoopsOnEveryKernelAndThreadCount) {
  struct Case {
    INT n;
    INT k;
    INT min_region;
  };
  // Rows of a whole number of vectors and not; threads sharing whole passes (2) and
  // stretches of rows (3, 7).
  const Case kCases[] = {{203, 5, 3}, {256, 4, 1}, {70, 6, 9}};
  KernelReset reset;
  for (const Case& c : kCases) {
    const FakeTable fake(c.n, c.k, c.min_region, 5);
    const BendingPasses expected = plain_passes(fake, c.k);
    for (VectorKernel kernel : kKernels) {
      if (!force_vector_kernel(kernel)) continue;
      for (INT threads : {1, 2, 3, 7}) {
        SCOPED_TRACE(testing::Message() << vector_kernel_name(kernel) << " n " << c.n << " threads " << threads);
        BendingPasses passes;
        RMSDhLeanTable table = fake.table;
        ASSERT_TRUE(compute_bending_passes(&table, c.k, &passes, threads));
        EXPECT_EQ(passes.n, c.n);
        EXPECT_EQ(passes.k, c.k);
        EXPECT_TRUE(same_bits(passes.forward, expected.forward));
        EXPECT_TRUE(same_bits(passes.backward, expected.backward));
      }
    }
  }
}

}  // namespace
}  // namespace hingefit
