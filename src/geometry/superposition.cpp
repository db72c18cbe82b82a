// Direct superposition: correlation matrix and rotation of two lists, RMSDs as they
// stand or after superposition, moving Q onto P at every level of the store, and the
// shift vector that goes with a rotation found from pair statistics.
#include <cmath>

#include "geometry/geometry.h"

namespace hingefit {

namespace {

/// Paired lists must have the same, non-zero number of entries.
BOOL lists_pair_up(pCoordinatesList pP, pCoordinatesList pQ) { return pP->n == pQ->n && pP->n > 0; }

}  // namespace

BOOL compute_H(pMatrix pH, pCoordinatesList pP, pCoordinatesList pQ) {
  if (!lists_pair_up(pP, pQ)) return FALSE;
  if (!malloc_matrix(pH, 3, 3)) return FALSE;
  INT n = pP->n;
  for (INT i = 0; i < 3; i++) {
    for (INT j = 0; j < 3; j++) {
      // Rows from Q, columns from P, as the statistics-based H is laid out.
      AtomRealType sum = 0.0f;
      for (INT k = 0; k < n; k++) {
        AtomRealType term = pQ->list[k].c[i] * pP->list[k].c[j];
        sum = sum + term;
      }
      pH->elements[i * pH->n + j] = sum;
    }
  }
  return TRUE;
}

BOOL compute_R(pRotMatrix pR, pCoordinatesList pP, pCoordinatesList pQ) {
  Matrix H;
  if (!compute_H(&H, pP, pQ)) return FALSE;
  BOOL ok = compute_R_from_H(pR, &H);
  free_matrix(&H);
  return ok;
}

BOOL compute_RMSD_without_conversion(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ) {
  if (!lists_pair_up(pP, pQ)) return FALSE;
  INT n = pP->n;
  AtomRealType msd = 0.0f;
  for (INT k = 0; k < n; k++) {
    for (INT c = 0; c < 3; c++) {
      AtomRealType d = pP->list[k].c[c] - pQ->list[k].c[c];
      AtomRealType dd = d * d;
      msd = msd + dd;
    }
  }
  *p_rmsd = compute_RMSD_from_MSSD(msd, n);
  return TRUE;
}

BOOL compute_RMSD_with_move(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ) {
  if (!lists_pair_up(pP, pQ)) return FALSE;
  shift_centroid_to_origin(pP);
  shift_centroid_to_origin(pQ);
  RotMatrix R;
  if (!compute_R(&R, pP, pQ)) return FALSE;
  rotate_coordinates_list(pQ, &R);
  return compute_RMSD_without_conversion(p_rmsd, pP, pQ);
}

BOOL compute_RMSD_naively(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ) {
  CoordinatesList copy_p = {0, 0, nullptr};
  CoordinatesList copy_q = {0, 0, nullptr};
  if (!duplicate_coordinates_list(pP, &copy_p)) return FALSE;
  if (!duplicate_coordinates_list(pQ, &copy_q)) {
    free_coordinates_list(&copy_p);
    return FALSE;
  }
  BOOL ok = compute_RMSD_with_move(p_rmsd, &copy_p, &copy_q);
  free_coordinates_list(&copy_p);
  free_coordinates_list(&copy_q);
  return ok;
}

BOOL move_Q_to_P(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ) {
  RMSDRelations rr;
  init_rmsd_relations(&rr);
  if (!add_coordinates_lists_to_rmsd_relations(pP, pQ, &rr)) return FALSE;
  RotMatrix R;
  if (!compute_RMSD_from_rmsd_relations(p_rmsd, &R, &rr)) return FALSE;
  // Rotate Q where it lies, then translate by the centroid difference measured on the
  // rotated points: R·q + (c_P - R·c_Q).
  rotate_coordinates_list(pQ, &R);
  shift_Qs_centroid_to_Ps_centroid(pP, pQ);
  return TRUE;
}

BOOL move_Q_to_P_naively(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ) {
  CoordinatesList copy_p = {0, 0, nullptr};
  if (!duplicate_coordinates_list(pP, &copy_p)) return FALSE;
  // Centres Q and rotates it onto the centred copy; P itself stays where it is.
  if (!compute_RMSD_with_move(p_rmsd, &copy_p, pQ)) {
    free_coordinates_list(&copy_p);
    return FALSE;
  }
  shift_Qs_centroid_to_Ps_centroid(pP, pQ);
  free_coordinates_list(&copy_p);
  return TRUE;
}

BOOL move_chainQ_to_chainP(AtomRealType* p_rmsd, pPDBChain pP, pPDBChain pQ) {
  return move_Q_to_P(p_rmsd, &pP->coordinates_list, &pQ->coordinates_list);
}

BOOL move_modelQ_to_modelP(AtomRealType* p_rmsd, pPDBModel pP, pPDBModel pQ) {
  return move_Q_to_P(p_rmsd, &pP->coordinates_list, &pQ->coordinates_list);
}

BOOL move_dataQ_to_dataP(pPDBData pP, pPDBData pQ) {
  if (pP->n_models != pQ->n_models) return FALSE;
  for (INT i = 0; i < pP->n_models; i++) {
    AtomRealType rmsd;
    if (!move_modelQ_to_modelP(&rmsd, &pP->models[i], &pQ->models[i])) return FALSE;
  }
  return TRUE;
}

BOOL move_databaseQ_to_databaseP(pPDBDatabase pP, pPDBDatabase pQ) {
  if (pP->n_data != pQ->n_data) return FALSE;
  for (LONG i = 0; i < pP->n_data; i++) {
    if (!move_dataQ_to_dataP(&pP->data[i], &pQ->data[i])) return FALSE;
  }
  return TRUE;
}

BOOL compute_R_and_v_from_rmsd_relations(pRotMatrix pR, pCoordinates pV, pRMSDRelations p_relations) {
  if (!compute_R_from_rmsd_relations(pR, p_relations)) return FALSE;
  compute_shift_vector_from_rmsd_relations_and_R(pV, p_relations, pR);
  return TRUE;
}

void compute_shift_vector_from_rmsd_relations_and_R(pCoordinates pV, pRMSDRelations p_relations, pRotMatrix pR) {
  // v = (R^T·sum(p) - sum(q)) / n = R^T·mean(p) - mean(q), so that R·(q + v) lands on p.
  for (INT c = 0; c < 3; c++) pV->c[c] = p_relations->sp[c];
  inversely_rotate_coordinates(pV, pR);
  AtomRealType n = (AtomRealType)p_relations->n;
  for (INT c = 0; c < 3; c++) pV->c[c] = (pV->c[c] - p_relations->sq[c]) / n;
}

BOOL superpose_points_in_double(DOUBLE* p_mssd, pRotMatrix pR, pCoordinates pV, const Coordinates* p,
                                const Coordinates* q, INT n) {
  if (n <= 0) return FALSE;
  // Centroids first, so that the sums below are of the size of the point sets and
  // keep their digits however far the points lie from the origin.
  DOUBLE pc[3] = {0.0, 0.0, 0.0};
  DOUBLE qc[3] = {0.0, 0.0, 0.0};
  for (INT t = 0; t < n; t++) {
    for (INT c = 0; c < 3; c++) {
      pc[c] += p[t].c[c];
      qc[c] += q[t].c[c];
    }
  }
  for (INT c = 0; c < 3; c++) {
    pc[c] /= n;
    qc[c] /= n;
  }
  DOUBLE h[9] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (INT t = 0; t < n; t++) {
    for (INT a = 0; a < 3; a++) {
      const DOUBLE qa = q[t].c[a] - qc[a];
      for (INT b = 0; b < 3; b++) h[a * 3 + b] += qa * (p[t].c[b] - pc[b]);
    }
  }
  DOUBLE r[3][3];
  if (!compute_R_from_H_double(r, h)) return FALSE;
  // The residual from the moved points themselves, not from the sums: nothing
  // cancels, so a perfect fit gives 0 to the last digit of the points.
  DOUBLE mssd = 0.0;
  for (INT t = 0; t < n; t++) {
    for (INT a = 0; a < 3; a++) {
      DOUBLE moved = 0.0;
      for (INT b = 0; b < 3; b++) moved += r[a][b] * (q[t].c[b] - qc[b]);
      const DOUBLE d = moved - (p[t].c[a] - pc[a]);
      mssd += d * d;
    }
  }
  *p_mssd = mssd;
  if (pR != nullptr) {
    for (INT a = 0; a < 3; a++) {
      for (INT b = 0; b < 3; b++) pR->r[a][b] = static_cast<AtomRealType>(r[a][b]);
    }
  }
  if (pV != nullptr) {
    // R (q + v) = R (q - qc) + pc for v = R^T pc - qc.
    for (INT b = 0; b < 3; b++) {
      DOUBLE back = 0.0;
      for (INT a = 0; a < 3; a++) back += r[a][b] * pc[a];
      pV->c[b] = static_cast<AtomRealType>(back - qc[b]);
    }
  }
  return TRUE;
}

}  // namespace hingefit
