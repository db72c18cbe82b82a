// The silent rigid-regions call: the same RMSDh(k), cuts and region RMSDs as the
// multi-hinge table it is built on, motions that carry each region of Q onto P, and
// refused calls that leave nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/rmsdh_reference.h"

namespace hingefit {
namespace {

using rmsdh_test::list_view;
using rmsdh_test::make_motion;
using rmsdh_test::Motion;
using rmsdh_test::piecewise_moved;
using rmsdh_test::random_points;
using rmsdh_test::reference_mssd;

/// Prefix statistics of two whole point lists.
struct Prefix {
  std::vector<Coordinates> p, q;
  RMSDRelationsList list{0, nullptr};
  // The parameters have names of their own so that p and q in the body mean the members; the
  // moved-from parameters must not be read. The pair count comes from P, so Q needs at least as
  // many points. EXPECT is used because a fatal ASSERT returns a value-less result, which a
  // constructor does not allow.
  Prefix(std::vector<Coordinates> p_points, std::vector<Coordinates> q_points)
      : p(std::move(p_points)), q(std::move(q_points)) {
    CoordinatesList lp = list_view(p), lq = list_view(q);
    const INT n = static_cast<INT>(p.size());
    EXPECT_TRUE(allocate_rmsd_relations_list(&list, n));
    EXPECT_TRUE(compute_RMSD_relations_list(&list, &lp, 0, &lq, 0, n));
  }
  ~Prefix() { free_rmsd_relations_list(&list); }
};

/// The point after the region's motion: rotation (q + shift), in double precision.
void apply_region_motion(const RigidRegion& region, const Coordinates& q, double out[3]) {
  double moved[3];
  // The shift is added before the rotation, so it is expressed in Q's frame. This is the reverse
  // of Motion, which rotates first and then adds t; the two cannot be swapped.
  for (int c = 0; c < 3; c++) moved[c] = static_cast<double>(q.c[c]) + region.shift.c[c];
  for (int a = 0; a < 3; a++) {
    out[a] = 0.0;
    for (int b = 0; b < 3; b++) out[a] += region.rotation.r[a][b] * moved[b];
  }
}

// Compares representations instead of values, so it is stricter than ==: +0 and -0 differ, while
// identical NaNs match.
bool same_bits(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

struct Case {
  const char* name;
  INT n;
  INT max_k;  ///< -1: as many as min_region allows
  INT min_region;
  unsigned seed;
};

// The table includes the limits: two pairs allow one hinge, nine pairs cannot hold two regions of
// 5, and one pair has nothing to cut. Forty pairs hold eight regions of 5, hence up to seven
// hinges.
const Case kCases[] = {
    {"two pairs", 2, 1, 1, 1},       {"twelve, all hinges", 12, -1, 1, 2}, {"forty, k 6", 40, 6, 1, 3},
    {"forty, regions of 5", 40, -1, 5, 4}, {"seventy, regions of 3, k 9", 70, 9, 3, 5},
    {"no hinge allowed", 9, 0, 5, 6}, {"one pair", 1, 0, 1, 7},
};

TEST(RigidRegions, SameFiguresAsTheTableForEveryK) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // P and Q come from different seeds and share no rigid motion, so the fits leave real
    // deviations to compare.
    Prefix fragment(random_points(c.n, c.seed), random_points(c.n, c.seed + 100));
    const INT max_k = c.max_k >= 0 ? c.max_k : max_hinges_for_min_region(c.n, c.min_region);
    RigidRegions rr;
    ASSERT_TRUE(compute_rigid_regions(&rr, &fragment.list, max_k, c.min_region));
    ASSERT_EQ(rr.max_k, max_k);

    // The table built by hand, as the commands did before the call existed.
    RMSDh_DP_table table;
    // A case without hinges still builds a table of size 1. The run is then skipped, and only
    // rmsdh_k_array[0], available after initialisation, is compared.
    const INT table_k = max_k > 0 ? max_k : 1;
    // With one pair the table is never initialised. That case has max_k = 0, so the traversal
    // below does not touch it, and the release is guarded by the same flag.
    const bool with_table = c.n >= 2;
    if (with_table) {
      ASSERT_TRUE(init_RMSDh_DP_table(&table, &fragment.list, table_k));
      if (max_k > 0) {
        ASSERT_TRUE(c.min_region == 1 ? execute_RMSDh_DP(&table) : execute_RMSDh_DP_min_region(&table, c.min_region));
      }
      for (INT k = 0; k <= max_k; k++) EXPECT_TRUE(same_bits(&rr.rmsdh[k], &table.rmsdh_k_array[k], sizeof(float)));
    } else {
      EXPECT_EQ(rr.rmsdh[0], 0.0f);
    }

    for (INT k = 0; k <= max_k; k++) {
      SCOPED_TRACE("k = " + std::to_string(k));
      std::vector<RigidRegion> regions(static_cast<size_t>(k) + 1);
      ASSERT_TRUE(fit_rigid_regions(regions.data(), &rr, k));
      // k hinges make k + 1 regions. The preset matters for k = 0, where no traversal runs: with n
      // = 12 the only region then ends at pair 11.
      std::vector<INT> last(static_cast<size_t>(k) + 1, c.n - 1);
      if (k > 0) {
        ASSERT_TRUE(c.min_region == 1 ? traverse_RMSDh_DP_table_for_k(&table, k, last.data())
                                      : traverse_RMSDh_DP_table_min_region(&table, c.min_region, k, last.data()));
      }
      for (INT r = 0; r <= k; r++) {
        const RigidRegion& region = regions[static_cast<size_t>(r)];
        // Regions must tile the fragment without gaps or overlaps, each starting one past the
        // previous region's last pair.
        EXPECT_EQ(region.first, r == 0 ? 0 : last[static_cast<size_t>(r) - 1] + 1);
        EXPECT_EQ(region.last, last[static_cast<size_t>(r)]);
        EXPECT_GE(region.last - region.first + 1, c.min_region);
        // The region's RMSD is the report's figure: its table cell through the one rounding rule.
        AtomRealType mssd = 0.0f;
        ASSERT_TRUE(range_MSSD_query(&mssd, region.first, region.last, &fragment.list));
        // Using the same query and rounding function as the table's figures is what makes a
        // bitwise comparison reasonable here.
        const AtomRealType expected = compute_RMSD_from_MSSD(mssd, region.last - region.first + 1);
        EXPECT_TRUE(same_bits(&region.rmsd, &expected, sizeof(float)));
        // Its motion, applied to its Q points, leaves the deviation of an independent fit.
        double sum = 0.0;
        for (INT t = region.first; t <= region.last; t++) {
          double moved[3];
          apply_region_motion(region, fragment.q[static_cast<size_t>(t)], moved);
          for (int x = 0; x < 3; x++) {
            const double d = moved[x] - fragment.p[static_cast<size_t>(t)].c[x];
            sum += d * d;
          }
        }
        const double best = reference_mssd(&fragment.p[static_cast<size_t>(region.first)],
                                           &fragment.q[static_cast<size_t>(region.first)],
                                           region.last - region.first + 1);
        // The reference is the minimum over all proper rigid motions, so a sum this close shows
        // the returned motion is optimal and not just a valid rotation. The 1.0 keeps the
        // tolerance at 1e-3 when the best deviation is near zero, as for a one-pair region.
        EXPECT_NEAR(sum, best, 1e-3 * (1.0 + best));
      }
    }
    if (with_table) free_RMSDh_DP_table(&table);
    free_rigid_regions(&rr);
    free_rigid_regions(&rr);  // harmless twice
  }
}

TEST(RigidRegions, RecoversPiecewiseMotionsAfterTheCallersListIsGone) {
  // Q made from P by three motions on pairs 0..9, 10..21 and 22..29: two hinges find
  // the pieces, and each region's motion carries its Q points back onto P.
  const std::vector<Coordinates> p = random_points(30, 91);
  const Motion a = make_motion(1, 2, 3, 0.4, 5, -2, 1);
  const Motion b = make_motion(-2, 1, 0.5, 1.1, -3, 0.2, 4);
  const Motion c = make_motion(0.3, -1, 2, 2.2, 2, 5, -1);
  const std::vector<Coordinates> q = piecewise_moved(p, {0, 10, 22}, {a, b, c});
  RigidRegions rr;
  {
    // The prefix list is released at the closing brace, while rr is used after it. The record
    // therefore has to keep its own relations and must not point into the caller's list.
    Prefix fragment(p, q);
    // Room for four hinges is requested although two are fitted later, so the traversal starts
    // from a k below the table's maximum.
    ASSERT_TRUE(compute_rigid_regions(&rr, &fragment.list, 4, 2));
  }
  std::vector<RigidRegion> regions(3);
  ASSERT_TRUE(fit_rigid_regions(regions.data(), &rr, 2));
  // Inclusive bounds, matching the starts 0, 10 and 22 given to piecewise_moved.
  const INT bounds[3][2] = {{0, 9}, {10, 21}, {22, 29}};
  for (INT r = 0; r < 3; r++) {
    SCOPED_TRACE("region " + std::to_string(r));
    EXPECT_EQ(regions[static_cast<size_t>(r)].first, bounds[r][0]);
    EXPECT_EQ(regions[static_cast<size_t>(r)].last, bounds[r][1]);
    EXPECT_LT(regions[static_cast<size_t>(r)].rmsd, 1e-2f);
    for (INT t = bounds[r][0]; t <= bounds[r][1]; t++) {
      double moved[3];
      apply_region_motion(regions[static_cast<size_t>(r)], q[static_cast<size_t>(t)], moved);
      // Checked point by point, which is stricter than the region's RMSD, where one bad pair could
      // be averaged away.
      for (int x = 0; x < 3; x++) EXPECT_NEAR(moved[x], p[static_cast<size_t>(t)].c[x], 1e-3);
    }
  }
  // The trace alone gives the same regions with no motion.
  std::vector<RigidRegion> traced(3);
  ASSERT_TRUE(trace_rigid_regions(traced.data(), &rr, 2));
  for (size_t r = 0; r < 3; r++) {
    EXPECT_EQ(traced[r].first, regions[r].first);
    EXPECT_EQ(traced[r].last, regions[r].last);
    EXPECT_EQ(traced[r].rmsd, regions[r].rmsd);
    EXPECT_EQ(traced[r].rotation.r[0][0], 1.0f);
    EXPECT_EQ(traced[r].shift.c[0], 0.0f);
  }
  free_rigid_regions(&rr);
}

TEST(RigidRegions, RefusedCallsLeaveNothing) {
  Prefix fragment(random_points(10, 81), random_points(10, 82));
  RMSDRelationsList empty{0, nullptr};
  struct Refused {
    const char* name;
    pRMSDRelationsList list;
    INT max_k;
    INT min_region;
  };
  // Each entry breaks one limit of a ten-pair fragment: ten pairs have only nine places to cut,
  // three regions of 4 need 12 pairs, and a region of 11 does not fit even without hinges.
  const Refused kRefused[] = {
      {"empty list", &empty, 0, 1},           {"min_region 0", &fragment.list, 1, 0},
      {"negative k", &fragment.list, -1, 1},  {"k past the pairs", &fragment.list, 10, 1},
      {"k past the regions", &fragment.list, 2, 4}, {"region longer than the fragment", &fragment.list, 0, 11},
  };
  for (const Refused& c : kRefused) {
    SCOPED_TRACE(c.name);
    // Uninitialised, so the null pointers expected below must be written by the refused call
    // itself. They also let the caller release the record without checking the result.
    RigidRegions rr;
    EXPECT_FALSE(compute_rigid_regions(&rr, c.list, c.max_k, c.min_region));
    EXPECT_EQ(rr.rmsdh, nullptr);
    EXPECT_EQ(rr.relations.list, nullptr);
    EXPECT_EQ(rr.table.range_cells, nullptr);
    free_rigid_regions(&rr);
  }

  RigidRegions rr;
  ASSERT_TRUE(compute_rigid_regions(&rr, &fragment.list, 3, 1));
  RigidRegion untouched{-7, -7, -7.0f, {}, {}};
  // Six elements exceed the five regions that k = 4 would mean, so a call wrongly accepted would
  // still write inside the vector and show up as a failed check.
  std::vector<RigidRegion> regions(6, untouched);
  // The nearest values outside the valid range 0..3 of a record computed with max_k = 3.
  for (INT k : {-1, 4}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    EXPECT_FALSE(trace_rigid_regions(regions.data(), &rr, k));
    EXPECT_FALSE(fit_rigid_regions(regions.data(), &rr, k));
    EXPECT_EQ(regions[0].first, -7);
  }
  free_rigid_regions(&rr);
  // k = 0 is accepted on a live record, so this refusal depends on the release having cleared it.
  EXPECT_FALSE(trace_rigid_regions(regions.data(), &rr, 0));  // a released record has no regions
}

}  // namespace
}  // namespace hingefit
