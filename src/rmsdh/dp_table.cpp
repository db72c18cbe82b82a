// The multi-hinge dynamic programme: the MSSD of every range of the fragment, then
// row by row the best total MSSD of the pairs 0..e cut into k + 1 rigid regions.
//
// The work is spread over the CPUs the process may run on. Every cell of the range
// table and of a row is computed by exactly the same operations whichever thread
// computes it, so the tables do not depend on the number of threads. The kernels
// reach their rows through pointers (programme_rows.h): the n x n matrices of
// RMSDh_DP_table here, the packed rows of the lean table in lean_table.cpp.
#include <sched.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include "rmsdh/memory_limit.h"
#include "rmsdh/programme_rows.h"
#include "rmsdh/range_lanes.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/threads.h"
#include "rmsdh/vector_kernels.h"

namespace hingefit {

namespace {

/// Row offset of row r in a table with n columns; size_t so that r * n never
/// overflows INT on a long fragment.
inline size_t row_offset(INT r, INT n) { return static_cast<size_t>(r) * static_cast<size_t>(n); }

/// Allocates the three matrices and the two arrays, in that order. What was obtained
/// before a failure stays in the record for free_RMSDh_DP_table.
BOOL allocate_RMSDh_DP_table(pRMSDh_DP_table prdt, INT n, INT max_k) {
  // max_k > n - 1 would leave dp_table[max_k][n - 1] unwritten and the traversal
  // reading it; each region needs at least one pair.
  if (n <= 0 || max_k <= 0 || max_k > n - 1) return FALSE;
  prdt->n = n;
  prdt->k = 0;
  prdt->max_k = max_k;
  // malloc_matrix refuses a product beyond INT, so the n x n table of a very long
  // fragment ends here as a failed allocation. Below that limit the three tables
  // can still need more than the machine has, where an overcommitted allocation
  // would succeed and the process be killed while filling them: refuse that too.
  const double table_bytes = ((double)n * n + 2.0 * ((double)max_k + 1) * n) * sizeof(AtomRealType);
  if (!memory_request_fits(table_bytes)) return FALSE;
  if (!malloc_matrix(&prdt->mssd_table, n, n)) return FALSE;
  if (!malloc_matrix(&prdt->dp_table, max_k + 1, n)) return FALSE;
  if (!malloc_int_matrix(&prdt->prev_table, max_k + 1, n)) return FALSE;
  size_t rows = static_cast<size_t>(max_k) + 1;
  prdt->rmsdh_k_array = static_cast<AtomRealType*>(std::malloc(rows * sizeof(AtomRealType)));
  if (prdt->rmsdh_k_array == nullptr) return FALSE;
  prdt->result_array = static_cast<INT*>(std::malloc(rows * sizeof(INT)));
  if (prdt->result_array == nullptr) return FALSE;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

/// The CPUs this process may run on (so that taskset -c 0 means one thread).
INT available_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count >= 1) return static_cast<INT>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count >= 1 ? static_cast<INT>(count) : 1;
}

/// Threads worth starting for `units` units of work when one thread should get at
/// least `units_per_thread` of them: starting a thread costs some tens of
/// microseconds, which a small fragment does not win back.
INT default_thread_count(double units, double units_per_thread) {
  const double worth = units / units_per_thread;
  const INT cpus = available_cpu_count();
  if (worth < 2.0) return 1;
  return worth < static_cast<double>(cpus) ? static_cast<INT>(worth) : cpus;
}

// ---------------------------------------------------------------------------
// Range table
// ---------------------------------------------------------------------------

}  // namespace

/// n_threads as asked for (below 1: the default for the work), never more than
/// there are units to share out.
INT thread_count(INT n_threads, double units, double units_per_thread, INT max_units) {
  INT count = n_threads >= 1 ? n_threads : default_thread_count(units, units_per_thread);
  if (count > max_units) count = max_units;
  return count >= 1 ? count : 1;
}

/// Asks the kernel to back a large block with huge pages where it can. The rows of
/// the programme read the range table in strips, a few cells from each of thousands of
/// rows: with 4 KiB pages every row is another page and the address translations
/// cost more than the arithmetic. Only a hint; nothing depends on whether it is
/// taken.
void advise_huge_pages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const uintptr_t page = 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

