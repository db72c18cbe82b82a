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
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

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

/// Values of j a run holds. The candidates j <= lo reach every cell of a block, and
/// there a run is taken by its minimum alone, an addition and a minimum a vector
/// and a value of j; the run's minimum replaces the cell's best where it is
/// strictly less, and the cell's index then holds the run's mark until the block
/// is stored, when the first j of the run whose total equals the best is found
/// (resolve_runs_with, resolve_runs_avx512). That is the cell loop's index: every
/// total before the run is larger than the best, none after it in the run is
/// smaller; and the best then gets that total's own bits (of equal zeros, the first
/// one's sign). A longer run saves more steps of the index and costs more when it
/// is found.
constexpr INT kRun = 16;

/// The mark of a run whose first value of j is run_first: negative, so never an index.
inline INT run_mark(INT run_first) { return -1 - run_first; }

/// The first count cells of a vector of bests and one of indexes, count below the
/// lanes: the short last block of a row that ends at the last pair (the full n x n
/// table), whose lanes past it have nowhere to go.
template <typename FloatVector, typename IntVector, typename Prev>
inline void store_some_cells(const FloatVector* p_best, const IntVector* p_from, INT count, AtomRealType* best_out,
                             Prev* from_out) {
  AtomRealType lane_best[sizeof(FloatVector) / sizeof(AtomRealType)];
  INT lane_from[sizeof(IntVector) / sizeof(INT)];
  __builtin_memcpy(lane_best, p_best, sizeof(lane_best));
  __builtin_memcpy(lane_from, p_from, sizeof(lane_from));
  for (INT l = 0; l < count; l++) {
    best_out[l] = lane_best[l];
    from_out[l] = static_cast<Prev>(lane_from[l]);
  }
}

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

/// The candidates j inside the part at lo (j = lo + kLanes * kFirst .. lo + kLanes *
/// kFirst + kLanes - 1, from lo + 1 and before j_end) for the cells they reach, i
/// >= j: the vectors before kFirst hold no such cell, vector kFirst the cells from j
/// on, the later vectors all.
template <typename Lanes, INT kFirst, typename Prev>
__attribute__((always_inline)) inline void take_inside_part(const ProgrammeRows<Prev>& rows, const AtomRealType* above,
                                                            INT lo, INT j_end, typename Lanes::Floats best[],
                                                            typename Lanes::Ints from[]) {
  typedef typename Lanes::Floats Floats;
  typedef typename Lanes::Ints Ints;
  constexpr INT kLanes = Lanes::kLanes;
  constexpr INT kVectors = kPart / kLanes;
  const Floats zero{};
  const Ints no_index{};
  Ints lane{};
  for (INT l = 0; l < kLanes; l++) lane[l] = l;
  const INT j_first = lo + (kFirst == 0 ? 1 : kFirst * kLanes);
  const INT j_last = lo + kFirst * kLanes + kLanes - 1 < j_end - 1 ? lo + kFirst * kLanes + kLanes - 1 : j_end - 1;
  Floats cells{};
  for (INT j = j_first; j <= j_last; j++) {
    const AtomRealType* row = rows.range[j] + lo;
    const Floats before = above[j - 1] - zero;
    const Ints j_minus_1 = (j - 1) - no_index;
    const Ints reached = lane >= ((j - lo - kFirst * kLanes) - no_index);
    for (INT v = kFirst; v < kVectors; v++) {
      __builtin_memcpy(&cells, row + v * kLanes, sizeof(cells));
      const Floats total = cells + before;
      const Ints better = v == kFirst ? (total < best[v]) & reached : total < best[v];
      best[v] = better ? total : best[v];
      from[v] = better ? j_minus_1 : from[v];
    }
  }
}

