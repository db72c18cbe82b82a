// The multi-hinge table filled from a range table formed elsewhere.
#include "rmsdh/summed_table.h"
#include "rmsdh/memory_limit.h"

#include <cstdlib>

namespace hingefit {

// Checks the arguments and the memory the tables need, then allocates them, scales the upper
// triangle of the caller's ranges into the range table and derives the no-hinge row and its RMSD
// from that. A failure part way leaves earlier allocations in the record for the caller to free.
BOOL init_RMSDh_DP_table_from_ranges(pRMSDh_DP_table prdt, const DOUBLE* ranges, INT n, INT max_k, DOUBLE scale) {
  if (prdt == nullptr) return FALSE;
  // An empty record first, so that every failure leaves only what free_RMSDh_DP_table releases.
  prdt->n = 0;
  prdt->k = 0;
  prdt->max_k = 0;
  prdt->mssd_table = Matrix{};
  prdt->dp_table = Matrix{};
  prdt->prev_table = IntMatrix{};
  prdt->rmsdh_k_array = nullptr;
  prdt->result_array = nullptr;
  if (ranges == nullptr || n <= 0 || max_k <= 0 || max_k > n - 1) return FALSE;
  // Worked out in double so that n * n cannot overflow INT; n = 1000 and max_k = 4 give 1,000,000
  // + 2 * 5 * 1000 = 1,010,000 elements.
  const double table_bytes = ((double)n * n + 2.0 * ((double)max_k + 1) * n) * sizeof(AtomRealType);
  if (!memory_request_fits(table_bytes)) return FALSE;
  prdt->n = n;
  prdt->max_k = max_k;
  if (!malloc_matrix(&prdt->mssd_table, n, n)) return FALSE;
  if (!malloc_matrix(&prdt->dp_table, max_k + 1, n)) return FALSE;
  if (!malloc_int_matrix(&prdt->prev_table, max_k + 1, n)) return FALSE;
  const size_t rows = static_cast<size_t>(max_k) + 1;
  prdt->rmsdh_k_array = static_cast<AtomRealType*>(std::malloc(rows * sizeof(AtomRealType)));
  if (prdt->rmsdh_k_array == nullptr) return FALSE;
  prdt->result_array = static_cast<INT*>(std::malloc(rows * sizeof(INT)));
  if (prdt->result_array == nullptr) return FALSE;
  AtomRealType* table = prdt->mssd_table.elements;
  for (INT s = 0; s < n; s++) {
    const size_t row = static_cast<size_t>(s) * static_cast<size_t>(n);
    for (INT e = 0; e < n; e++) {
      // Entries of ranges with s >= e are never read, so the caller may leave them unset.
      table[row + e] = s < e ? static_cast<AtomRealType>(scale * ranges[row + e]) : 0.0f;
    }
  }
  // With no hinge, pairs 0..e form one part, whose cost is row 0 of the range table.
  for (INT e = 0; e < n; e++) {
    prdt->dp_table.elements[e] = table[e];
    prdt->prev_table.elements[e] = 0;
  }
  // Column n - 1 of row 0 spans the whole fragment; entries 1..max_k stay unset here.
  prdt->rmsdh_k_array[0] = compute_RMSD_from_MSSD(table[n - 1], n);
  return TRUE;
}

}  // namespace hingefit
