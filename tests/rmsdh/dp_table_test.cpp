// The multi-hinge dynamic-programming table, checked against hand-built motions, exact
// ties and a brute-force enumeration of every cut.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "rmsdh/rmsdh.h"
#include "rmsdh/rmsdh_reference.h"

namespace hingefit {
namespace {

using rmsdh_test::list_view;
using rmsdh_test::make_motion;
using rmsdh_test::Motion;
using rmsdh_test::piecewise_moved;
using rmsdh_test::random_points;

/// A fragment's prefix list and a table over it, both released at the end.
struct Fixture {
  std::vector<Coordinates> p, q;
  RMSDRelationsList rrl{0, nullptr};
  RMSDh_DP_table table{};

  Fixture(std::vector<Coordinates> p_points, std::vector<Coordinates> q_points)
      : p(std::move(p_points)), q(std::move(q_points)) {
    CoordinatesList lp = list_view(p), lq = list_view(q);
    INT n = static_cast<INT>(p.size());
    EXPECT_TRUE(allocate_rmsd_relations_list(&rrl, n));
    EXPECT_TRUE(compute_RMSD_relations_list(&rrl, &lp, 0, &lq, 0, n));
  }
  ~Fixture() {
    free_RMSDh_DP_table(&table);
    free_rmsd_relations_list(&rrl);
  }
  /// Initialises, runs and traces the table.
  bool run(INT max_k) {
    if (!init_RMSDh_DP_table(&table, &rrl, max_k)) return false;
    if (!execute_RMSDh_DP(&table)) return false;
    traverse_RMSDh_DP_table(&table);
    return true;
  }
  std::vector<INT> result() const {
    return std::vector<INT>(table.result_array, table.result_array + table.max_k + 1);
  }
};

AtomRealType root_mean(AtomRealType mssd, INT n) {
  return static_cast<AtomRealType>(std::sqrt(static_cast<double>(mssd / static_cast<AtomRealType>(n))));
}

TEST(DPTable, TwoPairsOneHinge) {
  Fixture f(random_points(2, 41), random_points(2, 42));
  ASSERT_TRUE(f.run(1));
  AtomRealType rmsd = 0.0f;
  CoordinatesList lp = list_view(f.p), lq = list_view(f.q);
  ASSERT_TRUE(compute_RMSD_of_substrings(&rmsd, &lp, 0, &lq, 0, 2));
  EXPECT_GT(rmsd, 0.1f);
  EXPECT_FLOAT_EQ(f.table.rmsdh_k_array[0], rmsd);
  EXPECT_EQ(f.table.rmsdh_k_array[1], 0.0f);
  EXPECT_EQ(f.result(), (std::vector<INT>{0, 1}));
}

TEST(DPTable, AsManyHingesAsPairsAllowGiveSinglePairRegions) {
  Fixture f(random_points(7, 43), random_points(7, 44));
  ASSERT_TRUE(f.run(6));
  EXPECT_EQ(f.table.k, 6);
  EXPECT_EQ(f.table.rmsdh_k_array[6], 0.0f);
  EXPECT_EQ(f.result(), (std::vector<INT>{0, 1, 2, 3, 4, 5, 6}));
  for (INT k = 1; k <= 6; k++) EXPECT_LE(f.table.rmsdh_k_array[k], f.table.rmsdh_k_array[k - 1]) << k;
}

TEST(DPTable, RigidMotionsAreRecoveredAsRegions) {
  const Motion m1 = make_motion(1, 0, 1, 0.7, 2, 1, -3);
  const Motion m2 = make_motion(-1, 2, 0.5, -1.3, -5, 4, 1);
  const Motion m3 = make_motion(0.2, -1, 1, 2.1, 1, 6, -2);
  struct Case {
    const char* name;
    std::vector<int> first;
    std::vector<Motion> motions;
    std::vector<INT> expected;
  } const kCases[] = {
      {"two motions on 0..4 and 5..11", {0, 5}, {m1, m2}, {4, 11}},
      {"three motions on 0..3, 4..7 and 8..11", {0, 4, 8}, {m1, m2, m3}, {3, 7, 11}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Coordinates> p = random_points(12, 45);
    Fixture f(p, piecewise_moved(p, c.first, c.motions));
    INT max_k = static_cast<INT>(c.motions.size()) - 1;
    ASSERT_TRUE(f.run(max_k));
    EXPECT_GT(f.table.rmsdh_k_array[0], 1.0f);
    EXPECT_LT(f.table.rmsdh_k_array[max_k], 0.01f);
    EXPECT_EQ(f.result(), c.expected);
  }
}

TEST(DPTable, EqualTotalsPickTheLongestLastRegion) {
  // Palindromic fragments of small integers: the ranges s..e and n-1-e..n-1-s hold the
  // same pairs with exact sums, so mirrored cuts give bit-identical totals.
  std::vector<Coordinates> p = {{{0, 0, 0}}, {{3, 4, 0}}, {{1, -2, 6}}, {{3, 4, 0}}, {{0, 0, 0}}};
  std::vector<Coordinates> q = {{{0, 0, 0}}, {{0, 0, 5}}, {{7, 1, -3}}, {{0, 0, 5}}, {{0, 0, 0}}};
  Fixture f(p, q);
  ASSERT_TRUE(f.run(1));
  // One hinge: the last region starts at j = 1 .. 4; j = 1 mirrors j = 4, j = 2 mirrors j = 3.
  auto total = [&](INT j) {
    AtomRealType left, right;
    EXPECT_TRUE(range_MSSD_query(&left, 0, j - 1, &f.rrl));
    EXPECT_TRUE(range_MSSD_query(&right, j, 4, &f.rrl));
    return right + left;
  };
  ASSERT_EQ(total(1), total(4));
  ASSERT_EQ(total(2), total(3));
  ASSERT_LT(total(2), total(1));  // the best tie is not the first candidate
  EXPECT_EQ(f.result(), (std::vector<INT>{1, 4}));  // regions 1..2 and 3..5, not 1..3 and 4..5
  EXPECT_EQ(f.table.dp_table.elements[1 * 5 + 4], total(2));

  // Three pairs a, b, a: both cuts tie and the first candidate, j = 1, stays.
  Fixture g({p[0], p[1], p[0]}, {q[0], q[2], q[0]});
  ASSERT_TRUE(g.run(1));
  EXPECT_EQ(g.result(), (std::vector<INT>{0, 2}));
}

TEST(DPTable, RefusesInvalidLimitsAndStaysReleasable) {
  Fixture f(random_points(5, 47), random_points(5, 48));
  RMSDRelationsList empty{0, nullptr};
  struct Case {
    const char* name;
    pRMSDRelationsList prrl;
    INT max_k;
  } const kCases[] = {
      {"no hinge", &f.rrl, 0}, {"negative", &f.rrl, -2}, {"as many hinges as pairs", &f.rrl, 5},
      {"far too many", &f.rrl, 1000}, {"no pairs", &empty, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RMSDh_DP_table table;
    std::memset(&table, 0xAB, sizeof table);  // garbage, as on a fresh stack record
    EXPECT_FALSE(init_RMSDh_DP_table(&table, c.prrl, c.max_k));
    EXPECT_EQ(table.mssd_table.elements, nullptr);
    EXPECT_EQ(table.result_array, nullptr);
    free_RMSDh_DP_table(&table);
  }
  EXPECT_FALSE(init_RMSDh_DP_table(nullptr, &f.rrl, 1));
}

TEST(DPTable, CompleteTableRefusesFurtherRows) {
  Fixture f(random_points(6, 49), random_points(6, 50));
  ASSERT_TRUE(init_RMSDh_DP_table(&f.table, &f.rrl, 3));
  EXPECT_EQ(f.table.k, 0);
  ASSERT_TRUE(update_RMSDh_DP_table(&f.table));
  EXPECT_EQ(f.table.k, 1);
  EXPECT_FALSE(execute_RMSDh_DP(&f.table));  // runs out after rows 2 and 3
  EXPECT_EQ(f.table.k, 3);
  std::vector<AtomRealType> before(f.table.rmsdh_k_array, f.table.rmsdh_k_array + 4);
  EXPECT_FALSE(update_RMSDh_DP_table(&f.table));
  EXPECT_FALSE(execute_RMSDh_DP(&f.table));
  EXPECT_EQ(f.table.k, 3);
  EXPECT_EQ(std::vector<AtomRealType>(f.table.rmsdh_k_array, f.table.rmsdh_k_array + 4), before);

  free_RMSDh_DP_table(&f.table);
  EXPECT_EQ(f.table.n, 0);
  EXPECT_EQ(f.table.max_k, 0);
  EXPECT_EQ(f.table.mssd_table.elements, nullptr);
  EXPECT_EQ(f.table.dp_table.elements, nullptr);
  EXPECT_EQ(f.table.prev_table.elements, nullptr);
  EXPECT_EQ(f.table.rmsdh_k_array, nullptr);
  free_RMSDh_DP_table(&f.table);  // twice is harmless
}

/// Brute force over every cut of the pairs 0..last into r + 1 regions, with the range
/// MSSDs of the prefix list and the totals summed region by region from the first.
struct BruteForce {
  pRMSDRelationsList prrl;

  AtomRealType mssd(INT s, INT e) const {
    AtomRealType value = -1.0f;
    EXPECT_TRUE(range_MSSD_query(&value, s, e, prrl));
    return value;
  }
  /// Smallest total of any cut of 0..last into r + 1 non-empty regions.
  AtomRealType best(INT r, INT last) const {
    AtomRealType result = -1.0f;
    std::function<void(INT, INT, AtomRealType)> walk = [&](INT start, INT regions_left, AtomRealType sum) {
      if (regions_left == 1) {
        AtomRealType total = sum + mssd(start, last);
        if (result < 0.0f || total < result) result = total;
        return;
      }
      for (INT end = start; end <= last - (regions_left - 1); end++) {
        walk(end + 1, regions_left - 1, sum + mssd(start, end));
      }
    };
    walk(0, r + 1, 0.0f);
    return result;
  }
  /// The cut with r hinges: the last region starts as early as the best total allows,
  /// then the same rule on what is left before it.
  std::vector<INT> regions(INT r, INT last) const {
    std::vector<INT> ends(static_cast<size_t>(r) + 1);
    for (INT k = r; k >= 0; k--) {
      ends[k] = last;
      if (k == 0) break;
      AtomRealType target = best(k, last);
      INT j = k;
      while (j < last && best(k - 1, j - 1) + mssd(j, last) != target) j++;
      last = j - 1;
    }
    return ends;
  }
};

TEST(DPTable, AgreesWithBruteForceOnRandomFragments) {
  for (INT n = 2; n <= 12; n++) {
    SCOPED_TRACE(testing::Message() << "n = " << n);
    // Partly structured fragments, so that the best cuts are not all alike.
    std::vector<Coordinates> p = random_points(n, 100 + n);
    std::vector<Coordinates> q = piecewise_moved(
        p, {0, n / 3, (2 * n) / 3},
        {make_motion(1, 1, 0, 0.4, 1, 0, 0), make_motion(0, 1, 1, -0.9, 0, 2, 0), make_motion(1, 0, 0, 1.7, 0, 0, 3)});
    std::vector<Coordinates> noise = random_points(n, 200 + n, 0.8);
    for (INT t = 0; t < n; t++)
      for (int a = 0; a < 3; a++) q[t].c[a] += noise[t].c[a];

    BruteForce brute{nullptr};
    for (INT max_k = 1; max_k <= n - 1; max_k++) {
      SCOPED_TRACE(testing::Message() << "max_k = " << max_k);
      Fixture f(p, q);
      brute.prrl = &f.rrl;
      ASSERT_TRUE(f.run(max_k));
      for (INT k = 0; k <= max_k; k++) {
        EXPECT_EQ(f.table.rmsdh_k_array[k], root_mean(brute.best(k, n - 1), n)) << "k = " << k;
      }
      EXPECT_EQ(f.result(), brute.regions(max_k, n - 1));
    }
  }
}

}  // namespace
}  // namespace hingefit