namespace {

/// One cell of the range table from single-precision prefix statistics.
inline BOOL query_range_cell(AtomRealType* p_cell, INT s, INT e, pRMSDRelationsList prrl) {
  return range_MSSD_query(p_cell, s, e, prrl);
}

/// One cell from double-precision statistics: the MSSD is found in double and only
/// the result is rounded, which keeps its relative precision however small it is.
inline BOOL query_range_cell(AtomRealType* p_cell, INT s, INT e, pRMSDRelationsListDouble prrl) {
  DOUBLE mssd;
  if (!range_MSSD_query_double(&mssd, s, e, prrl)) return FALSE;
  *p_cell = static_cast<AtomRealType>(mssd);
  return TRUE;
}

}  // namespace

/// Rows are taken one at a time by the threads, the longest first, and each is
/// written only by the thread that computes it: its pages are first touched (and
/// cleared by the kernel) there, in parallel, and nothing clears the table first.
template <typename List>
BOOL fill_range_rows(AtomRealType* const* rows, INT n, List* prrl, INT n_threads, bool clear_below,
                     const std::atomic<bool>* p_cancel) {
  const double ranges = 0.5 * static_cast<double>(n) * static_cast<double>(n - 1);
  // About 1 ms of decompositions per thread at the least.
  const INT threads = thread_count(n_threads, ranges, 2048.0, n);
  // The vector kernels read the statistics field by field; without storage for
  // that copy the scalar queries do the work, with the same values.
  std::conditional_t<std::is_same_v<List, RMSDRelationsList>, PrefixColumns, PrefixColumnsDouble> columns;
  bool lanes = false;
  if (active_vector_kernel() != VectorKernel::kPlain) {
    if constexpr (std::is_same_v<List, RMSDRelationsList>) {
      lanes = make_prefix_columns(&columns, prrl);
    } else {
      lanes = make_prefix_columns_double(&columns, prrl);
    }
  }
  const INT width = padded_length(n);
  std::atomic<INT> next_row{0};
  std::atomic<bool> failed{false};
  auto work = [&]() {
    while (!failed.load(std::memory_order_relaxed)) {
      const INT s = next_row.fetch_add(1, std::memory_order_relaxed);
      if (s >= n) return;
      if (cancel_requested(p_cancel)) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      AtomRealType* row = rows[s];
      for (INT e = clear_below ? 0 : packed_row_start(s); e <= s; e++) row[e] = 0.0f;
      if (!clear_below) {
        for (INT e = n; e < width; e++) row[e] = 0.0f;
      }
      if (lanes) {
        BOOL ok;
        if constexpr (std::is_same_v<List, RMSDRelationsList>) {
          ok = compute_range_MSSD_row(row + s + 1, s, s + 1, n - 1 - s, columns, prrl);
        } else {
          ok = compute_range_MSSD_row_double(row + s + 1, s, s + 1, n - 1 - s, columns, prrl);
        }
        if (!ok) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
        continue;
      }
      for (INT e = s + 1; e < n; e++) {
        AtomRealType mssd;
        if (!query_range_cell(&mssd, s, e, prrl)) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
        row[e] = mssd;
      }
    }
  };
  run_on_threads(threads, work);
  return failed.load() ? FALSE : TRUE;
}

template BOOL fill_range_rows<RMSDRelationsList>(AtomRealType* const*, INT, RMSDRelationsList*, INT, bool,
                                                 const std::atomic<bool>*);
template BOOL fill_range_rows<RMSDRelationsListDouble>(AtomRealType* const*, INT, RMSDRelationsListDouble*, INT,
                                                       bool, const std::atomic<bool>*);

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

