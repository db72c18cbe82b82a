// The fast multi-hinge path (allocation-free decompositions, blocked and threaded
// rows) against a straightforward reference written here: every range MSSD through
// the allocating svd, the cell-by-cell programme, compared bit for bit on random
// fragments of many lengths, hinge limits and thread counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/vector_kernels.h"
#include "rmsdh/rmsdh_reference.h"

namespace hingefit {
namespace {

using rmsdh_test::list_view;
using rmsdh_test::make_motion;
using rmsdh_test::Motion;
using rmsdh_test::piecewise_moved;
using rmsdh_test::random_points;

// ---------------------------------------------------------------------------
// The reference: the plain steps, with the allocating decomposition.
// ---------------------------------------------------------------------------

/// MSSD of a record through compute_H_from_rmsd_relations and svd, each matrix on
/// the heap, R = V U^T repaired once when it is a reflection, the residual from the
/// sums. FALSE where the decomposition fails.
bool reference_mssd(AtomRealType* p_mssd, pRMSDRelations pr) {
  if (pr->n <= 0) return false;
  Matrix H{0, 0, nullptr}, U{0, 0, nullptr}, V{0, 0, nullptr};
  Vector W{0, nullptr};
  if (!compute_H_from_rmsd_relations(&H, pr)) return false;
  if (!svd(&H, &U, &V, &W)) {
    free_matrix(&H);
    return false;
  }
  auto u = [&](int r, int c) { return U.elements[r * 3 + c]; };
  auto v = [&](int r, int c) -> AtomRealType& { return V.elements[r * 3 + c]; };
  RotMatrix R;
  auto form_R = [&]() {
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) {
        AtomRealType sum = 0.0f;
        for (int k = 0; k < 3; k++) sum = sum + u(j, k) * v(i, k);
        R.r[i][j] = sum;
      }
    }
  };
  form_R();
  AtomRealType det = determinant_of_rot_matrix(&R);
  if (!(det > 0.0f) && !std::isnan(det)) {
    int imin = 0;
    AtomRealType fmin = std::fabs(W.elements[0]);
    for (int i = 1; i < 3; i++) {
      if (std::fabs(W.elements[i]) < fmin) {
        imin = i;
        fmin = std::fabs(W.elements[i]);
      }
    }
    for (int r = 0; r < 3; r++) v(r, imin) = -v(r, imin);
    W.elements[imin] = -W.elements[imin];
    form_R();
  }
  AtomRealType m = 0.0f;
  for (int k = 0; k < 3; k++) m = m + (pr->sp[k] * pr->sp[k] + pr->sq[k] * pr->sq[k]);
  AtomRealType trace = 0.0f;
  for (int i = 0; i < 3; i++) {
    for (int k = 0; k < 3; k++) trace = trace + R.r[i][k] * H.elements[k * 3 + i];
  }
  const AtomRealType f = (pr->spp + pr->sqq) - m / static_cast<AtomRealType>(pr->n);
  const AtomRealType e = (-2.0f * trace) + f;
  *p_mssd = e <= 0.0f ? 0.0f : e;
  free_matrix(&H);
  free_matrix(&U);
  free_matrix(&V);
  free_vector(&W);
  return true;
}

AtomRealType root_mean(AtomRealType mssd, int count) {
  return static_cast<AtomRealType>(std::sqrt(static_cast<double>(mssd / static_cast<AtomRealType>(count))));
}

/// The whole programme cell by cell, as plainly as it can be written.
struct ReferenceTable {
  int n = 0, max_k = 0;
  std::vector<AtomRealType> mssd, dp;
  std::vector<INT> prev, result;
  std::vector<AtomRealType> rmsdh;
  int ties = 0;  ///< cells whose smallest total more than one candidate reaches

