// The multi-hinge programme with a least region length: every rigid region of a cut
// holds at least min_region pairs, so that no hinge bends a run of one or two residues
// on its own. It reads the range table that init_RMSDh_DP_table (or the lean table)
// fills.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "rmsdh/programme_rows.h"
#include "rmsdh/rmsdh.h"

namespace hingefit {

namespace {

inline size_t cell(INT r, INT c, INT n) {
  return static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(c);
}

}  // namespace

INT max_hinges_for_min_region(INT n, INT min_region) {
  if (n <= 0 || min_region <= 0 || min_region > n) return -1;
  return n / min_region - 1;
}

template <typename Prev>
void compute_min_region_rows(const ProgrammeRows<Prev>& rows, INT max_k, INT min_region, AtomRealType* row_ends) {
  const INT n = rows.n;
  const INT L = min_region;
  for (INT k = 1; k <= max_k; k++) {
    if (cancel_requested(rows.p_cancel)) return;
    const AtomRealType* above = rows.dp[k - 1];
    AtomRealType* dp = rows.dp[k];
    Prev* prev = rows.prev[k];
    // Row k needs k + 1 regions of L pairs before its last pair: cells with
    // e < (k + 1) L - 1 have no feasible cut and are never written nor read, as the
    // cells e < k of the unconstrained rows. So row k reads only cells of row k - 1
    // that row k - 1 wrote, and a row may reuse the storage of the row two above.
    for (INT e = (k + 1) * L - 1; e < n; e++) {
      // The last region starts at j: the k regions before it need j >= k L pairs,
      // and it needs e - j + 1 >= L of its own.
      AtomRealType min_mssd = -1.0f;
      INT min_j = -1;
      for (INT j = k * L; j <= e - L + 1; j++) {
        // The same single addition, in the same order of candidates, as the
        // unconstrained rows: with L = 1 every cell comes out bit for bit the same.
        const AtomRealType total = rows.range[j][e] + above[j - 1];
        // Strict: of equal totals the smallest j, the longest last region, stays.
        if (min_mssd < 0.0f || total < min_mssd) {
          min_mssd = total;
          min_j = j - 1;
        }
      }
      dp[e] = min_mssd;
      prev[e] = static_cast<Prev>(min_j);
    }
    row_ends[k] = dp[n - 1];
  }
}

template void compute_min_region_rows<INT>(const ProgrammeRows<INT>&, INT, INT, AtomRealType*);
template void compute_min_region_rows<uint16_t>(const ProgrammeRows<uint16_t>&, INT, INT, AtomRealType*);

BOOL execute_RMSDh_DP_min_region(pRMSDh_DP_table prdt, INT min_region) {
  if (prdt == nullptr || min_region < 1) return FALSE;
  const INT n = prdt->n;
  if (n <= 0 || prdt->k != 0 || prdt->max_k < 1) return FALSE;
  if (prdt->max_k > max_hinges_for_min_region(n, min_region)) return FALSE;
  if (prdt->mssd_table.elements == nullptr || prdt->dp_table.elements == nullptr ||
      prdt->prev_table.elements == nullptr || prdt->rmsdh_k_array == nullptr) {
    return FALSE;
  }
  std::vector<const AtomRealType*> range;
  std::vector<AtomRealType*> dp;
  std::vector<INT*> prev;
  std::vector<AtomRealType> ends;
  try {
    range.resize(static_cast<size_t>(n));
    dp.resize(static_cast<size_t>(prdt->max_k) + 1);
    prev.resize(dp.size());
    ends.resize(dp.size());
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  for (INT s = 0; s < n; s++) range[static_cast<size_t>(s)] = prdt->mssd_table.elements + cell(s, 0, n);
  for (INT k = 0; k <= prdt->max_k; k++) {
    dp[static_cast<size_t>(k)] = prdt->dp_table.elements + cell(k, 0, n);
    prev[static_cast<size_t>(k)] = prdt->prev_table.elements + cell(k, 0, n);
  }
  compute_min_region_rows(ProgrammeRows<INT>{n, n, range.data(), dp.data(), prev.data()}, prdt->max_k, min_region,
                          ends.data());
  for (INT k = 1; k <= prdt->max_k; k++) prdt->rmsdh_k_array[k] = compute_RMSD_from_MSSD(ends[static_cast<size_t>(k)], n);
  prdt->k = prdt->max_k;
  return TRUE;
}

BOOL traverse_RMSDh_DP_table_min_region(pRMSDh_DP_table prdt, INT min_region, INT k, INT* result) {
  if (prdt == nullptr || result == nullptr) return FALSE;
  // A row k beyond the feasible limit was never computed with this min_region; the
  // walk would read cells that hold no cut.
  if (k < 0 || k > max_hinges_for_min_region(prdt->n, min_region)) return FALSE;
  return traverse_RMSDh_DP_table_for_k(prdt, k, result);
}

}  // namespace hingefit