/// Cells per block: 256 bytes of a row of the range table, four cache lines.
constexpr INT kBlock = 64;
static_assert(kRowWidth % kBlock == 0, "packed rows end at a whole block");
/// Cells a portable-vector kernel keeps in registers at once: a block is two such parts.
constexpr INT kPart = 32;
/// Rows done together, and values of j per chunk: a chunk's strip of the range table
/// (kChunk rows of a block, 16 KiB) stays in the first-level cache while the
/// group's rows walk it.
constexpr INT kGroup = 32;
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
      for (; j <= chunk_last; j++) {
        const AtomRealType* row = rows.range[j] + lo;
        if (k == k_first && j + kPrefetchAhead < n) __builtin_prefetch(rows.range[j + kPrefetchAhead] + lo);
        const __m512 before = _mm512_set1_ps(above[j - 1]);
        const __m512i j_minus_1 = _mm512_set1_epi32(j - 1);
        for (INT v = 0; v < kVectors; v++) {
          const __m512 total = _mm512_add_ps(_mm512_loadu_ps(row + v * kLanes), before);
          // Ordered and strict: a NaN total is never better, as in the cell loop.
          const __mmask16 better = _mm512_cmp_ps_mask(total, best[v], _CMP_LT_OQ);
          best[v] = _mm512_mask_mov_ps(best[v], better, total);
          from[v] = _mm512_mask_mov_epi32(from[v], better, j_minus_1);
        }
      }
      for (INT v = 0; v < kVectors; v++) {
        acc_best[r][v] = best[v];
        acc_from[r][v] = from[v];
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

inline INT block_count(INT n) { return (n + kBlock - 1) / kBlock; }

/// Row k with row k - 1 complete; its blocks are independent and shared out.
template <typename Prev>
void compute_row_shared(const ProgrammeRows<Prev>& rows, INT k, INT n_threads) {
  const INT n = rows.n;
  const INT first = k / kBlock;
  const INT last = block_count(n) - 1;
  const double candidates = 0.5 * static_cast<double>(n - k) * static_cast<double>(n - k + 1);
  const INT threads = thread_count(n_threads, candidates, 2.0e6, last - first + 1);
  // The last blocks hold the most candidates: they go first.
  std::atomic<INT> next{last};
  auto work = [&]() {
    for (;;) {
      const INT b = next.fetch_sub(1, std::memory_order_relaxed);
      if (b < first) return;
      compute_block(rows, k, k, b);
    }
  };
  run_on_threads(threads, work);
}

/// How far a group of rows is (the last block done in all its rows), and whether a
/// thread is at work on it.
struct alignas(64) GroupProgress {
  std::atomic<INT> done;
  std::atomic<bool> taken;
};

/// Groups that may be in flight at once: twice the threads, so that a thread that
/// has to wait for the group above its own finds work in another group; but no
/// more than the threads when the rows of so many groups would pass 16 MiB, which
/// the ring of a long fragment would otherwise need on a machine of many cores.
inline INT group_window(INT threads, INT group, INT n) {
  const double group_bytes = static_cast<double>(group) * padded_length(n) * sizeof(AtomRealType);
  const double fitting = 16.0 * 1024 * 1024 / group_bytes;
  if (fitting >= 2.0 * threads) return 2 * threads;
  return fitting > threads ? static_cast<INT>(fitting) : threads;
}

/// Rows first..last, in groups of `group` consecutive rows. A group goes through
/// the blocks in order and does each block in all its rows before the next: the
/// block's strip of the range table, read for the first row, is still in cache for
/// the others. A block of row k needs the blocks up to it of row k - 1, so block b
/// of a group is ready once the group above has done its block b; groups follow
/// each other block by block, and the threads walk nearly the same strips at nearly
/// the same time.
///
/// A thread takes the first group of the window (the lowest unfinished group and
/// the group_window - 1 after it) whose next block is ready and that no other
/// thread holds, and keeps it while its next block is ready; then it lets it go and
/// looks again. The first groups hold up all the others, so they are looked at
/// first. On a busy machine a thread that waits does not sit on its group, and a
/// thread taken off its processor holds up only the groups below its own.
/// progress holds a mark for each group.
template <typename Prev>
void compute_rows_in_groups(const ProgrammeRows<Prev>& rows, INT first, INT last, INT group, INT threads,
                            GroupProgress* progress, AtomRealType* row_ends) {
  const INT n = rows.n;
  const INT n_blocks = block_count(n);
  const INT n_groups = (last - first + 1 + group - 1) / group;
  const INT window = group_window(threads, group, n);
  for (INT g = 0; g < n_groups; g++) {
    progress[g].done.store((first + g * group) / kBlock - 1, std::memory_order_relaxed);
    progress[g].taken.store(false, std::memory_order_relaxed);
  }
  // The groups before this one are finished.
  std::atomic<INT> lowest{0};
  auto ready = [&](INT g, INT b) {
    return b < n_blocks && (g == 0 || progress[g - 1].done.load(std::memory_order_acquire) >= b);
  };
  auto work = [&]() {
    for (INT idle = 0;;) {
      const INT low = lowest.load(std::memory_order_acquire);
      if (low >= n_groups || cancel_requested(rows.p_cancel)) return;
      const INT end = low + window < n_groups ? low + window : n_groups;
      INT g = low;
      for (; g < end; g++) {
        if (progress[g].taken.load(std::memory_order_relaxed)) continue;
        if (!ready(g, progress[g].done.load(std::memory_order_relaxed) + 1)) continue;
        bool expected = false;
        if (progress[g].taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) break;
      }
      if (g == end) {
        if (++idle >= 64) std::this_thread::yield();
        continue;
      }
      idle = 0;
      const INT k_first = first + g * group;
      const INT k_last = k_first + group - 1 < last ? k_first + group - 1 : last;
      // Only the holder moves the mark, so it is read afresh now that it is held.
      for (INT b = progress[g].done.load(std::memory_order_relaxed) + 1; ready(g, b) && !cancel_requested(rows.p_cancel);
           b++) {
        compute_block(rows, k_first, k_last, b);
        // The last cells are taken before the group is marked done: from then on
        // the ring may hand its rows to a later group.
        if (b == n_blocks - 1 && row_ends != nullptr) {
          for (INT k = k_first; k <= k_last; k++) row_ends[k] = rows.dp[k][n - 1];
        }
        progress[g].done.store(b, std::memory_order_release);
      }
      progress[g].taken.store(false, std::memory_order_release);
      // Move the start of the window past the groups now finished.
      INT at = lowest.load(std::memory_order_acquire);
      while (at < n_groups && progress[at].done.load(std::memory_order_acquire) == n_blocks - 1) {
        if (lowest.compare_exchange_weak(at, at + 1, std::memory_order_acq_rel)) at++;
      }
    }
  };
  run_on_threads(threads, work);
}

/// How rows first..last are shared out: `threads` threads, and groups of `group`
/// rows (0: one row after the other, each row's blocks shared out).
struct RowPlan {
  INT threads;
  INT group;
};

RowPlan plan_rows(INT n, INT first, INT last, INT n_threads) {
  const INT rows = last - first + 1;
  // Candidates of all the rows: sum over k of (n - k)(n - k + 1) / 2.
  double candidates = 0.0;
  for (INT k = first; k <= last; k++) candidates += 0.5 * static_cast<double>(n - k) * static_cast<double>(n - k + 1);
  const INT threads = thread_count(n_threads, candidates, 4.0e6, 1 << 30);
  // kGroup rows share a strip of the range table in cache; fewer when that would
  // leave threads without a group.
  INT group = rows / threads;
  if (group > kGroup) group = kGroup;
  return RowPlan{threads, group >= 1 ? group : 0};
}

/// Ring rows for a plan. A group cannot finish before the one above it, so the
/// finished groups are those before some group `low`, and groups are begun only in
/// the window low..low + window - 1: the rows still needed are those of the window
/// and the last row of group low - 1, window + 1 groups. Group g takes slot g
/// modulo that: the group that had the slot before it is finished, and so is the
/// one after that, which needed its last row. Row by row, a row needs only the one
/// before it.
INT ring_rows_for(const RowPlan& plan, INT n, INT first, INT last) {
  const INT rows = last - first + 1;
  if (plan.group == 0) return rows < 2 ? rows : 2;
  const INT n_groups = (rows + plan.group - 1) / plan.group;
  const INT slots = group_window(plan.threads, plan.group, n) + 1;
  return (n_groups < slots ? n_groups : slots) * plan.group;
}

}  // namespace

