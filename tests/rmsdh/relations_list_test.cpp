// Prefix relations list and range queries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "rmsdh/rmsdh.h"
#include "rmsdh/rmsdh_reference.h"

namespace hingefit {
namespace {

using rmsdh_test::list_view;
using rmsdh_test::make_motion;
using rmsdh_test::piecewise_moved;
using rmsdh_test::random_points;
using rmsdh_test::reference_mssd;

/// A relations list released at the end of the test.
struct ScopedList {
  // Starting from 0 and nullptr lets the destructor run even when allocation fails. A failed
  // ASSERT returns from the test body at once, so the release has to sit in a destructor to happen
  // on that path too.
  RMSDRelationsList rrl{0, nullptr};
  ~ScopedList() { free_rmsd_relations_list(&rrl); }
};

// Fills every statistic with NaN, which spreads through any arithmetic that reads it, so a query
// touching such a record cannot return a clean 0. NaN never equals itself, so it cannot show
// whether a record was overwritten; the integer marker n = -7 does that job.
RMSDRelations nan_record() {
  RMSDRelations r;
  float nan = std::numeric_limits<float>::quiet_NaN();
  r.n = -7;
  for (int a = 0; a < 3; a++) {
    r.sp[a] = r.sq[a] = nan;
    for (int b = 0; b < 3; b++) r.sqp[a][b] = nan;
  }
  r.spp = r.sqq = nan;
  return r;
}

TEST(RelationsList, PrefixRecordsHoldTheFirstPairs) {
  // Small integers: every sum is exact, so the records can be checked by hand.
  std::vector<Coordinates> p = {{{1, 2, 3}}, {{0, -1, 2}}, {{4, 0, 1}}, {{9, 9, 9}}};
  // P has a fourth point that Q lacks. With length 3 it must stay out of the sums: sp[0] is 1 + 0
  // + 4 = 5, and would be 14 if (9, 9, 9) were counted.
  std::vector<Coordinates> q = {{{4, 5, 6}}, {{1, 1, 0}}, {{-2, 3, 1}}};
  CoordinatesList lp = list_view(p), lq = list_view(q);
  ScopedList s;
  ASSERT_TRUE(allocate_rmsd_relations_list(&s.rrl, 3));
  EXPECT_EQ(s.rrl.n, 3);
  ASSERT_TRUE(compute_RMSD_relations_list(&s.rrl, &lp, 0, &lq, 0, 3));
  EXPECT_EQ(s.rrl.list[0].n, 1);
  EXPECT_EQ(s.rrl.list[1].n, 2);
  EXPECT_EQ(s.rrl.list[2].n, 3);
  // list[0]: p = (1, 2, 3), q = (4, 5, 6) alone.
  EXPECT_EQ(s.rrl.list[0].spp, 14.0f);
  EXPECT_EQ(s.rrl.list[0].sqq, 77.0f);
  // The first index of sqp belongs to Q and the second to P: q.z * p.y = 6 * 2 = 12. A transposed
  // matrix would give 5 * 3 = 15 here.
  EXPECT_EQ(s.rrl.list[0].sqp[2][1], 12.0f);
  // list[2]: sums over all three pairs, by hand.
  EXPECT_EQ(s.rrl.list[2].sp[0], 5.0f);
  EXPECT_EQ(s.rrl.list[2].sp[1], 1.0f);
  EXPECT_EQ(s.rrl.list[2].sq[2], 7.0f);
  EXPECT_EQ(s.rrl.list[2].spp, 14.0f + 5.0f + 17.0f);
  EXPECT_EQ(s.rrl.list[2].sqq, 77.0f + 2.0f + 14.0f);
  // The products q.x * p.x of the three pairs are 4 * 1, 1 * 0 and -2 * 4, so the sum is -4; the
  // negative term also checks that signs survive.
  EXPECT_EQ(s.rrl.list[2].sqp[0][0], 4.0f + 0.0f - 8.0f);
}

TEST(RelationsList, OffsetFragmentAndFragmentsPastTheEnd) {
  std::vector<Coordinates> p = random_points(6, 1), q = random_points(5, 2);
  CoordinatesList lp = list_view(p), lq = list_view(q);
  ScopedList s;
  ASSERT_TRUE(allocate_rmsd_relations_list(&s.rrl, 4));
  // P[2..5] with Q[1..4]: exactly at the end of both lists.
  ASSERT_TRUE(compute_RMSD_relations_list(&s.rrl, &lp, 2, &lq, 1, 4));
  // Record 0 holds a single pair, so its sums are the coordinates themselves and exact equality
  // shows that each list used its own start offset.
  EXPECT_EQ(s.rrl.list[0].sp[0], p[2].c[0]);
  EXPECT_EQ(s.rrl.list[0].sq[1], q[1].c[1]);

  // Each case breaks one bound: 3 + 4 = 7 exceeds the 6 points of P, and 2 + 4 = 6 exceeds the 5
  // of Q. The last case fits both point lists but needs 5 records where only 4 were allocated.
  struct Case {
    const char* name;
    INT i, j, length;
  } const kCases[] = {
      {"one past the end of P", 3, 0, 4},
      {"one past the end of Q", 0, 2, 4},
      {"negative start in P", -1, 0, 3},
      {"negative start in Q", 0, -1, 3},
      {"longer than the list", 0, 0, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Markers are renewed for each case, so a stray write is charged to the case that made it. The
    // check demands that a refusal comes before the first record is written.
    for (INT k = 0; k < 4; k++) s.rrl.list[k] = nan_record();
    EXPECT_FALSE(compute_RMSD_relations_list(&s.rrl, &lp, c.i, &lq, c.j, c.length));
    for (INT k = 0; k < 4; k++) EXPECT_EQ(s.rrl.list[k].n, -7) << "record " << k << " was written";
  }
}

TEST(RelationsList, AllocationAndRelease) {
  // Left uninitialised on purpose: both fields must be set by the allocation itself.
  RMSDRelationsList rrl;
  ASSERT_TRUE(allocate_rmsd_relations_list(&rrl, 5));
  EXPECT_EQ(rrl.n, 5);
  EXPECT_NE(rrl.list, nullptr);
  free_rmsd_relations_list(&rrl);
  EXPECT_EQ(rrl.n, 0);
  EXPECT_EQ(rrl.list, nullptr);
  free_rmsd_relations_list(&rrl);  // twice is harmless
  EXPECT_EQ(rrl.list, nullptr);

  for (INT n : {0, -3}) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(allocate_rmsd_relations_list(&rrl, n));
    EXPECT_EQ(rrl.n, 0);
    EXPECT_EQ(rrl.list, nullptr);
  }
}

TEST(RangeQuery, SinglePairsAndInvalidRanges) {
  // Records full of NaN: a single-pair range must give 0 without reading them.
  ScopedList s;
  ASSERT_TRUE(allocate_rmsd_relations_list(&s.rrl, 4));
  for (INT k = 0; k < 4; k++) s.rrl.list[k] = nan_record();

  // First, inner and last index of a four-record list; 3 is still valid because ranges include
  // both ends.
  for (INT i : {0, 2, 3}) {
    SCOPED_TRACE(i);
    AtomRealType mssd = 5.0f, rmsd = 5.0f;
    ASSERT_TRUE(range_MSSD_query(&mssd, i, i, &s.rrl));
    EXPECT_EQ(mssd, 0.0f);
    ASSERT_TRUE(range_RMSD_query(&rmsd, i, i, &s.rrl));
    EXPECT_EQ(rmsd, 0.0f);
  }

  struct Case {
    const char* name;
    // A valid range satisfies 0 <= i <= j < n, here with n = 4. The case 4..4 is a single-pair
    // range outside the list, so the bounds have to be tested before the shortcut that returns 0
    // for i == j.
    INT i, j;
  } const kCases[] = {{"i after j", 2, 1}, {"negative i", -1, 2}, {"j past the list", 1, 4}, {"both past", 4, 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AtomRealType mssd = 5.0f, rmsd = 5.0f;
    EXPECT_FALSE(range_MSSD_query(&mssd, c.i, c.j, &s.rrl));
    EXPECT_FALSE(range_RMSD_query(&rmsd, c.i, c.j, &s.rrl));
    // A refused query leaves the caller's output as it was.
    EXPECT_EQ(mssd, 5.0f);
    EXPECT_EQ(rmsd, 5.0f);
  }
}

TEST(RangeQuery, RigidCopyGivesZeroOnEveryRange) {
  std::vector<Coordinates> p = random_points(10, 11);
  std::vector<Coordinates> q = piecewise_moved(p, {0}, {make_motion(1, 2, -1, 1.1, 3, -4, 2)});
  CoordinatesList lp = list_view(p), lq = list_view(q);
  ScopedList s;
  ASSERT_TRUE(allocate_rmsd_relations_list(&s.rrl, 10));
  ASSERT_TRUE(compute_RMSD_relations_list(&s.rrl, &lp, 0, &lq, 0, 10));
  for (INT i = 0; i < 10; i++) {
    for (INT j = i; j < 10; j++) {
      // Starting below zero makes the lower bound check fail if the query reports success without
      // writing a result.
      AtomRealType rmsd = -1.0f;
      ASSERT_TRUE(range_RMSD_query(&rmsd, i, j, &s.rrl));
      EXPECT_GE(rmsd, 0.0f);
      // A short range far along the fragment is the difference of two long prefix
      // sums, each rounded in single precision: a few hundredths remain.
      EXPECT_LT(rmsd, 0.03f) << i << ".." << j;
    }
  }
}

TEST(RangeQuery, MatchesAnIndependentDoublePrecisionFit) {
  const INT n = 12;
  std::vector<Coordinates> p = random_points(n, 21), q = random_points(n, 22);
  CoordinatesList lp = list_view(p), lq = list_view(q);
  ScopedList s;
  ASSERT_TRUE(allocate_rmsd_relations_list(&s.rrl, n));
  ASSERT_TRUE(compute_RMSD_relations_list(&s.rrl, &lp, 0, &lq, 0, n));
  for (INT i = 0; i < n; i++) {
    // Starts at i + 1 because single pairs return 0 by a shortcut and are covered by their own
    // test.
    for (INT j = i + 1; j < n; j++) {
      SCOPED_TRACE(testing::Message() << i << ".." << j);
      AtomRealType mssd = -1.0f, rmsd = -1.0f;
      ASSERT_TRUE(range_MSSD_query(&mssd, i, j, &s.rrl));
      // Both ends count, so 3..7 is a fit of 5 pairs. The reference returns a sum of squared
      // deviations that is not divided by the pair count, and range_MSSD_query is held to the same
      // convention.
      double expected = reference_mssd(&p[i], &q[i], j - i + 1);
      // Prefix differences of single-precision sums of magnitude ~1e3 carry an error of
      // a few 1e-4 of those sums.
      EXPECT_NEAR(mssd, expected, 0.02 + 1e-4 * expected);
      ASSERT_TRUE(range_RMSD_query(&rmsd, i, j, &s.rrl));
      // Exact equality fixes the order of rounding: divide by the pair count in AtomRealType, take
      // the root in double, then round back once. Dividing in double could change the last bit.
      EXPECT_EQ(rmsd, static_cast<AtomRealType>(std::sqrt(static_cast<double>(mssd / (j - i + 1)))));
    }
  }
}

}  // namespace
}  // namespace hingefit
