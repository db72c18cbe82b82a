// How the rows of the multi-hinge programme are shared out over threads: a row's
// blocks over the threads, or groups of rows that follow each other block by
// block, and the ring of rows in flight. The kernels are programme_kernels.cpp's;
// every cell is computed by the same operations whichever thread computes it, so
// the rows do not depend on the number of threads.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <thread>

#include "rmsdh/programme_kernels.h"
#include "rmsdh/programme_rows.h"
#include "rmsdh/threads.h"

namespace hingefit {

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

template void compute_row_shared<INT>(const ProgrammeRows<INT>&, INT, INT);
template void compute_row_shared<uint16_t>(const ProgrammeRows<uint16_t>&, INT, INT);

namespace {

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
  // The rows of a group share a strip of the range table in cache: the more rows,
  // the less often one or two threads read it from memory. With more threads,
  // groups of half as many rows hand each block on to the next group sooner and
  // keep more threads at work while the first groups are under way; the longer
  // groups showed no gain on all the cores. Fewer rows when that would leave
  // threads without a group.
  INT group = rows / threads;
  const INT cap = threads <= 2 ? kGroup : kGroup / 2;
  if (group > cap) group = cap;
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

}  // namespace hingefit