  bool build(pRMSDRelationsList prrl, int limit) {
    n = static_cast<int>(prrl->n);
    max_k = limit;
    mssd.assign(static_cast<size_t>(n) * n, 0.0f);
    for (int s = 0; s < n; s++) {
      for (int e = s + 1; e < n; e++) {
        RMSDRelations range;
        if (s == 0) {
          range = prrl->list[e];
        } else {
          subtract_rmsd_relations(&prrl->list[e], &prrl->list[s - 1], &range);
        }
        if (!reference_mssd(&mssd[static_cast<size_t>(s) * n + e], &range)) return false;
      }
    }
    dp.assign(static_cast<size_t>(max_k + 1) * n, 0.0f);
    prev.assign(static_cast<size_t>(max_k + 1) * n, 0);
    rmsdh.assign(static_cast<size_t>(max_k + 1), 0.0f);
    for (int e = 0; e < n; e++) dp[e] = mssd[e];
    rmsdh[0] = root_mean(mssd[n - 1], n);
    for (int k = 1; k <= max_k; k++) {
      for (int i = k; i < n; i++) {
        AtomRealType min_mssd = -1.0f;
        int min_j = -1;
        for (int j = k; j <= i; j++) {
          AtomRealType total = mssd[static_cast<size_t>(j) * n + i] + dp[static_cast<size_t>(k - 1) * n + j - 1];
          if (min_mssd < 0.0f || total < min_mssd) {
            min_mssd = total;
            min_j = j - 1;
          }
        }
        int reaching = 0;
        for (int j = k; j <= i; j++) {
          if (mssd[static_cast<size_t>(j) * n + i] + dp[static_cast<size_t>(k - 1) * n + j - 1] == min_mssd) reaching++;
        }
        if (reaching > 1) ties++;
        dp[static_cast<size_t>(k) * n + i] = min_mssd;
        prev[static_cast<size_t>(k) * n + i] = min_j;
      }
      rmsdh[k] = root_mean(dp[static_cast<size_t>(k) * n + n - 1], n);
    }
    result.assign(static_cast<size_t>(max_k + 1), 0);
    int m = n - 1;
    for (int k = max_k; k >= 0; k--) {
      result[k] = m;
      m = prev[static_cast<size_t>(k) * n + m];
    }
    return true;
  }
};

/// Bit patterns, so that a -0 or a different NaN would show.
std::vector<uint32_t> bits(const AtomRealType* values, size_t count) {
  std::vector<uint32_t> out(count);
  std::memcpy(out.data(), values, count * sizeof(AtomRealType));
  return out;
}

/// The cells that the programme defines: row k holds the cells k..n - 1.
void expect_same_rows(const ReferenceTable& ref, const RMSDh_DP_table& t, int rows) {
  const size_t n = static_cast<size_t>(ref.n);
  for (int k = 0; k < rows; k++) {
    const size_t from = static_cast<size_t>(k) * n + k;
    const size_t count = n - k;
    ASSERT_EQ(bits(t.dp_table.elements + from, count), bits(ref.dp.data() + from, count)) << "dp row " << k;
    ASSERT_EQ(std::memcmp(t.prev_table.elements + from, ref.prev.data() + from, count * sizeof(INT)), 0)
        << "prev row " << k;
  }
}

void expect_same_table(const ReferenceTable& ref, const RMSDh_DP_table& t) {
  ASSERT_EQ(t.n, ref.n);
  ASSERT_EQ(t.max_k, ref.max_k);
  ASSERT_EQ(t.k, ref.max_k);
  const size_t n = static_cast<size_t>(ref.n);
  ASSERT_EQ(bits(t.mssd_table.elements, n * n), bits(ref.mssd.data(), n * n));
  expect_same_rows(ref, t, ref.max_k + 1);
  ASSERT_EQ(bits(t.rmsdh_k_array, ref.max_k + 1), bits(ref.rmsdh.data(), ref.max_k + 1));
  ASSERT_EQ(std::vector<INT>(t.result_array, t.result_array + ref.max_k + 1), ref.result);
}

