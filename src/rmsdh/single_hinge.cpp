// The one-hinge RMSD: every cut of the fragment into two consecutive parts, each part
// superposed on its own, and the cut with the smallest pooled deviation.

#include "guards.h"
#include <cmath>

#include "rmsdh/rmsdh.h"

namespace hingefit {

/// Best cut of a filled prefix list. Fewer than three pairs: RMSDh 0 and *p_pos left
/// as it was (a cut of two pairs leaves one exact pair on each side).
BOOL compute_RMSDh_from_RRL(AtomRealType* p_rmsdh, INT* p_pos, pRMSDRelationsList prrl) {
  LONG n = prrl->n;
  if (n <= 2) {
    *p_rmsdh = 0.0f;
    return TRUE;
  }
  pRMSDRelations ptotal = &prrl->list[n - 1];
  // -1 marks that no cut has been evaluated yet; real sums are never negative.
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
    AtomRealType mssdh = left_mssd + right_mssd;
    // Strict comparison: of equal sums the earliest cut stays.
    if (min_mssdh < 0.0f || mssdh < min_mssdh) {
      min_mssdh = mssdh;
      min_pos = static_cast<INT>(k);
    }
  }
  // The outputs are written only once the whole search has succeeded.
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
  return compute_RMSDh_from_RRL(p_rmsdh, p_pos, &rrl);
}

BOOL compute_RMSDh_in_double(AtomRealType* p_rmsdh, INT* p_pos, pCoordinatesList pP, INT i, pCoordinatesList pQ,
                             INT j, INT length) {
  if (!fragment_fits(pP, i, pQ, j, length) || length <= 0) return FALSE;
  if (length <= 2) {
    *p_rmsdh = 0.0f;
    return TRUE;
  }
  RMSDRelationsListDouble rrl{0, nullptr, nullptr};
  if (!allocate_rmsd_relations_list_double(&rrl, length)) return FALSE;
  struct Release {
    pRMSDRelationsListDouble list;
    ~Release() { free_rmsd_relations_list_double(list); }
  } release{&rrl};
  if (!compute_RMSD_relations_list_double(&rrl, pP, i, pQ, j, length)) return FALSE;
  DOUBLE min_mssdh = -1.0;
  INT min_pos = 0;
  for (INT k = 0; k <= length - 2; k++) {
    DOUBLE left_mssd;
    DOUBLE right_mssd;
    if (!range_MSSD_query_double(&left_mssd, 0, k, &rrl)) return FALSE;
    if (!range_MSSD_query_double(&right_mssd, k + 1, length - 1, &rrl)) return FALSE;
    const DOUBLE mssdh = left_mssd + right_mssd;
    if (min_mssdh < 0.0 || mssdh < min_mssdh) {
      min_mssdh = mssdh;
      min_pos = k;
    }
  }
  *p_rmsdh = static_cast<AtomRealType>(std::sqrt(min_mssdh / static_cast<DOUBLE>(length)));
  *p_pos = min_pos;
  return TRUE;
}

}  // namespace hingefit
