// The range table of the multi-hinge programme: the MSSD of every range of the
// fragment, row by row over the threads, by the lane kernels (range_lanes.cpp)
// where the processor has them and the scalar queries elsewhere, the same bits
// either way.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "rmsdh/programme_rows.h"
#include "rmsdh/range_lanes.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/threads.h"
#include "rmsdh/vector_kernels.h"

namespace hingefit {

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
  const INT threads = range_table_thread_count(n_threads, n);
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

}  // namespace hingefit
