// Hinge RMSD analysis: prefix statistics of an aligned fragment, range queries,
// the one-hinge search and the multi-hinge dynamic programme with its report.
#pragma once

#include <cstdio>

#include "geometry/geometry.h"
#include "io/database.h"
#include "types.h"

namespace hingefit {

/// list[k] holds the statistics of the pairs 0..k of a fragment.
struct RMSDRelationsList {
  LONG n;
  pRMSDRelations list;
};
using pRMSDRelationsList = RMSDRelationsList*;

BOOL allocate_rmsd_relations_list(pRMSDRelationsList prrl, INT n);
void free_rmsd_relations_list(pRMSDRelationsList prrl);
BOOL compute_RMSD_relations_list(pRMSDRelationsList prrl, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                                 INT length);
BOOL range_MSSD_query(AtomRealType* p_mssd, INT i, INT j, pRMSDRelationsList prrl);
BOOL range_RMSD_query(AtomRealType* p_rmsd, INT i, INT j, pRMSDRelationsList prrl);

/// One-hinge RMSD and the 0-based index of the last pair of the first part.
BOOL compute_RMSDh(AtomRealType* p_rmsdh, INT* p_pos, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                   INT length);
BOOL compute_RMSDh_from_RRL(AtomRealType* p_rmsdh, INT* p_pos, pRMSDRelationsList prrl);

struct RMSDh_DP_table {
  INT n;
  INT k;
  INT max_k;
  Matrix mssd_table;      ///< n x n, [s][e] = MSSD of pairs s..e for s < e
  Matrix dp_table;        ///< (max_k + 1) x n
  IntMatrix prev_table;   ///< (max_k + 1) x n
  AtomRealType* rmsdh_k_array;
  INT* result_array;
};
using pRMSDh_DP_table = RMSDh_DP_table*;

BOOL init_RMSDh_DP_table(pRMSDh_DP_table prdt, pRMSDRelationsList prrl, INT max_k);
BOOL update_RMSDh_DP_table(pRMSDh_DP_table prdt);
BOOL execute_RMSDh_DP(pRMSDh_DP_table prdt);
void traverse_RMSDh_DP_table(pRMSDh_DP_table prdt);
void free_RMSDh_DP_table(pRMSDh_DP_table prdt);

BOOL compute_RMSDh_k(FILE* fp, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length, INT max_k);
BOOL compute_RMSDh_DP_table(pRMSDh_DP_table prdt, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                            INT length, INT max_k);
void fprint_RMSDh_DP_info(FILE* fp, pRMSDh_DP_table prdt);
DOUBLE user_clock();
DOUBLE sys_clock();

/// Last pair index of each region of the best cut with k hinges (result[0..k]); FALSE when k is out of range.
BOOL traverse_RMSDh_DP_table_for_k(pRMSDh_DP_table prdt, INT k, INT* result);

}  // namespace hingefit
