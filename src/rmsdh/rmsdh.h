// Hinge RMSD analysis: prefix statistics of an aligned fragment, range queries,
// the one-hinge search and the multi-hinge dynamic programme with its report.
#pragma once

#include <atomic>
#include <cstdint>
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
/// TRUE when P[i .. i + length - 1] and Q[j .. j + length - 1] lie inside their lists
/// (non-negative starts and length): checked before storage is reserved for a fragment.
BOOL fragment_fits(pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length);
void free_rmsd_relations_list(pRMSDRelationsList prrl);
BOOL compute_RMSD_relations_list(pRMSDRelationsList prrl, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                                 INT length);
BOOL range_MSSD_query(AtomRealType* p_mssd, INT i, INT j, pRMSDRelationsList prrl);
BOOL range_RMSD_query(AtomRealType* p_rmsd, INT i, INT j, pRMSDRelationsList prrl);

/// list[k] holds the double-precision statistics of the pairs 0..k of a fragment,
/// of its points centred on the fragment's centroid (P's and Q's each on their own),
/// and low[k] what rounding left out of each of its sums: the prefix sums then grow
/// with the fragment's size, not with its distance from the origin, and a range's
/// sums, formed from both parts, keep their digits however short the range and
/// however long the fragment.
struct RMSDRelationsListDouble {
  LONG n;
  pRMSDRelationsDouble list;
  pRMSDRelationsDouble low;
};
using pRMSDRelationsListDouble = RMSDRelationsListDouble*;

/// As their single-precision namesakes: reserve n records, release them, fill them
/// with the centred prefix statistics of P[i + t], Q[j + t] (the centroids computed
/// in double), and the MSSD of the pairs i..j, every step in double precision.
BOOL allocate_rmsd_relations_list_double(pRMSDRelationsListDouble prrl, INT n);
void free_rmsd_relations_list_double(pRMSDRelationsListDouble prrl);
BOOL compute_RMSD_relations_list_double(pRMSDRelationsListDouble prrl, pCoordinatesList pP, INT i,
                                        pCoordinatesList pQ, INT j, INT length);
BOOL range_MSSD_query_double(DOUBLE* p_mssd, INT i, INT j, pRMSDRelationsListDouble prrl);

/// One-hinge RMSD and the 0-based index of the last pair of the first part.
BOOL compute_RMSDh(AtomRealType* p_rmsdh, INT* p_pos, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                   INT length);
BOOL compute_RMSDh_from_RRL(AtomRealType* p_rmsdh, INT* p_pos, pRMSDRelationsList prrl);
/// compute_RMSDh_from_RRL with the parts' MSSDs shared out over n_threads threads
/// (below 1: as many as the fragment is worth) and the vector kernel in use: the
/// same value and cut to the bit, whatever the threads and the kernel.
BOOL compute_RMSDh_from_RRL_with_threads(AtomRealType* p_rmsdh, INT* p_pos, pRMSDRelationsList prrl,
                                         INT n_threads);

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
/// init_RMSDh_DP_table from double-precision statistics: each range MSSD computed in
/// double and stored rounded to single precision, for the same programme.
BOOL init_RMSDh_DP_table_double(pRMSDh_DP_table prdt, pRMSDRelationsListDouble prrl, INT max_k);
/// init_RMSDh_DP_table_double with the range table shared out over n_threads threads
/// (below 1: the default count); the table does not depend on it.
BOOL init_RMSDh_DP_table_double_with_threads(pRMSDh_DP_table prdt, pRMSDRelationsListDouble prrl, INT max_k,
                                             INT n_threads);
BOOL update_RMSDh_DP_table(pRMSDh_DP_table prdt);
BOOL execute_RMSDh_DP(pRMSDh_DP_table prdt);
void traverse_RMSDh_DP_table(pRMSDh_DP_table prdt);
void free_RMSDh_DP_table(pRMSDh_DP_table prdt);

