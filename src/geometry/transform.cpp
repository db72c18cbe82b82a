// Rigid transforms (shift, rotate, convert = shift then rotate) at every level of the
// store, the rotation-matrix record, and centroids by recursive halving sums.
#include <cstdio>

#include "geometry/geometry.h"

namespace hingefit {

namespace {

/// Sum of component d of entries i..j by recursive halving. The grouping (left half
/// holds the extra entry) fixes the single-precision rounding, so it must not become
/// a running total.
AtomRealType add_part_of_d_coordinates(INT i, INT j, pCoordinatesList pcl, INT d) {
  // A single entry ends the recursion and returns its stored value unrounded, so rounding happens
  // only where two halves are added.
  if (i == j) return pcl->list[i].c[d];
  // Only an outside call with an empty range gets here, such as 0..-1 for a list without points.
  // The halving never produces one, because i < j gives i <= mid < j and both halves hold at least
  // one entry.
  if (i > j) return 0.0f;
  // For entries 0..4 mid is 2, so the sum is ((c0 + c1) + c2) + (c3 + c4).
  INT mid = (i + j) / 2;
  AtomRealType left = add_part_of_d_coordinates(i, mid, pcl, d);
  AtomRealType right = add_part_of_d_coordinates(mid + 1, j, pcl, d);
  return left + right;
}

AtomRealType add_part_of_x_coordinates(INT i, INT j, pCoordinatesList pcl) {
  return add_part_of_d_coordinates(i, j, pcl, 0);
}

AtomRealType add_part_of_y_coordinates(INT i, INT j, pCoordinatesList pcl) {
  return add_part_of_d_coordinates(i, j, pcl, 1);
}

AtomRealType add_part_of_z_coordinates(INT i, INT j, pCoordinatesList pcl) {
  return add_part_of_d_coordinates(i, j, pcl, 2);
}

AtomRealType add_part_of_model_d_coordinates(INT i, INT j, pPDBModel ppm, INT d) {
  return add_part_of_d_coordinates(i, j, &ppm->coordinates_list, d);
}

/// Writes minus the centroid of the list, so that adding it centres the list.
void compute_centroid_shift_vector(pCoordinates pv, pCoordinatesList pcl) {
  // With no points the divisions below are 0 / 0 and the vector becomes NaN. That does no harm
  // when the same empty list is then shifted, but it would spoil any other list the vector is
  // applied to.
  AtomRealType n = (AtomRealType)pcl->n;
  pv->c[0] = -add_part_of_x_coordinates(0, pcl->n - 1, pcl) / n;
  pv->c[1] = -add_part_of_y_coordinates(0, pcl->n - 1, pcl) / n;
  pv->c[2] = -add_part_of_z_coordinates(0, pcl->n - 1, pcl) / n;
}

/// Minus the centroid of the model's first n_atoms points.
void compute_model_centroid_shift_vector(pCoordinates pv, pPDBModel ppm) {
  // The divisor and the summed range both come from n_atoms, not from the length of the coordinate
  // list, so the list must hold at least that many points.
  AtomRealType n = (AtomRealType)ppm->n_atoms;
  for (INT d = 0; d < 3; d++) {
    pv->c[d] = -add_part_of_model_d_coordinates(0, ppm->n_atoms - 1, ppm, d) / n;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Single points and matrices
// ---------------------------------------------------------------------------

void set_I_to_rot_matrix(pRotMatrix pR) {
  for (INT i = 0; i < 3; i++) {
    for (INT j = 0; j < 3; j++) pR->r[i][j] = (i == j) ? 1.0f : 0.0f;
  }
}

void copy_rot_matrix(pRotMatrix pfrom, pRotMatrix pto) {
  for (INT i = 0; i < 3; i++) {
    for (INT j = 0; j < 3; j++) pto->r[i][j] = pfrom->r[i][j];
  }
}

void copy_coordinates(pCoordinates pfrom, pCoordinates pto) {
  for (INT i = 0; i < 3; i++) pto->c[i] = pfrom->c[i];
}

void set_zero_to_coordinates(pCoordinates pc) {
  for (INT i = 0; i < 3; i++) pc->c[i] = 0.0f;
}

void construct_shift_vector(pCoordinates pcsv, AtomRealType x, AtomRealType y, AtomRealType z) {
  pcsv->c[0] = x;
  pcsv->c[1] = y;
  pcsv->c[2] = z;
}

// A null shift counts as the zero vector, which lets convert_coordinates do a pure rotation.
void shift_coordinates(pCoordinates pc, pCoordinates shift) {
  if (shift == nullptr) return;
  for (INT i = 0; i < 3; i++) pc->c[i] = pc->c[i] + shift->c[i];
}

void rotate_coordinates(pCoordinates pc, pRotMatrix pm) {
  if (pm == nullptr) return;
  // The old components are copied first because the loop overwrites pc in place; the second row
  // would otherwise read the already rotated x.
  AtomRealType x = pc->c[0], y = pc->c[1], z = pc->c[2];
  for (INT i = 0; i < 3; i++) {
    AtomRealType a = pm->r[i][0] * x;
    AtomRealType b = pm->r[i][1] * y;
    AtomRealType c = pm->r[i][2] * z;
    pc->c[i] = (a + b) + c;
  }
}

// Multiplies by the transpose, reading columns where rotate_coordinates reads rows. This undoes a
// rotation only if the matrix is orthonormal. With rows (0,-1,0), (1,0,0), (0,0,1), the point
// (1,0,0) rotates to (0,1,0) and comes back here as (1,0,0). Undoing a full convert also needs the
// shift subtracted afterwards.
void inversely_rotate_coordinates(pCoordinates pc, pRotMatrix pm) {
  if (pm == nullptr) return;
  AtomRealType x = pc->c[0], y = pc->c[1], z = pc->c[2];
  for (INT i = 0; i < 3; i++) {
    AtomRealType a = pm->r[0][i] * x;
    AtomRealType b = pm->r[1][i] * y;
    AtomRealType c = pm->r[2][i] * z;
    pc->c[i] = (a + b) + c;
  }
}

void convert_coordinates(pCoordinates pc, pRotMatrix pm, pCoordinates pv) {
  // Shift first, then rotate: the result is R·(p + v).
  shift_coordinates(pc, pv);
  // The order matters: with p = v = (1,0,0) and a quarter turn about z, shifting first gives
  // (2,0,0) and then (0,2,0), while rotating first would give (1,1,0).
  rotate_coordinates(pc, pm);
}

void fprint_coordinates(FILE* fp, pCoordinates pc) {
  if (pc == nullptr) {
    std::fprintf(fp, "nil\n");
    return;
  }
  // Ten is a minimum width with six decimals, so -12345.678 prints as -12345.678000 and pushes the
  // columns after it to the right. The blank keeps wide values apart.
  for (INT i = 0; i < 3; i++) std::fprintf(fp, "%10lf ", (double)pc->c[i]);
  std::fprintf(fp, "\n");
}

void fprint_rot_matrix(FILE* fp, pRotMatrix pR) {
  if (pR == nullptr) {
    std::fprintf(fp, "nil\n");
    return;
  }
  for (INT i = 0; i < 3; i++) {
    for (INT j = 0; j < 3; j++) std::fprintf(fp, " %10lf", (double)pR->r[i][j]);
    std::fprintf(fp, "\n");
  }
}

// ---------------------------------------------------------------------------
// Whole levels of the store
// ---------------------------------------------------------------------------

void shift_coordinates_list(pCoordinatesList pcl, pCoordinates pv) {
  for (INT k = 0; k < pcl->n; k++) shift_coordinates(&pcl->list[k], pv);
}

void rotate_coordinates_list(pCoordinatesList pcl, pRotMatrix pm) {
  for (INT k = 0; k < pcl->n; k++) rotate_coordinates(&pcl->list[k], pm);
}

void convert_coordinates_list(pCoordinatesList pcl, pRotMatrix pm, pCoordinates pv) {
  // Each point is finished before the next is touched, which gives the same result as shifting the
  // whole list and then rotating it.
  for (INT k = 0; k < pcl->n; k++) convert_coordinates(&pcl->list[k], pm, pv);
}

// The chain's list is a view into its model's points, so a move made here shows in the model as
// well; moving the model afterwards moves these points again.
void shift_pdb_chain_coordinates(pPDBChain ppc, pCoordinates pv) { shift_coordinates_list(&ppc->coordinates_list, pv); }

void rotate_pdb_chain_coordinates(pPDBChain ppc, pRotMatrix pm) { rotate_coordinates_list(&ppc->coordinates_list, pm); }

void convert_pdb_chain_coordinates(pPDBChain ppc, pRotMatrix pm, pCoordinates pv) {
  convert_coordinates_list(&ppc->coordinates_list, pm, pv);
}

// The model operations use the model's own list, which the chains' views share, so
// walking the chains as well would move their points twice.
void shift_pdb_model_coordinates(pPDBModel ppm, pCoordinates pv) { shift_coordinates_list(&ppm->coordinates_list, pv); }

void rotate_pdb_model_coordinates(pPDBModel ppm, pRotMatrix pm) { rotate_coordinates_list(&ppm->coordinates_list, pm); }

void convert_pdb_model_coordinates(pPDBModel ppm, pRotMatrix pm, pCoordinates pv) {
  convert_coordinates_list(&ppm->coordinates_list, pm, pv);
}

// All models get the same vector, so their placement relative to one another is kept.
void shift_pdb_data_coordinates(pPDBData ppd, pCoordinates pv) {
  for (INT i = 0; i < ppd->n_models; i++) shift_pdb_model_coordinates(&ppd->models[i], pv);
}

void rotate_pdb_data_coordinates(pPDBData ppd, pRotMatrix pm) {
  for (INT i = 0; i < ppd->n_models; i++) rotate_pdb_model_coordinates(&ppd->models[i], pm);
}

void convert_pdb_data_coordinates(pPDBData ppd, pRotMatrix pm, pCoordinates pv) {
  for (INT i = 0; i < ppd->n_models; i++) convert_pdb_model_coordinates(&ppd->models[i], pm, pv);
}

void shift_pdb_database_coordinates(pPDBDatabase pdb, pCoordinates pv) {
  for (LONG i = 0; i < pdb->n_data; i++) shift_pdb_data_coordinates(&pdb->data[i], pv);
}

void rotate_pdb_database_coordinates(pPDBDatabase pdb, pRotMatrix pm) {
  for (LONG i = 0; i < pdb->n_data; i++) rotate_pdb_data_coordinates(&pdb->data[i], pm);
}

void convert_pdb_database_coordinates(pPDBDatabase pdb, pRotMatrix pm, pCoordinates pv) {
  for (LONG i = 0; i < pdb->n_data; i++) convert_pdb_data_coordinates(&pdb->data[i], pm, pv);
}

// ---------------------------------------------------------------------------
// Centroids
// ---------------------------------------------------------------------------

void shift_centroid_to_origin(pCoordinatesList pcl) {
  Coordinates v;
  // The vector is complete before any point moves; taking it during the shift would mix old and
  // new positions.
  compute_centroid_shift_vector(&v, pcl);
  shift_coordinates_list(pcl, &v);
}

// Only Q moves; P is read but not changed. Both lists need at least one point. If the x centroids
// are 1 for P and 4 for Q, v is -1 and w is -4, so Q shifts by -3 and lands on 1.
void shift_Qs_centroid_to_Ps_centroid(pCoordinatesList pP, pCoordinatesList pQ) {
  Coordinates v, w;
  compute_centroid_shift_vector(&v, pP);
  compute_centroid_shift_vector(&w, pQ);
  // w - v = centroid(P) - centroid(Q).
  for (INT i = 0; i < 3; i++) w.c[i] = w.c[i] - v.c[i];
  shift_coordinates_list(pQ, &w);
}

// The centroid covers the first n_atoms points but the shift moves the whole list, so the model
// ends centred, up to rounding, when the two counts agree.
void shift_pdb_model_centroid_to_origin(pPDBModel ppm) {
  Coordinates v;
  compute_model_centroid_shift_vector(&v, ppm);
  shift_coordinates_list(&ppm->coordinates_list, &v);
}

// Each model is centred by its own vector, so unlike shift_pdb_data_coordinates this discards the
// offsets between models.
void shift_pdb_data_centroids_to_origin(pPDBData ppd) {
  for (INT i = 0; i < ppd->n_models; i++) shift_pdb_model_centroid_to_origin(&ppd->models[i]);
}

void shift_pdb_database_centroids_to_origin(pPDBDatabase pdb) {
  for (LONG i = 0; i < pdb->n_data; i++) shift_pdb_data_centroids_to_origin(&pdb->data[i]);
}

}  // namespace hingefit
