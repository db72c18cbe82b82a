// Dense row-major matrices and vectors: allocation, release, text output and
// input, and the general product.
#include <climits>
#include <cstdlib>

#include "geometry/geometry.h"

namespace hingefit {

namespace {

/// Storage for count elements of the given size, or null. Negative counts and
/// counts beyond INT are refused: callers address elements with INT arithmetic
/// (r * n + c), so a larger block could never be reached safely. A zero count
/// gives a valid (non-null) zero-element block.
void* allocate_elements(long long count, std::size_t element_size) {
  if (count < 0 || count > INT_MAX) return nullptr;
  std::size_t bytes = static_cast<std::size_t>(count) * element_size;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

}  // namespace

BOOL malloc_matrix(pMatrix pm, INT m, INT n) {
  pm->m = m;
  pm->n = n;
  pm->elements = nullptr;
  if (m < 0 || n < 0) return FALSE;
  pm->elements = static_cast<AtomRealType*>(
      allocate_elements(static_cast<long long>(m) * n, sizeof(AtomRealType)));
  return pm->elements != nullptr;
}

BOOL malloc_int_matrix(pIntMatrix pm, INT m, INT n) {
  pm->m = m;
  pm->n = n;
  pm->elements = nullptr;
  if (m < 0 || n < 0) return FALSE;
  pm->elements = static_cast<INT*>(allocate_elements(static_cast<long long>(m) * n, sizeof(INT)));
  return pm->elements != nullptr;
}

BOOL malloc_vector(pVector pv, INT n) {
  pv->n = n;
  pv->elements = static_cast<AtomRealType*>(allocate_elements(n, sizeof(AtomRealType)));
  return pv->elements != nullptr;
}

void free_matrix(pMatrix pm) {
  pm->n = 0;
  pm->m = 0;
  if (pm->elements != nullptr) std::free(pm->elements);
  pm->elements = nullptr;
}

void free_int_matrix(pIntMatrix pm) {
  pm->n = 0;
  pm->m = 0;
  if (pm->elements != nullptr) std::free(pm->elements);
  pm->elements = nullptr;
}

void free_vector(pVector pv) {
  pv->n = 0;
  if (pv->elements != nullptr) std::free(pv->elements);
  pv->elements = nullptr;
}

void fprint_matrix(FILE* fp, pMatrix pm) {
  std::fprintf(fp, "%d x %d matrix:\n", pm->m, pm->n);
  for (INT i = 0; i < pm->m; i++) {
    for (INT j = 0; j < pm->n; j++) std::fprintf(fp, "%10lf ", static_cast<double>(pm->elements[i * pm->n + j]));
    std::fprintf(fp, "\n");
  }
}

void fprint_vector(FILE* fp, pVector pv) {
  std::fprintf(fp, "%d vector: ", pv->n);
  for (INT i = 0; i < pv->n; i++) std::fprintf(fp, "%10lf ", static_cast<double>(pv->elements[i]));
  std::fprintf(fp, "\n");
}

BOOL fscan_matrix(FILE* fp, pMatrix pm) {
  INT m = 0;
  INT n = 0;
  // The conversion count alone would accept a header that lacks "matrix:";
  // %n is only reached when the whole header text stood in the input.
  int header_end = -1;
  if (std::fscanf(fp, "%d x %d matrix:\n%n", &m, &n, &header_end) < 2 || header_end < 0) return FALSE;
  if (!malloc_matrix(pm, m, n)) return FALSE;
  for (INT i = 0; i < m; i++) {
    for (INT j = 0; j < n; j++) {
      double value = 0.0;
      if (std::fscanf(fp, "%lf ", &value) != 1) return FALSE;
      pm->elements[i * n + j] = static_cast<AtomRealType>(value);
    }
  }
  return TRUE;
}

BOOL construct_multiplication_matrix(pMatrix pout, pMatrix pa, pMatrix pb) {
  if (pa->n != pb->m) return FALSE;
  if (!malloc_matrix(pout, pa->m, pb->n)) return FALSE;
  const INT inner = pa->n;
  for (INT i = 0; i < pa->m; i++) {
    for (INT j = 0; j < pb->n; j++) {
      AtomRealType sum = 0.0f;
      for (INT k = 0; k < inner; k++) sum = sum + pa->elements[i * inner + k] * pb->elements[k * pb->n + j];
      pout->elements[i * pout->n + j] = sum;
    }
  }
  return TRUE;
}

}  // namespace hingefit
