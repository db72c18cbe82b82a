// The multi-hinge programme with a least region length: against every cut of small
// fragments tried by hand, and bit for bit against the unconstrained programme
// when every region may hold a single pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "rmsdh/rmsdh.h"
#include "rmsdh_reference.h"

namespace rmsdh_test {
namespace {

using namespace hingefit;

/// A table over the pairs (p[t], q[t]) with the range table filled and row 0 set.
class MinRegionTable {
 public:
  MinRegionTable(std::vector<Coordinates> p, std::vector<Coordinates> q, INT max_k)
      : p_(std::move(p)), q_(std::move(q)) {
    const INT n = static_cast<INT>(p_.size());
    CoordinatesList lp = list_view(p_);
    CoordinatesList lq = list_view(q_);
    ok_ = allocate_rmsd_relations_list(&rrl_, n) && compute_RMSD_relations_list(&rrl_, &lp, 0, &lq, 0, n) &&
          init_RMSDh_DP_table(&table_, &rrl_, max_k);
  }
  ~MinRegionTable() {
    free_RMSDh_DP_table(&table_);
    free_rmsd_relations_list(&rrl_);
  }
  MinRegionTable(const MinRegionTable&) = delete;
  MinRegionTable& operator=(const MinRegionTable&) = delete;

  bool ok() const { return ok_; }
  pRMSDh_DP_table table() { return &table_; }
  INT n() const { return table_.n; }
  float mssd(INT s, INT e) const { return table_.mssd_table.elements[s * table_.n + e]; }
  float dp(INT k, INT e) const { return table_.dp_table.elements[k * table_.n + e]; }
  INT prev(INT k, INT e) const { return table_.prev_table.elements[k * table_.n + e]; }

