// Prefix statistics of an aligned fragment and the range queries answered from them:
// the statistics of the pairs i..j are list[j] - list[i - 1], one subtraction away.
#include <cstddef>
#include <cstdlib>

#include "rmsdh/rmsdh.h"

namespace hingefit {

/// Reserves n records (contents undefined); FALSE, with an empty list, when n <= 0
/// or the storage cannot be had.
BOOL allocate_rmsd_relations_list(pRMSDRelationsList prrl, INT n) {
  prrl->n = 0;
  prrl->list = nullptr;
  if (n <= 0) return FALSE;
  prrl->list = static_cast<pRMSDRelations>(std::malloc(static_cast<size_t>(n) * sizeof(RMSDRelations)));
  if (prrl->list == nullptr) return FALSE;
  prrl->n = n;
  return TRUE;
}

BOOL fragment_fits(pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length) {
  if (i < 0 || j < 0 || length < 0) return FALSE;
  return (long long)pP->n - i >= length && (long long)pQ->n - j >= length;
}

/// Releases the records and leaves the list empty; harmless on an empty list.
void free_rmsd_relations_list(pRMSDRelationsList prrl) {
  if (prrl->list != nullptr) std::free(prrl->list);
  prrl->list = nullptr;
  prrl->n = 0;
}

/// list[k] = statistics of the pairs (P[i + t], Q[j + t]), t = 0..k, for k < length.
/// FALSE, writing nothing, when a fragment runs past the end of its list.
BOOL compute_RMSD_relations_list(pRMSDRelationsList prrl, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                                 INT length) {
  // A negative start or a list shorter than the fragment would read or write outside
  // the arrays; refuse them rather than trust every caller.
  if (length > prrl->n || !fragment_fits(pP, i, pQ, j, length)) return FALSE;
  RMSDRelations running;
  init_rmsd_relations(&running);
  for (INT k = 0; k < length; k++) {
    add_pair_to_rmsd_relations(&pP->list[i + k], &pQ->list[j + k], &running);
    copy_rmsd_relations(&running, &prrl->list[k]);
  }
  return TRUE;
}

/// MSSD of the pairs i..j (a sum over the pairs, not a mean). A single pair gives 0
/// without consulting the geometry. FALSE for i < 0, i > j or j past the list.
BOOL range_MSSD_query(AtomRealType* p_mssd, INT i, INT j, pRMSDRelationsList prrl) {
  if (i < 0 || i > j || j >= prrl->n) return FALSE;
  if (i == j) {
    *p_mssd = 0.0f;
    return TRUE;
  }
  if (i == 0) return compute_MSSD_from_rmsd_relations(p_mssd, &prrl->list[j]);
  RMSDRelations range;
  subtract_rmsd_relations(&prrl->list[j], &prrl->list[i - 1], &range);
  return compute_MSSD_from_rmsd_relations(p_mssd, &range);
}

/// RMSD of the pairs i..j: sqrt(MSSD / count), the division in single precision and
/// the root in double precision, rounded back.
BOOL range_RMSD_query(AtomRealType* p_rmsd, INT i, INT j, pRMSDRelationsList prrl) {
  AtomRealType mssd;
  if (!range_MSSD_query(&mssd, i, j, prrl)) return FALSE;
  *p_rmsd = compute_RMSD_from_MSSD(mssd, j - i + 1);
  return TRUE;
}

}  // namespace hingefit