/// A hinged fragment of n pairs: P a random walk of 3.8 A steps, Q made of it by a
/// few rigid motions plus noise, so that range MSSDs differ and most are far from 0.
struct Fragment {
  std::vector<Coordinates> p, q;
  RMSDRelationsList rrl{0, nullptr};

  Fragment(int n, uint32_t seed, double noise = 0.4) : p(static_cast<size_t>(n)), q(static_cast<size_t>(n)) {
    std::mt19937 gen(seed);
    auto uniform = [&]() { return gen() / 4294967296.0 * 2.0 - 1.0; };
    double at[3] = {0.0, 0.0, 0.0};
    for (int t = 0; t < n; t++) {
      double d[3] = {uniform(), uniform(), uniform()};
      double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-9;
      for (int a = 0; a < 3; a++) {
        at[a] += 3.8 * d[a] / len;
        p[t].c[a] = static_cast<float>(at[a]);
      }
    }
    std::vector<int> first = {0, n / 3, (2 * n) / 3};
    std::vector<Motion> motions = {make_motion(1, 0, 1, 0.7, 2, 1, -3), make_motion(-1, 2, 0.5, -1.3, -5, 4, 1),
                                   make_motion(0.2, -1, 1, 2.1, 1, 6, -2)};
    q = piecewise_moved(p, first, motions);
    for (Coordinates& c : q) {
      for (float& x : c.c) x = static_cast<float>(x + noise * uniform());
    }
    fill();
  }
  Fragment(std::vector<Coordinates> p_points, std::vector<Coordinates> q_points)
      : p(std::move(p_points)), q(std::move(q_points)) {
    fill();
  }
  ~Fragment() { free_rmsd_relations_list(&rrl); }

  void fill() {
    CoordinatesList lp = list_view(p), lq = list_view(q);
    INT n = static_cast<INT>(p.size());
    EXPECT_TRUE(allocate_rmsd_relations_list(&rrl, n));
    EXPECT_TRUE(compute_RMSD_relations_list(&rrl, &lp, 0, &lq, 0, n));
  }
};

/// Runs the fast path with the given thread count and compares it with the reference.
void expect_fast_path_matches(Fragment& f, const ReferenceTable& ref, int max_k, int threads) {
  SCOPED_TRACE("n = " + std::to_string(f.p.size()) + ", max_k = " + std::to_string(max_k) +
               ", threads = " + std::to_string(threads));
  RMSDh_DP_table table;
  ASSERT_TRUE(init_RMSDh_DP_table_with_threads(&table, &f.rrl, max_k, threads));
  EXPECT_TRUE(execute_RMSDh_DP_with_threads(&table, threads));
  traverse_RMSDh_DP_table(&table);
  expect_same_table(ref, table);
  free_RMSDh_DP_table(&table);
}

/// The lean table with the given thread count against the reference: the range
/// table's triangle, the traceback's triangle (rows 1..max_k), RMSDh(k) and the cut
/// of every k, bit for bit.
void expect_lean_table_matches(Fragment& f, const ReferenceTable& ref, int max_k, int threads) {
  SCOPED_TRACE("lean, n = " + std::to_string(f.p.size()) + ", max_k = " + std::to_string(max_k) +
               ", threads = " + std::to_string(threads));
  RMSDhLeanTable lean;
  ASSERT_TRUE(compute_lean_RMSDh_table(&lean, &f.rrl, max_k, 1, threads));
  const int n = ref.n;
  ASSERT_EQ(lean.n, n);
  ASSERT_NE(lean.prev16_rows, nullptr);  // every fragment here fits 16 bits
  for (int s = 0; s < n; s++) {
    const size_t from = static_cast<size_t>(s) * n + s;
    ASSERT_EQ(bits(lean.range_rows[s] + s, n - s), bits(ref.mssd.data() + from, n - s)) << "range row " << s;
    ASSERT_EQ(bits(&lean.range_rows[s][s], 1)[0], 0u);
  }
  for (int k = 1; k <= max_k; k++) {
    const std::vector<INT> cuts(lean.prev16_rows[k] + k, lean.prev16_rows[k] + n);
    const std::vector<INT> expected(ref.prev.begin() + static_cast<ptrdiff_t>(k) * n + k,
                                    ref.prev.begin() + static_cast<ptrdiff_t>(k + 1) * n);
    ASSERT_EQ(cuts, expected) << "prev row " << k;
  }
  ASSERT_EQ(bits(lean.rmsdh, max_k + 1), bits(ref.rmsdh.data(), max_k + 1));
  std::vector<INT> traced(static_cast<size_t>(max_k) + 1, -1);
  ASSERT_TRUE(trace_lean_RMSDh_table(&lean, max_k, traced.data()));
  ASSERT_EQ(traced, ref.result);
  free_lean_RMSDh_table(&lean);
  EXPECT_EQ(lean.range_cells, nullptr);
}