INT programme_ring_rows(INT n, INT first, INT last, INT n_threads) {
  if (last < first) return 0;
  return ring_rows_for(plan_rows(n, first, last, n_threads), n, first, last);
}

template <typename Prev>
BOOL compute_programme_rows(const ProgrammeRows<Prev>& rows, INT first, INT last, INT n_threads,
                            AtomRealType* ring_cells, INT ring_rows, AtomRealType* row_ends) {
  const INT n = rows.n;
  if (last < first) return TRUE;
  RowPlan plan = plan_rows(n, first, last, n_threads);
  GroupProgress* progress = nullptr;
  if (plan.group >= 1) {
    const INT n_groups = (last - first + 1 + plan.group - 1) / plan.group;
    progress = new (std::nothrow) GroupProgress[static_cast<size_t>(n_groups)];
    // No storage for the progress marks: one row after the other, for which the
    // ring of any plan has room.
    if (progress == nullptr) plan.group = 0;
  }
  if (ring_cells != nullptr) {
    if (ring_rows < ring_rows_for(plan, n, first, last)) {
      delete[] progress;
      return FALSE;
    }
    const size_t width = static_cast<size_t>(padded_length(n));
    const INT ring_groups = plan.group >= 1 ? ring_rows / plan.group : 0;
    for (INT k = first; k <= last; k++) {
      const INT r = k - first;
      const INT slot = plan.group == 0 ? r % 2 : (r / plan.group) % ring_groups * plan.group + r % plan.group;
      rows.dp[k] = ring_cells + static_cast<size_t>(slot) * width;
    }
  }
  if (plan.group >= 1) {
    compute_rows_in_groups(rows, first, last, plan.group, plan.threads, progress, row_ends);
    delete[] progress;
    return cancel_requested(rows.p_cancel) ? FALSE : TRUE;
  }
  // Fewer rows than threads: one row after the other, each shared out.
  for (INT k = first; k <= last; k++) {
    if (cancel_requested(rows.p_cancel)) return FALSE;
    compute_row_shared(rows, k, plan.threads);
    if (row_ends != nullptr) row_ends[k] = rows.dp[k][n - 1];
  }
  return TRUE;
}

