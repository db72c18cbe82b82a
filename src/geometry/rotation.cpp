// The optimal rotation of Q onto P and the residual of that superposition,
// computed from the pair statistics alone, and thin entry points over
// coordinate fragments and whole lists.
#include <cmath>

#include "geometry/geometry.h"

namespace hingefit {

namespace {

// The steps below work on plain 3 x 3 row-major arrays so that they serve the
// Matrix records of the public operations and fixed storage alike. Each is written
// once for both widths: T = float gives the pinned single-precision figures, T =
// double the precise analysis path, by the same operations in the same order.

/// h(a, b) = sqp[a][b] - sq[a] sp[b] / n: the product, then the division, then
/// the difference. With n = 0 every entry is NaN.
template <typename T, typename Relations>
void fill_H_from_relations(T* h, const Relations* pr) {
  const T n = static_cast<T>(pr->n);
  for (INT a = 0; a < 3; a++) {
    for (INT b = 0; b < 3; b++) h[a * 3 + b] = pr->sqp[a][b] - (pr->sq[a] * pr->sp[b]) / n;
  }
}

/// R = V U^T.
template <typename T>
void compute_R_from_UV(T (&r)[3][3], const T* u, const T* v) {
  for (INT i = 0; i < 3; i++) {
    for (INT j = 0; j < 3; j++) {
      T sum = T(0);
      for (INT k = 0; k < 3; k++) sum = sum + u[j * 3 + k] * v[i * 3 + k];
      r[i][j] = sum;
    }
  }
}

/// Rule of Sarrus, in this exact order: the rounding of the products decides the
/// sign test of nearly singular matrices.
template <typename T>
T determinant_of(const T (&r)[3][3]) {
  return ((((r[0][0] * r[1][1]) * r[2][2] + (r[0][1] * r[1][2]) * r[2][0]) + (r[0][2] * r[1][0]) * r[2][1]) -
          r[2][1] * (r[0][0] * r[1][2])) -
         r[2][2] * (r[0][1] * r[1][0]) - r[2][0] * (r[1][1] * r[0][2]);
}

/// Turns the reflection V U^T into the nearest proper rotation: flip the column
/// of V that belongs to the smallest |w| (the first of equal ones) and its value.
template <typename T>
void adjust_VW(T* v, T* w) {
  INT imin = 0;
  T fmin = std::fabs(w[0]);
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
template <typename T>
void compute_R_from_factors(T (&r)[3][3], const T* u, T* v, T* w) {
  compute_R_from_UV(r, u, v);
  const T det = determinant_of(r);
  if (det > T(0) || std::isnan(det)) return;
  adjust_VW(v, w);
  compute_R_from_UV(r, u, v);
}

/// R for the 3 x 3 correlation matrix h (row-major), through the decomposition
/// kernel on fixed storage: the hinge analysis asks for millions of these, and the
/// heap allocations of svd would be a quarter of the cost of each. The kernel is the
/// one svd runs, on the same copy of h, so the factors are the same to the bit.
/// FALSE when the decomposition does not converge (then r is untouched).
template <typename T>
BOOL compute_R_from_3x3_H(T (&r)[3][3], const T* h) {
  T u[9];
  T v[9];
  T w[3];
  T rv[3];
  for (INT k = 0; k < 9; k++) u[k] = h[k];
  if (!compute_svd_in_place(u, 3, 3, w, v, rv)) return FALSE;
  compute_R_from_factors(r, u, v, w);
  return TRUE;
}

/// E = spp + sqq - (|sp|^2 + |sq|^2) / n - 2 trace(R H), from the sums rather
/// than the points, so that it costs the same for any number of pairs.
template <typename T, typename Relations>
T residual_of_relations(const Relations* pr, const T (&r)[3][3], const T* h) {
  T m = T(0);
  for (INT k = 0; k < 3; k++) m = m + (pr->sp[k] * pr->sp[k] + pr->sq[k] * pr->sq[k]);
  T trace = T(0);
  for (INT i = 0; i < 3; i++) {
    for (INT k = 0; k < 3; k++) trace = trace + r[i][k] * h[k * 3 + i];
  }
  const T f = (pr->spp + pr->sqq) - m / static_cast<T>(pr->n);
  return (T(-2) * trace) + f;
}

/// The MSSD of a record of either width: the residual, clamped at 0 (a residual
/// that rounding pushed below zero means a perfect fit; NaN passes through).
template <typename T, typename Relations>
BOOL compute_MSSD_from_relations(T* p_mssd, const Relations* pr) {
  if (pr->n <= 0) return FALSE;
  // The correlation matrix lives on the stack: no step can fail for want of storage.
  T h[9];
  fill_H_from_relations(h, pr);
  T r[3][3];
  if (!compute_R_from_3x3_H(r, h)) return FALSE;
  const T e = residual_of_relations(pr, r, h);
  *p_mssd = e <= T(0) ? T(0) : e;
  return TRUE;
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
  fill_H_from_relations(pH->elements, pr);
  return TRUE;
}

AtomRealType determinant_of_rot_matrix(pRotMatrix pr) { return determinant_of(pr->r); }

BOOL compute_R_from_H(pRotMatrix pR, pMatrix pH) {
  // The steps after the decomposition read U and V as 3 x 3; svd refuses missing
  // elements, and so does this.
  if (pH->m != 3 || pH->n != 3 || pH->elements == nullptr) return FALSE;
  return compute_R_from_3x3_H(pR->r, pH->elements);
}

BOOL compute_MSSD_from_rmsd_relations(AtomRealType* p_mssd, pRMSDRelations p_relations) {
  return compute_MSSD_from_relations(p_mssd, p_relations);
}

BOOL compute_MSSD_from_rmsd_relations_double(DOUBLE* p_mssd, pRMSDRelationsDouble p_relations) {
  return compute_MSSD_from_relations(p_mssd, p_relations);
}

BOOL compute_R_from_H_double(DOUBLE r[3][3], const DOUBLE h[9]) {
  DOUBLE rotation[3][3];
  if (!compute_R_from_3x3_H(rotation, h)) return FALSE;
  for (INT a = 0; a < 3; a++) {
    for (INT b = 0; b < 3; b++) r[a][b] = rotation[a][b];
  }
  return TRUE;
}

// The correlation matrix lives on the stack: no step can fail for want of storage.
BOOL compute_RMSD_from_rmsd_relations(AtomRealType* p_rmsd, pRotMatrix pR, pRMSDRelations p_relations) {
  if (p_relations->n <= 0) return FALSE;
  AtomRealType h[9];
  fill_H_from_relations(h, p_relations);
  if (!compute_R_from_3x3_H(pR->r, h)) return FALSE;
  const AtomRealType e = residual_of_relations(p_relations, pR->r, h);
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
  fill_H_from_relations(h, p_relations);
  return compute_R_from_3x3_H(pR->r, h);
}

}  // namespace hingefit