// ---------------------------------------------------------------------------

TEST(FastPathMSSD, StackDecompositionMatchesTheAllocatingPathBitForBit) {
  Fragment f(120, 7);
  int compared = 0;
  for (int s = 0; s < 120; s += 3) {
    for (int e = s; e < 120; e += 5) {
      RMSDRelations range;
      if (s == 0) {
        range = f.rrl.list[e];
      } else {
        subtract_rmsd_relations(&f.rrl.list[e], &f.rrl.list[s - 1], &range);
      }
      AtomRealType fast = -1.0f, slow = -2.0f;
      ASSERT_TRUE(compute_MSSD_from_rmsd_relations(&fast, &range));
      ASSERT_TRUE(reference_mssd(&slow, &range));
      ASSERT_EQ(bits(&fast, 1), bits(&slow, 1)) << s << ".." << e;
      compared++;
    }
  }
  EXPECT_GT(compared, 500);

  // Degenerate records: one pair (H = 0), a reflection that needs the repair,
  // coplanar and collinear points.
  std::vector<std::vector<Coordinates>> sets = {
      {{{1, 2, 3}}},
      {{{1, 0, 0}}, {{-1, 0, 0}}, {{0, 1, 0}}, {{0, -1, 0}}, {{0, 0, 2}}, {{0, 0, -2}}},
      {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{1, 1, 0}}},
      {{{0, 0, 0}}, {{1, 1, 1}}, {{2, 2, 2}}, {{3, 3, 3}}},
  };
  for (size_t c = 0; c < sets.size(); c++) {
    for (int negate = 0; negate < 2; negate++) {
      RMSDRelations rr;
      init_rmsd_relations(&rr);
      for (Coordinates pt : sets[c]) {
        Coordinates q = pt;
        if (negate) {
          for (float& x : q.c) x = -x;
        } else {
          q.c[0] += 4.0f;
        }
        add_pair_to_rmsd_relations(&pt, &q, &rr);
      }
      AtomRealType fast = -1.0f, slow = -2.0f;
      ASSERT_TRUE(compute_MSSD_from_rmsd_relations(&fast, &rr));
      ASSERT_TRUE(reference_mssd(&slow, &rr));
      EXPECT_EQ(bits(&fast, 1), bits(&slow, 1)) << "set " << c << " negate " << negate;
    }
  }
}

