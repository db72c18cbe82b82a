// The kernels of the multi-hinge programme's rows: one block of cells in a group of
// rows, by the vector instructions of this processor (or the ones forced), every
// kernel giving the same bits. How blocks and rows are shared out over threads is
// programme_schedule.cpp's.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "rmsdh/programme_kernels.h"
#include "rmsdh/vector_kernels.h"

namespace hingefit {

namespace {

// ---------------------------------------------------------------------------
// Rows of the programme
//
// dp[k][i] = min over j = k..i of (dp[k - 1][j - 1] + mssd[j][i]), the candidates
// taken in increasing j with a strict comparison, the first (j = k) always. The
// cells of a row are taken in blocks of kBlock consecutive cells, and a block walks
// the candidates j in increasing order over all its cells at once: each cell still
// sees its candidates in increasing j, so it ends with the same value and the same
// j as the cell-by-cell loop, and every total is one rounded single-precision
// addition either way. A block's running minima stay in vector registers, and the
// candidates of one j are contiguous floats of row j of the range table. The kernel of
// an instruction set may take a block as consecutive narrower parts, each part
// done in all the rows of the group before the next: a part then needs only the
// parts before it of the row above, which is what a block needs of its blocks.
//
// Each step of j is a chain of addition, comparison and selection per vector, a
// few cycles long; a block holds as many independent minima as the registers
// take (32 cells with AVX2's 16 registers, 64 with AVX-512's 32), so that the
// chains overlap and the loads and comparisons, not their latency, set the pace.
//
// A group of up to kGroup consecutive rows does a block together: the candidates j
// up to the block's first cell need only earlier blocks of the row above, so they
// are taken for all the rows of the group kChunk values of j at a time, and the
// chunk's strip of the range table (kChunk lines of 64 bytes) is read from memory once
// and then from the first-level cache. The candidates inside the block need the
// block of the row above, and follow row by row.
//
// Totals are never negative (range MSSDs are clamped at 0), so "no candidate yet"
// needs no mark once the first candidate has been taken; a NaN total is never
// "better", as in the cell-by-cell loop, and a NaN first candidate stays.
// ---------------------------------------------------------------------------

/// Cells a portable-vector kernel keeps in registers at once: a block is two such parts.
constexpr INT kPart = 32;
/// Values of j per chunk: a chunk's strip of the range table (kChunk rows of a
/// block, 16 KiB) stays in the first-level cache while the group's rows walk it.
constexpr INT kChunk = 64;
/// How many values of j ahead the strip is fetched.
constexpr INT kPrefetchAhead = 16;

/// GCC's portable vector types, with lane counts for plain x86-64 (SSE2) and AVX2.
struct FourLanes {
  static constexpr INT kLanes = 4;
  typedef AtomRealType Floats __attribute__((vector_size(16)));
  typedef INT Ints __attribute__((vector_size(16)));
  typedef uint16_t Shorts __attribute__((vector_size(8)));
};
struct EightLanes {
  static constexpr INT kLanes = 8;
  typedef AtomRealType Floats __attribute__((vector_size(32)));
  typedef INT Ints __attribute__((vector_size(32)));
  typedef uint16_t Shorts __attribute__((vector_size(16)));
};

/// The kPart cells lo..lo + kPart - 1 in rows k_first..k_last, all of them at or
/// before lo, with the cells before lo complete in the rows k_first - 1..k_last. Inlined into one function per instruction set: the
/// operations are additions, comparisons and selections, exact in any of them, so
/// every build gives the same bits.
template <typename Lanes, typename Prev>
__attribute__((always_inline)) inline void compute_group_block_with(const ProgrammeRows<Prev>& rows, INT k_first,
                                                                    INT k_last, INT lo) {
  typedef typename Lanes::Floats Floats;
  typedef typename Lanes::Ints Ints;
  constexpr INT kLanes = Lanes::kLanes;
  constexpr INT kVectors = kPart / kLanes;
  const INT n = rows.n;
  // Running minima of the block's cells in the rows of the group between chunks.
  // They are copied by value, never through their addresses, so that the running
  // values of the row at work stay in registers.
  Floats acc_best[kGroup][kVectors] = {};
  Ints acc_from[kGroup][kVectors] = {};
  Floats best[kVectors] = {};
  Ints from[kVectors] = {};
  Floats cells{};
  // x - 0 is x for every float, signed zeros and NaNs included: these are exact
  // broadcasts, which the compiler turns into a single instruction.
  const Floats zero{};
  const Ints no_index{};

  // Candidates j <= lo, which reach every cell of the block.
  for (INT chunk = k_first; chunk <= lo; chunk += kChunk) {
    const INT chunk_last = chunk + kChunk - 1 < lo ? chunk + kChunk - 1 : lo;
    for (INT k = k_first; k <= k_last; k++) {
      const INT r = k - k_first;
      const AtomRealType* above = rows.dp[k - 1];
      INT j = chunk > k ? chunk : k;
      if (j > chunk_last) continue;
      if (j == k) {
        // The first candidate, j = k, is always taken.
        const AtomRealType* row = rows.range[j] + lo;
        const Floats before = above[j - 1] - zero;
        const Ints j_minus_1 = (j - 1) - no_index;
        for (INT v = 0; v < kVectors; v++) {
          __builtin_memcpy(&cells, row + v * kLanes, sizeof(cells));
          best[v] = cells + before;
          from[v] = j_minus_1;
        }
        j++;
      } else {
        for (INT v = 0; v < kVectors; v++) {
          best[v] = acc_best[r][v];
          from[v] = acc_from[r][v];
        }
      }
      for (; j <= chunk_last; j++) {
        const AtomRealType* row = rows.range[j] + lo;
        // The lines of a strip are a row of the range table apart, a stride the
        // hardware does not follow; the first row of the group fetches ahead.
        if (k == k_first && j + kPrefetchAhead < n) __builtin_prefetch(rows.range[j + kPrefetchAhead] + lo);
        const Floats before = above[j - 1] - zero;
        const Ints j_minus_1 = (j - 1) - no_index;
        for (INT v = 0; v < kVectors; v++) {
          __builtin_memcpy(&cells, row + v * kLanes, sizeof(cells));
          const Floats total = cells + before;
          const Ints better = total < best[v];
          best[v] = better ? total : best[v];
          from[v] = better ? j_minus_1 : from[v];
        }
      }
      for (INT v = 0; v < kVectors; v++) {
        acc_best[r][v] = best[v];
        acc_from[r][v] = from[v];
      }
    }
  }

  // Candidates inside the block reach only the cells from j on; they need the
  // block of the row above complete, so the rows go one after the other.
  Ints lane{};
  for (INT l = 0; l < kLanes; l++) lane[l] = l;
  for (INT k = k_first; k <= k_last; k++) {
    const INT r = k - k_first;
    const AtomRealType* above = rows.dp[k - 1];
    for (INT v = 0; v < kVectors; v++) {
      best[v] = acc_best[r][v];
      from[v] = acc_from[r][v];
    }
    // Candidates past the last pair reach only cells past it (a padded last block).
    const INT j_end = lo + kPart < n ? lo + kPart : n;
    for (INT j = lo + 1; j < j_end; j++) {
      const AtomRealType* row = rows.range[j] + lo;
      const Floats before = above[j - 1] - zero;
      const Ints j_minus_1 = (j - 1) - no_index;
      const Ints first = (j - lo) - no_index;
      for (INT v = 0; v < kVectors; v++) {
        __builtin_memcpy(&cells, row + v * kLanes, sizeof(cells));
        const Floats total = cells + before;
        const Ints better = (total < best[v]) & ((lane + v * kLanes) >= first);
        best[v] = better ? total : best[v];
        from[v] = better ? j_minus_1 : from[v];
      }
    }
    AtomRealType* best_out = rows.dp[k] + lo;
    Prev* from_out = rows.prev[k] + lo;
    for (INT v = 0; v < kVectors; v++) {
      __builtin_memcpy(best_out + v * kLanes, &best[v], sizeof(Floats));
      if constexpr (std::is_same_v<Prev, INT>) {
        __builtin_memcpy(from_out + v * kLanes, &from[v], sizeof(Ints));
      } else {
        // Every index fits the 16 bits (the caller chose them for that): an exact narrowing.
        const typename Lanes::Shorts narrow = __builtin_convertvector(from[v], typename Lanes::Shorts);
        __builtin_memcpy(from_out + v * kLanes, &narrow, sizeof(narrow));
      }
    }
  }
}

/// A full block as consecutive parts of portable vectors.
template <typename Lanes, typename Prev>
__attribute__((always_inline)) inline void compute_group_block_in_parts(const ProgrammeRows<Prev>& rows, INT k_first,
                                                                        INT k_last, INT lo) {
  // A part wholly past the last pair (in a padded last block) holds no cell of use.
  for (INT part = 0; part < kBlock && lo + part < rows.n; part += kPart) {
    compute_group_block_with<Lanes>(rows, k_first, k_last, lo + part);
  }
}

template <typename Prev>
void compute_group_block_plain(const ProgrammeRows<Prev>& rows, INT k_first, INT k_last, INT lo) {
  compute_group_block_in_parts<FourLanes>(rows, k_first, k_last, lo);
}

#if defined(__x86_64__) && defined(__GNUC__)
template <typename Prev>
__attribute__((target("avx2"))) void compute_group_block_avx2(const ProgrammeRows<Prev>& rows, INT k_first,
                                                              INT k_last, INT lo) {
  compute_group_block_in_parts<EightLanes>(rows, k_first, k_last, lo);
}

/// One step of a running minimum of AVX-512: the candidate total with index j_minus_1
/// into (*p_best, *p_from). Ordered and strict: a NaN total is never better, as in
/// the cell loop. The minimum instruction takes total exactly where it is less (it
/// gives its second operand otherwise, so a NaN total leaves best), one step on the
/// chain of the running minimum; the comparison, off that chain, marks the same
/// lanes for the index. (The zero-masked form with every lane set: the plain one
/// trips a false "uninitialised" warning of GCC 12 on its undefined pass-through
/// operand.)
__attribute__((target("avx512f"), always_inline)) inline void take_candidate(__m512* p_best, __m512i* p_from,
                                                                              __m512 total, __m512i j_minus_1) {
  const __mmask16 better = _mm512_cmp_ps_mask(total, *p_best, _CMP_LT_OQ);
  *p_from = _mm512_mask_mov_epi32(*p_from, better, j_minus_1);
  *p_best = _mm512_maskz_min_ps(static_cast<__mmask16>(0xFFFFu), total, *p_best);
}

/// The whole block of compute_group_block_with in one part, with AVX-512's mask
/// registers: a comparison writes a mask, and masked moves take the new total and
/// its index in the lanes it marks. Additions, comparisons and moves are exact in
/// any instruction set, so the bits are those of the portable kernels.
template <typename Prev>
__attribute__((target("avx512f"))) void compute_group_block_avx512(const ProgrammeRows<Prev>& rows, INT k_first,
                                                                   INT k_last, INT lo) {
  constexpr INT kLanes = 16;
  constexpr INT kVectors = kBlock / kLanes;
  const INT n = rows.n;
  __m512 acc_best[kGroup][kVectors];
  __m512i acc_from[kGroup][kVectors];
  __m512 best[kVectors];
  __m512i from[kVectors];
  // A second running minimum of each vector, over every other candidate: two
  // independent chains a vector, eight in all, so that the latency of one step
  // hides behind the others. It starts empty (+infinity with an index past every
  // candidate, which no candidate that could be taken ties with) and is folded
  // into the first at the end of every chunk, a tie going to the smaller index,
  // so the pair gives what one minimum over the candidates in order gives.
  __m512 best_odd[kVectors];
  __m512i from_odd[kVectors];
  const __m512 empty_best = _mm512_set1_ps(std::numeric_limits<AtomRealType>::infinity());
  const __m512i empty_from = _mm512_set1_epi32(INT32_MAX);

  // Candidates j <= lo, which reach every cell of the block.
  for (INT chunk = k_first; chunk <= lo; chunk += kChunk) {
    const INT chunk_last = chunk + kChunk - 1 < lo ? chunk + kChunk - 1 : lo;
    for (INT k = k_first; k <= k_last; k++) {
      const INT r = k - k_first;
      const AtomRealType* above = rows.dp[k - 1];
      INT j = chunk > k ? chunk : k;
      if (j > chunk_last) continue;
      if (j == k) {
        // The first candidate, j = k, is always taken.
        const AtomRealType* row = rows.range[j] + lo;
        const __m512 before = _mm512_set1_ps(above[j - 1]);
        const __m512i j_minus_1 = _mm512_set1_epi32(j - 1);
        for (INT v = 0; v < kVectors; v++) {
          best[v] = _mm512_add_ps(_mm512_loadu_ps(row + v * kLanes), before);
          from[v] = j_minus_1;
        }
        j++;
      } else {
        for (INT v = 0; v < kVectors; v++) {
          best[v] = acc_best[r][v];
          from[v] = acc_from[r][v];
        }
      }
      for (INT v = 0; v < kVectors; v++) {
        best_odd[v] = empty_best;
        from_odd[v] = empty_from;
      }
      const bool fetch = k == k_first;
      for (; j + 1 <= chunk_last; j += 2) {
        const AtomRealType* row = rows.range[j] + lo;
        const AtomRealType* next = rows.range[j + 1] + lo;
        if (fetch && j + 1 + kPrefetchAhead < n) {
          __builtin_prefetch(rows.range[j + kPrefetchAhead] + lo);
          __builtin_prefetch(rows.range[j + 1 + kPrefetchAhead] + lo);
        }
        const __m512 before = _mm512_set1_ps(above[j - 1]);
        const __m512 before_next = _mm512_set1_ps(above[j]);
        const __m512i j_minus_1 = _mm512_set1_epi32(j - 1);
        const __m512i j_next = _mm512_set1_epi32(j);
        for (INT v = 0; v < kVectors; v++) {
          take_candidate(&best[v], &from[v], _mm512_add_ps(_mm512_loadu_ps(row + v * kLanes), before), j_minus_1);
          take_candidate(&best_odd[v], &from_odd[v], _mm512_add_ps(_mm512_loadu_ps(next + v * kLanes), before_next),
                         j_next);
        }
      }
      if (j <= chunk_last) {
        const AtomRealType* row = rows.range[j] + lo;
        const __m512 before = _mm512_set1_ps(above[j - 1]);
        const __m512i j_minus_1 = _mm512_set1_epi32(j - 1);
        for (INT v = 0; v < kVectors; v++) {
          take_candidate(&best[v], &from[v], _mm512_add_ps(_mm512_loadu_ps(row + v * kLanes), before), j_minus_1);
        }
      }
      for (INT v = 0; v < kVectors; v++) {
        // The second minimum wins where it is less, or equal with an earlier index;
        // a NaN first candidate compares neither way and stays.
        const __mmask16 less = _mm512_cmp_ps_mask(best_odd[v], best[v], _CMP_LT_OQ);
        const __mmask16 tie = _mm512_mask_cmp_ps_mask(_mm512_cmplt_epi32_mask(from_odd[v], from[v]), best_odd[v],
                                                      best[v], _CMP_EQ_OQ);
        const __mmask16 take = _mm512_kor(less, tie);
        acc_best[r][v] = _mm512_mask_mov_ps(best[v], take, best_odd[v]);
        acc_from[r][v] = _mm512_mask_mov_epi32(from[v], take, from_odd[v]);
      }
    }
  }

  // Candidates inside the block reach the cells from j on, row after row.
  for (INT k = k_first; k <= k_last; k++) {
    const INT r = k - k_first;
    const AtomRealType* above = rows.dp[k - 1];
    for (INT v = 0; v < kVectors; v++) {
      best[v] = acc_best[r][v];
      from[v] = acc_from[r][v];
    }
    // Candidates past the last pair reach only cells past it (a padded last block).
    const INT j_end = lo + kBlock < n ? lo + kBlock : n;
    for (INT j = lo + 1; j < j_end; j++) {
      const AtomRealType* row = rows.range[j] + lo;
      const __m512 before = _mm512_set1_ps(above[j - 1]);
      const __m512i j_minus_1 = _mm512_set1_epi32(j - 1);
      for (INT v = 0; v < kVectors; v++) {
        // The lanes of cells before j are not reached by candidate j.
        const INT skip = j - lo - v * kLanes;
        const __mmask16 reached = skip <= 0        ? static_cast<__mmask16>(0xFFFFu)
                                  : skip >= kLanes ? static_cast<__mmask16>(0)
                                                   : static_cast<__mmask16>(0xFFFFu << skip);
        const __m512 total = _mm512_add_ps(_mm512_loadu_ps(row + v * kLanes), before);
        const __mmask16 better = _mm512_mask_cmp_ps_mask(reached, total, best[v], _CMP_LT_OQ);
        best[v] = _mm512_mask_mov_ps(best[v], better, total);
        from[v] = _mm512_mask_mov_epi32(from[v], better, j_minus_1);
      }
    }
    AtomRealType* best_out = rows.dp[k] + lo;
    Prev* from_out = rows.prev[k] + lo;
    for (INT v = 0; v < kVectors; v++) {
      _mm512_storeu_ps(best_out + v * kLanes, best[v]);
      if constexpr (std::is_same_v<Prev, INT>) {
        _mm512_storeu_si512(from_out + v * kLanes, from[v]);
      } else {
        // The zero-masked form with every lane set: the plain one trips a false
        // "uninitialised" warning of GCC 12 on its undefined pass-through operand.
        const __m256i narrow = _mm512_maskz_cvtepi32_epi16(static_cast<__mmask16>(0xFFFFu), from[v]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(from_out + v * kLanes), narrow);
      }
    }
  }
}
#endif

/// The full block at lo in rows k_first..k_last (all at or before lo), with the
/// kernel chosen for this processor (or forced by the tests).
template <typename Prev>
void compute_group_block(const ProgrammeRows<Prev>& rows, INT k_first, INT k_last, INT lo) {
  switch (active_vector_kernel()) {
#if defined(__x86_64__) && defined(__GNUC__)
    case VectorKernel::kAVX512:
      compute_group_block_avx512(rows, k_first, k_last, lo);
      return;
    case VectorKernel::kAVX2:
      compute_group_block_avx2(rows, k_first, k_last, lo);
      return;
#endif
    default:
      compute_group_block_plain(rows, k_first, k_last, lo);
      return;
  }
}

/// Cells lo..hi - 1 of row k (hi - lo < kBlock: the first and the last block of a
/// row), one candidate at a time over the cells it reaches.
template <typename Prev>
void compute_partial_block(const ProgrammeRows<Prev>& rows, INT k, INT lo, INT hi) {
  const AtomRealType* above = rows.dp[k - 1];
  AtomRealType* best = rows.dp[k];
  Prev* from = rows.prev[k];
  for (INT j = k; j < hi; j++) {
    const AtomRealType* row = rows.range[j];
    const AtomRealType before = above[j - 1];
    for (INT i = j > lo ? j : lo; i < hi; i++) {
      const AtomRealType total = row[i] + before;
      if (j == k || total < best[i]) {
        best[i] = total;
        from[i] = static_cast<Prev>(j - 1);
      }
    }
  }
}

}  // namespace

/// Block b (the cells b * kBlock .. (b + 1) * kBlock - 1) of the rows
/// k_first..k_last, at most kGroup of them; needs block b and the blocks before it
/// of row k_first - 1. Rows that start inside the block, and a short last block,
/// go cell by cell. With rows padded to whole blocks the last block is a full one:
/// its cells past the last pair are computed from the padding and never read, and
/// the long chain of cell-by-cell last blocks, one group after the other, is gone.
template <typename Prev>
void compute_block(const ProgrammeRows<Prev>& rows, INT k_first, INT k_last, INT b) {
  const INT n = rows.n;
  const INT start = b * kBlock;
  const INT hi = start + kBlock < n ? start + kBlock : n;
  INT k = k_first;
  if ((hi - start == kBlock || start + kBlock <= rows.width) && k_first <= start) {
    const INT full_last = k_last < start ? k_last : start;
    compute_group_block(rows, k_first, full_last, start);
    k = full_last + 1;
  }
  for (; k <= k_last; k++) {
    const INT lo = start > k ? start : k;
    if (lo < hi) compute_partial_block(rows, k, lo, hi);
  }
}

template void compute_block<INT>(const ProgrammeRows<INT>&, INT, INT, INT);
template void compute_block<uint16_t>(const ProgrammeRows<uint16_t>&, INT, INT, INT);

}  // namespace hingefit
