// The multi-hinge dynamic programme: the MSSD of every range of the fragment, then
// row by row the best total MSSD of the pairs 0..e cut into k + 1 rigid regions.
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "rmsdh/rmsdh.h"

namespace hingefit {

namespace {

/// Row offset of row r in a table with n columns; size_t so that r * n never
/// overflows INT on a long fragment.
inline size_t row_offset(INT r, INT n) { return static_cast<size_t>(r) * static_cast<size_t>(n); }

/// sqrt(mssd / count): the division in single precision, the root in double, rounded back.
AtomRealType root_mean(AtomRealType mssd, INT count) {
  AtomRealType mean = mssd / static_cast<AtomRealType>(count);
  return static_cast<AtomRealType>(std::sqrt(static_cast<double>(mean)));
}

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
  // fragment ends here as a failed allocation.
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

/// One cell of row k: the last region ends at pair i and starts at some j in k..i.
void update_RMSDh_DP_table_i(pRMSDh_DP_table prdt, INT i) {
  const INT n = prdt->n;
  const INT k = prdt->k;
  const AtomRealType* mssd = prdt->mssd_table.elements;
  const AtomRealType* prev_row = prdt->dp_table.elements + row_offset(k - 1, n);
  // -1 marks that no candidate has been taken yet; real totals are never negative.
  AtomRealType min_mssd = -1.0f;
  INT min_j = -1;
  for (INT j = k; j <= i; j++) {
    AtomRealType total = mssd[row_offset(j, n) + static_cast<size_t>(i)] + prev_row[j - 1];
    // Strict comparison: of equal totals the smallest j, the longest last region, stays.
    if (min_mssd < 0.0f || total < min_mssd) {
      min_mssd = total;
      min_j = j - 1;
    }
  }
  prdt->dp_table.elements[row_offset(k, n) + static_cast<size_t>(i)] = min_mssd;
  prdt->prev_table.elements[row_offset(k, n) + static_cast<size_t>(i)] = min_j;
}

}  // namespace

/// Allocates the table for prrl->n pairs and fills the range table, row 0 and
/// RMSDh(0). FALSE for a null record, n <= 0, max_k outside 1..n - 1, a failed
/// allocation or a failed range query. On every path the record may be passed to
/// free_RMSDh_DP_table.
BOOL init_RMSDh_DP_table(pRMSDh_DP_table prdt, pRMSDRelationsList prrl, INT max_k) {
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

  AtomRealType* mssd_table = prdt->mssd_table.elements;
  for (INT s = 0; s < n; s++) {
    AtomRealType* row = mssd_table + row_offset(s, n);
    for (INT e = 0; e < n; e++) {
      if (s >= e) {
        row[e] = 0.0f;
      } else {
        AtomRealType mssd;
        if (!range_MSSD_query(&mssd, s, e, prrl)) return FALSE;
        row[e] = mssd;
      }
    }
  }
  for (INT e = 0; e < n; e++) {
    prdt->dp_table.elements[e] = mssd_table[e];
    prdt->prev_table.elements[e] = 0;
  }
  prdt->rmsdh_k_array[0] = root_mean(mssd_table[n - 1], n);
  return TRUE;
}

/// Computes row k + 1 and RMSDh(k + 1); FALSE, changing nothing, on a complete table.
BOOL update_RMSDh_DP_table(pRMSDh_DP_table prdt) {
  if (prdt->k >= prdt->max_k) return FALSE;
  prdt->k = prdt->k + 1;
  const INT n = prdt->n;
  for (INT i = prdt->k; i < n; i++) update_RMSDh_DP_table_i(prdt, i);
  prdt->rmsdh_k_array[prdt->k] = root_mean(prdt->dp_table.elements[row_offset(prdt->k, n) + (n - 1)], n);
  return TRUE;
}

/// Computes rows 1..max_k; FALSE at the first update that fails (a second run on a
/// complete table).
BOOL execute_RMSDh_DP(pRMSDh_DP_table prdt) {
  for (INT r = 0; r < prdt->max_k; r++) {
    if (!update_RMSDh_DP_table(prdt)) return FALSE;
  }
  return TRUE;
}

/// Follows prev_table back from (max_k, n - 1): result_array[r] = last pair of region r.
void traverse_RMSDh_DP_table(pRMSDh_DP_table prdt) {
  const INT n = prdt->n;
  INT m = n - 1;
  for (INT k = prdt->max_k; k >= 0; k--) {
    prdt->result_array[k] = m;
    m = prdt->prev_table.elements[row_offset(k, n) + static_cast<size_t>(m)];
  }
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
