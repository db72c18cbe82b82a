// Range MSSDs side by side in vector lanes: 16 ranges at once with AVX-512, 8 with
// AVX2 (8 and 4 for the double-precision statistics). The kernel is written once (range_lanes_kernel.inc) over GCC's portable
// vector types and compiled here once per instruction set. Its steps are the
// correctly rounded IEEE operations of the scalar code - additions, subtractions,
// multiplications, divisions, square roots in double, conversions, comparisons -
// which give the same bits in a vector lane as in a scalar register; branches are
// selections, the iterations of the decomposition run per lane under a mask, and
// a lane that the scalar code treats specially is handed back to it.
#include "rmsdh/range_lanes.h"

#include <cstdint>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "rmsdh/vector_kernels.h"

namespace hingefit {

namespace {

/// Field c of record r into columns[c][t], in the order of PrefixColumns.
template <typename Record, typename Value>
void put_fields(const Record& r, std::vector<Value>* columns, size_t t) {
  const Value fields[17] = {r.sp[0],     r.sp[1],     r.sp[2],     r.spp,       r.sq[0],     r.sq[1],
                            r.sq[2],     r.sqq,       r.sqp[0][0], r.sqp[0][1], r.sqp[0][2], r.sqp[1][0],
                            r.sqp[1][1], r.sqp[1][2], r.sqp[2][0], r.sqp[2][1], r.sqp[2][2]};
  for (int c = 0; c < 17; c++) columns[c][t] = fields[c];
}

/// Every column of n values and the padding; FALSE when storage cannot be had.
template <typename Value, size_t kColumns>
BOOL reserve_columns(std::vector<Value> (&columns)[kColumns], size_t n) {
  try {
    // Padded by a vector's width, so that a full load never reads past the end.
    for (std::vector<Value>& column : columns) column.assign(n + 16, Value(0));
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL make_prefix_columns(PrefixColumns* p_columns, pRMSDRelationsList prrl) {
  if (prrl == nullptr || prrl->n <= 0 || prrl->n > INT32_MAX) return FALSE;
  const size_t n = static_cast<size_t>(prrl->n);
  if (!reserve_columns(p_columns->columns, n)) return FALSE;
  for (size_t t = 0; t < n; t++) put_fields(prrl->list[t], p_columns->columns, t);
  p_columns->n = static_cast<INT>(n);
  return TRUE;
}

BOOL make_prefix_columns(PrefixColumnsDouble* p_columns, pRMSDRelationsListDouble prrl) {
  if (prrl == nullptr || prrl->n <= 0 || prrl->n > INT32_MAX) return FALSE;
  const size_t n = static_cast<size_t>(prrl->n);
  if (!reserve_columns(p_columns->columns, n)) return FALSE;
  for (size_t t = 0; t < n; t++) {
    put_fields(prrl->list[t], p_columns->columns, t);
    put_fields(prrl->low[t], p_columns->columns + 17, t);
  }
  p_columns->n = static_cast<INT>(n);
  return TRUE;
}

#if defined(__x86_64__) && defined(__GNUC__)

// Every function of the kernels is inlined into the row functions below, so the
// calling convention of vectors wider than the base instruction set, which GCC
// warns about (at the end of the file, hence for all of it), never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

// GCC takes a target for a whole region with push_options; clang with an
// attribute pushed onto every function of the region.
#if defined(__clang__)
#define HINGEFIT_TARGET_BEGIN_AVX512 _Pragma("clang attribute push(__attribute__((target(\"avx512f\"))), apply_to = function)")
#define HINGEFIT_TARGET_BEGIN_AVX2 _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define HINGEFIT_TARGET_END _Pragma("clang attribute pop")
#else
#define HINGEFIT_TARGET_BEGIN_AVX512 _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f\")")
#define HINGEFIT_TARGET_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define HINGEFIT_TARGET_END _Pragma("GCC pop_options")
#endif

// The scalar types of the two kinds of prefix statistics, for the kernel's body:
// the scalar of the decomposition, the integer of its width and the mask of its
// magnitude, the prefix columns and the list the scalar query reads.
namespace single_statistics {
typedef AtomRealType Real;
typedef int32_t Int;
constexpr Int kMagnitude = 0x7fffffff;
typedef PrefixColumns Columns;
typedef RMSDRelationsList List;
}  // namespace single_statistics

namespace double_statistics {
typedef DOUBLE Real;
typedef int64_t Int;
constexpr Int kMagnitude = 0x7fffffffffffffffLL;
typedef PrefixColumnsDouble Columns;
typedef RMSDRelationsListDouble List;
}  // namespace double_statistics

namespace lanes16 {
HINGEFIT_TARGET_BEGIN_AVX512
constexpr int kLanes = 16;
using namespace single_statistics;
typedef double D __attribute__((vector_size(8 * kLanes)));
__attribute__((always_inline)) inline D sqrt_lanes(D x) {
  __m512d half[2];
  __builtin_memcpy(half, &x, sizeof x);
  // The zero-masked form with every lane set: the plain one trips a false
  // "uninitialised" warning of GCC 12 on its undefined pass-through operand.
  half[0] = _mm512_maskz_sqrt_pd(static_cast<__mmask8>(0xFF), half[0]);
  half[1] = _mm512_maskz_sqrt_pd(static_cast<__mmask8>(0xFF), half[1]);
  __builtin_memcpy(&x, half, sizeof x);
  return x;
}
#include "rmsdh/range_lanes_kernel.inc"
HINGEFIT_TARGET_END
}  // namespace lanes16

namespace lanes8 {
HINGEFIT_TARGET_BEGIN_AVX2
constexpr int kLanes = 8;
using namespace single_statistics;
typedef double D __attribute__((vector_size(8 * kLanes)));
__attribute__((always_inline)) inline D sqrt_lanes(D x) {
  __m256d half[2];
  __builtin_memcpy(half, &x, sizeof x);
  half[0] = _mm256_sqrt_pd(half[0]);
  half[1] = _mm256_sqrt_pd(half[1]);
  __builtin_memcpy(&x, half, sizeof x);
  return x;
}
#include "rmsdh/range_lanes_kernel.inc"
HINGEFIT_TARGET_END
}  // namespace lanes8

// The same kernel on the double-precision statistics: 8 ranges at once with
// AVX-512, 4 with AVX2, every step in double as in the scalar query, the MSSD
// rounded to single precision for the table.
#define HINGEFIT_LANES_COMPENSATED 1

namespace lanes8d {
HINGEFIT_TARGET_BEGIN_AVX512
constexpr int kLanes = 8;
using namespace double_statistics;
typedef double D __attribute__((vector_size(8 * kLanes)));
__attribute__((always_inline)) inline D sqrt_lanes(D x) {
  __m512d whole;
  __builtin_memcpy(&whole, &x, sizeof x);
  whole = _mm512_maskz_sqrt_pd(static_cast<__mmask8>(0xFF), whole);
  __builtin_memcpy(&x, &whole, sizeof x);
  return x;
}
#include "rmsdh/range_lanes_kernel.inc"
HINGEFIT_TARGET_END
}  // namespace lanes8d

namespace lanes4d {
HINGEFIT_TARGET_BEGIN_AVX2
constexpr int kLanes = 4;
using namespace double_statistics;
typedef double D __attribute__((vector_size(8 * kLanes)));
__attribute__((always_inline)) inline D sqrt_lanes(D x) {
  __m256d whole;
  __builtin_memcpy(&whole, &x, sizeof x);
  whole = _mm256_sqrt_pd(whole);
  __builtin_memcpy(&x, &whole, sizeof x);
  return x;
}
#include "rmsdh/range_lanes_kernel.inc"
HINGEFIT_TARGET_END
}  // namespace lanes4d

#undef HINGEFIT_LANES_COMPENSATED

#endif

namespace {

/// A row of range MSSDs with the widest kernel in use: avx512 and avx2 are the row
/// functions of that width's lanes, the scalar queries the rest.
template <typename Columns, typename List>
BOOL compute_row_with(AtomRealType* out, INT s, INT e_first, INT count, const Columns& columns, List* prrl,
                      BOOL (*avx512)(AtomRealType*, INT, INT, INT, const Columns&, List*),
                      BOOL (*avx2)(AtomRealType*, INT, INT, INT, const Columns&, List*)) {
  if (count <= 0) return TRUE;
  if (s < 0 || e_first <= s || static_cast<long long>(e_first) + count > columns.n) return FALSE;
  switch (active_vector_kernel()) {
    case VectorKernel::kAVX512:
      if (avx512 != nullptr) return avx512(out, s, e_first, count, columns, prrl);
      break;
    case VectorKernel::kAVX2:
      if (avx2 != nullptr) return avx2(out, s, e_first, count, columns, prrl);
      break;
    default:
      break;
  }
  for (INT t = 0; t < count; t++) {
    if (!query_range_cell(out + t, s, e_first + t, prrl)) return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL compute_range_MSSD_row(AtomRealType* out, INT s, INT e_first, INT count, const PrefixColumnsDouble& columns,
                            pRMSDRelationsListDouble prrl) {
#if defined(__x86_64__) && defined(__GNUC__)
  return compute_row_with(out, s, e_first, count, columns, prrl, lanes8d::range_MSSD_row, lanes4d::range_MSSD_row);
#else
  return compute_row_with<PrefixColumnsDouble, RMSDRelationsListDouble>(out, s, e_first, count, columns, prrl,
                                                                        nullptr, nullptr);
#endif
}

BOOL compute_range_MSSD_row(AtomRealType* out, INT s, INT e_first, INT count, const PrefixColumns& columns,
                            pRMSDRelationsList prrl) {
#if defined(__x86_64__) && defined(__GNUC__)
  return compute_row_with(out, s, e_first, count, columns, prrl, lanes16::range_MSSD_row, lanes8::range_MSSD_row);
#else
  return compute_row_with<PrefixColumns, RMSDRelationsList>(out, s, e_first, count, columns, prrl, nullptr, nullptr);
#endif
}

}  // namespace hingefit
