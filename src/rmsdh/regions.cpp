// Tracing the best cut for any number of hinges of a complete multi-hinge table,
// not only for the largest one.
#include <cstddef>

#include "rmsdh/rmsdh.h"

namespace hingefit {

/// Follows prev_table back from (k, n - 1) as traverse_RMSDh_DP_table does from
/// (max_k, n - 1): result[r] is the last pair index of region r of the best cut with
/// k hinges. FALSE, with result untouched, when k is not a computed row of the table.
BOOL traverse_RMSDh_DP_table_for_k(pRMSDh_DP_table prdt, INT k, INT* result) {
  if (prdt == nullptr || result == nullptr) return FALSE;
  const INT n = prdt->n;
  // Rows above prdt->k have not been computed, and a row k needs k + 1 pairs for its
  // k + 1 regions; either would send the walk through values never written.
  if (n <= 0 || k < 0 || k > prdt->max_k || k > prdt->k || k > n - 1) return FALSE;
  INT m = n - 1;
  for (INT r = k; r >= 0; r--) {
    result[r] = m;
    m = prdt->prev_table.elements[static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(m)];
  }
  return TRUE;
}

}  // namespace hingefit
