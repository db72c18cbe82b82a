// One-hinge RMSDh: the best cut into two independently superposed parts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/rmsdh_reference.h"
#include "rmsdh/vector_kernels.h"

namespace hingefit {
namespace {

using rmsdh_test::list_view;
using rmsdh_test::make_motion;
using rmsdh_test::piecewise_moved;
using rmsdh_test::random_points;
using rmsdh_test::reference_mssd;

TEST(SingleHinge, FewerThanThreePairsGiveZeroAndKeepThePosition) {
  std::vector<Coordinates> p = random_points(4, 3), q = random_points(4, 4);
  CoordinatesList lp = list_view(p), lq = list_view(q);
  for (INT length : {1, 2}) {
    SCOPED_TRACE(length);
    AtomRealType rmsdh = 9.0f;
    INT pos = 77;
    ASSERT_TRUE(compute_RMSDh(&rmsdh, &pos, &lp, 1, &lq, 2, length));
    EXPECT_EQ(rmsdh, 0.0f);
    EXPECT_EQ(pos, 77);
  }
}

TEST(SingleHinge, TwoRigidMotionsAreSplitAtTheirBoundary) {
  std::vector<Coordinates> p = random_points(12, 5);
  std::vector<Coordinates> q = piecewise_moved(
      p, {0, 5}, {make_motion(1, 0, 1, 0.7, 2, 1, -3), make_motion(-1, 2, 0.5, -1.3, -5, 4, 1)});
  CoordinatesList lp = list_view(p), lq = list_view(q);
  AtomRealType rmsd = 0.0f, rmsdh = 9.0f;
  INT pos = -5;
  ASSERT_TRUE(compute_RMSD_of_substrings(&rmsd, &lp, 0, &lq, 0, 12));
  ASSERT_TRUE(compute_RMSDh(&rmsdh, &pos, &lp, 0, &lq, 0, 12));
  EXPECT_GT(rmsd, 1.0f);
  EXPECT_LT(rmsdh, 0.01f);
  EXPECT_EQ(pos, 4);  // pairs 0..4 and 5..11: printed as 5/6
}

TEST(SingleHinge, ValueIsTheBestCutOfAnIndependentFit) {
  // Random pairs: the RMSDh must be the pooled deviation of the best cut, not an
  // average of the parts' RMSDs; checked against a double-precision fit of each cut.
  for (INT n : {3, 4, 9}) {
    SCOPED_TRACE(n);
    std::vector<Coordinates> p = random_points(n, 30 + n), q = random_points(n, 60 + n);
    CoordinatesList lp = list_view(p), lq = list_view(q);
    double best = -1.0;
    INT best_k = -1;
    for (INT k = 0; k <= n - 2; k++) {
      double total = reference_mssd(&p[0], &q[0], k + 1) + reference_mssd(&p[k + 1], &q[k + 1], n - k - 1);
      if (best < 0.0 || total < best) {
        best = total;
        best_k = k;
      }
    }
    AtomRealType rmsdh = 0.0f;
    INT pos = -1;
    ASSERT_TRUE(compute_RMSDh(&rmsdh, &pos, &lp, 0, &lq, 0, n));
    EXPECT_NEAR(rmsdh, std::sqrt(best / n), 1e-3);
    EXPECT_EQ(pos, best_k);
  }
}

TEST(SingleHinge, EqualSumsPickTheLowerPosition) {
  // Palindromic fragments a, b, c, b, a with small integer coordinates: every sum is
  // exact, so the cut after pair k and the cut after pair n - 2 - k see the same two
  // records and give bit-identical totals.
  std::vector<Coordinates> p = {{{0, 0, 0}}, {{3, 4, 0}}, {{1, -2, 6}}, {{3, 4, 0}}, {{0, 0, 0}}};
  std::vector<Coordinates> q = {{{0, 0, 0}}, {{0, 0, 5}}, {{7, 1, -3}}, {{0, 0, 5}}, {{0, 0, 0}}};
  CoordinatesList lp = list_view(p), lq = list_view(q);
  const INT n = 5;

  // The cut totals as the search forms them, from the same statistics.
  RMSDRelationsList rrl;
  ASSERT_TRUE(allocate_rmsd_relations_list(&rrl, n));
  ASSERT_TRUE(compute_RMSD_relations_list(&rrl, &lp, 0, &lq, 0, n));
  std::vector<AtomRealType> totals;
  for (INT k = 0; k <= n - 2; k++) {
    RMSDRelations right;
    subtract_rmsd_relations(&rrl.list[n - 1], &rrl.list[k], &right);
    AtomRealType left_mssd, right_mssd;
    ASSERT_TRUE(compute_MSSD_from_rmsd_relations(&left_mssd, &rrl.list[k]));
    ASSERT_TRUE(compute_MSSD_from_rmsd_relations(&right_mssd, &right));
    totals.push_back(left_mssd + right_mssd);
  }
  free_rmsd_relations_list(&rrl);
  ASSERT_EQ(totals[0], totals[3]);
  ASSERT_EQ(totals[1], totals[2]);
  // The construction puts the best pair of cuts at 1 and 2, so the winner is not the
  // first candidate: only a strict comparison keeps position 1.
  ASSERT_LT(totals[1], totals[0]);

  AtomRealType rmsdh = 0.0f;
  INT pos = -1;
  ASSERT_TRUE(compute_RMSDh(&rmsdh, &pos, &lp, 0, &lq, 0, n));
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(rmsdh, static_cast<AtomRealType>(std::sqrt(static_cast<double>(totals[1] / 5.0f))));

  // Three pairs a, b, a: both cuts tie; the first one stays.
  std::vector<Coordinates> p3 = {p[0], p[1], p[0]}, q3 = {q[0], q[2], q[0]};
  CoordinatesList lp3 = list_view(p3), lq3 = list_view(q3);
  ASSERT_TRUE(compute_RMSDh(&rmsdh, &pos, &lp3, 0, &lq3, 0, 3));
  EXPECT_EQ(pos, 0);
}

/// Points with small integer coordinates, then the same points backwards after a
/// middle one: every statistic is an exact sum, so the cut after pair k and the cut
/// after pair n - 2 - k tie to the bit.
std::vector<Coordinates> palindrome(int half, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<Coordinates> points(static_cast<size_t>(half));
  for (Coordinates& p : points) {
    for (float& c : p.c) c = static_cast<float>(static_cast<int>(gen() % 13) - 6);
  }
  points.push_back({{1, 2, 3}});
  for (int t = half - 1; t >= 0; t--) points.push_back(points[static_cast<size_t>(t)]);
  return points;
}

TEST(SingleHinge, ThreadedSearchGivesTheSerialBitsForEveryKernelAndThreadCount) {
  // The serial search over the same prefix list is the reference. Lengths around the
  // threads' runs of 64 cuts and the kernels' 8 and 16 lanes; fragments with one
  // hinge, without one, with exact ties, and with a NaN that spreads into the sums.
  struct Case {
    std::string name;
    std::vector<Coordinates> p, q;
  };
  std::vector<Case> cases;
  for (int n : {3, 4, 17, 64, 65, 66, 129, 200, 1001}) {
    std::vector<Coordinates> p = random_points(n, 100 + n);
    std::vector<Coordinates> noise = random_points(n, 200 + n, 0.3);
    std::vector<Coordinates> q = piecewise_moved(
        p, {0, n / 3}, {make_motion(1, 0, 1, 0.7, 2, 1, -3), make_motion(-1, 2, 0.5, -1.3, -5, 4, 1)});
    for (int t = 0; t < n; t++) {
      for (int c = 0; c < 3; c++) q[t].c[c] += noise[t].c[c];
    }
    cases.push_back({"hinged " + std::to_string(n), p, q});
    cases.push_back({"random " + std::to_string(n), p, random_points(n, 300 + n)});
  }
  for (int half : {1, 40, 150}) {
    cases.push_back({"palindrome " + std::to_string(2 * half + 1), palindrome(half, 7), palindrome(half, 8)});
  }
  // One displaced pair at either end: the best cut leaves it alone in its part, whose
  // MSSD the search takes from the geometry (rounding keeps it off exact 0).
  for (int end : {0, 129}) {
    std::vector<Coordinates> p = random_points(130, 11);
    std::vector<Coordinates> q = piecewise_moved(p, {0}, {make_motion(0.3, -1, 2, 2.1, 40, -7, 3)});
    q[end].c[0] += 6.0f;
    cases.push_back({"pair " + std::to_string(end) + " displaced", p, q});
  }
  std::vector<Coordinates> with_nan = random_points(300, 9);
  with_nan[170].c[1] = std::numeric_limits<float>::quiet_NaN();
  cases.push_back({"NaN at 170", with_nan, random_points(300, 10)});

  for (VectorKernel kernel : {VectorKernel::kPlain, VectorKernel::kAVX2, VectorKernel::kAVX512}) {
    if (!force_vector_kernel(kernel)) continue;
    SCOPED_TRACE(vector_kernel_name(kernel));
    for (Case& c : cases) {
      SCOPED_TRACE(c.name);
      const INT n = static_cast<INT>(c.p.size());
      CoordinatesList lp = list_view(c.p), lq = list_view(c.q);
      RMSDRelationsList rrl;
      ASSERT_TRUE(allocate_rmsd_relations_list(&rrl, n));
      ASSERT_TRUE(compute_RMSD_relations_list(&rrl, &lp, 0, &lq, 0, n));
      AtomRealType expected = 9.0f;
      INT expected_pos = -7;
      const BOOL expected_ok = compute_RMSDh_from_RRL(&expected, &expected_pos, &rrl);
      for (INT threads : {0, 1, 2, 3, 8, 16}) {
        SCOPED_TRACE(threads);
        AtomRealType rmsdh = 9.0f;
        INT pos = -7;
        EXPECT_EQ(compute_RMSDh_from_RRL_with_threads(&rmsdh, &pos, &rrl, threads), expected_ok);
        EXPECT_EQ(std::memcmp(&rmsdh, &expected, sizeof rmsdh), 0) << rmsdh << " against " << expected;
        EXPECT_EQ(pos, expected_pos);
      }
      free_rmsd_relations_list(&rrl);
    }
    reset_vector_kernel();
  }
}

TEST(SingleHinge, FragmentPastTheEndFails) {
  std::vector<Coordinates> p = random_points(8, 7), q = random_points(8, 8);
  CoordinatesList lp = list_view(p), lq = list_view(q);
  AtomRealType rmsdh = 9.0f;
  INT pos = 77;
  EXPECT_FALSE(compute_RMSDh(&rmsdh, &pos, &lp, 1, &lq, 0, 8));
  EXPECT_FALSE(compute_RMSDh(&rmsdh, &pos, &lp, 0, &lq, 3, 6));
  EXPECT_FALSE(compute_RMSDh(&rmsdh, &pos, &lp, 0, &lq, 0, 0));
  EXPECT_EQ(rmsdh, 9.0f);
  EXPECT_EQ(pos, 77);
}

}  // namespace
}  // namespace hingefit