 private:
  std::vector<Coordinates> p_, q_;
  RMSDRelationsList rrl_{0, nullptr};
  RMSDh_DP_table table_{};
  bool ok_ = false;
};

/// Total MSSD of a cut given by the last pair of each region, summed region by
/// region from the first in single precision, as the programme adds them.
float cut_total(const MinRegionTable& t, const std::vector<INT>& last_pairs) {
  float total = 0.0f;
  INT first = 0;
  for (size_t r = 0; r < last_pairs.size(); r++) {
    const float m = t.mssd(first, last_pairs[r]);
    total = r == 0 ? m : total + m;
    first = last_pairs[r] + 1;
  }
  return total;
}

/// Every cut of n pairs into k + 1 regions of at least L pairs, each as its list of
/// last pair indices.
void enumerate_cuts(INT n, INT k, INT L, std::vector<INT>* prefix, std::vector<std::vector<INT>>* out) {
  const INT first = prefix->empty() ? 0 : prefix->back() + 1;
  const INT regions_left = k + 1 - static_cast<INT>(prefix->size());
  if (regions_left == 1) {
    if (n - first >= L) {
      prefix->push_back(n - 1);
      out->push_back(*prefix);
      prefix->pop_back();
    }
    return;
  }
  // This region ends at last; the regions after it need (regions_left - 1) L pairs.
  for (INT last = first + L - 1; last <= n - 1 - (regions_left - 1) * L; last++) {
    prefix->push_back(last);
    enumerate_cuts(n, k, L, prefix, out);
    prefix->pop_back();
  }
}

float root_mean(float mssd, INT n) {
  return static_cast<float>(std::sqrt(static_cast<double>(mssd / static_cast<float>(n))));
}

/// Fragments of up to twelve pairs: rigid pieces of different lengths with noise, so
/// that the best cut with and without the least length differ, and plain noise.
struct Fragment {
  const char* name;
  std::vector<Coordinates> p;
  std::vector<Coordinates> q;
};

std::vector<Fragment> small_fragments() {
  std::vector<Fragment> out;
  const Motion a = make_motion(1, 2, 3, 0.4, 1, -2, 0.5);
  const Motion b = make_motion(-2, 1, 0.5, 1.1, -3, 0.2, 4);
  const Motion c = make_motion(0.3, -1, 2, 2.2, 2, 5, -1);
  {
    // Pieces of 5, 2 and 5 pairs: the unconstrained best two-hinge cut isolates the
    // short middle piece, which a least length of 3 forbids.
    std::vector<Coordinates> p = random_points(12, 11);
    out.push_back({"pieces 5+2+5", p, piecewise_moved(p, {0, 5, 7}, {a, b, c})});
  }
  {
    std::vector<Coordinates> p = random_points(12, 12);
    std::vector<Coordinates> q = piecewise_moved(p, {0, 3, 4, 9}, {a, b, c, a});
    std::vector<Coordinates> noise = random_points(12, 13, 0.3);
    for (size_t t = 0; t < q.size(); t++)
      for (int x = 0; x < 3; x++) q[t].c[x] += noise[t].c[x];
    out.push_back({"pieces 3+1+5+3 with noise", p, q});
  }
  out.push_back({"unrelated 12", random_points(12, 21), random_points(12, 22)});
  out.push_back({"unrelated 8", random_points(8, 31, 30.0), random_points(8, 32, 30.0)});
  out.push_back({"unrelated 5", random_points(5, 41), random_points(5, 42)});
  out.push_back({"two pairs", random_points(2, 51), random_points(2, 52)});
  return out;
}

TEST(MinRegionBruteForce, EveryKAndLengthGivesTheBestFeasibleCut) {
  for (const Fragment& f : small_fragments()) {
    const INT n = static_cast<INT>(f.p.size());
    for (INT L = 1; L <= 5 && L <= n; L++) {
      SCOPED_TRACE(std::string(f.name) + ", L = " + std::to_string(L));
      const INT max_k = max_hinges_for_min_region(n, L);
      ASSERT_EQ(max_k, n / L - 1);
      if (max_k < 1) continue;  // the table needs one hinge at least
      MinRegionTable t(f.p, f.q, max_k);
      ASSERT_TRUE(t.ok());
      ASSERT_TRUE(execute_RMSDh_DP_min_region(t.table(), L));
      EXPECT_EQ(t.table()->k, max_k);
      for (INT k = 0; k <= max_k; k++) {
        SCOPED_TRACE("k = " + std::to_string(k));
        std::vector<std::vector<INT>> cuts;
        std::vector<INT> prefix;
        enumerate_cuts(n, k, L, &prefix, &cuts);
        ASSERT_FALSE(cuts.empty());
        float best = -1.0f;
        for (const std::vector<INT>& cut : cuts) {
          const float total = cut_total(t, cut);
          if (best < 0.0f || total < best) best = total;
        }
        // Adding the same last region keeps the order of two totals, so the
        // programme's minimum is the brute-force minimum exactly.
        EXPECT_EQ(t.dp(k, n - 1), best);
        EXPECT_EQ(t.table()->rmsdh_k_array[k], root_mean(best, n));

        std::vector<INT> traced(static_cast<size_t>(k) + 1, -7);
        ASSERT_TRUE(traverse_RMSDh_DP_table_min_region(t.table(), L, k, traced.data()));
        EXPECT_EQ(traced.back(), n - 1);
        INT first = 0;
        for (INT last : traced) {
          EXPECT_GE(last - first + 1, L) << "region " << first << ".." << last;
          first = last + 1;
        }
        EXPECT_EQ(cut_total(t, traced), best);
      }
    }
  }
}

TEST(MinRegionBruteForce, TheLeastLengthChangesTheCutOfAShortPiece) {
  // Pieces of 5, 2 and 5 pairs: unconstrained, two hinges fit exactly around the
  // piece of two; with regions of 3 or more they cannot.
  const Fragment f = small_fragments()[0];
  MinRegionTable free_cut(f.p, f.q, 2);
  ASSERT_TRUE(free_cut.ok());
  ASSERT_TRUE(execute_RMSDh_DP_min_region(free_cut.table(), 1));
  INT cut[3];
  ASSERT_TRUE(traverse_RMSDh_DP_table_min_region(free_cut.table(), 1, 2, cut));
  EXPECT_EQ(cut[0], 4);
  EXPECT_EQ(cut[1], 6);
  EXPECT_EQ(cut[2], 11);
  EXPECT_LT(free_cut.table()->rmsdh_k_array[2], 0.01f);

  MinRegionTable bounded(f.p, f.q, 2);
  ASSERT_TRUE(bounded.ok());
  ASSERT_TRUE(execute_RMSDh_DP_min_region(bounded.table(), 3));
  ASSERT_TRUE(traverse_RMSDh_DP_table_min_region(bounded.table(), 3, 2, cut));
  EXPECT_GE(cut[0] + 1, 3);
  EXPECT_GE(cut[1] - cut[0], 3);
  EXPECT_GE(cut[2] - cut[1], 3);
  EXPECT_GT(bounded.table()->rmsdh_k_array[2], 0.1f);
}


TEST(MinRegionUnconstrained, LengthOneIsTheUnconstrainedProgrammeBitForBit) {
  struct Case {
    const char* name;
    std::vector<Coordinates> p;
    std::vector<Coordinates> q;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"adenylate kinase open/closed, 214 pairs", rmsdh_test::read_example_chain("4ake_A_ca.pdb"), rmsdh_test::read_example_chain("1ake_A_ca.pdb")});
  cases.push_back({"unrelated 40", random_points(40, 61), random_points(40, 62)});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.p.empty());
    ASSERT_EQ(c.p.size(), c.q.size());
    const INT n = static_cast<INT>(c.p.size());
    MinRegionTable reference(c.p, c.q, n - 1);
    MinRegionTable mine(c.p, c.q, n - 1);
    ASSERT_TRUE(reference.ok() && mine.ok());
    ASSERT_TRUE(execute_RMSDh_DP(reference.table()));
    ASSERT_TRUE(execute_RMSDh_DP_min_region(mine.table(), 1));
    EXPECT_EQ(mine.table()->k, reference.table()->k);
    EXPECT_EQ(std::memcmp(mine.table()->rmsdh_k_array, reference.table()->rmsdh_k_array, sizeof(float) * n), 0);
    INT differing = 0;
    for (INT k = 0; k < n; k++) {
      // Cells with e < k are never written by either programme.
      for (INT e = k; e < n; e++) {
        if (std::memcmp(&mine.table()->dp_table.elements[k * n + e], &reference.table()->dp_table.elements[k * n + e],
                        sizeof(float)) != 0 ||
            mine.prev(k, e) != reference.prev(k, e)) {
          differing++;
        }
      }
    }
    EXPECT_EQ(differing, 0);
    std::vector<INT> a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
    for (INT k = 0; k < n; k++) {
      ASSERT_TRUE(traverse_RMSDh_DP_table_for_k(reference.table(), k, a.data()));
      ASSERT_TRUE(traverse_RMSDh_DP_table_min_region(mine.table(), 1, k, b.data()));
      EXPECT_EQ(std::vector<INT>(a.begin(), a.begin() + k + 1), std::vector<INT>(b.begin(), b.begin() + k + 1))
          << "k = " << k;
    }
  }
}