/// The cells lo..lo + kPart - 1 of row k whose index holds a run's mark (see
/// kRun), a run at a time over the cells of a vector that hold its mark:
/// neighbouring cells mostly take their best from the same run. Cells past the
/// last pair keep their mark (never read).
template <typename Lanes, typename Prev>
__attribute__((always_inline)) inline void resolve_runs_with(const ProgrammeRows<Prev>& rows, INT k, INT lo,
                                                             typename Lanes::Floats best[],
                                                             typename Lanes::Ints from[]) {
  typedef typename Lanes::Floats Floats;
  typedef typename Lanes::Ints Ints;
  constexpr INT kLanes = Lanes::kLanes;
  constexpr INT kVectors = kPart / kLanes;
  const Floats zero{};
  const Ints no_index{};
  const AtomRealType* above = rows.dp[k - 1];
  for (INT v = 0; v < kVectors; v++) {
    const INT base = lo + v * kLanes;
    // The vector's best and index as values of their own, in registers: through the
    // arrays GCC stores and reloads the index every value of j, a chain of
    // store-to-load forwards.
    Floats cell_best = best[v];
    Ints cell_from = from[v];
    for (INT l = 0; l < kLanes && base + l < rows.n; l++) {
      const INT mark = cell_from[l];
      if (mark >= 0) continue;
      Ints open = cell_from == (mark - no_index);
      const INT first = -1 - mark;
      Floats cells{};
      for (INT j = first; j < first + kRun && j <= base + l; j++) {
        __builtin_memcpy(&cells, rows.range[j] + base, sizeof(cells));
        const Floats total = cells + (above[j - 1] - zero);
        const Ints found = open & (total == cell_best);
        cell_best = found ? total : cell_best;
        cell_from = found ? (j - 1) - no_index : cell_from;
        open &= ~found;
        // Done once every cell of the run has found its index.
        uint64_t words[sizeof(Ints) / sizeof(uint64_t)];
        __builtin_memcpy(words, &open, sizeof(words));
        uint64_t any = 0;
        for (uint64_t word : words) any |= word;
        if (any == 0) break;
      }
    }
    best[v] = cell_best;
    from[v] = cell_from;
  }
}

