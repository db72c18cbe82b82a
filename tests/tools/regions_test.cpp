// traverse_RMSDh_DP_table_for_k: the best cut for any number of hinges, checked
// against the traversal for the largest one and against every cut tried by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"

namespace hingefit_test {
namespace {

using namespace hingefit;

constexpr INT kN = 12;

/// P: twelve points in general position. Q: pairs 0-3, 4-7 and 8-11 of P each moved
/// by a rotation and shift of its own.
class ToolsRegionsTable : public ::testing::Test {
 protected:
  // Every test starts from the same relations list and builds its own table on it, because the
  // largest number of hinges differs between tests.
  void SetUp() override {
    init_coordinates_list(&p_, kN);
    init_coordinates_list(&q_, kN);
    const float kAngles[3][3] = {{0.3f, 1.0f, 2.0f}, {1.4f, 4.0f, 0.5f}, {2.6f, 0.2f, 5.5f}};
    const float kShifts[3][3] = {{1.0f, 2.0f, 3.0f}, {-4.0f, 0.5f, 2.0f}, {3.0f, -6.0f, -1.0f}};
    for (INT t = 0; t < kN; t++) {
      Coordinates p;
      construct_shift_vector(&p, static_cast<float>(3.0 * std::cos(0.9 * t) + 0.2 * t),
                             static_cast<float>(3.0 * std::sin(1.3 * t)), static_cast<float>(0.7 * t - 0.1 * t * t));
      // The motion is applied to a copy, so P keeps the unmoved point.
      Coordinates q = p;
      RotMatrix R;
      // Integer division picks the motion: t = 0..3 gives row 0, 4..7 row 1 and 8..11 row 2, so
      // each group of four moves as one rigid body.
      construct_rot_matrix(&R, kAngles[t / 4][0], kAngles[t / 4][1], kAngles[t / 4][2]);
      Coordinates v;
      construct_shift_vector(&v, kShifts[t / 4][0], kShifts[t / 4][1], kShifts[t / 4][2]);
      convert_coordinates(&q, &R, &v);
      p_.list[t] = p;
      q_.list[t] = q;
    }
    // The loop writes straight into list, so the counts are set by hand.
    p_.n = kN;
    q_.n = kN;
    ASSERT_TRUE(allocate_rmsd_relations_list(&rrl_, kN));
    ASSERT_TRUE(compute_RMSD_relations_list(&rrl_, &p_, 0, &q_, 0, kN));
  }
  void TearDown() override {
    free_RMSDh_DP_table(&table_);
    free_rmsd_relations_list(&rrl_);
    free_coordinates_list(&p_);
    free_coordinates_list(&q_);
  }

  void build(INT max_k) {
    ASSERT_TRUE(init_RMSDh_DP_table(&table_, &rrl_, max_k));
    ASSERT_TRUE(execute_RMSDh_DP(&table_));
  }
  // Both tables are flat arrays with kN columns to a row: mssd(4, 7) reads element 4 * 12 + 7 =
  // 55.
  float mssd(INT s, INT e) const { return table_.mssd_table.elements[s * kN + e]; }
  float dp(INT k, INT e) const { return table_.dp_table.elements[k * kN + e]; }

