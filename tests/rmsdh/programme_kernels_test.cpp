// The programme's block kernels on range tables that real fragments rarely give:
// many equal totals, signed zeros, NaN and infinite cells. Every kernel must keep the cell loop's
// rule (the first candidate always, then only a strictly smaller total; the
// earliest of equal ones; a NaN never better, a NaN first candidate kept) to the bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rmsdh/programme_rows.h"
#include "rmsdh/vector_kernels.h"

namespace hingefit {
namespace {

struct Table {
  INT n = 0;
  INT width = 0;
  std::vector<AtomRealType> range, dp;
  std::vector<INT> prev;
  AtomRealType* at(std::vector<AtomRealType>& cells, INT r) { return cells.data() + static_cast<size_t>(r) * width; }
};

/// Cells of small integers (so that totals tie often), with about one in
/// `rare` of them NaN, as many +infinity and as many -0. Rows padded to whole
/// blocks (the lean table's layout) or ending at the last pair (the full table's),
/// each row then followed at once by the next and the last by nothing.
Table make_table(INT n, unsigned seed, int rare, bool padded) {
  Table t;
  t.n = n;
  t.width = padded ? padded_length(n) : n;
  const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(t.width);
  t.range.assign(cells, 0.0f);
  t.dp.assign(cells, 0.0f);
  t.prev.assign(cells, 0);
  std::mt19937 gen(seed);
  for (INT s = 0; s < n; s++) {
    for (INT e = s + 1; e < n; e++) {
      const unsigned draw = gen() % static_cast<unsigned>(4 * rare);
      AtomRealType value = static_cast<AtomRealType>(draw % 4);
      if (draw == 4) value = std::numeric_limits<AtomRealType>::quiet_NaN();
      if (draw == 5) value = std::numeric_limits<AtomRealType>::infinity();
      if (draw == 6) value = -0.0f;
      t.range[static_cast<size_t>(s) * t.width + e] = value;
    }
  }
  for (INT e = 0; e < n; e++) t.dp[e] = t.range[e];
  return t;
}

/// The rows 1..n - 1 cell by cell.
void reference_rows(Table* p_t) {
  Table& t = *p_t;
  for (INT k = 1; k < t.n; k++) {
    for (INT i = k; i < t.n; i++) {
      AtomRealType best = 0.0f;
      INT from = 0;
      for (INT j = k; j <= i; j++) {
        const AtomRealType total = t.at(t.range, j)[i] + t.at(t.dp, k - 1)[j - 1];
        if (j == k || total < best) {
          best = total;
          from = j - 1;
        }
      }
      t.at(t.dp, k)[i] = best;
      t.prev[static_cast<size_t>(k) * t.width + i] = from;
    }
  }
}

void kernel_rows(Table* p_t) {
  Table& t = *p_t;
  std::vector<const AtomRealType*> range(static_cast<size_t>(t.n));
  std::vector<AtomRealType*> dp(static_cast<size_t>(t.n));
  std::vector<INT*> prev(static_cast<size_t>(t.n));
  for (INT r = 0; r < t.n; r++) {
    range[r] = t.at(t.range, r);
    dp[r] = t.at(t.dp, r);
    prev[r] = t.prev.data() + static_cast<size_t>(r) * t.width;
  }
  const ProgrammeRows<INT> rows{t.n, t.width, range.data(), dp.data(), prev.data()};
  ASSERT_TRUE(compute_programme_rows(rows, 1, t.n - 1, 1, nullptr, 0, nullptr));
}

TEST(ProgrammeKernels, TiesNaNsAndInfinitiesKeepTheCellLoopsChoiceInEveryKernel) {
  // 200 pairs: several blocks, chunks of j and groups of rows; NaNs rare enough
  // that finite totals remain, and common enough that first candidates are NaN.
  // 150 pairs end in a short block of 22 cells, which rows that end at the last
  // pair take from a padded copy. 300 pairs: blocks walk up to four chunks of j,
  // full groups of rows take them four rows at a time, and the last group (43
  // rows) ends with two and then one.
  for (const auto& [n, padded] :
       {std::pair{200, true}, std::pair{150, true}, std::pair{150, false}, std::pair{300, false}}) {
    for (int rare : {8, 40}) {
      SCOPED_TRACE("n " + std::to_string(n) + (padded ? " padded" : " unpadded") + " rare " + std::to_string(rare));
      const unsigned seed = 11u + static_cast<unsigned>(rare);
      Table expected = make_table(n, seed, rare, padded);
      reference_rows(&expected);
      for (VectorKernel kernel : {VectorKernel::kPlain, VectorKernel::kAVX2, VectorKernel::kAVX512}) {
        if (!force_vector_kernel(kernel)) continue;
        SCOPED_TRACE(vector_kernel_name(kernel));
        Table got = make_table(n, seed, rare, padded);
        kernel_rows(&got);
        reset_vector_kernel();
        for (INT k = 1; k < got.n; k++) {
          for (INT i = k; i < got.n; i++) {
            const size_t cell = static_cast<size_t>(k) * got.width + i;
            ASSERT_EQ(std::memcmp(&got.dp[cell], &expected.dp[cell], sizeof(AtomRealType)), 0) << "k " << k << " i " << i;
            ASSERT_EQ(got.prev[cell], expected.prev[cell]) << "k " << k << " i " << i;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace hingefit
