// The double-precision RMSDh(k) of every k against a plain trace of each k's cut and
// the sum of its regions' MSSDs from the table, region by region: the same bits by
// either way the call sums them (one pass over the traceback, or a trace of each k)
// and on any number of threads, on tables full of ties.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rmsdh/rmsdh.h"
#include "rmsdh/rmsdh_reference.h"

namespace hingefit {
namespace {

using rmsdh_test::list_view;

/// A walk on the integer lattice, and a copy of it whose blocks of ten pairs are each
/// shifted by a whole vector of their own: every range inside a block fits exactly
/// (MSSD 0), so that many cuts of each k tie, and ranges across blocks do not.
void lattice_pair(INT n, unsigned seed, std::vector<Coordinates>* p_p, std::vector<Coordinates>* p_q) {
  std::mt19937 gen(seed);
  std::vector<Coordinates>& p = *p_p;
  std::vector<Coordinates>& q = *p_q;
  p.assign(static_cast<size_t>(n), Coordinates{});
  q.assign(static_cast<size_t>(n), Coordinates{});
  float at[3] = {0.0f, 0.0f, 0.0f};
  float shift[3] = {0.0f, 0.0f, 0.0f};
  for (INT t = 0; t < n; t++) {
    at[gen() % 3] += gen() % 2 == 0 ? 1.0f : -1.0f;
    if (t % 10 == 0) {
      for (float& s : shift) s = static_cast<float>(static_cast<int>(gen() % 7) - 3);
    }
    for (int a = 0; a < 3; a++) {
      p[static_cast<size_t>(t)].c[a] = at[a];
      q[static_cast<size_t>(t)].c[a] = at[a] + shift[a];
    }
  }
}

/// RMSDh(k) as a trace of the cut and a sum of its regions' MSSDs in region order.
AtomRealType traced_sum(RigidRegions* prr, INT k, std::vector<INT>* p_last) {
  p_last->resize(static_cast<size_t>(k) + 1);
  EXPECT_TRUE(trace_lean_RMSDh_table(&prr->table, k, p_last->data()));
  double total = 0.0;
  for (INT r = 0; r <= k; r++) {
    const INT first = r == 0 ? 0 : (*p_last)[static_cast<size_t>(r) - 1] + 1;
    total += get_lean_range_MSSD(&prr->table, first, (*p_last)[static_cast<size_t>(r)]);
  }
  return static_cast<AtomRealType>(std::sqrt(total / prr->n));
}

TEST(SummedCuts, EveryKIsItsTracedSumOnAnyNumberOfThreads) {
  struct Case {
    const char* name;
    bool lattice;
    INT max_k;  ///< -1: as many as min_region allows
    INT min_region;
  };
  // All hinges and regions of 3 go by the pass over the traceback, few hinges and
  // long regions by a trace of each k.
  const Case cases[] = {
      {"lattice, all hinges", true, -1, 1},   {"lattice, regions of 3", true, -1, 3},
      {"lattice, k 5", true, 5, 1},           {"lattice, regions of 40", true, -1, 40},
      {"random, all hinges", false, -1, 1},   {"random, regions of 2, k 60", false, 60, 2},
  };
  const INT n = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Coordinates> p;
    std::vector<Coordinates> q;
    if (c.lattice) {
      lattice_pair(n, 11, &p, &q);
    } else {
      p = rmsdh_test::random_points(n, 12);
      q = rmsdh_test::random_points(n, 13, 1.0);
      for (INT t = 0; t < n; t++)
        for (int a = 0; a < 3; a++) q[static_cast<size_t>(t)].c[a] += p[static_cast<size_t>(t)].c[a];
    }
    CoordinatesList lp = list_view(p);
    CoordinatesList lq = list_view(q);
    const INT max_k = c.max_k >= 0 ? c.max_k : max_hinges_for_min_region(n, c.min_region);
    for (INT threads : {1, 2, 3, 7}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      RigidRegions rr;
      ASSERT_TRUE(compute_rigid_regions_of_fragment_with_threads(&rr, &lp, 0, &lq, 0, n, max_k, c.min_region,
                                                                 AnalysisPrecision::kDouble, threads));
      std::vector<INT> last;
      INT zeros = 0;
      for (INT k = 1; k <= max_k; k++) {
        const AtomRealType expected = traced_sum(&rr, k, &last);
        ASSERT_EQ(std::memcmp(&rr.rmsdh[k], &expected, sizeof expected), 0)
            << "k = " << k << ": " << rr.rmsdh[k] << " against " << expected;
        zeros += expected == 0.0f ? 1 : 0;
      }
      // With every hinge allowed, a region a block fits every pair: most ks reach 0,
      // each by many cuts.
      if (c.lattice && c.min_region == 1 && c.max_k < 0) {
        EXPECT_GT(zeros, max_k / 2);
      }
      free_rigid_regions(&rr);
    }
  }
}

}  // namespace
}  // namespace hingefit