/// init_RMSDh_DP_table with the range table shared out over n_threads threads (below
/// 1: as many as the fragment is worth on the CPUs the process may run on, which is
/// what init_RMSDh_DP_table uses). The table does not depend on the thread count; a
/// thread that cannot be started leaves its share to the others.
BOOL init_RMSDh_DP_table_with_threads(pRMSDh_DP_table prdt, pRMSDRelationsList prrl, INT max_k, INT n_threads);
/// update_RMSDh_DP_table with the cells of the row shared out over n_threads threads
/// (below 1: the default count, as update_RMSDh_DP_table uses).
BOOL update_RMSDh_DP_table_with_threads(pRMSDh_DP_table prdt, INT n_threads);
/// execute_RMSDh_DP with n_threads threads (below 1: the default count, as
/// execute_RMSDh_DP uses): rows k + 1..max_k, the same values and results as max_k
/// calls of update_RMSDh_DP_table.
BOOL execute_RMSDh_DP_with_threads(pRMSDh_DP_table prdt, INT n_threads);

BOOL compute_RMSDh_k(FILE* fp, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length, INT max_k);
/// compute_RMSDh_k that calls before_output(context) once the table is built and
/// before anything is written, so that the caller's own lines (found meanwhile on
/// another thread) come first; FALSE from it ends the run with nothing written and
/// *p_stopped (when not null) TRUE. *p_stopped is FALSE on every other way out.
BOOL compute_RMSDh_k_after(FILE* fp, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length, INT max_k,
                           BOOL (*before_output)(void*), void* context, BOOL* p_stopped);
BOOL compute_RMSDh_DP_table(pRMSDh_DP_table prdt, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                            INT length, INT max_k);
void fprint_RMSDh_DP_info(FILE* fp, pRMSDh_DP_table prdt);
DOUBLE user_clock();
DOUBLE sys_clock();

/// Last pair index of each region of the best cut with k hinges (result[0..k]); FALSE when k is out of range.
BOOL traverse_RMSDh_DP_table_for_k(pRMSDh_DP_table prdt, INT k, INT* result);

/// The multi-hinge programme's tables as lean as the analysis allows, for the
/// commands: the range table's upper triangle with its rows packed one after the
/// other (each row still contiguous), the rows of the programme kept only while a
/// later row needs them, and the traceback's triangle in 16 bits when every pair
/// index fits (at most 65,536 pairs), in 32 otherwise. About 3 n^2 bytes with the
/// default limit against the 12 n^2 of RMSDh_DP_table; the same figures to the bit.
struct RMSDhLeanTable {
  INT n;
  INT max_k;
  INT min_region;
  AtomRealType* range_cells;  ///< packed rows s = 0..n - 1, from about cell s of row s
  AtomRealType** range_rows;  ///< range_rows[s][e] = MSSD of the pairs s..e, e >= s
  void* prev_cells;           ///< packed rows k = 0..max_k of the traceback
  uint16_t** prev16_rows;     ///< prev16_rows[k][e], e >= k: last pair before the last region; or null
  INT** prev32_rows;          ///< the same in 32 bits, when a pair index needs them; or null
  AtomRealType* rmsdh;        ///< max_k + 1 values: RMSDh(k)
};
using pRMSDhLeanTable = RMSDhLeanTable*;

/// Fills the lean table of the fragment whose prefix statistics prrl holds: every
/// range MSSD, then rows 1..max_k of the programme whose regions hold at least
/// min_region pairs (1: the unconstrained programme, as execute_RMSDh_DP), over
/// n_threads threads (below 1: as many as the work is worth). Every value and cut
/// is the one RMSDh_DP_table gives, whatever the thread count. FALSE, with *plt
/// empty, for n < 2, max_k outside 1..max_hinges_for_min_region(n, min_region),
/// storage that cannot be had (or would not fit the memory the process may use), a
/// failed range query, or *p_cancel (when not null) set by another thread, which is
/// looked at between rows.
BOOL compute_lean_RMSDh_table(pRMSDhLeanTable plt, pRMSDRelationsList prrl, INT max_k, INT min_region,
                              INT n_threads, const std::atomic<bool>* p_cancel = nullptr);

/// compute_lean_RMSDh_table from double-precision statistics: each range MSSD found
/// in double and stored rounded, for the same programme (as init_RMSDh_DP_table_double).
BOOL compute_lean_RMSDh_table_double(pRMSDhLeanTable plt, pRMSDRelationsListDouble prrl, INT max_k, INT min_region,
                                     INT n_threads, const std::atomic<bool>* p_cancel = nullptr);

