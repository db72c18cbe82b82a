// Sufficient statistics of point pairs: building them pair by pair, their
// algebra (union and difference, for range queries over prefix sums) and two
// diagnostic printers.
#include "geometry/geometry.h"

namespace hingefit {

namespace {

// Each step is written once for both widths of the record: the single-precision
// one that the pinned figures come from, and the double-precision one.

template <typename Relations>
void empty_relations(Relations* pr) {
  pr->n = 0;
  for (INT c = 0; c < 3; c++) {
    pr->sp[c] = 0;
    pr->sq[c] = 0;
    for (INT b = 0; b < 3; b++) pr->sqp[c][b] = 0;
  }
  pr->spp = 0;
  pr->sqq = 0;
}

// The squares go into spp and sqq one coordinate at a time, interleaved with the
// other sums, each product rounded before it is added: prefix sums built this
// way and differenced later must round exactly like the direct sums.
template <typename Relations, typename T>
void add_pair(const T* p, const T* q, Relations* pr) {
  pr->n = pr->n + 1;
  for (INT c = 0; c < 3; c++) {
    pr->sp[c] = pr->sp[c] + p[c];
    pr->spp = pr->spp + p[c] * p[c];
    pr->sq[c] = pr->sq[c] + q[c];
    pr->sqq = pr->sqq + q[c] * q[c];
    for (INT b = 0; b < 3; b++) pr->sqp[c][b] = pr->sqp[c][b] + q[c] * p[b];
  }
}

// Each output element is computed from the same element of both inputs before
// it is written, so pOut may be pA or pB.
template <typename Relations>
void subtract_relations(const Relations* pA, const Relations* pB, Relations* pOut) {
  pOut->n = pA->n - pB->n;
  for (INT c = 0; c < 3; c++) {
    pOut->sp[c] = pA->sp[c] - pB->sp[c];
    pOut->sq[c] = pA->sq[c] - pB->sq[c];
    for (INT b = 0; b < 3; b++) pOut->sqp[c][b] = pA->sqp[c][b] - pB->sqp[c][b];
  }
  pOut->spp = pA->spp - pB->spp;
  pOut->sqq = pA->sqq - pB->sqq;
}

}  // namespace

void init_rmsd_relations(pRMSDRelations pr) { empty_relations(pr); }

void copy_rmsd_relations(pRMSDRelations pfrom, pRMSDRelations pto) {
  pto->n = pfrom->n;
  for (INT c = 0; c < 3; c++) {
    pto->sp[c] = pfrom->sp[c];
    pto->sq[c] = pfrom->sq[c];
    for (INT b = 0; b < 3; b++) pto->sqp[c][b] = pfrom->sqp[c][b];
  }
  pto->spp = pfrom->spp;
  pto->sqq = pfrom->sqq;
}

void add_pair_to_rmsd_relations(pCoordinates pP, pCoordinates pQ, pRMSDRelations pr) { add_pair(pP->c, pQ->c, pr); }

void remove_pair_from_rmsd_relations(pCoordinates pP, pCoordinates pQ, pRMSDRelations pr) {
  const AtomRealType* p = pP->c;
  const AtomRealType* q = pQ->c;
  pr->n = pr->n - 1;
  for (INT c = 0; c < 3; c++) {
    pr->sp[c] = pr->sp[c] - p[c];
    pr->spp = pr->spp - p[c] * p[c];
    pr->sq[c] = pr->sq[c] - q[c];
    pr->sqq = pr->sqq - q[c] * q[c];
    for (INT b = 0; b < 3; b++) pr->sqp[c][b] = pr->sqp[c][b] - q[c] * p[b];
  }
}

BOOL add_coordinates_lists_to_rmsd_relations(pCoordinatesList pP, pCoordinatesList pQ, pRMSDRelations prr) {
  if (pP->n != pQ->n || pP->n <= 0) return FALSE;
  for (INT k = 0; k < pP->n; k++) add_pair_to_rmsd_relations(&pP->list[k], &pQ->list[k], prr);
  return TRUE;
}

void add_rmsd_relations(pRMSDRelations pA, pRMSDRelations pB, pRMSDRelations pOut) {
  pOut->n = pA->n + pB->n;
  for (INT c = 0; c < 3; c++) {
    pOut->sp[c] = pA->sp[c] + pB->sp[c];
    pOut->sq[c] = pA->sq[c] + pB->sq[c];
    for (INT b = 0; b < 3; b++) pOut->sqp[c][b] = pA->sqp[c][b] + pB->sqp[c][b];
  }
  pOut->spp = pA->spp + pB->spp;
  pOut->sqq = pA->sqq + pB->sqq;
}

void subtract_rmsd_relations(pRMSDRelations pA, pRMSDRelations pB, pRMSDRelations pOut) {
  subtract_relations(pA, pB, pOut);
}

void init_rmsd_relations_double(pRMSDRelationsDouble pr) { empty_relations(pr); }

void add_pair_to_rmsd_relations_double(const DOUBLE p[3], const DOUBLE q[3], pRMSDRelationsDouble pr) {
  add_pair(p, q, pr);
}

void subtract_rmsd_relations_double(pRMSDRelationsDouble pA, pRMSDRelationsDouble pB, pRMSDRelationsDouble pOut) {
  subtract_relations(pA, pB, pOut);
}

void fprint_rmsd_relations(FILE* fp, pRMSDRelations pr) {
  std::fprintf(fp, "n=%d\nsp[3]=", pr->n);
  for (INT c = 0; c < 3; c++) std::fprintf(fp, "%10.3lf ", static_cast<double>(pr->sp[c]));
  std::fprintf(fp, "\nspp=%f\nsq[3]=", static_cast<double>(pr->spp));
  for (INT c = 0; c < 3; c++) std::fprintf(fp, "%10.3lf ", static_cast<double>(pr->sq[c]));
  std::fprintf(fp, "\nsqq=%f\nsqp[3][3]=\n", static_cast<double>(pr->sqq));
  for (INT a = 0; a < 3; a++) {
    for (INT b = 0; b < 3; b++) std::fprintf(fp, "%10.3lf ", static_cast<double>(pr->sqp[a][b]));
    std::fprintf(fp, "\n");
  }
}

void fprint_RMSD_relations_info(FILE* fp, pRMSDRelations pr) {
  if (pr == nullptr) {
    std::fprintf(fp, "pr=NULL\n");
    return;
  }
  std::fprintf(fp, "n=%d\nsp=", pr->n);
  for (INT c = 0; c < 3; c++) std::fprintf(fp, "%8f, ", static_cast<double>(pr->sp[c]));
  std::fprintf(fp, "\nspp=%f\nsq=", static_cast<double>(pr->spp));
  for (INT c = 0; c < 3; c++) std::fprintf(fp, "%8f, ", static_cast<double>(pr->sq[c]));
  std::fprintf(fp, "\nsqq=%f\nsqp=\n", static_cast<double>(pr->sqq));
  for (INT a = 0; a < 3; a++) {
    for (INT b = 0; b < 3; b++) std::fprintf(fp, "%f, ", static_cast<double>(pr->sqp[a][b]));
    std::fprintf(fp, "\n");
  }
}

}  // namespace hingefit