TEST(MinRegionLimits, MaxHingesForMinRegion) {
  struct Case {
    INT n, L, expected;
  };
  const Case kCases[] = {{12, 1, 11},  {12, 2, 5}, {12, 5, 1}, {12, 6, 1},  {12, 7, 0},  {12, 12, 0},
                         {12, 13, -1}, {0, 1, -1}, {5, 0, -1}, {-3, 1, -1}, {5, -2, -1}, {1, 1, 0}};
  for (const Case& c : kCases) {
    EXPECT_EQ(max_hinges_for_min_region(c.n, c.L), c.expected) << "n = " << c.n << ", L = " << c.L;
  }
}

TEST(MinRegionLimits, RefusedCallsChangeNothing) {
  const std::vector<Coordinates> p = random_points(12, 71);
  const std::vector<Coordinates> q = random_points(12, 72);
  MinRegionTable t(p, q, 11);
  ASSERT_TRUE(t.ok());
  const float rmsd0 = t.table()->rmsdh_k_array[0];
  struct Case {
    const char* name;
    INT L;
  };
  // max_k 11 needs regions of one pair; L = 2 allows 5 hinges at most.
  const Case kCases[] = {{"least length 0", 0}, {"negative least length", -1}, {"max_k above the limit", 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(execute_RMSDh_DP_min_region(t.table(), c.L));
    EXPECT_EQ(t.table()->k, 0);
    EXPECT_EQ(t.table()->rmsdh_k_array[0], rmsd0);
  }
  EXPECT_FALSE(execute_RMSDh_DP_min_region(nullptr, 1));
  RMSDh_DP_table empty{};
  EXPECT_FALSE(execute_RMSDh_DP_min_region(&empty, 1));

  ASSERT_TRUE(execute_RMSDh_DP_min_region(t.table(), 1));
  // A complete table is not run again.
  EXPECT_FALSE(execute_RMSDh_DP_min_region(t.table(), 1));

  INT result[12];
  for (INT& r : result) r = -7;
  EXPECT_FALSE(traverse_RMSDh_DP_table_min_region(t.table(), 2, 6, result));  // 7 regions of 2 > 12 pairs
  EXPECT_FALSE(traverse_RMSDh_DP_table_min_region(t.table(), 1, 12, result));
  EXPECT_FALSE(traverse_RMSDh_DP_table_min_region(t.table(), 1, -1, result));
  EXPECT_FALSE(traverse_RMSDh_DP_table_min_region(t.table(), 0, 0, result));
  EXPECT_FALSE(traverse_RMSDh_DP_table_min_region(nullptr, 1, 0, result));
  EXPECT_FALSE(traverse_RMSDh_DP_table_min_region(t.table(), 1, 0, nullptr));
  for (INT r : result) EXPECT_EQ(r, -7);
}

}  // namespace
}  // namespace rmsdh_test
