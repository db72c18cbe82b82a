// The double-precision RMSDh of every k, summed on threads: the same bits whatever
// the number of threads, and every k's figure that of its own cut's direct fits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "rmsdh/rmsdh.h"
#include "rmsdh/rmsdh_reference.h"

namespace hingefit {
namespace {

TEST(DoublePrecisionThreads, EveryKIsTheSameOnAnyNumberOfThreadsAndMatchesItsCut) {
  // The AMPA receptor chains A and B of 3kg2: 779 pairs, every k up to 778, so that
  // the ks fall into many blocks with a short last one.
  std::vector<Coordinates> p = rmsdh_test::read_example_chain("3kg2_A_ca.pdb");
  std::vector<Coordinates> q = rmsdh_test::read_example_chain("3kg2_B_ca.pdb");
  ASSERT_EQ(p.size(), 779u);
  ASSERT_EQ(q.size(), 779u);
  const INT n = 779;
  CoordinatesList lp{n, -1, p.data()};
  CoordinatesList lq{n, -1, q.data()};
  for (INT max_k : {n - 1, 17, 1}) {
    SCOPED_TRACE("max_k " + std::to_string(max_k));
    std::vector<AtomRealType> first;
    for (INT threads : {1, 2, 3, 16}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      RigidRegions rr;
      ASSERT_TRUE(compute_rigid_regions_of_fragment_with_threads(&rr, &lp, 0, &lq, 0, n, max_k, 1,
                                                                 AnalysisPrecision::kDouble, threads));
      std::vector<AtomRealType> rmsdh(rr.rmsdh, rr.rmsdh + max_k + 1);
      if (first.empty()) {
        first = rmsdh;
        // Each k against the direct fits of its own regions, pooled.
        std::vector<RigidRegion> regions(static_cast<size_t>(max_k) + 1);
        for (INT k = 0; k <= max_k; k++) {
          ASSERT_TRUE(trace_rigid_regions(regions.data(), &rr, k));
          double pooled = 0.0;
          for (INT r = 0; r <= k; r++) {
            const RigidRegion& region = regions[static_cast<size_t>(r)];
            const double rmsd = region.rmsd;
            pooled += rmsd * rmsd * (region.last - region.first + 1);
          }
          ASSERT_NEAR(rmsdh[static_cast<size_t>(k)], std::sqrt(pooled / n), 2e-5) << "k = " << k;
        }
      } else {
        EXPECT_EQ(std::memcmp(rmsdh.data(), first.data(), rmsdh.size() * sizeof(AtomRealType)), 0);
      }
      free_rigid_regions(&rr);
    }
  }
}

}  // namespace
}  // namespace hingefit
