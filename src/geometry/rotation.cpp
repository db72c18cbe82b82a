// The optimal rotation of Q onto P and the residual of that superposition,
// computed from the pair statistics alone, and thin entry points over
// coordinate fragments and whole lists.
#include <cmath>

#include "geometry/geometry.h"

namespace hingefit {

namespace {

// The steps below work on plain 3 x 3 row-major arrays so that they serve the
// Matrix records of the public operations and fixed storage alike.

/// h(a, b) = sqp[a][b] - sq[a] sp[b] / n: the product, then the division, then
/// the difference. With n = 0 every entry is NaN.
void fill_H_from_rmsd_relations(AtomRealType* h, const RMSDRelations* pr) {
  const AtomRealType n = static_cast<AtomRealType>(pr->n);
  for (INT a = 0; a < 3; a++) {
    for (INT b = 0; b < 3; b++) h[a * 3 + b] = pr->sqp[a][b] - (pr->sq[a] * pr->sp[b]) / n;
  }
}

/// R = V U^T.
void compute_R_from_UV(pRotMatrix pR, const AtomRealType* u, const AtomRealType* v) {
  for (INT i = 0; i < 3; i++) {
    for (INT j = 0; j < 3; j++) {
      AtomRealType sum = 0.0f;
      for (INT k = 0; k < 3; k++) sum = sum + u[j * 3 + k] * v[i * 3 + k];
      pR->r[i][j] = sum;
    }
  }
}

/// Turns the reflection V U^T into the nearest proper rotation: flip the column
/// of V that belongs to the smallest |w| (the first of equal ones) and its value.
void adjust_VW(AtomRealType* v, AtomRealType* w) {
  INT imin = 0;
  AtomRealType fmin = std::fabs(w[0]);
  for (INT i = 1; i < 3; i++) {
    if (std::fabs(w[i]) < fmin) {
      imin = i;
      fmin = std::fabs(w[i]);
    }
  }
  for (INT r = 0; r < 3; r++) v[r * 3 + imin] = -v[r * 3 + imin];
  w[imin] = -w[imin];
}

/// R from the factors of H, repaired once when it is a reflection (a NaN
/// determinant is left alone). v and w may be changed by the repair.
void compute_R_from_factors(pRotMatrix pR, const AtomRealType* u, AtomRealType* v, AtomRealType* w) {
  compute_R_from_UV(pR, u, v);
  const AtomRealType det = determinant_of_rot_matrix(pR);
  if (det > 0.0f || std::isnan(det)) return;
  adjust_VW(v, w);
  compute_R_from_UV(pR, u, v);
}

/// R for the 3 x 3 correlation matrix h (row-major), through the decomposition
/// kernel on fixed storage: the hinge analysis asks for millions of these, and the
/// heap allocations of svd were a quarter of the cost of each. The kernel is the
/// one svd runs, on the same copy of h, so the factors are the same to the bit.
/// FALSE when the decomposition does not converge (then pR is untouched).
BOOL compute_R_from_3x3_H(pRotMatrix pR, const AtomRealType* h) {
  AtomRealType u[9];
  AtomRealType v[9];
  AtomRealType w[3];
  AtomRealType rv[3];
  AtomRealType u0[3];
  AtomRealType v0[3];
  for (INT k = 0; k < 9; k++) u[k] = h[k];
  if (!compute_svd_in_place(u, 3, 3, w, v, rv, u0, v0)) return FALSE;
  compute_R_from_factors(pR, u, v, w);
  return TRUE;
}

/// E = spp + sqq - (|sp|^2 + |sq|^2) / n - 2 trace(R H), from the sums rather
/// than the points, so that it costs the same for any number of pairs.
AtomRealType residual_of_rmsd_relations(const RMSDRelations* pr, const RotMatrix* pR, const AtomRealType* h) {
  AtomRealType m = 0.0f;
  for (INT k = 0; k < 3; k++) m = m + (pr->sp[k] * pr->sp[k] + pr->sq[k] * pr->sq[k]);
  AtomRealType trace = 0.0f;
  for (INT i = 0; i < 3; i++) {
    for (INT k = 0; k < 3; k++) trace = trace + pR->r[i][k] * h[k * 3 + i];
  }
  const AtomRealType f = (pr->spp + pr->sqq) - m / static_cast<AtomRealType>(pr->n);
  return (-2.0f * trace) + f;
}

/// The pairs (P[i + k], Q[j + k]) into *prr; FALSE when a fragment leaves its list.
BOOL add_substrings_to_rmsd_relations(pRMSDRelations prr, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                                      INT length) {
  // Widened so that a start near the INT limit cannot overflow the bound test.
  if (static_cast<long long>(i) + length > pP->n || static_cast<long long>(j) + length > pQ->n || i < 0 ||
      j < 0 || length < 0) {
    return FALSE;
  }
  for (INT k = 0; k < length; k++) add_pair_to_rmsd_relations(&pP->list[i + k], &pQ->list[j + k], prr);
  return TRUE;
}

}  // namespace

BOOL compute_H_from_rmsd_relations(pMatrix pH, pRMSDRelations pr) {
  if (!malloc_matrix(pH, 3, 3)) return FALSE;
  fill_H_from_rmsd_relations(pH->elements, pr);
  return TRUE;
}

// Rule of Sarrus, in this exact order: the rounding of the single-precision
// products decides the sign test of nearly singular matrices.
AtomRealType determinant_of_rot_matrix(pRotMatrix pr) {
  const AtomRealType(&r)[3][3] = pr->r;
  return ((((r[0][0] * r[1][1]) * r[2][2] + (r[0][1] * r[1][2]) * r[2][0]) + (r[0][2] * r[1][0]) * r[2][1]) -
          r[2][1] * (r[0][0] * r[1][2])) -
         r[2][2] * (r[0][1] * r[1][0]) - r[2][0] * (r[1][1] * r[0][2]);
}

BOOL compute_R_from_H(pRotMatrix pR, pMatrix pH) {
  // The steps after the decomposition read U and V as 3 x 3; svd refuses missing
  // elements, and so does this.
  if (pH->m != 3 || pH->n != 3 || pH->elements == nullptr) return FALSE;
  return compute_R_from_3x3_H(pR, pH->elements);
}

// The correlation matrix lives on the stack: no step of these two can fail for
// want of storage.
BOOL compute_MSSD_from_rmsd_relations(AtomRealType* p_mssd, pRMSDRelations p_relations) {
  if (p_relations->n <= 0) return FALSE;
  AtomRealType h[9];
  fill_H_from_rmsd_relations(h, p_relations);
  RotMatrix R;
  if (!compute_R_from_3x3_H(&R, h)) return FALSE;
  const AtomRealType e = residual_of_rmsd_relations(p_relations, &R, h);
  // A residual that rounding pushed below zero means a perfect fit; NaN passes through.
  *p_mssd = e <= 0.0f ? 0.0f : e;
  return TRUE;
}

BOOL compute_RMSD_from_rmsd_relations(AtomRealType* p_rmsd, pRotMatrix pR, pRMSDRelations p_relations) {
  if (p_relations->n <= 0) return FALSE;
  AtomRealType h[9];
  fill_H_from_rmsd_relations(h, p_relations);
  if (!compute_R_from_3x3_H(pR, h)) return FALSE;
  const AtomRealType e = residual_of_rmsd_relations(p_relations, pR, h);
  *p_rmsd = e > 0.0f || std::isnan(e) ? compute_RMSD_from_MSSD(e, p_relations->n) : 0.0f;
  return TRUE;
}

AtomRealType compute_RMSD_from_MSSD(AtomRealType mssd, INT count) {
  const AtomRealType mean = mssd / static_cast<AtomRealType>(count);
  return static_cast<AtomRealType>(std::sqrt(static_cast<double>(mean)));
}

BOOL compute_RMSD_of_substrings(AtomRealType* p_rmsd, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                                INT length) {
  RMSDRelations rr;
  init_rmsd_relations(&rr);
  if (!add_substrings_to_rmsd_relations(&rr, pP, i, pQ, j, length)) return FALSE;
  RotMatrix R;
  return compute_RMSD_from_rmsd_relations(p_rmsd, &R, &rr);
}

BOOL compute_RMSD_of_substrings_in_one_string(AtomRealType* p_rmsd, pCoordinatesList pP, INT i, INT j,
                                              INT length) {
  return compute_RMSD_of_substrings(p_rmsd, pP, i, pP, j, length);
}

BOOL compute_RMSD(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ) {
  RMSDRelations rr;
  init_rmsd_relations(&rr);
  if (!add_coordinates_lists_to_rmsd_relations(pP, pQ, &rr)) return FALSE;
  RotMatrix R;
  return compute_RMSD_from_rmsd_relations(p_rmsd, &R, &rr);
}

BOOL compute_R_from_rmsd_relations(pRotMatrix pR, pRMSDRelations p_relations) {
  AtomRealType h[9];
  fill_H_from_rmsd_relations(h, p_relations);
  return compute_R_from_3x3_H(pR, h);
}

}  // namespace hingefit
