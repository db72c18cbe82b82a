// The multi-hinge analysis of one fragment as a silent call: RMSDh(k) for every k up
// to a limit, then for any of those k the rigid regions of the best cut with their
// RMSDs and motions, in single or double precision. The commands, the compare
// library and the Python module all build on this, and so does the printed report
// of the multi-hinge run.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "rmsdh/rmsdh.h"
#include "rmsdh/threads.h"

namespace hingefit {

const char* analysis_precision_name(AnalysisPrecision precision) {
  return precision == AnalysisPrecision::kSingle ? "single" : "double";
}

void init_rigid_regions(pRigidRegions prr) {
  prr->n = 0;
  prr->max_k = 0;
  prr->min_region = 0;
  prr->precision = AnalysisPrecision::kSingle;
  prr->rmsd = 0.0f;
  prr->rmsdh = nullptr;
  init_lean_RMSDh_table(&prr->table);
  prr->relations = RMSDRelationsList{0, nullptr};
  prr->p_points = CoordinatesList{0, 0, nullptr};
  prr->q_points = CoordinatesList{0, 0, nullptr};
}

namespace {

/// The ks of the double-precision sums that a thread takes at a time.
constexpr INT kTracesPerUnit = 16;
/// Scattered reads of the table that make a thread worth starting (some tens of
/// microseconds), at a few nanoseconds a read.
constexpr double kReadsPerThread = 20000.0;

/// FALSE for limits the programme cannot meet: k below 0, regions shorter than one
/// pair, or more hinges than regions of min_region pairs leave room for.
BOOL limits_fit(INT n, INT max_k, INT min_region) {
  return n > 0 && min_region >= 1 && max_k >= 0 && max_k <= max_hinges_for_min_region(n, min_region) ? TRUE : FALSE;
}

/// Storage for RMSDh(0..max_k) and the limits, common to both precisions.
BOOL start_rigid_regions(pRigidRegions prr, INT n, INT max_k, INT min_region, AnalysisPrecision precision) {
  prr->rmsdh = static_cast<AtomRealType*>(std::malloc((static_cast<size_t>(max_k) + 1) * sizeof(AtomRealType)));
  if (prr->rmsdh == nullptr) return FALSE;
  prr->n = n;
  prr->max_k = max_k;
  prr->min_region = min_region;
  prr->precision = precision;
  return TRUE;
}

/// Last pair of each region of the best cut with k hinges, into last_pairs[0..k].
BOOL trace_last_pairs(pRigidRegions prr, INT k, INT* last_pairs) {
  if (k == 0) {
    last_pairs[0] = prr->n - 1;
    return TRUE;
  }
  return trace_lean_RMSDh_table(&prr->table, k, last_pairs);
}

/// MSSD of the pairs first..last, as the range table holds it (0 for one pair).
BOOL region_MSSD(AtomRealType* p_mssd, pRigidRegions prr, INT first, INT last) {
  if (prr->table.range_rows != nullptr) {
    *p_mssd = get_lean_range_MSSD(&prr->table, first, last);
    return TRUE;
  }
  // No table (no hinge asked for): the same query that would have filled its cell.
  return range_MSSD_query(p_mssd, first, last, &prr->relations);
}

/// Statistics of the pairs first..last: one prefix record, or the difference of two.
void region_relations(pRMSDRelations pout, pRigidRegions prr, INT first, INT last) {
  if (first == 0) {
    copy_rmsd_relations(&prr->relations.list[last], pout);
  } else {
    subtract_rmsd_relations(&prr->relations.list[last], &prr->relations.list[first - 1], pout);
  }
}

/// sqrt(mssd / count) in double precision, rounded once.
AtomRealType root_mean_in_double(DOUBLE mssd, INT count) {
  return static_cast<AtomRealType>(std::sqrt(mssd / static_cast<DOUBLE>(count)));
}

/// The direct double-precision fit of the pairs first..last of the kept points:
/// its RMSD, and its motion when pR and pV are not null.
BOOL fit_region_in_double(AtomRealType* p_rmsd, pRotMatrix pR, pCoordinates pV, pRigidRegions prr, INT first,
                          INT last) {
  DOUBLE mssd;
  const INT count = last - first + 1;
  if (!superpose_points_in_double(&mssd, pR, pV, prr->p_points.list + first, prr->q_points.list + first, count)) {
    return FALSE;
  }
  *p_rmsd = root_mean_in_double(mssd, count);
  return TRUE;
}

/// Cuts traced side by side by one thread: each step of a trace is a read far into
/// the table that waits for the one before it, so several traces in step keep that
/// many reads in flight.
constexpr INT kTracesInStep = 8;

/// A trace step costs a read far into the table, a cell of the pass over the whole
/// traceback below a read along it: about this many cells to a step.
constexpr double kCellsPerTraceStep = 6.0;

/// The pass over the traceback takes its rows this many at a time and each group of
/// rows in blocks of this many cells, a block in all the rows of its group before
/// the next block (kPassRows rows of a block's partial sums fit in the first-level
/// cache with the previous row's).
constexpr INT kPassRows = 8;
constexpr INT kPassBlock = 256;
/// Cells of the pass that make a thread worth starting, at a nanosecond or two each.
constexpr double kCellsPerThread = 40000.0;

/// Trace steps of the ks 1..max_k, each k walking k rows of the traceback.
double trace_steps(INT max_k) { return 0.5 * static_cast<double>(max_k) * static_cast<double>(max_k + 1); }

/// First cell of row r of the traceback: the last pair of r + 1 regions of at least
/// min_region pairs each.
inline INT first_cell(INT r, INT min_region) { return (r + 1) * min_region - 1; }

/// Cells of rows 0..max_k of the traceback, from first_cell to the chain's end.
double pass_cells(INT n, INT max_k, INT min_region) {
  const double rows = static_cast<double>(max_k) + 1.0;
  return rows * static_cast<double>(n) - (0.5 * rows * (rows + 1.0) * min_region - rows);
}

/// Whether the sums go by the pass over the whole traceback rather than by tracing
/// each k: the pass reads every cell of rows 0..max_k once, in order, and the traces
/// read only their own cells, but far apart.
BOOL sums_by_pass(INT n, INT max_k, INT min_region) {
  return pass_cells(n, max_k, min_region) < kCellsPerTraceStep * trace_steps(max_k) ? TRUE : FALSE;
}

/// RMSDh(k) for k = 1..max_k by tracing each k's cut: each k is its own sum, read from
/// the finished table, so the ks are shared out over threads in blocks and each value
/// is the one a single thread would find. A trace walks back from the chain's end and
/// reads each region's MSSD as it finds the region; the sum then runs in region order.
/// The threads the sums are worth: a k costs about k + 1 scattered reads of the table.
INT traced_sum_threads(INT max_k, INT n_threads) {
  const INT units = (max_k + kTracesPerUnit - 1) / kTracesPerUnit;
  return thread_count(n_threads, trace_steps(max_k) + max_k, kReadsPerThread, units);
}

BOOL sum_by_traces(pRigidRegions prr, INT n_threads) {
  const INT max_k = prr->max_k;
  const INT n = prr->n;
  const pRMSDhLeanTable table = &prr->table;
  const INT units = (max_k + kTracesPerUnit - 1) / kTracesPerUnit;
  const INT threads = traced_sum_threads(max_k, n_threads);
  std::atomic<INT> next_unit{0};
  auto work = [&]() {
    const size_t stride = static_cast<size_t>(max_k) + 1;
    AtomRealType* mssd = static_cast<AtomRealType*>(std::malloc(kTracesInStep * stride * sizeof(AtomRealType)));
    // A thread without storage takes no block and the others do its share; when
    // none had any, the blocks left undone make the call fail.
    if (mssd == nullptr) return;
    for (;;) {
      // The largest ks, the longest traces, go first so that the threads end together.
      const INT unit = next_unit.fetch_add(1, std::memory_order_relaxed);
      if (unit >= units) break;
      const INT high = max_k - unit * kTracesPerUnit;
      const INT low = high - kTracesPerUnit + 1 > 1 ? high - kTracesPerUnit + 1 : 1;
      for (INT top = high; top >= low; top -= kTracesInStep) {
        const INT count = top - low + 1 < kTracesInStep ? top - low + 1 : kTracesInStep;
        INT m[kTracesInStep];
        INT r[kTracesInStep];
        for (INT g = 0; g < count; g++) {
          m[g] = n - 1;
          r[g] = top - g;
        }
        for (BOOL walking = TRUE; walking;) {
          walking = FALSE;
          for (INT g = 0; g < count; g++) {
            if (r[g] < 1) continue;
            const INT row = r[g];
            const INT before = table->prev16_rows != nullptr ? static_cast<INT>(table->prev16_rows[row][m[g]])
                                                            : table->prev32_rows[row][m[g]];
            mssd[static_cast<size_t>(g) * stride + static_cast<size_t>(row)] =
                get_lean_range_MSSD(table, before + 1, m[g]);
            m[g] = before;
            r[g] = row - 1;
            walking = walking || r[g] >= 1;
          }
        }
        for (INT g = 0; g < count; g++) {
          const INT k = top - g;
          const AtomRealType* own = mssd + static_cast<size_t>(g) * stride;
          mssd[static_cast<size_t>(g) * stride] = get_lean_range_MSSD(table, 0, m[g]);
          DOUBLE total = 0.0;
          for (INT region = 0; region <= k; region++) total += own[region];
          prr->rmsdh[k] = root_mean_in_double(total, n);
        }
      }
    }
    std::free(mssd);
  };
  run_on_threads(threads, work);
  return next_unit.load() < units ? FALSE : TRUE;
}

/// How far a group of rows of the pass is: the last block done in all its rows.
struct alignas(64) PassProgress {
  std::atomic<INT> done;
};

/// Waits until the group has done block b.
void wait_for_block(const PassProgress& progress, INT b) {
  for (INT idle = 0; progress.done.load(std::memory_order_acquire) < b;) {
    if (++idle >= 64) std::this_thread::yield();
  }
}

/// RMSDh(k) for k = 1..max_k by one pass over the traceback, row after row: the sum of
/// a cut in region order passes through the partial sums of its first regions, and
/// the cut's first r + 1 regions are the best cut of the pairs up to the last of them
/// into r + 1 regions, which is what the traceback's cell of row r there leads to. So
/// partial[r][e], the double sum in region order of the MSSDs of that best cut of the
/// pairs 0..e, is partial[r - 1][prev[r][e]] + MSSD(prev[r][e] + 1, e), every cut's
/// sum is partial[k][n - 1], and each is formed by the very additions its trace
/// would make, in the same order. Cell e needs only cells before e of the row above,
/// so the rows go in groups, each a block of cells at a time once the group above has
/// done that block, on several threads; a group keeps its rows' partial sums in one
/// of as many slots as groups can be in flight, and the next group reads its last row.
/// Threads may join at any time (work() takes groups until none is left), up to
/// `workers` at once.
template <typename Prev>
struct TracebackPass {
  pRigidRegions prr = nullptr;
  Prev* const* prev_rows = nullptr;
  INT n_groups = 0;
  INT n_blocks = 0;
  INT slots = 0;
  DOUBLE* partial = nullptr;
  PassProgress* progress = nullptr;
  std::atomic<INT> next_group{0};

