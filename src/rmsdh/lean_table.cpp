// The lean multi-hinge table of the commands and the rigid-regions call: the same
// kernels as RMSDh_DP_table (programme_kernels.cpp, min_region.cpp) on packed storage. The
// range table keeps only its upper triangle, the rows of the programme live in a
// small ring while later rows need them, and the traceback keeps its triangle in
// 16 bits where the pair indices fit, so that a long fragment needs about 3 n^2
// bytes instead of 12 n^2.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "rmsdh/programme_rows.h"
#include "rmsdh/memory_limit.h"
#include "rmsdh/rmsdh.h"

namespace hingefit {

namespace {

/// Pair indices up to this fit the 16-bit traceback: a cell holds j - 1 <= n - 2.
constexpr INT kMaxPairsFor16Bits = 65536;

constexpr size_t kLine = 64;

/// bytes rounded up to whole cache lines.
size_t whole_lines(size_t bytes) { return (bytes + kLine - 1) / kLine * kLine; }

/// Storage aligned to a cache line, rounded up to whole lines as aligned_alloc
/// wants; released with std::free. Null for no bytes or none to be had.
void* allocate_lines(size_t bytes) {
  if (bytes == 0) return nullptr;
  return std::aligned_alloc(kLine, whole_lines(bytes));
}

constexpr size_t kHugePage = size_t{2} << 20;

/// Bytes allocate_large_cells reserves for a block of `bytes`: whole lines, and from
/// half a huge page up whole huge pages as well, as many as the block's size rounded
/// to the nearest (at least one), with a tail past them in 4 KiB pages. A huge page
/// is faulted in at once (about 75 us for 2 MiB on a virtual machine) where its 512
/// small pages cost 2 us or more each: the megabyte of the traceback of n = 1,000
/// took some 250 faults, and with the ring 440, a fifth of its programme on one
/// thread.
size_t large_block_bytes(size_t bytes) {
  const size_t lines = whole_lines(bytes);
  if (bytes < kHugePage / 2) return lines;
  const size_t whole = (bytes + kHugePage / 2) / kHugePage * kHugePage;
  return whole > lines ? whole : lines;
}

/// Storage for the table's large blocks (the range table, the traceback, the ring of
/// the programme's rows): as allocate_lines, but a block of half a huge page or more
/// starts on a huge-page boundary, takes large_block_bytes(bytes) and is advised to
/// take huge pages. It is then faulted in by a few page faults instead of one per 4
/// KiB, which the threads that fill it would otherwise take by the hundred, and
/// given back as quickly: on a virtual machine, freeing the 16 MB ring of n = 4,000
/// page by page took about 4 ms of the caller's time, against under 1 ms in huge
/// pages.
void* allocate_large_cells(size_t bytes) {
  if (bytes < kHugePage / 2) return allocate_lines(bytes);
  const size_t reserved = large_block_bytes(bytes);
  void* p = nullptr;
  if (posix_memalign(&p, kHugePage, reserved) != 0) return nullptr;
  advise_huge_pages(p, reserved);
  return p;
}

size_t prev_cell_bytes(INT n) { return n <= kMaxPairsFor16Bits ? sizeof(uint16_t) : sizeof(INT); }

/// Bytes of the range table and of the traceback of a table.
size_t range_block_bytes(INT n) { return packed_triangle_cells(n, n) * sizeof(AtomRealType); }
size_t prev_block_bytes(INT n, INT max_k) { return packed_triangle_cells(max_k + 1, n) * prev_cell_bytes(n); }

/// TRUE when a ring of ring_bytes fits in what the traceback's block reserves past
/// its cells: it then takes that room (a huge page that is faulted in anyway)
/// instead of a block of its own.
bool ring_fits_after_prev(size_t prev_bytes, size_t ring_bytes) {
  const size_t used = whole_lines(prev_bytes);
  return ring_bytes > 0 && large_block_bytes(prev_bytes) - used >= ring_bytes;
}

/// What the table asks for with a ring of ring_rows rows.
double lean_bytes(INT n, INT max_k, INT ring_rows) {
  const double rows = static_cast<double>(max_k) + 1.0;
  const size_t prev_bytes = prev_block_bytes(n, max_k);
  const size_t ring_bytes =
      static_cast<size_t>(ring_rows) * static_cast<size_t>(padded_length(n)) * sizeof(AtomRealType);
  const size_t ring_block = ring_fits_after_prev(prev_bytes, ring_bytes) ? 0 : large_block_bytes(ring_bytes);
  return static_cast<double>(large_block_bytes(range_block_bytes(n))) +
         static_cast<double>(large_block_bytes(prev_bytes)) + static_cast<double>(ring_block) +
         // Row pointers (range, traceback, programme), the rows' last cells, RMSDh(k).
         static_cast<double>(n) * sizeof(void*) + rows * (2.0 * sizeof(void*) + 2.0 * sizeof(AtomRealType));
}

/// Rows of the ring: the unconstrained programme as its plan needs, the constrained
/// one row after the other.
INT lean_ring_rows(INT n, INT max_k, INT min_region, INT n_threads) {
  if (min_region == 1) return programme_ring_rows(n, 1, max_k, n_threads);
  return max_k < 2 ? max_k : 2;
}

/// Rows 1..max_k with the traceback in cells of type Prev.
template <typename Prev>
BOOL run_lean_programme(pRMSDhLeanTable plt, Prev* const* prev_rows, INT n_threads, AtomRealType* ring,
                        INT ring_rows, AtomRealType* row_ends, const std::atomic<bool>* p_cancel) {
  const INT n = plt->n;
  const INT max_k = plt->max_k;
  std::vector<AtomRealType*> dp;
  try {
    dp.resize(static_cast<size_t>(max_k) + 1);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  // Row 0 of the programme is row 0 of the range table: the pairs 0..e in one region.
  dp[0] = plt->range_rows[0];
  for (INT e = 0; e < n; e++) prev_rows[0][e] = 0;
  const ProgrammeRows<Prev> rows{n, padded_length(n), plt->range_rows, dp.data(), prev_rows, p_cancel};
  if (plt->min_region == 1) return compute_programme_rows(rows, 1, max_k, n_threads, ring, ring_rows, row_ends);
  const size_t width = static_cast<size_t>(padded_length(n));
  for (INT k = 1; k <= max_k; k++) dp[static_cast<size_t>(k)] = ring + static_cast<size_t>((k - 1) % 2) * width;
  compute_min_region_rows(rows, max_k, plt->min_region, row_ends);
  return cancel_requested(p_cancel) ? FALSE : TRUE;
}

}  // namespace

size_t packed_triangle_cells(INT rows, INT n) {
  const size_t width = static_cast<size_t>(padded_length(n));
  size_t cells = 0;
  for (INT r = 0; r < rows; r++) cells += width - static_cast<size_t>(packed_row_start(r));
  return cells;
}

double lean_RMSDh_table_bytes(INT n, INT max_k) {
  if (n <= 0 || max_k < 0) return 0.0;
  return lean_bytes(n, max_k, lean_ring_rows(n, max_k, 1, 0));
}

void init_lean_RMSDh_table(pRMSDhLeanTable plt) {
  plt->n = 0;
  plt->max_k = 0;
  plt->min_region = 0;
  plt->range_cells = nullptr;
  plt->range_rows = nullptr;
  plt->prev_cells = nullptr;
  plt->prev16_rows = nullptr;
  plt->prev32_rows = nullptr;
  plt->rmsdh = nullptr;
}

namespace {

/// compute_lean_RMSDh_table from prefix statistics of either width.
template <typename List>
BOOL compute_lean_table_from(pRMSDhLeanTable plt, List* prrl, INT max_k, INT min_region, INT n_threads,
                             const std::atomic<bool>* p_cancel) {
  if (plt == nullptr) return FALSE;
  init_lean_RMSDh_table(plt);
  if (prrl == nullptr || prrl->list == nullptr || prrl->n < 2 || prrl->n > static_cast<LONG>(INT32_MAX)) {
    return FALSE;
  }
  const INT n = static_cast<INT>(prrl->n);
  if (min_region < 1 || max_k < 1 || max_k > max_hinges_for_min_region(n, min_region)) return FALSE;
  const INT ring_rows = lean_ring_rows(n, max_k, min_region, n_threads);
  // An overcommitted allocation beyond the machine's memory would succeed and the
  // process be killed while filling it: refuse it here.
  if (!memory_request_fits(lean_bytes(n, max_k, ring_rows))) return FALSE;

  auto fail = [&]() {
    free_lean_RMSDh_table(plt);
    return FALSE;
  };
  plt->n = n;
  plt->max_k = max_k;
  plt->min_region = min_region;
  const size_t rows = static_cast<size_t>(max_k) + 1;
  const size_t width = static_cast<size_t>(padded_length(n));
  const size_t range_bytes = range_block_bytes(n);
  const size_t prev_bytes = prev_block_bytes(n, max_k);
  plt->range_cells = static_cast<AtomRealType*>(allocate_large_cells(range_bytes));
  plt->range_rows = static_cast<AtomRealType**>(std::malloc(static_cast<size_t>(n) * sizeof(AtomRealType*)));
  plt->prev_cells = allocate_large_cells(prev_bytes);
  plt->rmsdh = static_cast<AtomRealType*>(std::malloc(rows * sizeof(AtomRealType)));
  if (plt->range_cells == nullptr || plt->range_rows == nullptr || plt->prev_cells == nullptr ||
      plt->rmsdh == nullptr) {
    return fail();
  }
  if (n <= kMaxPairsFor16Bits) {
    plt->prev16_rows = static_cast<uint16_t**>(std::malloc(rows * sizeof(uint16_t*)));
    if (plt->prev16_rows == nullptr) return fail();
    point_packed_rows(static_cast<uint16_t*>(plt->prev_cells), max_k + 1, n, plt->prev16_rows);
  } else {
    plt->prev32_rows = static_cast<INT**>(std::malloc(rows * sizeof(INT*)));
    if (plt->prev32_rows == nullptr) return fail();
    point_packed_rows(static_cast<INT*>(plt->prev_cells), max_k + 1, n, plt->prev32_rows);
  }
  point_packed_rows(plt->range_cells, n, n, plt->range_rows);
  if (!fill_range_rows(plt->range_rows, n, prrl, n_threads, false, p_cancel)) return fail();

  // Scratch for the programme: released before the call returns. The ring takes
  // the room past the traceback where it fits (then it is the table's storage).
  struct Scratch {
    AtomRealType* ring_block = nullptr;
    AtomRealType* row_ends = nullptr;
    ~Scratch() {
      std::free(ring_block);
      std::free(row_ends);
    }
  } scratch;
  const size_t ring_bytes = static_cast<size_t>(ring_rows) * width * sizeof(AtomRealType);
  AtomRealType* ring = nullptr;
  if (ring_fits_after_prev(prev_bytes, ring_bytes)) {
    ring = reinterpret_cast<AtomRealType*>(static_cast<char*>(plt->prev_cells) + whole_lines(prev_bytes));
  } else {
    scratch.ring_block = static_cast<AtomRealType*>(allocate_large_cells(ring_bytes));
    ring = scratch.ring_block;
  }
  scratch.row_ends = static_cast<AtomRealType*>(std::malloc(rows * sizeof(AtomRealType)));
  if ((ring == nullptr && ring_rows > 0) || scratch.row_ends == nullptr) return fail();
  const BOOL done =
      plt->prev16_rows != nullptr
          ? run_lean_programme(plt, plt->prev16_rows, n_threads, ring, ring_rows, scratch.row_ends, p_cancel)
          : run_lean_programme(plt, plt->prev32_rows, n_threads, ring, ring_rows, scratch.row_ends, p_cancel);
  if (!done) return fail();
  plt->rmsdh[0] = compute_RMSD_from_MSSD(plt->range_rows[0][n - 1], n);
  for (INT k = 1; k <= max_k; k++) plt->rmsdh[k] = compute_RMSD_from_MSSD(scratch.row_ends[k], n);
  return TRUE;
}

}  // namespace

BOOL compute_lean_RMSDh_table(pRMSDhLeanTable plt, pRMSDRelationsList prrl, INT max_k, INT min_region,
                              INT n_threads, const std::atomic<bool>* p_cancel) {
  return compute_lean_table_from(plt, prrl, max_k, min_region, n_threads, p_cancel);
}

BOOL compute_lean_RMSDh_table_double(pRMSDhLeanTable plt, pRMSDRelationsListDouble prrl, INT max_k, INT min_region,
                                     INT n_threads, const std::atomic<bool>* p_cancel) {
  return compute_lean_table_from(plt, prrl, max_k, min_region, n_threads, p_cancel);
}

AtomRealType get_lean_range_MSSD(pRMSDhLeanTable plt, INT first, INT last) {
  return first >= last ? 0.0f : plt->range_rows[first][last];
}

BOOL trace_lean_RMSDh_table(pRMSDhLeanTable plt, INT k, INT* result) {
  if (plt == nullptr || result == nullptr || plt->n <= 0 || k < 0 || k > plt->max_k) return FALSE;
  INT m = plt->n - 1;
  for (INT r = k; r >= 0; r--) {
    result[r] = m;
    if (r == 0) break;
    m = plt->prev16_rows != nullptr ? static_cast<INT>(plt->prev16_rows[r][m]) : plt->prev32_rows[r][m];
  }
  return TRUE;
}

void free_lean_RMSDh_table(pRMSDhLeanTable plt) {
  std::free(plt->range_cells);
  std::free(plt->range_rows);
  std::free(plt->prev_cells);
  std::free(plt->prev16_rows);
  std::free(plt->prev32_rows);
  std::free(plt->rmsdh);
  init_lean_RMSDh_table(plt);
}

}  // namespace hingefit