/// MSSD of the pairs first..last (0 for one pair) as the table holds it.
AtomRealType get_lean_range_MSSD(pRMSDhLeanTable plt, INT first, INT last);

/// Last pair index of each region of the best cut with k hinges (result[0..k]).
/// FALSE, with result untouched, when k is not in 0..max_k.
BOOL trace_lean_RMSDh_table(pRMSDhLeanTable plt, INT k, INT* result);

/// Bytes compute_lean_RMSDh_table asks for a fragment of n pairs and max_k hinges,
/// at the most (the ring of rows depends on the threads).
double lean_RMSDh_table_bytes(INT n, INT max_k);

/// Empties the record (no storage), as a failure leaves it.
void init_lean_RMSDh_table(pRMSDhLeanTable plt);

/// Releases everything the table holds and leaves it empty; harmless twice.
void free_lean_RMSDh_table(pRMSDhLeanTable plt);

}  // namespace hingefit

// ---------------------------------------------------------------------------
// Multi-hinge cuts whose rigid regions all hold at least min_region pairs (min_region.cpp)
// ---------------------------------------------------------------------------

namespace hingefit {

/// Largest number of hinges k for which n pairs can be cut into k + 1 regions of at
/// least min_region pairs each: n / min_region - 1. -1 when n <= 0, min_region <= 0
/// or min_region > n (not even one region fits).
INT max_hinges_for_min_region(INT n, INT min_region);

/// Fills rows 1..max_k of a table fresh from init_RMSDh_DP_table (k = 0) with the
/// best cuts whose regions hold at least min_region pairs each: dp[k][e] = min over
/// j = k * min_region .. e - min_region + 1 of dp[k - 1][j - 1] + mssd[j][e], the
/// smallest j winning ties, sets RMSDh(k) for k = 1..max_k and leaves k = max_k. With
/// min_region 1 it is the unconstrained programme of execute_RMSDh_DP, value for
/// value. FALSE, changing nothing, for a null or empty table, one already advanced
/// past row 0, min_region < 1, or max_k above max_hinges_for_min_region(n, min_region).
BOOL execute_RMSDh_DP_min_region(pRMSDh_DP_table prdt, INT min_region);

/// Last pair index of each region (result[0..k]) of the best cut with k hinges and
/// regions of at least min_region pairs, from a table completed by
/// execute_RMSDh_DP_min_region with the same min_region. FALSE, result untouched,
/// when k is not a computed row or k + 1 regions of min_region pairs do not fit.
BOOL traverse_RMSDh_DP_table_min_region(pRMSDh_DP_table prdt, INT min_region, INT k, INT* result);

}  // namespace hingefit

// ---------------------------------------------------------------------------
// Rigid regions: the whole multi-hinge analysis of a fragment as one silent call
// (rigid_regions.cpp)
// ---------------------------------------------------------------------------