TEST(FastPathMSSD, RotationFromHMatchesTheDecompositionOfSvd) {
  Fragment f(40, 11);
  for (int e = 1; e < 40; e += 4) {
    Matrix H{0, 0, nullptr};
    ASSERT_TRUE(compute_H_from_rmsd_relations(&H, &f.rrl.list[e]));
    RotMatrix fast, via_rmsd;
    ASSERT_TRUE(compute_R_from_H(&fast, &H));
    ASSERT_TRUE(compute_R_from_rmsd_relations(&via_rmsd, &f.rrl.list[e]));
    AtomRealType rmsd = -1.0f, mssd = -1.0f;
    RotMatrix from_rmsd;
    ASSERT_TRUE(compute_RMSD_from_rmsd_relations(&rmsd, &from_rmsd, &f.rrl.list[e]));
    ASSERT_TRUE(reference_mssd(&mssd, &f.rrl.list[e]));
    const AtomRealType expected_rmsd = root_mean(mssd, e + 1);
    EXPECT_EQ(bits(&rmsd, 1), bits(&expected_rmsd, 1)) << e;
    // R from svd directly.
    Matrix U{0, 0, nullptr}, V{0, 0, nullptr};
    Vector W{0, nullptr};
    ASSERT_TRUE(svd(&H, &U, &V, &W));
    RotMatrix plain;
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) {
        AtomRealType sum = 0.0f;
        for (int k = 0; k < 3; k++) sum = sum + U.elements[j * 3 + k] * V.elements[i * 3 + k];
        plain.r[i][j] = sum;
      }
    }
    if (determinant_of_rot_matrix(&plain) > 0.0f) {
      EXPECT_EQ(std::memcmp(&fast, &plain, sizeof fast), 0) << e;
    }
    EXPECT_EQ(std::memcmp(&fast, &via_rmsd, sizeof fast), 0) << e;
    EXPECT_EQ(std::memcmp(&fast, &from_rmsd, sizeof fast), 0) << e;
    free_matrix(&H);
    free_matrix(&U);
    free_matrix(&V);
    free_vector(&W);
  }
  // The shapes and the missing elements svd refuses are refused here too.
  Matrix wrong{0, 0, nullptr};
  ASSERT_TRUE(malloc_matrix(&wrong, 2, 3));
  RotMatrix untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  RotMatrix R = untouched;
  EXPECT_FALSE(compute_R_from_H(&R, &wrong));
  free_matrix(&wrong);
  Matrix none{3, 3, nullptr};
  EXPECT_FALSE(compute_R_from_H(&R, &none));
  EXPECT_EQ(std::memcmp(&R, &untouched, sizeof R), 0);
}