  ~TracebackPass() {
    std::free(partial);
    std::free(progress);
  }

  /// FALSE, with errno ENOMEM, when the slots cannot be had.
  BOOL start(pRigidRegions regions, Prev* const* rows, INT workers) {
    prr = regions;
    prev_rows = rows;
    n_groups = prr->max_k / kPassRows + 1;
    n_blocks = (prr->n + kPassBlock - 1) / kPassBlock;
    // A group is taken only once the ones before it are, and finishes only after the
    // one above it: the groups not finished are consecutive and at most one a
    // thread, so that a slot reused workers + 1 groups on is read no more.
    slots = workers + 1;
    const size_t slot_cells = static_cast<size_t>(kPassRows) * static_cast<size_t>(prr->n);
    partial = static_cast<DOUBLE*>(std::malloc(static_cast<size_t>(slots) * slot_cells * sizeof(DOUBLE)));
    progress = static_cast<PassProgress*>(
        std::aligned_alloc(alignof(PassProgress), static_cast<size_t>(n_groups) * sizeof(PassProgress)));
    if (partial == nullptr || progress == nullptr) {
      errno = ENOMEM;
      return FALSE;
    }
    for (INT g = 0; g < n_groups; g++) {
      new (&progress[g]) PassProgress;
      progress[g].done.store(first_cell(g * kPassRows, prr->table.min_region) / kPassBlock - 1,
                             std::memory_order_relaxed);
    }
    return TRUE;
  }

