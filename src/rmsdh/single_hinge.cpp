// The one-hinge RMSD: every cut of the fragment into two consecutive parts, each part
// superposed on its own, and the cut with the smallest pooled deviation.

#include "guards.h"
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

}  // namespace hingefit