/// The candidates j of one chunk (chunk..chunk_last, at or before lo) for the part
/// at lo in the kRows rows from k, all starting in or before the chunk, their
/// running minima carried from chunk to chunk in acc_best and acc_from (indexed from
/// k_first). Each row's own first candidates go one by one; from the first j that
/// every row has, the rows take runs together, so that a load of the strip serves
/// them all.
template <typename Lanes, INT kRows, typename Prev>
__attribute__((always_inline)) inline void take_chunk_with(const ProgrammeRows<Prev>& rows, INT k, INT k_first,
                                                           INT lo, INT chunk, INT chunk_last,
                                                           typename Lanes::Floats acc_best[][kPart / Lanes::kLanes],
                                                           typename Lanes::Ints acc_from[][kPart / Lanes::kLanes]) {
  typedef typename Lanes::Floats Floats;
  typedef typename Lanes::Ints Ints;
  constexpr INT kLanes = Lanes::kLanes;
  constexpr INT kVectors = kPart / kLanes;
  const INT n = rows.n;
  // x - 0 is x for every float, signed zeros and NaNs included: these are exact
  // broadcasts, which the compiler turns into a single instruction.
  const Floats zero{};
  const Ints no_index{};
  const Floats empty = std::numeric_limits<AtomRealType>::infinity() - zero;
  const INT joint = chunk > k + kRows ? chunk : k + kRows;
  const AtomRealType* above[kRows];
  // Set before use in every row; the initialisers only quieten GCC's
  // "maybe uninitialised", which does not see that.
  Floats best[kRows][kVectors] = {};
  Ints from[kRows][kVectors] = {};
  Floats cells{};
  for (INT t = 0; t < kRows; t++) {
    const INT row_k = k + t;
    above[t] = rows.dp[row_k - 1];
    INT j = chunk > row_k ? chunk : row_k;
    if (j == row_k) {
      // The first candidate, j = k, is always taken.
      const AtomRealType* row = rows.range[j] + lo;
      const Floats before = above[t][j - 1] - zero;
      for (INT v = 0; v < kVectors; v++) {
        __builtin_memcpy(&cells, row + v * kLanes, sizeof(cells));
        best[t][v] = cells + before;
        from[t][v] = (j - 1) - no_index;
      }
      j++;
    } else {
      for (INT v = 0; v < kVectors; v++) {
        best[t][v] = acc_best[row_k - k_first][v];
        from[t][v] = acc_from[row_k - k_first][v];
      }
    }
    for (; j < joint; j++) {
      const AtomRealType* row = rows.range[j] + lo;
      const Floats before = above[t][j - 1] - zero;
      const Ints j_minus_1 = (j - 1) - no_index;
      for (INT v = 0; v < kVectors; v++) {
        __builtin_memcpy(&cells, row + v * kLanes, sizeof(cells));
        const Floats total = cells + before;
        const Ints better = total < best[t][v];
        best[t][v] = better ? total : best[t][v];
        from[t][v] = better ? j_minus_1 : from[t][v];
      }
    }
  }
  const bool fetch = k == k_first;
  for (INT j = joint; j <= chunk_last;) {
    const INT run_first = j;
    const INT run_last = j + kRun - 1 < chunk_last ? j + kRun - 1 : chunk_last;
    Floats least[kRows][kVectors];
    for (INT t = 0; t < kRows; t++)
      for (INT v = 0; v < kVectors; v++) least[t][v] = empty;
    for (; j <= run_last; j++) {
      const AtomRealType* row = rows.range[j] + lo;
      // The lines of a strip are a row of the range table apart, a stride the
      // hardware does not follow; the first rows of the group fetch ahead.
      if (fetch && j + kPrefetchAhead < n) {
        const AtomRealType* ahead = rows.range[j + kPrefetchAhead] + lo;
        for (INT line = 0; line < kPart; line += 16) __builtin_prefetch(ahead + line);
      }
      for (INT v = 0; v < kVectors; v++) {
        __builtin_memcpy(&cells, row + v * kLanes, sizeof(cells));
        for (INT t = 0; t < kRows; t++) {
          // The same broadcast for every v, made once.
          const Floats total = cells + (above[t][j - 1] - zero);
          // A NaN total compares false and never enters.
          least[t][v] = total < least[t][v] ? total : least[t][v];
        }
      }
    }
    const Ints code = run_mark(run_first) - no_index;
    for (INT t = 0; t < kRows; t++) {
      for (INT v = 0; v < kVectors; v++) {
        const Ints better = least[t][v] < best[t][v];
        best[t][v] = better ? least[t][v] : best[t][v];
        from[t][v] = better ? code : from[t][v];
      }
    }
  }
  for (INT t = 0; t < kRows; t++) {
    for (INT v = 0; v < kVectors; v++) {
      acc_best[k + t - k_first][v] = best[t][v];
      acc_from[k + t - k_first][v] = from[t][v];
    }
  }
}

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

  // Candidates j <= lo, which reach every cell of the block, a run at a time by
  // their minimum alone, row after row. (Two rows at a time, each load of the
  // strip serving both, measured slower with AVX2: their bests and indexes no
  // longer fit its 16 registers.)
  for (INT chunk = k_first; chunk <= lo; chunk += kChunk) {
    const INT chunk_last = chunk + kChunk - 1 < lo ? chunk + kChunk - 1 : lo;
    // Rows start at j = k, so once a row starts past the chunk so do the rest.
    const INT k_end = k_last < chunk_last ? k_last : chunk_last;
    for (INT k = k_first; k <= k_end; k++) {
      take_chunk_with<Lanes, 1>(rows, k, k_first, lo, chunk, chunk_last, acc_best, acc_from);
    }
  }

  // Candidates inside the block reach only the cells from j on; they need the
  // block of the row above complete, so the rows go one after the other.
  for (INT k = k_first; k <= k_last; k++) {
    const INT r = k - k_first;
    const AtomRealType* above = rows.dp[k - 1];
    for (INT v = 0; v < kVectors; v++) {
      best[v] = acc_best[r][v];
      from[v] = acc_from[r][v];
    }
    // Candidates past the last pair reach only cells past it (a padded last block).
    const INT j_end = lo + kPart < n ? lo + kPart : n;
    [&]<INT... kFirst>(std::integer_sequence<INT, kFirst...>) {
      (take_inside_part<Lanes, kFirst>(rows, above, lo, j_end, best, from), ...);
    }(std::make_integer_sequence<INT, kVectors>{});
    resolve_runs_with<Lanes>(rows, k, lo, best, from);
    AtomRealType* best_out = rows.dp[k] + lo;
    Prev* from_out = rows.prev[k] + lo;
    for (INT v = 0; v < kVectors; v++) {
      const INT valid = rows.width - (lo + v * kLanes);
      if (valid < kLanes) {
        if (valid > 0) store_some_cells(&best[v], &from[v], valid, best_out + v * kLanes, from_out + v * kLanes);
        continue;
      }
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

/// The cells lo..lo + 15 of row k whose index holds a run's mark (see kRun),
/// a run at a time over the cells that hold its mark: neighbouring cells mostly
/// take their best from the same run, whose totals for all 16 cells are one
/// vector a value of j. Cells past the last pair keep their mark (never read).
template <typename Prev>
__attribute__((target("avx512f"), always_inline)) inline void resolve_runs_avx512(const ProgrammeRows<Prev>& rows,
                                                                                   INT k, INT lo, __m512* p_best,
                                                                                   __m512i* p_from) {
  const INT n = rows.n;
  const __mmask16 in_fragment =
      lo + 16 <= n ? static_cast<__mmask16>(0xFFFFu) : static_cast<__mmask16>((1u << (n > lo ? n - lo : 0)) - 1u);
  __mmask16 marked = _mm512_mask_cmplt_epi32_mask(in_fragment, *p_from, _mm512_setzero_si512());
  if (marked == 0) return;
  const AtomRealType* above = rows.dp[k - 1];
  alignas(64) INT lane_from[16];
  _mm512_store_si512(lane_from, *p_from);
  while (marked != 0) {
    const INT mark = lane_from[__builtin_ctz(marked)];
    __mmask16 open = _mm512_mask_cmpeq_epi32_mask(marked, *p_from, _mm512_set1_epi32(mark));
    marked = static_cast<__mmask16>(marked & ~open);
    const INT first = -1 - mark;
    for (INT j = first; j < first + kRun && open != 0; j++) {
      const __m512 total = _mm512_add_ps(_mm512_loadu_ps(rows.range[j] + lo), _mm512_set1_ps(above[j - 1]));
      const __mmask16 found = _mm512_mask_cmp_ps_mask(open, total, *p_best, _CMP_EQ_OQ);
      *p_best = _mm512_mask_mov_ps(*p_best, found, total);
      *p_from = _mm512_mask_mov_epi32(*p_from, found, _mm512_set1_epi32(j - 1));
      open = static_cast<__mmask16>(open & ~found);
    }
  }
}

/// The candidates j inside the block at lo (j = lo + 16 * kFirst .. lo + 16 * kFirst
/// + 15, from lo + 1 and before j_end) for the cells they reach, i >= j: the
/// vectors before kFirst hold no such cell, vector kFirst the cells from j on, the
/// later vectors all.
template <INT kFirst, typename Prev>
__attribute__((target("avx512f"), always_inline)) inline void take_inside_block_avx512(
    const ProgrammeRows<Prev>& rows, const AtomRealType* above, INT lo, INT j_end, __m512 best[], __m512i from[]) {
  constexpr INT kLanes = 16;
  constexpr INT kVectors = kBlock / kLanes;
  const INT j_first = lo + (kFirst == 0 ? 1 : kFirst * kLanes);
  const INT j_last = lo + kFirst * kLanes + kLanes - 1 < j_end - 1 ? lo + kFirst * kLanes + kLanes - 1 : j_end - 1;
  for (INT j = j_first; j <= j_last; j++) {
    const AtomRealType* row = rows.range[j] + lo;
    const __m512 before = _mm512_set1_ps(above[j - 1]);
    const __m512i j_minus_1 = _mm512_set1_epi32(j - 1);
    const __mmask16 reached = static_cast<__mmask16>(0xFFFFu << (j - lo - kFirst * kLanes));
    for (INT v = kFirst; v < kVectors; v++) {
      const __m512 total = _mm512_add_ps(_mm512_loadu_ps(row + v * kLanes), before);
      const __mmask16 better = v == kFirst ? _mm512_mask_cmp_ps_mask(reached, total, best[v], _CMP_LT_OQ)
                                           : _mm512_cmp_ps_mask(total, best[v], _CMP_LT_OQ);
      best[v] = _mm512_mask_mov_ps(best[v], better, total);
      from[v] = _mm512_mask_mov_epi32(from[v], better, j_minus_1);
    }
  }
}

/// Rows of a group that walk a chunk's strip together with AVX-512: each load of the
/// strip then serves four rows, whose running minima of a run (16 registers), the
/// strip's vector and the four rows' values of j take 21 of the 32 registers. Their
/// bests and indexes, touched once a run, live in the first-level cache between
/// runs. (Two rows left the loop waiting on the loads of the strip; five or six
/// leave too few registers.)
constexpr INT kRowsAtOnce = 4;

/// The candidate j (at or before lo) of one row for the block at lo, by comparison, its index kept.
__attribute__((target("avx512f"), always_inline)) inline void take_candidate_avx512(const AtomRealType* row,
                                                                                     AtomRealType before, INT j,
                                                                                     __m512 best[], __m512i from[]) {
  const __m512 shift = _mm512_set1_ps(before);
  const __m512i j_minus_1 = _mm512_set1_epi32(j - 1);
  for (INT v = 0; v < 4; v++) {
    const __m512 total = _mm512_add_ps(_mm512_loadu_ps(row + v * 16), shift);
    const __mmask16 better = _mm512_cmp_ps_mask(total, best[v], _CMP_LT_OQ);
    best[v] = _mm512_mask_mov_ps(best[v], better, total);
    from[v] = _mm512_mask_mov_epi32(from[v], better, j_minus_1);
  }
}

/// The candidates j of one chunk (chunk..chunk_last, at or before lo) for the
/// block at lo in the kRows rows from k, all starting in or before the chunk, their
/// running minima carried from chunk to chunk in acc_best and acc_from. Each row's
/// own first candidates go one by one; from the first j that every row has, the
/// rows take runs together, so that each value of j's cells of the range table are
/// loaded once for them all. k_end: the last row of the group that starts in or
/// before the chunk.
template <INT kRows, typename Prev>
__attribute__((target("avx512f"), always_inline)) inline void take_chunk_avx512(const ProgrammeRows<Prev>& rows,
                                                                                 INT k, INT k_first, INT k_end,
                                                                                 INT lo, INT chunk, INT chunk_last,
                                                                                 __m512 acc_best[][4],
                                                                                 __m512i acc_from[][4]) {
  constexpr INT kLanes = 16;
  constexpr INT kVectors = 4;
  const INT n = rows.n;
  const INT joint = chunk > k + kRows ? chunk : k + kRows;
  const AtomRealType* above[kRows];
  __m512 best[kRows][kVectors];
  __m512i from[kRows][kVectors];
  for (INT t = 0; t < kRows; t++) {
    const INT row_k = k + t;
    above[t] = rows.dp[row_k - 1];
    INT j = chunk > row_k ? chunk : row_k;
    if (j == row_k) {
      // The first candidate, j = k, is always taken.
      const AtomRealType* row = rows.range[j] + lo;
      const __m512 before = _mm512_set1_ps(above[t][j - 1]);
      for (INT v = 0; v < kVectors; v++) {
        best[t][v] = _mm512_add_ps(_mm512_loadu_ps(row + v * kLanes), before);
        from[t][v] = _mm512_set1_epi32(j - 1);
      }
      j++;
    } else {
      for (INT v = 0; v < kVectors; v++) {
        best[t][v] = acc_best[row_k - k_first][v];
        from[t][v] = acc_from[row_k - k_first][v];
      }
    }
    for (; j < joint; j++) take_candidate_avx512(rows.range[j] + lo, above[t][j - 1], j, best[t], from[t]);
  }
  // The next chunk's strip, shared out over the calls of this chunk (about one a
  // kRowsAtOnce rows, the rows k_first..k_end): fetched into the second-level cache a
  // whole chunk ahead, which is longer than a line takes to come from memory. The
  // first chunk, which nothing fetched, is fetched a few values of j ahead by the
  // first rows.
  const INT next = chunk + kChunk;
  if (next <= lo) {
    const INT calls = (k_end - k_first) / kRowsAtOnce + 1;
    const INT share = (kChunk + calls - 1) / calls;
    const INT from_j = next + (k - k_first) / kRowsAtOnce * share;
    const INT to_j = from_j + share < next + kChunk ? from_j + share : next + kChunk;
    for (INT j = from_j; j < to_j && j <= lo; j++) {
      for (INT line = 0; line < kBlock; line += 16) __builtin_prefetch(rows.range[j] + lo + line, 0, 2);
    }
  }
  const bool fetch = k == k_first && chunk == k_first;
  const __m512 empty = _mm512_set1_ps(std::numeric_limits<AtomRealType>::infinity());
  for (INT j = joint; j <= chunk_last;) {
    const INT run_first = j;
    const INT run_last = j + kRun - 1 < chunk_last ? j + kRun - 1 : chunk_last;
    __m512 least[kRows][kVectors];
    for (INT t = 0; t < kRows; t++)
      for (INT v = 0; v < kVectors; v++) least[t][v] = empty;
    for (; j <= run_last; j++) {
      const AtomRealType* row = rows.range[j] + lo;
      if (fetch && j + kPrefetchAhead < n) {
        const AtomRealType* ahead = rows.range[j + kPrefetchAhead] + lo;
        for (INT line = 0; line < kBlock; line += 16) __builtin_prefetch(ahead + line);
      }
      __m512 before[kRows];
      for (INT t = 0; t < kRows; t++) before[t] = _mm512_set1_ps(above[t][j - 1]);
      for (INT v = 0; v < kVectors; v++) {
        const __m512 cells = _mm512_loadu_ps(row + v * kLanes);
        // The minimum takes the total exactly where it is less and gives its
        // second operand otherwise, so a NaN total never enters. (The zero-masked
        // form with every lane set: the plain one trips a false "uninitialised"
        // warning of GCC 12 on its undefined pass-through operand.)
        for (INT t = 0; t < kRows; t++) {
          least[t][v] = _mm512_maskz_min_ps(static_cast<__mmask16>(0xFFFFu), _mm512_add_ps(cells, before[t]),
                                            least[t][v]);
        }
      }
    }
    const __m512i run_code = _mm512_set1_epi32(run_mark(run_first));
    for (INT t = 0; t < kRows; t++) {
      for (INT v = 0; v < kVectors; v++) {
        const __mmask16 better = _mm512_cmp_ps_mask(least[t][v], best[t][v], _CMP_LT_OQ);
        best[t][v] = _mm512_mask_mov_ps(best[t][v], better, least[t][v]);
        from[t][v] = _mm512_mask_mov_epi32(from[t][v], better, run_code);
      }
    }
  }
  for (INT t = 0; t < kRows; t++) {
    for (INT v = 0; v < kVectors; v++) {
      acc_best[k + t - k_first][v] = best[t][v];
      acc_from[k + t - k_first][v] = from[t][v];
    }
  }
}

/// The whole block of compute_group_block_with in one part, with AVX-512's mask
/// registers: a comparison writes a mask, and masked moves take the new total and
/// its index in the lanes it marks. Additions, comparisons, minima and moves are
/// exact in any instruction set, so the bits are those of the portable kernels.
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

  // Candidates j <= lo, which reach every cell of the block, a run at a time by
  // their minimum alone (see kRun), kRowsAtOnce rows of the group at once (the
  // last two or one of a group that does not divide).
  for (INT chunk = k_first; chunk <= lo; chunk += kChunk) {
    const INT chunk_last = chunk + kChunk - 1 < lo ? chunk + kChunk - 1 : lo;
    // Rows start at j = k, so once a row starts past the chunk so do the rest.
    const INT k_end = k_last < chunk_last ? k_last : chunk_last;
    for (INT k = k_first; k <= k_end;) {
      const INT left = k_end - k + 1;
      if (left >= kRowsAtOnce) {
        take_chunk_avx512<kRowsAtOnce>(rows, k, k_first, k_end, lo, chunk, chunk_last, acc_best, acc_from);
        k += kRowsAtOnce;
      } else if (left >= 2) {
        take_chunk_avx512<2>(rows, k, k_first, k_end, lo, chunk, chunk_last, acc_best, acc_from);
        k += 2;
      } else {
        take_chunk_avx512<1>(rows, k, k_first, k_end, lo, chunk, chunk_last, acc_best, acc_from);
        k++;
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
    take_inside_block_avx512<0>(rows, above, lo, j_end, best, from);
    take_inside_block_avx512<1>(rows, above, lo, j_end, best, from);
    take_inside_block_avx512<2>(rows, above, lo, j_end, best, from);
    take_inside_block_avx512<3>(rows, above, lo, j_end, best, from);
    AtomRealType* best_out = rows.dp[k] + lo;
    Prev* from_out = rows.prev[k] + lo;
    for (INT v = 0; v < kVectors; v++) {
      resolve_runs_avx512(rows, k, lo + v * kLanes, &best[v], &from[v]);
      const INT valid = rows.width - (lo + v * kLanes);
      if (valid < kLanes) {
        if (valid > 0) store_some_cells(&best[v], &from[v], valid, best_out + v * kLanes, from_out + v * kLanes);
        continue;
      }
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

/// A short last block (rows that end at the last pair, as the full n x n table's
/// do) in the rows k_first..k_last, all at or before its start lo, by the kernel of
/// a full block: the cells of the range table it reads, which would run past the
/// rows' ends, are copied into a strip of whole blocks first, and the kernel stores
/// only the cells of the rows. FALSE, with nothing computed, when the strip cannot
/// be had.
template <typename Prev>
BOOL compute_short_last_block(const ProgrammeRows<Prev>& rows, INT k_first, INT k_last, INT lo) {
  const INT n = rows.n;
  const INT cells = n - lo;
  std::vector<AtomRealType> strip;
  std::vector<const AtomRealType*> strip_rows;
  try {
    strip.resize(static_cast<size_t>(n - k_first) * kBlock);
    strip_rows.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  // The kernels read the candidates j = k_first..n - 1 of the block.
  AtomRealType* at = strip.data();
  for (INT j = k_first; j < n; j++, at += kBlock) {
    const AtomRealType* row = rows.range[j] + lo;
    for (INT c = 0; c < cells; c++) at[c] = row[c];
    for (INT c = cells; c < kBlock; c++) at[c] = 0.0f;
    strip_rows[static_cast<size_t>(j)] = at - lo;
  }
  ProgrammeRows<Prev> padded = rows;
  padded.range = strip_rows.data();
  compute_group_block(padded, k_first, k_last, lo);
  return TRUE;
}

}  // namespace

/// Block b (the cells b * kBlock .. (b + 1) * kBlock - 1) of the rows
/// k_first..k_last, at most kGroup of them; needs block b and the blocks before it
/// of row k_first - 1. Rows that start inside the block go cell by cell. With rows
/// padded to whole blocks the last block is a full one: its cells past the last
/// pair are computed from the padding and never read. A short last block of rows
/// that end at the last pair goes through the same kernels from a padded copy of
/// what it reads; either way the long chain of cell-by-cell last blocks, one group
/// after the other, is gone.
template <typename Prev>
void compute_block(const ProgrammeRows<Prev>& rows, INT k_first, INT k_last, INT b) {
  const INT n = rows.n;
  const INT start = b * kBlock;
  const INT hi = start + kBlock < n ? start + kBlock : n;
  INT k = k_first;
  if (k_first <= start) {
    const INT full_last = k_last < start ? k_last : start;
    if (hi - start == kBlock || start + kBlock <= rows.width) {
      compute_group_block(rows, k_first, full_last, start);
      k = full_last + 1;
    } else if (compute_short_last_block(rows, k_first, full_last, start)) {
      k = full_last + 1;
    }
  }
  for (; k <= k_last; k++) {
    const INT lo = start > k ? start : k;
    if (lo < hi) compute_partial_block(rows, k, lo, hi);
  }
}

template void compute_block<INT>(const ProgrammeRows<INT>&, INT, INT, INT);
template void compute_block<uint16_t>(const ProgrammeRows<uint16_t>&, INT, INT, INT);

}  // namespace hingefit