/// The fast and the lean table of a fragment of n pairs against the reference, for
/// limits from one hinge to length - 1, on `threads` threads.
void expect_every_limit_matches(int n, int threads) {
  Fragment f(n, 1000u + static_cast<uint32_t>(n));
  std::vector<int> limits = {1, n - 1};
  for (int k : {2, 7, 8, 9, 17, n / 2}) {
    if (k > 1 && k < n - 1) limits.push_back(k);
  }
  for (int max_k : limits) {
    ReferenceTable ref;
    ASSERT_TRUE(ref.build(&f.rrl, max_k));
    expect_fast_path_matches(f, ref, max_k, threads);
    if (::testing::Test::HasFatalFailure()) return;
    expect_lean_table_matches(f, ref, max_k, threads);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

void expect_ties_keep_the_first_candidate() {
  // Q a copy of P with small integer coordinates, but for a few pairs: the ranges
  // that miss those pairs have MSSD 0 (up to a rounding that the clamp at 0 often
  // removes), so many cells see equal totals and must keep the smallest j.
  std::vector<Coordinates> p, q;
  std::mt19937 gen(5);
  for (int t = 0; t < 70; t++) {
    Coordinates c;
    for (float& x : c.c) x = static_cast<float>(static_cast<int>(gen() % 5));
    p.push_back(c);
    Coordinates d = c;
    if (t % 9 == 4) d.c[2] += 1.0f;  // a few pairs off the copy
    q.push_back(d);
  }
  Fragment f(p, q);
  for (int max_k : {1, 5, 69}) {
    ReferenceTable ref;
    ASSERT_TRUE(ref.build(&f.rrl, max_k));
    // The rows of more hinges are the ones with many ties here.
    if (max_k > 1) {
      EXPECT_GT(ref.ties, 10) << max_k;
    }
    for (int threads : {1, 3, 16}) {
      expect_fast_path_matches(f, ref, max_k, threads);
      expect_lean_table_matches(f, ref, max_k, threads);
    }
  }
}

/// One case of the table comparison: a kernel, a length and a thread count, each
/// case its own test so that the runner spreads them over the CPUs.
class FastPathTableCase : public ::testing::TestWithParam<std::tuple<VectorKernel, int, int>> {
 protected:
  void TearDown() override { reset_vector_kernel(); }
};

TEST_P(FastPathTableCase, MatchesTheReferenceForEveryLimit) {
  const auto [kernel, n, threads] = GetParam();
  if (!force_vector_kernel(kernel)) GTEST_SKIP() << vector_kernel_name(kernel) << " is not on this processor";
  expect_every_limit_matches(n, threads);
}

// Lengths around the 64-cell blocks and their 32-cell parts, the 32-row groups, the
// 64-value chunks of j and the 16 and 8 lanes of the range kernels, with limits from
// one hinge to length - 1, for every vector kernel this processor has.
INSTANTIATE_TEST_SUITE_P(
    KernelLengthThreads, FastPathTableCase,
    ::testing::Combine(::testing::Values(VectorKernel::kPlain, VectorKernel::kAVX2, VectorKernel::kAVX512),
                       ::testing::Values(2, 3, 4, 5, 8, 15, 16, 17, 31, 33, 47, 64, 65, 97, 129, 150, 200),
                       ::testing::Values(1, 2, 3, 7, 16)),
    [](const ::testing::TestParamInfo<FastPathTableCase::ParamType>& info) {
      return std::string(vector_kernel_name(std::get<0>(info.param))) + "_n" +
             std::to_string(std::get<1>(info.param)) + "_threads" + std::to_string(std::get<2>(info.param));
    });

TEST(FastPathTable, ExactTiesKeepTheFirstCandidate) {
  for (VectorKernel kernel : {VectorKernel::kPlain, VectorKernel::kAVX2, VectorKernel::kAVX512}) {
    if (!force_vector_kernel(kernel)) continue;
    SCOPED_TRACE(vector_kernel_name(kernel));
    expect_ties_keep_the_first_candidate();
    reset_vector_kernel();
  }
}

TEST(VectorKernels, PlainIsAlwaysThereAndForcingAMissingOneChangesNothing) {
  EXPECT_TRUE(vector_kernel_available(VectorKernel::kPlain));
  const VectorKernel before = active_vector_kernel();
  for (VectorKernel kernel : {VectorKernel::kAVX2, VectorKernel::kAVX512}) {
    if (!vector_kernel_available(kernel)) {
      EXPECT_FALSE(force_vector_kernel(kernel));
      EXPECT_EQ(active_vector_kernel(), before);
    }
  }
  ASSERT_TRUE(force_vector_kernel(VectorKernel::kPlain));
  EXPECT_EQ(active_vector_kernel(), VectorKernel::kPlain);
  reset_vector_kernel();
  EXPECT_EQ(active_vector_kernel(), before);
}

TEST(FastPathTable, DefaultThreadCountAndRowByRowUpdates) {
  Fragment f(300, 77);
  const int max_k = 299;
  ReferenceTable ref;
  ASSERT_TRUE(ref.build(&f.rrl, max_k));

  RMSDh_DP_table table;
  ASSERT_TRUE(init_RMSDh_DP_table(&table, &f.rrl, max_k));
  ASSERT_TRUE(execute_RMSDh_DP(&table));
  traverse_RMSDh_DP_table(&table);
  expect_same_table(ref, table);
  free_RMSDh_DP_table(&table);

  expect_lean_table_matches(f, ref, max_k, 0);

  // One row at a time, each row's blocks shared out (and with the default count).
  const int kThreads[] = {1, 2, 5, 16, 0};
  ASSERT_TRUE(init_RMSDh_DP_table_with_threads(&table, &f.rrl, max_k, 4));
  for (int k = 1; k <= max_k; k++) ASSERT_TRUE(update_RMSDh_DP_table_with_threads(&table, kThreads[k % 5]));
  EXPECT_FALSE(update_RMSDh_DP_table_with_threads(&table, 3));
  traverse_RMSDh_DP_table(&table);
  expect_same_table(ref, table);
  free_RMSDh_DP_table(&table);
}

TEST(FastPathTable, ExecuteOnAnAdvancedTableCompletesItAndFails) {
  Fragment f(60, 99);
  ReferenceTable ref;
  ASSERT_TRUE(ref.build(&f.rrl, 40));
  for (int threads : {1, 7}) {
    RMSDh_DP_table table;
    ASSERT_TRUE(init_RMSDh_DP_table_with_threads(&table, &f.rrl, 40, threads));
    ASSERT_TRUE(update_RMSDh_DP_table(&table));
    ASSERT_TRUE(update_RMSDh_DP_table(&table));
    EXPECT_FALSE(execute_RMSDh_DP_with_threads(&table, threads));
    traverse_RMSDh_DP_table(&table);
    expect_same_table(ref, table);
    EXPECT_FALSE(execute_RMSDh_DP_with_threads(&table, threads));
    EXPECT_EQ(table.k, 40);
    free_RMSDh_DP_table(&table);
  }
}

TEST(FastPathTable, FailuresAreTheSameWithAnyThreadCount) {
  // One pair alone admits no hinge.
  Fragment one(1, 3);
  for (int threads : {1, 2, 16}) {
    RMSDh_DP_table table;
    EXPECT_FALSE(init_RMSDh_DP_table_with_threads(&table, &one.rrl, 1, threads));
    free_RMSDh_DP_table(&table);
    RMSDhLeanTable lean;
    EXPECT_FALSE(compute_lean_RMSDh_table(&lean, &one.rrl, 1, 1, threads));
    EXPECT_EQ(lean.range_cells, nullptr);
  }
  // A NaN coordinate: every range through it fails to decompose.
  Fragment f(90, 4);
  f.q[50].c[1] = std::numeric_limits<float>::quiet_NaN();
  free_rmsd_relations_list(&f.rrl);
  f.fill();
  ReferenceTable ref;
  EXPECT_FALSE(ref.build(&f.rrl, 5));
  for (int threads : {1, 2, 3, 16}) {
    RMSDh_DP_table table;
    EXPECT_FALSE(init_RMSDh_DP_table_with_threads(&table, &f.rrl, 5, threads)) << threads;
    free_RMSDh_DP_table(&table);
    RMSDhLeanTable lean;
    EXPECT_FALSE(compute_lean_RMSDh_table(&lean, &f.rrl, 5, 1, threads)) << threads;
    EXPECT_EQ(lean.range_cells, nullptr);
    EXPECT_EQ(lean.rmsdh, nullptr);
  }
}

TEST(LeanTable, SameAsTheFullTableFromEitherPrecisionWithAnyLeastRegion) {
  // The lean table against RMSDh_DP_table, both from the same statistics: the
  // single-precision prefix list, and the double-precision one whose range MSSDs
  // are found in double and stored rounded; unconstrained and with a least region
  // length (the constrained programme goes row by row through two ring rows). At
  // 1,000 pairs the traceback takes a huge page, whose room past it holds the ring
  // of one thread; the ring of two takes a huge page of its own.
  struct Case {
    const char* name;
    int n, max_k, min_region, threads;
  };
  const Case kCases[] = {
      {"130 pairs, every k", 130, 129, 1, 3},  {"130 pairs, k 9, 4 threads", 130, 9, 1, 4},
      {"97 pairs, regions of 4", 97, 23, 4, 2}, {"64 pairs, regions of 3, k 5", 64, 5, 3, 1},
      {"two pairs", 2, 1, 1, 1},
      {"1,000 pairs, every k, 1 thread", 1000, 999, 1, 1},
      {"1,000 pairs, every k, 2 threads", 1000, 999, 1, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Fragment f(c.n, 4000u + static_cast<uint32_t>(c.n));
    CoordinatesList lp = list_view(f.p), lq = list_view(f.q);
    RMSDRelationsListDouble wide{0, nullptr, nullptr};
    ASSERT_TRUE(allocate_rmsd_relations_list_double(&wide, c.n));
    ASSERT_TRUE(compute_RMSD_relations_list_double(&wide, &lp, 0, &lq, 0, c.n));
    for (int precision = 0; precision < 2; precision++) {
      SCOPED_TRACE(precision == 0 ? "single" : "double");
      RMSDh_DP_table full;
      ASSERT_TRUE(precision == 0 ? init_RMSDh_DP_table(&full, &f.rrl, c.max_k)
                                 : init_RMSDh_DP_table_double(&full, &wide, c.max_k));
      ASSERT_TRUE(c.min_region == 1 ? execute_RMSDh_DP(&full) : execute_RMSDh_DP_min_region(&full, c.min_region));
      RMSDhLeanTable lean;
      ASSERT_TRUE(precision == 0 ? compute_lean_RMSDh_table(&lean, &f.rrl, c.max_k, c.min_region, c.threads)
                                 : compute_lean_RMSDh_table_double(&lean, &wide, c.max_k, c.min_region, c.threads));
      const size_t n = static_cast<size_t>(c.n);
      for (int s = 0; s < c.n; s++) {
        ASSERT_EQ(bits(lean.range_rows[s] + s, n - s), bits(full.mssd_table.elements + s * n + s, n - s)) << s;
      }
      ASSERT_EQ(bits(lean.rmsdh, c.max_k + 1), bits(full.rmsdh_k_array, c.max_k + 1));
      // The cut of every k, traced through either table.
      for (int k = 0; k <= c.max_k; k++) {
        std::vector<INT> from_lean(static_cast<size_t>(k) + 1, -1), from_full(static_cast<size_t>(k) + 1, -2);
        ASSERT_TRUE(trace_lean_RMSDh_table(&lean, k, from_lean.data()));
        ASSERT_TRUE(c.min_region == 1 ? traverse_RMSDh_DP_table_for_k(&full, k, from_full.data())
                                      : traverse_RMSDh_DP_table_min_region(&full, c.min_region, k, from_full.data()));
        ASSERT_EQ(from_lean, from_full) << "k = " << k;
      }
      free_lean_RMSDh_table(&lean);
      free_RMSDh_DP_table(&full);
    }
    free_rmsd_relations_list_double(&wide);
  }
}

TEST(FastPathSingleHinge, MatchesTheReferenceCuts) {
  for (int n : {3, 4, 25, 200}) {
    Fragment f(n, 500u + static_cast<uint32_t>(n));
    AtomRealType best = -1.0f;
    int best_pos = -1;
    for (int k = 0; k <= n - 2; k++) {
      RMSDRelations right;
      subtract_rmsd_relations(&f.rrl.list[n - 1], &f.rrl.list[k], &right);
      AtomRealType left_mssd, right_mssd;
      ASSERT_TRUE(reference_mssd(&left_mssd, &f.rrl.list[k]));
      ASSERT_TRUE(reference_mssd(&right_mssd, &right));
      AtomRealType sum = left_mssd + right_mssd;
      if (best < 0.0f || sum < best) {
        best = sum;
        best_pos = k;
      }
    }
    const AtomRealType expected = root_mean(best, n);
    CoordinatesList lp = list_view(f.p), lq = list_view(f.q);
    AtomRealType rmsdh = -1.0f;
    INT pos = -1;
    ASSERT_TRUE(compute_RMSDh(&rmsdh, &pos, &lp, 0, &lq, 0, n));
    EXPECT_EQ(bits(&rmsdh, 1), bits(&expected, 1)) << n;
    EXPECT_EQ(pos, best_pos) << n;
  }
}

}  // namespace
}  // namespace hingefit
