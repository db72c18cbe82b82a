// The records of the multi-hinge table RMSDh_DP_table: its n x n matrices, their
// allocation and release, and the calls that fill them through the range table
// (range_table.cpp) and the programme's rows (programme_schedule.cpp), which
// reach the matrices through row pointers (programme_rows.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "rmsdh/memory_limit.h"
#include "rmsdh/programme_rows.h"
#include "rmsdh/rmsdh.h"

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
