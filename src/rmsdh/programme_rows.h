// Where the multi-hinge programme finds its cells: rows reached through pointers, so
// that one set of kernels fills both the full n x n matrices of RMSDh_DP_table and
// the packed triangles of the lean table (lean_table.cpp). Internal to rmsdh.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "rmsdh/rmsdh.h"
#include "types.h"

namespace hingefit {

/// Cells of a packed row are stored from a multiple of this many cells, so that a
/// row's pointer has the alignment of a 64-byte line and the block kernels' loads
/// never split a line.
constexpr INT kRowAlign = 16;
/// Packed rows end at a multiple of this many cells, the programme's block, so that
/// the last block of a row is a full one for the vector kernels.
constexpr INT kRowWidth = 64;

/// The fragment's length rounded up to whole blocks: the cells of a packed row.
inline INT padded_length(INT n) { return (n + kRowWidth - 1) / kRowWidth * kRowWidth; }

/// First stored cell of packed row r: r rounded down to a line.
inline INT packed_row_start(INT r) { return r - r % kRowAlign; }

/// Cells of the packed rows 0..rows - 1 of a fragment of n pairs: row r holds the
/// cells packed_row_start(r)..padded_length(n) - 1.
size_t packed_triangle_cells(INT rows, INT n);

/// Points rows[r] (r = 0..count - 1) into packed storage at base, so that rows[r][e]
/// is cell e of row r for e >= packed_row_start(r). base should be 64-byte aligned.
template <typename Cell>
void point_packed_rows(Cell* base, INT count, INT n, Cell** rows) {
  const size_t width = static_cast<size_t>(padded_length(n));
  size_t at = 0;
  for (INT r = 0; r < count; r++) {
    const size_t start = static_cast<size_t>(packed_row_start(r));
    // at >= start: every earlier row holds at least one line.
    rows[r] = base + (at - start);
    at += width - start;
  }
}

/// The cells the programme reads and writes, by row.
///   range[s][e]: MSSD of the pairs s..e, e = s..n - 1 (0 for e = s). A full block of
///     the kernels also reads range[j][lo..j - 1] for a block start lo > j - 64, and
///     cells n..width - 1: those must be readable (any value; they are never taken).
///   dp[k][e]: best total of the pairs 0..e in k + 1 regions, e >= k.
///   prev[k][e]: the last pair of the first k regions of that cut, e >= k; 32-bit, or
///     16-bit when every pair index fits.
template <typename Prev>
struct ProgrammeRows {
  INT n;
  INT width;  ///< cells of a row the kernels may compute: n, or padded_length(n) for packed rows
  const AtomRealType* const* range;
  AtomRealType** dp;
  Prev* const* prev;
  /// Set by another thread to stop the programme between blocks of rows; may be null.
  const std::atomic<bool>* p_cancel = nullptr;
};

/// TRUE once the flag (when there is one) asks the work to stop.
inline bool cancel_requested(const std::atomic<bool>* p_cancel) {
  return p_cancel != nullptr && p_cancel->load(std::memory_order_relaxed);
}

/// Rows first..last of the unconstrained programme, with row first - 1 complete; the
/// work shared out over n_threads threads (below 1: as many as the work is worth).
/// When ring_cells is not null, the rows first..last of rows.dp are not storage of
/// their own: they are pointed at ring_cells, which holds ring_rows rows of
/// padded_length(n) cells, each row kept only while a later one still needs it
/// (ring_rows from programme_ring_rows). row_ends[k] (when not null) receives
/// dp[k][n - 1] as row k completes. FALSE, with nothing computed, when storage for
/// the bookkeeping cannot be had.
template <typename Prev>
BOOL compute_programme_rows(const ProgrammeRows<Prev>& rows, INT first, INT last, INT n_threads,
                            AtomRealType* ring_cells, INT ring_rows, AtomRealType* row_ends);

/// Row k of the programme with row k - 1 complete, its blocks shared out over
/// n_threads threads (below 1: as many as the row is worth).
template <typename Prev>
void compute_row_shared(const ProgrammeRows<Prev>& rows, INT k, INT n_threads);

/// Rows of a ring big enough for compute_programme_rows of rows first..last with
/// n_threads threads (below 1: the default count).
INT programme_ring_rows(INT n, INT first, INT last, INT n_threads);

/// The range table: rows[s][e] for e = s..n - 1 (and, when clear_below, 0 for
/// e = 0..s - 1 as well; otherwise 0 for the cells packed_row_start(s)..s and the
/// padding of the row up to padded_length(n)). Rows shared out over n_threads
/// threads. FALSE when a range query fails or p_cancel asks the work to stop.
/// List: RMSDRelationsList (the vector kernels where the processor has them) or
/// RMSDRelationsListDouble (each MSSD found in double and stored rounded).
template <typename List>
BOOL fill_range_rows(AtomRealType* const* rows, INT n, List* prrl, INT n_threads, bool clear_below,
                     const std::atomic<bool>* p_cancel = nullptr);

/// Asks the kernel to back a large block with huge pages where it can (a hint).
void advise_huge_pages(void* p, size_t bytes);

/// Rows 1..max_k of the programme whose regions hold at least min_region pairs
/// (min_region.cpp), row by row with row 0 complete; rows.dp[k] may share storage
/// with rows.dp[k - 2]. row_ends[k] = dp[k][n - 1].
template <typename Prev>
void compute_min_region_rows(const ProgrammeRows<Prev>& rows, INT max_k, INT min_region, AtomRealType* row_ends);

}  // namespace hingefit
