// Range MSSDs side by side in vector lanes: 16 ranges a register with AVX-512, 8
// with AVX2, from single-precision statistics; 8 and 4 from double-precision ones,
// two or three registers of them at a time. The
// kernel is written once (range_lanes_kernel.inc) over GCC's portable vector types
// and compiled here once per instruction set and width. Its steps are the
// correctly rounded IEEE operations of the scalar code - additions, subtractions,
// multiplications, divisions, square roots in double, conversions, comparisons -
// which give the same bits in a vector lane as in a scalar register; branches are
// selections, the iterations of the decomposition run per lane under a mask, and
// a lane that the scalar code treats specially is handed back to it.
#include "rmsdh/range_lanes.h"

#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "rmsdh/vector_kernels.h"

namespace hingefit {

namespace {
/// Cells past the end of every column: the kernels load a whole pack of registers
/// (48 lanes at most) from the last range on, the last partial pack of a row included.
constexpr size_t kColumnPadding = 48;
}  // namespace

BOOL make_prefix_columns(PrefixColumns* p_columns, pRMSDRelationsList prrl) {
  if (prrl == nullptr || prrl->n <= 0 || prrl->n > INT32_MAX) return FALSE;
  const size_t n = static_cast<size_t>(prrl->n);
  try {
    // Padded, so that a full load never reads past the end.
    for (std::vector<AtomRealType>& column : p_columns->columns) column.assign(n + kColumnPadding, 0.0f);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  for (size_t t = 0; t < n; t++) {
    const RMSDRelations& r = prrl->list[t];
    const AtomRealType fields[17] = {r.sp[0],     r.sp[1],     r.sp[2],     r.spp,       r.sq[0],     r.sq[1],
                                     r.sq[2],     r.sqq,       r.sqp[0][0], r.sqp[0][1], r.sqp[0][2], r.sqp[1][0],
                                     r.sqp[1][1], r.sqp[1][2], r.sqp[2][0], r.sqp[2][1], r.sqp[2][2]};
    for (int c = 0; c < 17; c++) p_columns->columns[c][t] = fields[c];
  }
  p_columns->n = static_cast<INT>(n);
  return TRUE;
}

BOOL make_prefix_columns_double(PrefixColumnsDouble* p_columns, pRMSDRelationsListDouble prrl) {
  if (prrl == nullptr || prrl->n <= 0 || prrl->n > INT32_MAX || prrl->list == nullptr || prrl->low == nullptr) {
    return FALSE;
  }
  const size_t n = static_cast<size_t>(prrl->n);
  try {
    for (int c = 0; c < 17; c++) {
      p_columns->high[c].assign(n + kColumnPadding, 0.0);
      p_columns->low[c].assign(n + kColumnPadding, 0.0);
    }
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  auto fields_of = [](const RMSDRelationsDouble& r, DOUBLE* f) {
    const DOUBLE all[17] = {r.sp[0],     r.sp[1],     r.sp[2],     r.spp,       r.sq[0],     r.sq[1],
                            r.sq[2],     r.sqq,       r.sqp[0][0], r.sqp[0][1], r.sqp[0][2], r.sqp[1][0],
                            r.sqp[1][1], r.sqp[1][2], r.sqp[2][0], r.sqp[2][1], r.sqp[2][2]};
    for (int c = 0; c < 17; c++) f[c] = all[c];
  };
  for (size_t t = 0; t < n; t++) {
    DOUBLE high[17];
    DOUBLE low[17];
    fields_of(prrl->list[t], high);
    fields_of(prrl->low[t], low);
    for (int c = 0; c < 17; c++) {
      p_columns->high[c][t] = high[c];
      p_columns->low[c][t] = low[c];
    }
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

// The square roots of a portable vector, register by register. The zero-masked
// AVX-512 forms with every lane set: the plain ones trip a false "uninitialised"
// warning of GCC 12 on their undefined pass-through operand.
#define HINGEFIT_SQRT_BY_PARTS(name, Vector, Part, root)        \
  __attribute__((always_inline)) inline Vector name(Vector x) { \
    constexpr int kParts = sizeof(Vector) / sizeof(Part);       \
    Part part[kParts];                                          \
    __builtin_memcpy(part, &x, sizeof x);                       \
    for (int p = 0; p < kParts; p++) part[p] = root(part[p]);   \
    __builtin_memcpy(&x, part, sizeof x);                       \
    return x;                                                   \
  }
#define HINGEFIT_SQRT_PD_512(x) _mm512_maskz_sqrt_pd(static_cast<__mmask8>(0xFF), x)
#define HINGEFIT_SQRT_PS_512(x) _mm512_maskz_sqrt_ps(static_cast<__mmask16>(0xFFFF), x)

// Registers of ranges a call. With AVX2 two: one leaves the divide and square-root
// unit waiting on each step of the chain, and three were no faster (with 16
// registers the spills of the larger working set cost what the further chains
// gain). With AVX-512, whose decomposition is unrolled, three: about a fifth faster
// a range than two in double precision and a tenth in single, four no faster than
// three.
//
// clang with AddressSanitizer (the fuzzing build) took seven minutes and gigabytes
// over this file unrolled and with three registers, against about a minute without
// (and seconds without the sanitizer): there the loops stay rolled and AVX-512
// takes two registers too. The operations and their order are the same either way.
#define HINGEFIT_PRAGMA(text) _Pragma(#text)
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HINGEFIT_ROLLED_KERNELS 1
#endif
#endif
#ifdef HINGEFIT_ROLLED_KERNELS
#define HINGEFIT_UNROLL(n)
constexpr int kPackedRegistersAVX512 = 2;
#else
#define HINGEFIT_UNROLL(n) HINGEFIT_PRAGMA(GCC unroll n)
constexpr int kPackedRegistersAVX512 = 3;
#endif
constexpr int kPackedRegisters = 2;

namespace lanes16 {
HINGEFIT_TARGET_BEGIN_AVX512
typedef AtomRealType Real;
constexpr int kLanes = 16;
constexpr int kPack = kPackedRegistersAVX512;
typedef double D __attribute__((vector_size(8 * kLanes)));
typedef float S __attribute__((vector_size(4 * kLanes)));
HINGEFIT_SQRT_BY_PARTS(sqrt_lanes, D, __m512d, HINGEFIT_SQRT_PD_512)
HINGEFIT_SQRT_BY_PARTS(sqrt_single_lanes, S, __m512, HINGEFIT_SQRT_PS_512)
#include "rmsdh/range_lanes_kernel.inc"
HINGEFIT_TARGET_END
}  // namespace lanes16

namespace lanes8 {
HINGEFIT_TARGET_BEGIN_AVX2
typedef AtomRealType Real;
constexpr int kLanes = 8;
constexpr int kPack = kPackedRegisters;
typedef double D __attribute__((vector_size(8 * kLanes)));
typedef float S __attribute__((vector_size(4 * kLanes)));
HINGEFIT_SQRT_BY_PARTS(sqrt_lanes, D, __m256d, _mm256_sqrt_pd)
HINGEFIT_SQRT_BY_PARTS(sqrt_single_lanes, S, __m256, _mm256_sqrt_ps)
#include "rmsdh/range_lanes_kernel.inc"
HINGEFIT_TARGET_END
}  // namespace lanes8

#define HINGEFIT_LANES_DOUBLE 1

namespace lanes8d {
HINGEFIT_TARGET_BEGIN_AVX512
typedef DOUBLE Real;
constexpr int kLanes = 8;
constexpr int kPack = kPackedRegistersAVX512;
typedef double D __attribute__((vector_size(8 * kLanes)));
HINGEFIT_SQRT_BY_PARTS(sqrt_lanes, D, __m512d, HINGEFIT_SQRT_PD_512)
#include "rmsdh/range_lanes_kernel.inc"
HINGEFIT_TARGET_END
}  // namespace lanes8d

namespace lanes4d {
HINGEFIT_TARGET_BEGIN_AVX2
typedef DOUBLE Real;
constexpr int kLanes = 4;
constexpr int kPack = kPackedRegisters;
typedef double D __attribute__((vector_size(8 * kLanes)));
HINGEFIT_SQRT_BY_PARTS(sqrt_lanes, D, __m256d, _mm256_sqrt_pd)
#include "rmsdh/range_lanes_kernel.inc"
HINGEFIT_TARGET_END
}  // namespace lanes4d

#undef HINGEFIT_LANES_DOUBLE

#endif

BOOL compute_range_MSSD_row(AtomRealType* out, INT s, INT e_first, INT count, const PrefixColumns& columns,
                            pRMSDRelationsList prrl) {
  if (count <= 0) return TRUE;
  if (s < 0 || e_first <= s || static_cast<long long>(e_first) + count > columns.n) return FALSE;
  switch (active_vector_kernel()) {
#if defined(__x86_64__) && defined(__GNUC__)
    case VectorKernel::kAVX512:
      return lanes16::range_MSSD_row(out, s, e_first, count, columns, prrl);
    case VectorKernel::kAVX2:
      return lanes8::range_MSSD_row(out, s, e_first, count, columns, prrl);
#endif
    default:
      for (INT t = 0; t < count; t++) {
        if (!range_MSSD_query(out + t, s, e_first + t, prrl)) return FALSE;
      }
      return TRUE;
  }
}

BOOL compute_range_MSSD_column(AtomRealType* out, INT s_first, INT e, INT count, const PrefixColumns& columns,
                               pRMSDRelationsList prrl) {
  if (count <= 0) return TRUE;
  if (s_first <= 0 || static_cast<long long>(s_first) + count - 1 >= e || e >= columns.n) return FALSE;
  switch (active_vector_kernel()) {
#if defined(__x86_64__) && defined(__GNUC__)
    case VectorKernel::kAVX512:
      return lanes16::range_MSSD_column(out, s_first, e, count, columns, prrl);
    case VectorKernel::kAVX2:
      return lanes8::range_MSSD_column(out, s_first, e, count, columns, prrl);
#endif
    default:
      for (INT t = 0; t < count; t++) {
        if (!range_MSSD_query(out + t, s_first + t, e, prrl)) return FALSE;
      }
      return TRUE;
  }
}

BOOL compute_range_MSSD_row_double(AtomRealType* out, INT s, INT e_first, INT count,
                                   const PrefixColumnsDouble& columns, pRMSDRelationsListDouble prrl) {
  if (count <= 0) return TRUE;
  if (s < 0 || e_first <= s || static_cast<long long>(e_first) + count > columns.n) return FALSE;
  switch (active_vector_kernel()) {
#if defined(__x86_64__) && defined(__GNUC__)
    case VectorKernel::kAVX512:
      return lanes8d::range_MSSD_row(out, s, e_first, count, columns, prrl);
    case VectorKernel::kAVX2:
      return lanes4d::range_MSSD_row(out, s, e_first, count, columns, prrl);
#endif
    default:
      for (INT t = 0; t < count; t++) {
        DOUBLE mssd;
        if (!range_MSSD_query_double(&mssd, s, e_first + t, prrl)) return FALSE;
        out[t] = static_cast<AtomRealType>(mssd);
      }
      return TRUE;
  }
}

}  // namespace hingefit