namespace hingefit {

/// The arithmetic of an analysis. kSingle: the single-precision prefix sums of the
/// hinge analysis, figure for figure what the comparison command prints. kDouble:
/// statistics of centred points in double precision, range MSSDs found in double
/// and stored rounded, the same programme, and every region's RMSD and motion from
/// a direct double-precision fit of its points; its figures do not degrade with the
/// distance from the origin or the length of the chains.
enum class AnalysisPrecision { kSingle, kDouble };

/// "single" or "double": the word by which the options and the JSON name a precision.
const char* analysis_precision_name(AnalysisPrecision precision);

/// One rigid region of a cut, with the motion that carries its Q points onto its P
/// points: new = rotation (q + shift).
struct RigidRegion {
  INT first;  ///< first pair index, from 0
  INT last;   ///< last pair index
  AtomRealType rmsd;
  RotMatrix rotation;
  Coordinates shift;
};
using pRigidRegion = RigidRegion*;

/// RMSDh(k) of a fragment for k = 0..max_k, and what it takes to give the regions of
/// any of those k afterwards. Owns everything it holds; free_rigid_regions releases it.
struct RigidRegions {
  INT n;           ///< pairs in the fragment
  INT max_k;       ///< largest number of hinges computed (0 is allowed)
  INT min_region;  ///< least number of pairs in a region
  AnalysisPrecision precision;
  AtomRealType rmsd;              ///< of the whole fragment after one superposition
  AtomRealType* rmsdh;            ///< max_k + 1 values: RMSDh(k)
  RMSDhLeanTable table;           ///< range table and traceback; empty when max_k is 0
  RMSDRelationsList relations;    ///< kSingle: prefix statistics, for the regions' motions
  CoordinatesList p_points;       ///< kDouble: the fragment's points, for the regions' direct fits
  CoordinatesList q_points;
};
using pRigidRegions = RigidRegions*;

/// Empties the record (no storage), as a failed call or free_rigid_regions leaves it.
void init_rigid_regions(pRigidRegions prr);

/// Computes RMSDh(k), k = 0..max_k, of the fragment whose prefix statistics prrl holds,
/// with every region at least min_region pairs long (1: no constraint), exactly as
/// the multi-hinge table does. prrl is copied and may be released afterwards. Prints
/// nothing. FALSE, with *prr empty, for an empty list, min_region < 1, max_k < 0 or
/// above max_hinges_for_min_region(n, min_region), failed storage or a failed range.
BOOL compute_rigid_regions(pRigidRegions prr, pRMSDRelationsList prrl, INT max_k, INT min_region);
/// compute_rigid_regions with the table's work shared out over n_threads threads
/// (below 1: as many as the fragment is worth); the figures do not depend on it.
/// FALSE also when *p_cancel (when not null) is set while the table is filled.
BOOL compute_rigid_regions_with_threads(pRigidRegions prr, pRMSDRelationsList prrl, INT max_k, INT min_region,
                                        INT n_threads, const std::atomic<bool>* p_cancel = nullptr);

/// The same for the fragment P[i + t] against Q[j + t], t = 0..length - 1, in the
/// precision asked for; kSingle gives exactly what compute_rigid_regions gives for
/// the fragment's prefix list. The points are copied. FALSE, with *prr empty, as
/// compute_rigid_regions, and when the fragment does not lie inside its lists.
BOOL compute_rigid_regions_of_fragment(pRigidRegions prr, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                                       INT length, INT max_k, INT min_region, AnalysisPrecision precision);
/// Work that reads the finished table and not RMSDh(k) (a choice among the cuts):
/// call(work, n_threads) with the threads it may use. It may throw; the record is
/// then released.
struct TableBesideWork {
  void (*call)(void* work, INT n_threads) = nullptr;
  void* work = nullptr;
};

/// compute_rigid_regions_of_fragment with the table's work shared out over n_threads
/// threads (below 1: as many as the fragment is worth); the figures do not depend on
/// it. FALSE also when *p_cancel (when not null) is set while the table is filled.
/// *p_beside, when given, runs once the table is filled and before the call returns
/// TRUE (not after a failure of the table): in double precision beside the summing
/// of the traced cuts' RMSDh(k), on the calling thread, with one or two of the
/// threads (half when the sums trace each k), which then join the sums.
BOOL compute_rigid_regions_of_fragment_with_threads(pRigidRegions prr, pCoordinatesList pP, INT i, pCoordinatesList pQ,
                                                    INT j, INT length, INT max_k, INT min_region,
                                                    AnalysisPrecision precision, INT n_threads,
                                                    const std::atomic<bool>* p_cancel = nullptr,
                                                    const TableBesideWork* p_beside = nullptr);

/// The k + 1 regions of the best cut with k hinges into p_regions[0..k]: their pair
/// ranges and RMSDs (kSingle: as the multi-hinge report prints them; kDouble: from a
/// direct fit of each region's points); the motions are left as the identity and a
/// zero shift. FALSE, writing nothing, when k is not in 0..max_k.
BOOL trace_rigid_regions(pRigidRegion p_regions, pRigidRegions prr, INT k);

/// trace_rigid_regions with each region's motion (kSingle: from the region's prefix
/// statistics; kDouble: from the direct fit).
/// FALSE, writing nothing, when k is not in 0..max_k or a motion cannot be found.
BOOL fit_rigid_regions(pRigidRegion p_regions, pRigidRegions prr, INT k);

/// Releases everything the record holds and leaves it empty; harmless twice.
void free_rigid_regions(pRigidRegions prr);

}  // namespace hingefit
