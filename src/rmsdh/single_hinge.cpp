// The one-hinge RMSD: every cut of the fragment into two consecutive parts, each part
// superposed on its own, and the cut with the smallest pooled deviation.

#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "rmsdh/rmsdh_guards.h"
#include "rmsdh/range_lanes.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/threads.h"
#include "rmsdh/vector_kernels.h"

namespace hingefit {

namespace {

/// Cuts that a thread takes at a time: small enough that the threads finish
/// together, large enough that the vector kernel's rows are long.
constexpr INT kCutsPerUnit = 64;
/// Cuts that make a thread worth starting, which costs some tens of microseconds: a
/// cut's two decompositions take about a microsecond in scalar code and a tenth of
/// that in lanes.
constexpr double kCutsPerThread = 128.0;
constexpr double kCutsPerThreadInLanes = 1024.0;

/// Keeps cut k when its pooled MSSD is below the best so far. -1 marks that no cut
/// has been seen (real sums are never negative), so the first cut is always kept,
/// even a NaN, and a NaN never displaces a number; the strict comparison keeps the
/// earliest of equal sums.
inline void keep_better_cut(AtomRealType* p_min_mssdh, INT* p_min_pos, AtomRealType mssdh, LONG k) {
  if (*p_min_mssdh < 0.0f || mssdh < *p_min_mssdh) {
    *p_min_mssdh = mssdh;
    *p_min_pos = static_cast<INT>(k);
  }
}

/// MSSDs of the parts of the cuts first..last - 1: left[k] of the pairs 0..k, right[k]
/// of the pairs k + 1..n - 1, each by the operations of the serial search (the second
/// part as the total minus the prefix, even when it is one pair). columns, when not
/// null, lets the vector kernels do them in lanes.
BOOL compute_cut_parts(AtomRealType* left, AtomRealType* right, INT first, INT last, pRMSDRelationsList prrl,
                       const PrefixColumns* columns) {
  pRMSDRelations ptotal = &prrl->list[prrl->n - 1];
  INT k = first;
  if (k == 0) {
    // The one-pair prefix goes through the geometry, as the serial search does;
    // the range kernel would give it 0 without looking.
    if (!compute_MSSD_from_rmsd_relations(&left[0], &prrl->list[0])) return FALSE;
    k = 1;
  }
  if (columns != nullptr) {
    if (!compute_range_MSSD_row(left + k, 0, k, last - k, *columns, prrl)) return FALSE;
  } else {
    for (INT e = k; e < last; e++) {
      if (!compute_MSSD_from_rmsd_relations(&left[e], &prrl->list[e])) return FALSE;
    }
  }
  // The second parts of two pairs or more are the column of ranges that end at
  // n - 1; the last cut's one-pair part goes through the geometry as above.
  const INT n = static_cast<INT>(prrl->n);
  INT e = first;
  if (columns != nullptr) {
    const INT column_last = last < n - 2 ? last : n - 2;
    if (column_last > first &&
        !compute_range_MSSD_column(right + first, first + 1, n - 1, column_last - first, *columns, prrl)) {
      return FALSE;
    }
    if (column_last > e) e = column_last;
  }
  for (; e < last; e++) {
    RMSDRelations part;
    subtract_rmsd_relations(ptotal, &prrl->list[e], &part);
    if (!compute_MSSD_from_rmsd_relations(&right[e], &part)) return FALSE;
  }
  return TRUE;
}

}  // namespace

/// Best cut of a filled prefix list. Fewer than three pairs: RMSDh 0 and *p_pos left
/// as it was (a cut of two pairs leaves one exact pair on each side).
BOOL compute_RMSDh_from_RRL(AtomRealType* p_rmsdh, INT* p_pos, pRMSDRelationsList prrl) {
  LONG n = prrl->n;
  if (n <= 2) {
    *p_rmsdh = 0.0f;
    return TRUE;
  }
  pRMSDRelations ptotal = &prrl->list[n - 1];
  AtomRealType min_mssdh = -1.0f;
  INT min_pos = 0;
  for (LONG k = 0; k <= n - 2; k++) {
    pRMSDRelations pleft = &prrl->list[k];
    RMSDRelations right;
    subtract_rmsd_relations(ptotal, pleft, &right);
    AtomRealType left_mssd;
    AtomRealType right_mssd;
    if (!compute_MSSD_from_rmsd_relations(&left_mssd, pleft)) return FALSE;
    if (!compute_MSSD_from_rmsd_relations(&right_mssd, &right)) return FALSE;
    keep_better_cut(&min_mssdh, &min_pos, left_mssd + right_mssd, k);
  }
  // The outputs are written only once the whole search has succeeded.
  *p_rmsdh = compute_RMSD_from_MSSD(min_mssdh, static_cast<INT>(n));
  *p_pos = min_pos;
  return TRUE;
}

/// The parts' MSSDs are computed first, shared out over the threads in runs of
/// consecutive cuts, and the best cut is then chosen by one thread in the serial
/// order, so that ties and NaNs fall as in compute_RMSDh_from_RRL.
BOOL compute_RMSDh_from_RRL_with_threads(AtomRealType* p_rmsdh, INT* p_pos, pRMSDRelationsList prrl,
                                         INT n_threads) {
  const LONG n = prrl->n;
  if (n <= 2 || n > INT32_MAX) return compute_RMSDh_from_RRL(p_rmsdh, p_pos, prrl);
  const INT cuts = static_cast<INT>(n - 1);
  std::vector<AtomRealType> left;
  std::vector<AtomRealType> right;
  try {
    left.resize(static_cast<size_t>(cuts));
    right.resize(static_cast<size_t>(cuts));
  } catch (const std::bad_alloc&) {
    // Without room for the parts the serial search finds the same cut.
    return compute_RMSDh_from_RRL(p_rmsdh, p_pos, prrl);
  }
  // The vector kernel reads the prefix list field by field; without storage for
  // that copy the scalar code does the first parts, with the same values.
  PrefixColumns columns;
  const bool lanes = active_vector_kernel() != VectorKernel::kPlain && make_prefix_columns(&columns, prrl);
  const INT units = (cuts + kCutsPerUnit - 1) / kCutsPerUnit;
  const INT threads = thread_count(n_threads, static_cast<double>(cuts),
                                     lanes ? kCutsPerThreadInLanes : kCutsPerThread, units);
  std::atomic<INT> next_unit{0};
  std::atomic<bool> failed{false};
  auto work = [&]() {
    while (!failed.load(std::memory_order_relaxed)) {
      const INT unit = next_unit.fetch_add(1, std::memory_order_relaxed);
      if (unit >= units) return;
      const INT first = unit * kCutsPerUnit;
      const INT last = first + kCutsPerUnit < cuts ? first + kCutsPerUnit : cuts;
      if (!compute_cut_parts(left.data(), right.data(), first, last, prrl, lanes ? &columns : nullptr)) {
        failed.store(true, std::memory_order_relaxed);
      }
    }
  };
  run_on_threads(threads, work);
  if (failed.load()) return FALSE;
  AtomRealType min_mssdh = -1.0f;
  INT min_pos = 0;
  for (INT k = 0; k < cuts; k++) keep_better_cut(&min_mssdh, &min_pos, left[k] + right[k], k);
  *p_rmsdh = compute_RMSD_from_MSSD(min_mssdh, static_cast<INT>(n));
  *p_pos = min_pos;
  return TRUE;
}

/// One-hinge RMSD of P[i + t] against Q[j + t], t = 0..length - 1, and the 0-based
/// index of the last pair of the first part. FALSE when the list cannot be had, the
/// fragment does not fit, or a part's MSSD cannot be computed.
BOOL compute_RMSDh(AtomRealType* p_rmsdh, INT* p_pos, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                   INT length) {
  // Checked before the list is reserved, which a huge length would otherwise request.
  if (!fragment_fits(pP, i, pQ, j, length)) return FALSE;
  RMSDRelationsList rrl;
  if (!allocate_rmsd_relations_list(&rrl, length)) return FALSE;
  RelationsListGuard guard{&rrl};
  if (!compute_RMSD_relations_list(&rrl, pP, i, pQ, j, length)) return FALSE;
  return compute_RMSDh_from_RRL_with_threads(p_rmsdh, p_pos, &rrl, 0);
}

}  // namespace hingefit