template BOOL compute_programme_rows<INT>(const ProgrammeRows<INT>&, INT, INT, INT, AtomRealType*, INT, AtomRealType*);
template BOOL compute_programme_rows<uint16_t>(const ProgrammeRows<uint16_t>&, INT, INT, INT, AtomRealType*, INT,
                                               AtomRealType*);

namespace {

/// Row pointers into the n x n matrices of a table, for the kernels.
struct FullTableRows {
  std::vector<AtomRealType*> range, dp;
  std::vector<INT*> prev;
  ProgrammeRows<INT> rows{0, 0, nullptr, nullptr, nullptr};

  /// FALSE when storage for the pointers cannot be had.
  BOOL point(pRMSDh_DP_table prdt) {
    const INT n = prdt->n;
    const size_t width = static_cast<size_t>(n);
    try {
      range.resize(width);
      dp.resize(static_cast<size_t>(prdt->max_k) + 1);
      prev.resize(dp.size());
    } catch (const std::bad_alloc&) {
      return FALSE;
    }
    for (INT s = 0; s < n; s++) range[static_cast<size_t>(s)] = prdt->mssd_table.elements + row_offset(s, n);
    for (INT k = 0; k <= prdt->max_k; k++) {
      dp[static_cast<size_t>(k)] = prdt->dp_table.elements + row_offset(k, n);
      prev[static_cast<size_t>(k)] = prdt->prev_table.elements + row_offset(k, n);
    }
    rows = ProgrammeRows<INT>{n, n, range.data(), dp.data(), prev.data()};
    return TRUE;
  }
};

}  // namespace

namespace {

/// Allocates the table for prrl->n pairs and fills the range table, row 0 and
/// RMSDh(0), from prefix statistics of either width. FALSE for a null record,
/// n <= 0, max_k outside 1..n - 1, a failed allocation or a failed range query. On
/// every path the record may be passed to free_RMSDh_DP_table.
template <typename List>
BOOL init_table_from(pRMSDh_DP_table prdt, List* prrl, INT max_k, INT n_threads) {
  if (prdt == nullptr) return FALSE;
  // Start from an empty record, so that a failure at any point leaves only null
  // pointers or storage that free_RMSDh_DP_table releases.
  prdt->n = 0;
  prdt->k = 0;
  prdt->max_k = 0;
  prdt->mssd_table = Matrix{0, 0, nullptr};
  prdt->dp_table = Matrix{0, 0, nullptr};
  prdt->prev_table = IntMatrix{0, 0, nullptr};
  prdt->rmsdh_k_array = nullptr;
  prdt->result_array = nullptr;
  if (prrl->n > static_cast<LONG>(INT32_MAX)) return FALSE;
  const INT n = static_cast<INT>(prrl->n);
  if (!allocate_RMSDh_DP_table(prdt, n, max_k)) return FALSE;

  advise_huge_pages(prdt->mssd_table.elements, row_offset(n, n) * sizeof(AtomRealType));
  FullTableRows full;
  if (!full.point(prdt) || !fill_range_rows(full.range.data(), n, prrl, n_threads, true)) return FALSE;
  const AtomRealType* mssd_table = prdt->mssd_table.elements;
  for (INT e = 0; e < n; e++) {
    prdt->dp_table.elements[e] = mssd_table[e];
    prdt->prev_table.elements[e] = 0;
  }
  prdt->rmsdh_k_array[0] = compute_RMSD_from_MSSD(mssd_table[n - 1], n);
  return TRUE;
}

}  // namespace