  void work() {
    const INT max_k = prr->max_k;
    const INT n = prr->n;
    const INT L = prr->table.min_region;
    const AtomRealType* const* range = prr->table.range_rows;
    const size_t slot_cells = static_cast<size_t>(kPassRows) * static_cast<size_t>(n);
    for (INT g = next_group.fetch_add(1, std::memory_order_relaxed); g < n_groups;
         g = next_group.fetch_add(1, std::memory_order_relaxed)) {
      const INT r0 = g * kPassRows;
      const INT r1 = r0 + kPassRows - 1 < max_k ? r0 + kPassRows - 1 : max_k;
      DOUBLE* own = partial + static_cast<size_t>(g % slots) * slot_cells;
      // The last row of the group above: every group but the last holds kPassRows rows.
      const DOUBLE* above_group =
          g == 0 ? nullptr
                 : partial + static_cast<size_t>((g - 1) % slots) * slot_cells +
                       static_cast<size_t>(kPassRows - 1) * static_cast<size_t>(n);
      // The slot's last readers, the group that last held it and the one after, are
      // done (as the groups in flight are at most the workers, they are by now).
      if (g + 1 >= slots) wait_for_block(progress[g + 1 - slots], n_blocks - 1);
      for (INT b = first_cell(r0, L) / kPassBlock; b < n_blocks; b++) {
        if (g > 0) wait_for_block(progress[g - 1], b);
        const INT block_end = (b + 1) * kPassBlock < n ? (b + 1) * kPassBlock : n;
        for (INT r = r0; r <= r1; r++) {
          const INT from = first_cell(r, L) > b * kPassBlock ? first_cell(r, L) : b * kPassBlock;
          DOUBLE* row = own + static_cast<size_t>(r - r0) * static_cast<size_t>(n);
          if (r == 0) {
            for (INT e = from; e < block_end; e++) row[e] = 0.0 + static_cast<DOUBLE>(e > 0 ? range[0][e] : 0.0f);
            continue;
          }
          const DOUBLE* above = r == r0 ? above_group : row - n;
          const Prev* prev = prev_rows[r];
          for (INT e = from; e < block_end; e++) {
            const INT before = static_cast<INT>(prev[e]);
            const AtomRealType mssd = before + 1 < e ? range[before + 1][e] : 0.0f;
            row[e] = above[before] + static_cast<DOUBLE>(mssd);
          }
        }
        if (b == n_blocks - 1) {
          // Taken before the group is marked done: from then on its slot may be reused.
          for (INT r = r0 > 1 ? r0 : 1; r <= r1; r++) {
            prr->rmsdh[r] =
                root_mean_in_double(own[static_cast<size_t>(r - r0) * static_cast<size_t>(n) + (n - 1)], n);
          }
        }
        progress[g].done.store(b, std::memory_order_release);
      }
    }
  }
};

/// The threads the pass is worth.
INT pass_threads(pRigidRegions prr, INT n_threads) {
  return thread_count(n_threads, pass_cells(prr->n, prr->max_k, prr->table.min_region), kCellsPerThread,
                      prr->max_k / kPassRows + 1);
}

template <typename Prev>
BOOL sum_by_pass(pRigidRegions prr, Prev* const* prev_rows, INT n_threads) {
  const INT threads = pass_threads(prr, n_threads);
  TracebackPass<Prev> pass;
  if (!pass.start(prr, prev_rows, threads)) return FALSE;
  auto work = [&]() { pass.work(); };
  run_on_threads(threads, work);
  return TRUE;
}

/// The pass on sum_threads threads (on a helper), beside the work of p_beside on
/// rule_threads; once that is done its threads join the pass. The work beside may
/// throw: the pass is waited for first.
template <typename Prev>
BOOL sum_by_pass_beside(pRigidRegions prr, Prev* const* prev_rows, INT sum_threads, INT rule_threads,
                        const TableBesideWork* p_beside) {
  TracebackPass<Prev> pass;
  if (!pass.start(prr, prev_rows, sum_threads + rule_threads)) return FALSE;
  auto work = [&]() { pass.work(); };
  auto sums = [&]() {
    try {
      run_on_threads(sum_threads, work);
    } catch (const std::bad_alloc&) {
      // No helper list: the groups are left to the threads that join below.
    }
  };
  struct Beside {
    BackgroundWork job;
    ~Beside() { finish_background_work(&job); }
  } beside;
  start_background_work(&beside.job, sums);
  p_beside->call(p_beside->work, rule_threads);
  run_on_threads(rule_threads, work);
  finish_background_work(&beside.job);
  return TRUE;
}

/// RMSDh(k) for k = 1..max_k from the table's range MSSDs of each k's best cut, summed
/// in double in region order, by whichever way reads less of the table.
BOOL sum_traced_cuts_in_double(pRigidRegions prr, INT n_threads) {
  const pRMSDhLeanTable table = &prr->table;
  if (!sums_by_pass(prr->n, prr->max_k, table->min_region)) return sum_by_traces(prr, n_threads);
  return table->prev16_rows != nullptr ? sum_by_pass(prr, table->prev16_rows, n_threads)
                                       : sum_by_pass(prr, table->prev32_rows, n_threads);
}

/// The threads the sums are worth.
INT summed_cut_threads(pRigidRegions prr, INT n_threads) {
  const INT max_k = prr->max_k;
  if (!sums_by_pass(prr->n, max_k, prr->table.min_region)) return traced_sum_threads(max_k, n_threads);
  return pass_threads(prr, n_threads);
}

/// The double-precision analysis: the table from centred double statistics, RMSDh(0)
/// from a direct fit, RMSDh(k) from the table's range MSSDs of the traced cut summed
/// in double (the programme's own totals are single-precision sums of k + 1 values).
BOOL compute_rigid_regions_in_double(pRigidRegions prr, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                                     INT n, INT max_k, INT min_region, INT n_threads,
                                     const std::atomic<bool>* p_cancel, const TableBesideWork* p_beside) {
  if (!start_rigid_regions(prr, n, max_k, min_region, AnalysisPrecision::kDouble)) return FALSE;
  // The regions are fitted from their points later, so the record keeps a copy.
  if (!init_coordinates_list(&prr->p_points, n) || !init_coordinates_list(&prr->q_points, n)) return FALSE;
  std::memcpy(prr->p_points.list, pP->list + i, static_cast<size_t>(n) * sizeof(Coordinates));
  std::memcpy(prr->q_points.list, pQ->list + j, static_cast<size_t>(n) * sizeof(Coordinates));
  prr->p_points.n = n;
  prr->q_points.n = n;

  if (!fit_region_in_double(&prr->rmsd, nullptr, nullptr, prr, 0, n - 1)) return FALSE;
  prr->rmsdh[0] = prr->rmsd;
  if (max_k == 0) {
    if (p_beside != nullptr) p_beside->call(p_beside->work, n_threads);
    return TRUE;
  }

  RMSDRelationsListDouble list{0, nullptr, nullptr};
  struct ListRelease {
    pRMSDRelationsListDouble list;
    ~ListRelease() { free_rmsd_relations_list_double(list); }
  } release{&list};
  if (!allocate_rmsd_relations_list_double(&list, n)) return FALSE;
  if (!compute_RMSD_relations_list_double(&list, pP, i, pQ, j, n)) return FALSE;
  if (!compute_lean_RMSDh_table_double(&prr->table, &list, max_k, min_region, n_threads, p_cancel)) return FALSE;

  // Beside sums worth two threads or more of their own.
  const INT threads = n_threads >= 1 ? n_threads : available_cpu_count();
  if (p_beside == nullptr || threads < 2 || summed_cut_threads(prr, n_threads) < 2) {
    if (!sum_traced_cuts_in_double(prr, n_threads)) return FALSE;
    if (p_beside != nullptr) p_beside->call(p_beside->work, n_threads);
    return TRUE;
  }
  // The sums only read the table, as the work beside does. The pass over the
  // traceback takes all the threads but one or two, its work shared out to the last
  // group, and the work beside (the rule: mostly a walk over the ks, one after the
  // other) the rest, whose threads join the pass once the rule is done.
  if (sums_by_pass(n, max_k, min_region)) {
    const INT rule_threads = threads >= 6 ? 2 : 1;
    const INT pass_worth = pass_threads(prr, n_threads);
    const INT sum_threads = pass_worth < threads - rule_threads ? pass_worth : threads - rule_threads;
    return prr->table.prev16_rows != nullptr
               ? sum_by_pass_beside(prr, prr->table.prev16_rows, sum_threads, rule_threads, p_beside)
               : sum_by_pass_beside(prr, prr->table.prev32_rows, sum_threads, rule_threads, p_beside);
  }
  // The traces: each takes half the threads (the sums on a helper), so that neither
  // waits on the other's serial parts. The work beside may throw: the sums are waited
  // for first.
  const INT sum_threads = threads / 2;
  BOOL summed = FALSE;
  int sum_errno = 0;
  auto sums = [&]() {
    errno = 0;
    try {
      summed = sum_traced_cuts_in_double(prr, sum_threads);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;  // the helpers' list could not be had: told as a failed table
    }
    sum_errno = errno;
  };
  struct Beside {
    BackgroundWork job;
    ~Beside() { finish_background_work(&job); }
  } beside;
  start_background_work(&beside.job, sums);
  p_beside->call(p_beside->work, threads - sum_threads);
  finish_background_work(&beside.job);
  // A failure of the sums' storage is told as the caller's own would be.
  if (!summed && sum_errno != 0) errno = sum_errno;
  return summed;
}

}  // namespace

BOOL compute_rigid_regions(pRigidRegions prr, pRMSDRelationsList prrl, INT max_k, INT min_region) {
  return compute_rigid_regions_with_threads(prr, prrl, max_k, min_region, 0);
}

namespace {

/// work() with the record released when an exception leaves it (a thread or a
/// container that could not be had): the caller then holds an empty record, as after
/// a failure, and the exception goes on to whoever reports it.
template <typename Work>
BOOL releasing_on_throw(pRigidRegions prr, Work work) {
  try {
    return work();
  } catch (...) {
    free_rigid_regions(prr);
    throw;
  }
}

BOOL fill_rigid_regions(pRigidRegions prr, pRMSDRelationsList prrl, INT max_k, INT min_region, INT n_threads,
                        const std::atomic<bool>* p_cancel) {
  if (prrl == nullptr || prrl->list == nullptr || prrl->n <= 0 || prrl->n > static_cast<LONG>(INT32_MAX)) {
    return FALSE;
  }
  const INT n = static_cast<INT>(prrl->n);
  if (!limits_fit(n, max_k, min_region)) return FALSE;

  auto fail = [&]() {
    free_rigid_regions(prr);
    return FALSE;
  };
  // The motions are found later from the prefix records, so the record keeps its
  // own copy of them: the caller's list may go before the regions are asked for.
  if (!allocate_rmsd_relations_list(&prr->relations, n)) return fail();
  std::memcpy(prr->relations.list, prrl->list, static_cast<size_t>(n) * sizeof(RMSDRelations));
  if (!start_rigid_regions(prr, n, max_k, min_region, AnalysisPrecision::kSingle)) return fail();
  // The RMSD as compute_RMSD_of_substrings gives it: the last prefix record holds
  // the very sums that a fresh record of the fragment would.
  RotMatrix rotation;
  if (!compute_RMSD_from_rmsd_relations(&prr->rmsd, &rotation, &prr->relations.list[n - 1])) return fail();

  if (max_k == 0) {
    // One region: the table, which needs a hinge, would only add its row 0.
    AtomRealType mssd;
    if (!range_MSSD_query(&mssd, 0, n - 1, &prr->relations)) return fail();
    prr->rmsdh[0] = compute_RMSD_from_MSSD(mssd, n);
    return TRUE;
  }
  if (!compute_lean_RMSDh_table(&prr->table, &prr->relations, max_k, min_region, n_threads, p_cancel)) return fail();
  for (INT k = 0; k <= max_k; k++) prr->rmsdh[k] = prr->table.rmsdh[k];
  return TRUE;
}

}  // namespace

BOOL compute_rigid_regions_with_threads(pRigidRegions prr, pRMSDRelationsList prrl, INT max_k, INT min_region,
                                        INT n_threads, const std::atomic<bool>* p_cancel) {
  init_rigid_regions(prr);
  return releasing_on_throw(prr, [&] { return fill_rigid_regions(prr, prrl, max_k, min_region, n_threads, p_cancel); });
}

BOOL compute_rigid_regions_of_fragment(pRigidRegions prr, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                                       INT length, INT max_k, INT min_region, AnalysisPrecision precision) {
  return compute_rigid_regions_of_fragment_with_threads(prr, pP, i, pQ, j, length, max_k, min_region, precision, 0);
}

BOOL compute_rigid_regions_of_fragment_with_threads(pRigidRegions prr, pCoordinatesList pP, INT i, pCoordinatesList pQ,
                                                    INT j, INT length, INT max_k, INT min_region,
                                                    AnalysisPrecision precision, INT n_threads,
                                                    const std::atomic<bool>* p_cancel, const TableBesideWork* p_beside) {
  init_rigid_regions(prr);
  if (pP == nullptr || pQ == nullptr || length <= 0 || !fragment_fits(pP, i, pQ, j, length)) return FALSE;
  if (!limits_fit(length, max_k, min_region)) return FALSE;
  if (precision == AnalysisPrecision::kDouble) {
    if (releasing_on_throw(prr, [&] {
          return compute_rigid_regions_in_double(prr, pP, i, pQ, j, length, max_k, min_region, n_threads, p_cancel,
                                                 p_beside);
        })) {
      return TRUE;
    }
    free_rigid_regions(prr);
    return FALSE;
  }
  RMSDRelationsList list{0, nullptr};
  if (!allocate_rmsd_relations_list(&list, length) || !compute_RMSD_relations_list(&list, pP, i, pQ, j, length)) {
    free_rmsd_relations_list(&list);
    return FALSE;
  }
  const BOOL done = compute_rigid_regions_with_threads(prr, &list, max_k, min_region, n_threads, p_cancel);
  free_rmsd_relations_list(&list);
  if (done && p_beside != nullptr) {
    releasing_on_throw(prr, [&] {
      p_beside->call(p_beside->work, n_threads);
      return TRUE;
    });
  }
  return done;
}

namespace {

/// The k + 1 regions of the best cut with k hinges, with their motions when
/// with_motions is TRUE (else the identity and a zero shift). Every region is formed
/// before any is written, so that a failure writes nothing.
BOOL form_rigid_regions(pRigidRegion p_regions, pRigidRegions prr, INT k, BOOL with_motions) {
  if (p_regions == nullptr || prr == nullptr || prr->n <= 0 || k < 0 || k > prr->max_k) return FALSE;
  const size_t count = static_cast<size_t>(k) + 1;
  INT* last_pairs = static_cast<INT*>(std::malloc(count * sizeof(INT)));
  RigidRegion* formed = static_cast<RigidRegion*>(std::malloc(count * sizeof(RigidRegion)));
  BOOL ok = last_pairs != nullptr && formed != nullptr && trace_last_pairs(prr, k, last_pairs) ? TRUE : FALSE;
  for (INT r = 0; ok && r <= k; r++) {
    RigidRegion& region = formed[r];
    region.first = r == 0 ? 0 : last_pairs[r - 1] + 1;
    region.last = last_pairs[r];
    set_I_to_rot_matrix(&region.rotation);
    set_zero_to_coordinates(&region.shift);
    if (prr->precision == AnalysisPrecision::kDouble) {
      // One direct fit gives the region's RMSD and, when asked for, its motion.
      ok = with_motions ? fit_region_in_double(&region.rmsd, &region.rotation, &region.shift, prr, region.first,
                                               region.last)
                        : fit_region_in_double(&region.rmsd, nullptr, nullptr, prr, region.first, region.last);
      continue;
    }
    AtomRealType mssd;
    ok = region_MSSD(&mssd, prr, region.first, region.last);
    if (!ok) break;
    region.rmsd = compute_RMSD_from_MSSD(mssd, region.last - region.first + 1);
    if (with_motions) {
      // Each region's motion comes from its own statistics, as its MSSD did.
      RMSDRelations stats;
      region_relations(&stats, prr, region.first, region.last);
      ok = compute_R_and_v_from_rmsd_relations(&region.rotation, &region.shift, &stats);
    }
  }
  if (ok) std::memcpy(p_regions, formed, count * sizeof(RigidRegion));
  std::free(formed);
  std::free(last_pairs);
  return ok;
}

}  // namespace

BOOL trace_rigid_regions(pRigidRegion p_regions, pRigidRegions prr, INT k) {
  return form_rigid_regions(p_regions, prr, k, FALSE);
}

BOOL fit_rigid_regions(pRigidRegion p_regions, pRigidRegions prr, INT k) {
  return form_rigid_regions(p_regions, prr, k, TRUE);
}

void free_rigid_regions(pRigidRegions prr) {
  free_lean_RMSDh_table(&prr->table);
  free_rmsd_relations_list(&prr->relations);
  free_coordinates_list(&prr->p_points);
  free_coordinates_list(&prr->q_points);
  if (prr->rmsdh != nullptr) std::free(prr->rmsdh);
  init_rigid_regions(prr);
}

}  // namespace hingefit
