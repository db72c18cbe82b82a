// Superposition geometry: matrices, pair statistics, the decomposition, optimal
// rotations and RMSDs, rigid transforms, direct superposition, Euler angles and
// compact encodings, and coordinate perturbation.
#pragma once

#include <cstdio>

#include "io/database.h"
#include "types.h"

namespace hingefit {

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

/// 3 x 3 rotation, r[i][j] row i column j; acts on column vectors (R·x).
struct RotMatrix {
  AtomRealType r[3][3];
};
using pRotMatrix = RotMatrix*;

/// Row-major m x n matrix: element (i, j) at elements[i * n + j].
struct Matrix {
  INT m;
  INT n;
  AtomRealType* elements;
};
using pMatrix = Matrix*;

struct IntMatrix {
  INT m;
  INT n;
  INT* elements;
};
using pIntMatrix = IntMatrix*;

struct Vector {
  INT n;
  AtomRealType* elements;
};
using pVector = Vector*;

/// Sufficient statistics of a set of point pairs (p from P, q from Q).
struct RMSDRelations {
  INT n;
  AtomRealType sp[3];
  AtomRealType spp;
  AtomRealType sq[3];
  AtomRealType sqq;
  AtomRealType sqp[3][3];  ///< sqp[a][b] = sum of q[a] * p[b]
};
using pRMSDRelations = RMSDRelations*;

/// The same statistics in double precision, for the precise analysis path. Filled
/// from points centred on their fragment's centroid, its sums stay of the size of
/// the fragment, not of its distance from the origin.
struct RMSDRelationsDouble {
  INT n;
  DOUBLE sp[3];
  DOUBLE spp;
  DOUBLE sq[3];
  DOUBLE sqq;
  DOUBLE sqp[3][3];  ///< sqp[a][b] = sum of q[a] * p[b]
};
using pRMSDRelationsDouble = RMSDRelationsDouble*;

struct RotAngles {
  AtomRealType theta;  ///< about y, 0..pi
  AtomRealType phi;    ///< outer rotation about z, 0..2pi
  AtomRealType psi;    ///< inner rotation about z, 0..2pi
};
using pRotAngles = RotAngles*;

struct ShortRotAngles {
  USHORT theta, phi, psi;
};
using pShortRotAngles = ShortRotAngles*;

struct CharRotAngles {
  UCHAR theta, phi, psi;
};
using pCharRotAngles = CharRotAngles*;

struct ShortCoordinates {
  USHORT c[3];
};
using pShortCoordinates = ShortCoordinates*;

struct CharCoordinates {
  UCHAR c[3];
};
using pCharCoordinates = CharCoordinates*;

/// Bounding box of the point codes: min maps to code 0, min + range to the top code.
struct CompactCoordinatesInfo {
  AtomRealType min[3];
  AtomRealType max[3];
  AtomRealType range[3];
};
using pCompactCoordinatesInfo = CompactCoordinatesInfo*;

// ---------------------------------------------------------------------------
// Matrices and vectors (matrix.cpp)
// ---------------------------------------------------------------------------

BOOL malloc_matrix(pMatrix pm, INT m, INT n);
BOOL malloc_int_matrix(pIntMatrix pm, INT m, INT n);
BOOL malloc_vector(pVector pv, INT n);
void free_matrix(pMatrix pm);
void free_int_matrix(pIntMatrix pm);
void free_vector(pVector pv);
void fprint_matrix(FILE* fp, pMatrix pm);
void fprint_vector(FILE* fp, pVector pv);
BOOL fscan_matrix(FILE* fp, pMatrix pm);
BOOL construct_multiplication_matrix(pMatrix pout, pMatrix pa, pMatrix pb);

// ---------------------------------------------------------------------------
// Pair statistics (rmsd_relations.cpp)
// ---------------------------------------------------------------------------

void init_rmsd_relations(pRMSDRelations pr);
void copy_rmsd_relations(pRMSDRelations pfrom, pRMSDRelations pto);
void add_pair_to_rmsd_relations(pCoordinates pP, pCoordinates pQ, pRMSDRelations pr);
void remove_pair_from_rmsd_relations(pCoordinates pP, pCoordinates pQ, pRMSDRelations pr);
BOOL add_coordinates_lists_to_rmsd_relations(pCoordinatesList pP, pCoordinatesList pQ, pRMSDRelations prr);
void add_rmsd_relations(pRMSDRelations pA, pRMSDRelations pB, pRMSDRelations pOut);
void subtract_rmsd_relations(pRMSDRelations pA, pRMSDRelations pB, pRMSDRelations pOut);
/// The double-precision record: empty, one more pair (points as three doubles),
/// and the difference A - B (pOut may be pA or pB), as their single-precision namesakes.
void init_rmsd_relations_double(pRMSDRelationsDouble pr);
void add_pair_to_rmsd_relations_double(const DOUBLE p[3], const DOUBLE q[3], pRMSDRelationsDouble pr);
void subtract_rmsd_relations_double(pRMSDRelationsDouble pA, pRMSDRelationsDouble pB, pRMSDRelationsDouble pOut);
void fprint_rmsd_relations(FILE* fp, pRMSDRelations pr);
void fprint_RMSD_relations_info(FILE* fp, pRMSDRelations pr);

// ---------------------------------------------------------------------------
// Singular value decomposition (svd.cpp)
// ---------------------------------------------------------------------------

/// A = U diag(w) V^T for m >= n; allocates pU (m x n), pV (n x n), pW (n).
/// On FALSE nothing stays allocated.
BOOL svd(pMatrix input, pMatrix pU, pMatrix pV, pVector pW);
/// The same decomposition over plain storage, so that callers can run it on
/// fixed-size storage of their own. a: m x n row-major, holds A on entry and U
/// on return; w: n values; v: n x n, receives V; rv: n values of scratch.
/// FALSE when 0 < n <= m does not hold, when the scale of the bidiagonal form is
/// not a number (a NaN in the input, as a rule), or when a value does not converge
/// (a, w and v then hold intermediate values).
BOOL compute_svd_in_place(AtomRealType* a, INT m, INT n, AtomRealType* w, AtomRealType* v, AtomRealType* rv);
/// The same algorithm, operation for operation, in double precision.
BOOL compute_svd_in_place(DOUBLE* a, INT m, INT n, DOUBLE* w, DOUBLE* v, DOUBLE* rv);
/// Overflow-safe sqrt(a^2 + b^2).
AtomRealType pythagoras(AtomRealType a, AtomRealType b);
/// Self-test: reads a matrix from in, prints it and its factors to out.
void check_svd(FILE* in, FILE* out);

// ---------------------------------------------------------------------------
// Optimal rotation and RMSD from statistics (rotation.cpp)
// ---------------------------------------------------------------------------

BOOL compute_H_from_rmsd_relations(pMatrix pH, pRMSDRelations pr);
AtomRealType determinant_of_rot_matrix(pRotMatrix pr);
BOOL compute_R_from_H(pRotMatrix pR, pMatrix pH);
BOOL compute_MSSD_from_rmsd_relations(AtomRealType* p_mssd, pRMSDRelations p_relations);
BOOL compute_RMSD_from_rmsd_relations(AtomRealType* p_rmsd, pRotMatrix pR, pRMSDRelations p_relations);
BOOL compute_RMSD_of_substrings(AtomRealType* p_rmsd, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                                INT length);
BOOL compute_RMSD_of_substrings_in_one_string(AtomRealType* p_rmsd, pCoordinatesList pP, INT i, INT j,
                                              INT length);
BOOL compute_RMSD(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ);
BOOL compute_R_from_rmsd_relations(pRotMatrix pR, pRMSDRelations p_relations);
/// The RMSD printed for an MSSD over count pairs: sqrt(mssd / count), the quotient
/// in single precision, the root in double precision, rounded back. Every printed
/// RMSD and RMSDh of the single-precision path goes through this one rounding.
AtomRealType compute_RMSD_from_MSSD(AtomRealType mssd, INT count);
/// compute_MSSD_from_rmsd_relations for a double-precision record, every step
/// (correlation matrix, decomposition, rotation, residual) in double precision.
BOOL compute_MSSD_from_rmsd_relations_double(DOUBLE* p_mssd, pRMSDRelationsDouble p_relations);
/// The rotation R = V U^T for a 3 x 3 correlation matrix h (row-major, rows for Q's
/// coordinates), repaired once when it is a reflection, all in double precision.
/// FALSE, r untouched, when the decomposition fails.
BOOL compute_R_from_H_double(DOUBLE r[3][3], const DOUBLE h[9]);

// ---------------------------------------------------------------------------
// Rigid transforms and centroids (transform.cpp)
// ---------------------------------------------------------------------------

void set_I_to_rot_matrix(pRotMatrix pR);
void copy_rot_matrix(pRotMatrix pfrom, pRotMatrix pto);
void copy_coordinates(pCoordinates pfrom, pCoordinates pto);
void set_zero_to_coordinates(pCoordinates pc);
void construct_shift_vector(pCoordinates pcsv, AtomRealType x, AtomRealType y, AtomRealType z);
void shift_coordinates(pCoordinates pc, pCoordinates shift);
void rotate_coordinates(pCoordinates pc, pRotMatrix pm);
void inversely_rotate_coordinates(pCoordinates pc, pRotMatrix pm);
void convert_coordinates(pCoordinates pc, pRotMatrix pm, pCoordinates pv);
void fprint_coordinates(FILE* fp, pCoordinates pc);
void fprint_rot_matrix(FILE* fp, pRotMatrix pR);

void shift_coordinates_list(pCoordinatesList pcl, pCoordinates pv);
void rotate_coordinates_list(pCoordinatesList pcl, pRotMatrix pm);
void convert_coordinates_list(pCoordinatesList pcl, pRotMatrix pm, pCoordinates pv);
void shift_pdb_chain_coordinates(pPDBChain ppc, pCoordinates pv);
void rotate_pdb_chain_coordinates(pPDBChain ppc, pRotMatrix pm);
void convert_pdb_chain_coordinates(pPDBChain ppc, pRotMatrix pm, pCoordinates pv);
void shift_pdb_model_coordinates(pPDBModel ppm, pCoordinates pv);
void rotate_pdb_model_coordinates(pPDBModel ppm, pRotMatrix pm);
void convert_pdb_model_coordinates(pPDBModel ppm, pRotMatrix pm, pCoordinates pv);
void shift_pdb_data_coordinates(pPDBData ppd, pCoordinates pv);
void rotate_pdb_data_coordinates(pPDBData ppd, pRotMatrix pm);
void convert_pdb_data_coordinates(pPDBData ppd, pRotMatrix pm, pCoordinates pv);
void shift_pdb_database_coordinates(pPDBDatabase pdb, pCoordinates pv);
void rotate_pdb_database_coordinates(pPDBDatabase pdb, pRotMatrix pm);
void convert_pdb_database_coordinates(pPDBDatabase pdb, pRotMatrix pm, pCoordinates pv);

void shift_centroid_to_origin(pCoordinatesList pcl);
void shift_Qs_centroid_to_Ps_centroid(pCoordinatesList pP, pCoordinatesList pQ);
void shift_pdb_model_centroid_to_origin(pPDBModel ppm);
void shift_pdb_data_centroids_to_origin(pPDBData ppd);
void shift_pdb_database_centroids_to_origin(pPDBDatabase pdb);

// ---------------------------------------------------------------------------
// Direct superposition (superposition.cpp)
// ---------------------------------------------------------------------------

BOOL compute_H(pMatrix pH, pCoordinatesList pP, pCoordinatesList pQ);
BOOL compute_R(pRotMatrix pR, pCoordinatesList pP, pCoordinatesList pQ);
BOOL compute_RMSD_without_conversion(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ);
BOOL compute_RMSD_with_move(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ);
BOOL compute_RMSD_naively(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ);
BOOL move_Q_to_P(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ);
BOOL move_Q_to_P_naively(AtomRealType* p_rmsd, pCoordinatesList pP, pCoordinatesList pQ);
BOOL move_chainQ_to_chainP(AtomRealType* p_rmsd, pPDBChain pP, pPDBChain pQ);
BOOL move_modelQ_to_modelP(AtomRealType* p_rmsd, pPDBModel pP, pPDBModel pQ);
BOOL move_dataQ_to_dataP(pPDBData pP, pPDBData pQ);
BOOL move_databaseQ_to_databaseP(pPDBDatabase pP, pPDBDatabase pQ);
BOOL compute_R_and_v_from_rmsd_relations(pRotMatrix pR, pCoordinates pV, pRMSDRelations p_relations);
void compute_shift_vector_from_rmsd_relations_and_R(pCoordinates pV, pRMSDRelations p_relations, pRotMatrix pR);
/// The best superposition of the points q[0..n-1] onto p[0..n-1] computed directly
/// from the points in double precision: centroids, correlation matrix, rotation and
/// residual, so that neither the distance from the origin nor the number of points
/// costs digits. *p_mssd = the sum of squared distances after the fit; pR and pV (if
/// not null) receive the motion new = R (q + v), rounded to single precision.
/// FALSE, writing nothing, for n <= 0 or a failed decomposition.
BOOL superpose_points_in_double(DOUBLE* p_mssd, pRotMatrix pR, pCoordinates pV, const Coordinates* p,
                                const Coordinates* q, INT n);

// ---------------------------------------------------------------------------
// Euler angles and compact encodings (euler.cpp)
// ---------------------------------------------------------------------------

void construct_rot_matrix(pRotMatrix pR, AtomRealType theta, AtomRealType phi, AtomRealType psi);
void rot_angles_2_rot_matrix(pRotAngles pA, pRotMatrix pR);
void rot_matrix_2_rot_angles(pRotMatrix pR, pRotAngles pA);
void rot_angles_2_short_rot_angles(pRotAngles pA, pShortRotAngles pS);
void short_rot_angles_2_rot_angles(pShortRotAngles pS, pRotAngles pA);
void rot_angles_2_char_rot_angles(pRotAngles pA, pCharRotAngles pC);
void char_rot_angles_2_rot_angles(pCharRotAngles pC, pRotAngles pA);
void rot_matrix_2_short_rot_angles(pRotMatrix pR, pShortRotAngles pS);
void rot_matrix_2_char_rot_angles(pRotMatrix pR, pCharRotAngles pC);
void short_rot_angles_2_rot_matrix(pShortRotAngles pS, pRotMatrix pR);
void char_rot_angles_2_rot_matrix(pCharRotAngles pC, pRotMatrix pR);
/// Fills the box from a list: per axis min, max and range = max - min; FALSE for an empty list.
BOOL compute_compact_coordinates_info(pCompactCoordinatesInfo pcci, pCoordinatesList pcl);
void coordinates_2_short_coordinates(pCoordinates pc, pShortCoordinates psc, pCompactCoordinatesInfo pcci);
void coordinates_2_char_coordinates(pCoordinates pc, pCharCoordinates pcc, pCompactCoordinatesInfo pcci);
void short_coordinates_2_coordinates(pShortCoordinates psc, pCoordinates pc, pCompactCoordinatesInfo pcci);
void char_coordinates_2_coordinates(pCharCoordinates pcc, pCoordinates pc, pCompactCoordinatesInfo pcci);
void convert_coordinates_with_short_info(pCoordinates pc, pShortRotAngles psra, pShortCoordinates psv,
                                         pCompactCoordinatesInfo pcci);
void convert_coordinates_with_char_info(pCoordinates pc, pCharRotAngles pcra, pCharCoordinates pcv,
                                        pCompactCoordinatesInfo pcci);
void fprint_rot_angles(FILE* fp, pRotAngles pA);
void check_euler_angles_and_rotation(FILE* fp, AtomRealType theta, AtomRealType phi, AtomRealType psi);

// ---------------------------------------------------------------------------
// Coordinate perturbation (perturbation.cpp)
// ---------------------------------------------------------------------------

AtomRealType coordinates_norm(pCoordinates pc);
void compute_perturbation_vector(pCoordinates pc, AtomRealType perturbation);
void perturb_coordinates(pCoordinates pc, AtomRealType perturbation);
void perturb_coordinates_list(pCoordinatesList pc, AtomRealType perturbation);
void perturb_pdb_model_coordinates(pPDBModel pm, AtomRealType perturbation);
void perturb_pdb_data_coordinates(pPDBData pd, AtomRealType perturbation);
void perturb_pdb_database_coordinates(pPDBDatabase pdb, AtomRealType perturbation);

}  // namespace hingefit