  CoordinatesList p_{}, q_{};
  RMSDRelationsList rrl_{0, nullptr};
  // Starts zeroed because the table may be freed before anything was built in it.
  RMSDh_DP_table table_{};
};

TEST_F(ToolsRegionsTable, LargestKIsTheOrdinaryTraversal) {
  for (INT max_k : {2, 5, kN - 1}) {
    SCOPED_TRACE(max_k);
    // Releases the table of the previous turn; on the first turn it is still the zeroed one.
    free_RMSDh_DP_table(&table_);
    build(max_k);
    traverse_RMSDh_DP_table(&table_);
    // One entry per region, so k hinges need k + 1. The filler -7 is no pair index, so an entry
    // left unwritten shows.
    std::vector<INT> result(static_cast<size_t>(max_k) + 1, -7);
    ASSERT_TRUE(traverse_RMSDh_DP_table_for_k(&table_, max_k, result.data()));
    EXPECT_EQ(result, std::vector<INT>(table_.result_array, table_.result_array + max_k + 1));
  }
}

TEST_F(ToolsRegionsTable, TwoHingesFindTheThreeMotions) {
  // The table holds rows up to 11 hinges, so asking for 2 reads a row well below the largest.
  build(kN - 1);
  INT result[3] = {-7, -7, -7};
  ASSERT_TRUE(traverse_RMSDh_DP_table_for_k(&table_, 2, result));
  EXPECT_EQ(result[0], 3);
  EXPECT_EQ(result[1], 7);
  EXPECT_EQ(result[2], 11);
}

TEST_F(ToolsRegionsTable, EveryTracedCutIsTheBestOfAllCuts) {
  build(kN - 1);
  // Every cut of the twelve pairs, as a set of cut points after pairs 0..10: its total
  // summed region by region from the first, the order in which the recurrence adds.
  std::vector<float> best(kN, -1.0f);
  // Bit e set means a hinge after pair e, 2048 masks in all. Mask 136 has bits 3 and 7 set: k = 2,
  // total mssd(0, 3) + mssd(4, 7) + mssd(8, 11).
  for (unsigned mask = 0; mask < (1u << (kN - 1)); mask++) {
    INT k = 0;
    INT first = 0;
    float total = 0.0f;
    for (INT e = 0; e < kN; e++) {
      // The last pair closes the final region without counting as a hinge.
      if (e == kN - 1 || (mask & (1u << e)) != 0) {
        total = total + mssd(first, e);
        first = e + 1;
        if (e < kN - 1) k++;
      }
    }
    // A negative entry means that no cut with k hinges has been seen yet.
    if (best[k] < 0.0f || total < best[k]) best[k] = total;
  }
  for (INT k = 0; k < kN; k++) {
    SCOPED_TRACE(k);
    std::vector<INT> result(static_cast<size_t>(k) + 1, -7);
    ASSERT_TRUE(traverse_RMSDh_DP_table_for_k(&table_, k, result.data()));
    EXPECT_EQ(result.back(), kN - 1);
    INT first = 0;
    float total = 0.0f;
    for (INT last : result) {
      // Regions must not be empty, and first must stay within the table for the lookup below.
      ASSERT_GE(last, first);
      total = total + mssd(first, last);
      first = last + 1;
    }
    // Exact float equality holds only because the terms are added in the recurrence's order.
    // Totals are compared, not cut points, so a tie between cuts is accepted.
    EXPECT_EQ(total, dp(k, kN - 1));
    EXPECT_EQ(total, best[k]);
  }
}

TEST_F(ToolsRegionsTable, RowsNotComputedAreRefused) {
  ASSERT_TRUE(init_RMSDh_DP_table(&table_, &rrl_, 3));
  INT result[5] = {-7, -7, -7, -7, -7};
  // Only row 0 exists before the recurrence runs.
  EXPECT_FALSE(traverse_RMSDh_DP_table_for_k(&table_, 1, result));
  EXPECT_EQ(result[0], -7);
  // No hinge means one region ending at pair 11, so just one entry is written.
  ASSERT_TRUE(traverse_RMSDh_DP_table_for_k(&table_, 0, result));
  EXPECT_EQ(result[0], kN - 1);
  EXPECT_EQ(result[1], -7);

  ASSERT_TRUE(execute_RMSDh_DP(&table_));
  // With max_k = 3 the rows are 0..3: these are one below, the first one above and one far above.
  for (INT k : {-1, 4, kN}) {
    SCOPED_TRACE(k);
    INT untouched[2] = {-7, -7};
    EXPECT_FALSE(traverse_RMSDh_DP_table_for_k(&table_, k, untouched));
    EXPECT_EQ(untouched[0], -7);
  }
  EXPECT_FALSE(traverse_RMSDh_DP_table_for_k(&table_, 1, nullptr));
  EXPECT_FALSE(traverse_RMSDh_DP_table_for_k(nullptr, 1, result));
  // Even k = 0, accepted earlier, is refused once the table is freed. TearDown frees it again, so
  // freeing twice must work.
  free_RMSDh_DP_table(&table_);
  EXPECT_FALSE(traverse_RMSDh_DP_table_for_k(&table_, 0, result));
}

}  // namespace
}  // namespace hingefit_test