BOOL init_RMSDh_DP_table_with_threads(pRMSDh_DP_table prdt, pRMSDRelationsList prrl, INT max_k, INT n_threads) {
  return init_table_from(prdt, prrl, max_k, n_threads);
}

BOOL init_RMSDh_DP_table_double_with_threads(pRMSDh_DP_table prdt, pRMSDRelationsListDouble prrl, INT max_k,
                                             INT n_threads) {
  return init_table_from(prdt, prrl, max_k, n_threads);
}

BOOL init_RMSDh_DP_table_double(pRMSDh_DP_table prdt, pRMSDRelationsListDouble prrl, INT max_k) {
  return init_RMSDh_DP_table_double_with_threads(prdt, prrl, max_k, 0);
}

BOOL init_RMSDh_DP_table(pRMSDh_DP_table prdt, pRMSDRelationsList prrl, INT max_k) {
  return init_RMSDh_DP_table_with_threads(prdt, prrl, max_k, 0);
}

/// Computes row k + 1 and RMSDh(k + 1); FALSE, changing nothing, on a complete table.
BOOL update_RMSDh_DP_table_with_threads(pRMSDh_DP_table prdt, INT n_threads) {
  if (prdt->k >= prdt->max_k) return FALSE;
  const INT k = prdt->k + 1;
  const INT n = prdt->n;
  FullTableRows full;
  if (!full.point(prdt)) return FALSE;
  compute_row_shared(full.rows, k, n_threads);
  prdt->k = k;
  prdt->rmsdh_k_array[k] = compute_RMSD_from_MSSD(prdt->dp_table.elements[row_offset(k, n) + (n - 1)], n);
  return TRUE;
}

BOOL update_RMSDh_DP_table(pRMSDh_DP_table prdt) { return update_RMSDh_DP_table_with_threads(prdt, 0); }

/// Computes rows k + 1..max_k: what max_k updates in a row do. On a fresh table
/// that is every row and TRUE; on a table already advanced the updates past
/// max_k fail, so the rows are completed and the result is FALSE.
BOOL execute_RMSDh_DP_with_threads(pRMSDh_DP_table prdt, INT n_threads) {
  const INT k0 = prdt->k;
  const INT max_k = prdt->max_k;
  if (max_k <= 0) return TRUE;
  if (k0 >= max_k) return FALSE;
  const INT n = prdt->n;
  FullTableRows full;
  if (!full.point(prdt) || !compute_programme_rows(full.rows, k0 + 1, max_k, n_threads, nullptr, 0, nullptr)) {
    return FALSE;
  }
  for (INT k = k0 + 1; k <= max_k; k++) {
    prdt->rmsdh_k_array[k] = compute_RMSD_from_MSSD(prdt->dp_table.elements[row_offset(k, n) + (n - 1)], n);
  }
  prdt->k = max_k;
  return k0 == 0 ? TRUE : FALSE;
}

BOOL execute_RMSDh_DP(pRMSDh_DP_table prdt) { return execute_RMSDh_DP_with_threads(prdt, 0); }

/// Follows prev_table back from (max_k, n - 1): result_array[r] = last pair of region r.
void traverse_RMSDh_DP_table(pRMSDh_DP_table prdt) {
  traverse_RMSDh_DP_table_for_k(prdt, prdt->max_k, prdt->result_array);
}

/// Releases everything the table holds and leaves it empty; harmless twice.
void free_RMSDh_DP_table(pRMSDh_DP_table prdt) {
  prdt->max_k = 0;
  prdt->k = 0;
  prdt->n = 0;
  free_matrix(&prdt->mssd_table);
  free_matrix(&prdt->dp_table);
  free_int_matrix(&prdt->prev_table);
  if (prdt->rmsdh_k_array != nullptr) std::free(prdt->rmsdh_k_array);
  prdt->rmsdh_k_array = nullptr;
  if (prdt->result_array != nullptr) std::free(prdt->result_array);
  prdt->result_array = nullptr;
}

}  // namespace hingefit
