// Dense row-major matrices and vectors: allocation, release, text output and
// input, and the general product.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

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

/// A double rounded to single precision as IEEE arithmetic rounds it, also for
/// values beyond the single range, where a plain conversion is undefined in C++:
/// below FLT_MAX + half its last place the result is FLT_MAX, from that limit
/// on an infinity.
AtomRealType narrow_to_atom_real(double value) {
  const double magnitude = std::fabs(value);
  if (!(magnitude > static_cast<double>(FLT_MAX))) return static_cast<AtomRealType>(value);  // also NaN
  const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  const AtomRealType big = magnitude < limit ? FLT_MAX : std::numeric_limits<AtomRealType>::infinity();
  return value < 0.0 ? -big : big;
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
  // The dimensions are read wide: "%d" on a number beyond INT is undefined, and
  // glibc wraps it, so that a header of 4294967298 rows would be taken for 2.
  long m = 0;
  long n = 0;
  // The conversion count alone would accept a header that lacks "matrix:";
  // %n is only reached when the whole header text stood in the input.
  int header_end = -1;
  if (std::fscanf(fp, "%ld x %ld matrix:\n%n", &m, &n, &header_end) < 2 || header_end < 0) return FALSE;
  if (m < INT_MIN || m > INT_MAX || n < INT_MIN || n > INT_MAX) return FALSE;
  if (!malloc_matrix(pm, static_cast<INT>(m), static_cast<INT>(n))) return FALSE;
  // A matrix without columns has no element to read, however many rows it names:
  // do not walk two billion empty rows.
  if (n == 0) return TRUE;
  for (INT i = 0; i < pm->m; i++) {
    for (INT j = 0; j < pm->n; j++) {
      double value = 0.0;
      if (std::fscanf(fp, "%lf ", &value) != 1) return FALSE;
      pm->elements[i * pm->n + j] = narrow_to_atom_real(value);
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
