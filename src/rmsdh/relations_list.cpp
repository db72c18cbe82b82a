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

namespace {

/// hi + lo = a + b exactly (Knuth's two-sum); with -ffp-contract=off and no fast
/// maths the compiler keeps every step.
inline void two_sum(DOUBLE a, DOUBLE b, DOUBLE* p_hi, DOUBLE* p_lo) {
  const DOUBLE s = a + b;
  const DOUBLE bb = s - a;
  *p_hi = s;
  *p_lo = (a - (s - bb)) + (b - bb);
}

/// Adds x to the sum held as *p_hi plus the rounding left out, *p_lo.
inline void add_compensated(DOUBLE* p_hi, DOUBLE* p_lo, DOUBLE x) {
  DOUBLE error;
  two_sum(*p_hi, x, p_hi, &error);
  *p_lo += error;
}

/// (hi_a + lo_a) - (hi_b + lo_b), rounded once at the end: the leading parts of two
/// prefix sums cancel exactly in the two-sum and the parts left out come back.
inline DOUBLE subtract_compensated(DOUBLE hi_a, DOUBLE lo_a, DOUBLE hi_b, DOUBLE lo_b) {
  DOUBLE s;
  DOUBLE error;
  two_sum(hi_a, -hi_b, &s, &error);
  return s + ((lo_a - lo_b) + error);
}

/// The pair (p, q) added to a running record and its left-out parts, term by term
/// in the order of add_pair_to_rmsd_relations_double.
void add_pair_compensated(const DOUBLE p[3], const DOUBLE q[3], pRMSDRelationsDouble hi, pRMSDRelationsDouble lo) {
  hi->n = hi->n + 1;
  for (INT c = 0; c < 3; c++) {
    add_compensated(&hi->sp[c], &lo->sp[c], p[c]);
    add_compensated(&hi->spp, &lo->spp, p[c] * p[c]);
    add_compensated(&hi->sq[c], &lo->sq[c], q[c]);
    add_compensated(&hi->sqq, &lo->sqq, q[c] * q[c]);
    for (INT b = 0; b < 3; b++) add_compensated(&hi->sqp[c][b], &lo->sqp[c][b], q[c] * p[b]);
  }
}

/// The statistics of the pairs i..j (i > 0) from prefix records j and i - 1.
void range_compensated(pRMSDRelationsListDouble prrl, INT i, INT j, pRMSDRelationsDouble pout) {
  const RMSDRelationsDouble& ha = prrl->list[j];
  const RMSDRelationsDouble& la = prrl->low[j];
  const RMSDRelationsDouble& hb = prrl->list[i - 1];
  const RMSDRelationsDouble& lb = prrl->low[i - 1];
  pout->n = ha.n - hb.n;
  for (INT c = 0; c < 3; c++) {
    pout->sp[c] = subtract_compensated(ha.sp[c], la.sp[c], hb.sp[c], lb.sp[c]);
    pout->sq[c] = subtract_compensated(ha.sq[c], la.sq[c], hb.sq[c], lb.sq[c]);
    for (INT b = 0; b < 3; b++) {
      pout->sqp[c][b] = subtract_compensated(ha.sqp[c][b], la.sqp[c][b], hb.sqp[c][b], lb.sqp[c][b]);
    }
  }
  pout->spp = subtract_compensated(ha.spp, la.spp, hb.spp, lb.spp);
  pout->sqq = subtract_compensated(ha.sqq, la.sqq, hb.sqq, lb.sqq);
}

/// The statistics of the pairs 0..j: prefix record j with what it left out.
void prefix_compensated(pRMSDRelationsListDouble prrl, INT j, pRMSDRelationsDouble pout) {
  const RMSDRelationsDouble& h = prrl->list[j];
  const RMSDRelationsDouble& l = prrl->low[j];
  pout->n = h.n;
  for (INT c = 0; c < 3; c++) {
    pout->sp[c] = h.sp[c] + l.sp[c];
    pout->sq[c] = h.sq[c] + l.sq[c];
    for (INT b = 0; b < 3; b++) pout->sqp[c][b] = h.sqp[c][b] + l.sqp[c][b];
  }
  pout->spp = h.spp + l.spp;
  pout->sqq = h.sqq + l.sqq;
}

}  // namespace

BOOL allocate_rmsd_relations_list_double(pRMSDRelationsListDouble prrl, INT n) {
  prrl->n = 0;
  prrl->list = nullptr;
  prrl->low = nullptr;
  if (n <= 0) return FALSE;
  const size_t bytes = static_cast<size_t>(n) * sizeof(RMSDRelationsDouble);
  prrl->list = static_cast<pRMSDRelationsDouble>(std::malloc(bytes));
  prrl->low = static_cast<pRMSDRelationsDouble>(std::malloc(bytes));
  if (prrl->list == nullptr || prrl->low == nullptr) {
    free_rmsd_relations_list_double(prrl);
    return FALSE;
  }
  prrl->n = n;
  return TRUE;
}

void free_rmsd_relations_list_double(pRMSDRelationsListDouble prrl) {
  if (prrl->list != nullptr) std::free(prrl->list);
  if (prrl->low != nullptr) std::free(prrl->low);
  prrl->list = nullptr;
  prrl->low = nullptr;
  prrl->n = 0;
}

BOOL compute_RMSD_relations_list_double(pRMSDRelationsListDouble prrl, pCoordinatesList pP, INT i,
                                        pCoordinatesList pQ, INT j, INT length) {
  if (length > prrl->n || length <= 0 || !fragment_fits(pP, i, pQ, j, length)) return FALSE;
  DOUBLE p_centre[3] = {0.0, 0.0, 0.0};
  DOUBLE q_centre[3] = {0.0, 0.0, 0.0};
  for (INT k = 0; k < length; k++) {
    for (INT c = 0; c < 3; c++) {
      p_centre[c] += pP->list[i + k].c[c];
      q_centre[c] += pQ->list[j + k].c[c];
    }
  }
  for (INT c = 0; c < 3; c++) {
    p_centre[c] /= length;
    q_centre[c] /= length;
  }
  RMSDRelationsDouble running;
  RMSDRelationsDouble left_out;
  init_rmsd_relations_double(&running);
  init_rmsd_relations_double(&left_out);
  for (INT k = 0; k < length; k++) {
    DOUBLE p[3];
    DOUBLE q[3];
    for (INT c = 0; c < 3; c++) {
      p[c] = pP->list[i + k].c[c] - p_centre[c];
      q[c] = pQ->list[j + k].c[c] - q_centre[c];
    }
    add_pair_compensated(p, q, &running, &left_out);
    prrl->list[k] = running;
    prrl->low[k] = left_out;
  }
  return TRUE;
}

BOOL range_MSSD_query_double(DOUBLE* p_mssd, INT i, INT j, pRMSDRelationsListDouble prrl) {
  if (i < 0 || i > j || j >= prrl->n) return FALSE;
  if (i == j) {
    *p_mssd = 0.0;
    return TRUE;
  }
  RMSDRelationsDouble range;
  if (i == 0) {
    prefix_compensated(prrl, j, &range);
  } else {
    range_compensated(prrl, i, j, &range);
  }
  return compute_MSSD_from_rmsd_relations_double(p_mssd, &range);
}

}  // namespace hingefit
