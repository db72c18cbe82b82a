// Run-time choice of the vector kernels of the hinge analysis.
#include "rmsdh/vector_kernels.h"

#include <atomic>

namespace hingefit {

namespace {

/// The widest kernel the processor runs. The sanitizer build keeps to the plain
/// kernels: the instrumented vector code is slow, and the plain path is then the
/// one that the sanitizers check on every machine.
VectorKernel widest_vector_kernel() {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return VectorKernel::kAVX512;
  if (__builtin_cpu_supports("avx2")) return VectorKernel::kAVX2;
#endif
  return VectorKernel::kPlain;
}

/// -1 until a kernel is forced; then the forced kernel's value.
std::atomic<int> forced_kernel{-1};

}  // namespace

BOOL vector_kernel_available(VectorKernel kernel) {
  switch (kernel) {
    case VectorKernel::kPlain:
      return TRUE;
#if defined(__x86_64__) && defined(__GNUC__)
    case VectorKernel::kAVX2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") ? TRUE : FALSE;
    case VectorKernel::kAVX512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") ? TRUE : FALSE;
#endif
    default:
      return FALSE;
  }
}

VectorKernel active_vector_kernel() {
  static const VectorKernel widest = widest_vector_kernel();
  const int forced = forced_kernel.load(std::memory_order_relaxed);
  return forced < 0 ? widest : static_cast<VectorKernel>(forced);
}

BOOL force_vector_kernel(VectorKernel kernel) {
  if (!vector_kernel_available(kernel)) return FALSE;
  forced_kernel.store(static_cast<int>(kernel), std::memory_order_relaxed);
  return TRUE;
}

void reset_vector_kernel() { forced_kernel.store(-1, std::memory_order_relaxed); }

const char* vector_kernel_name(VectorKernel kernel) {
  switch (kernel) {
    case VectorKernel::kAVX2:
      return "avx2";
    case VectorKernel::kAVX512:
      return "avx512";
    default:
      return "plain";
  }
}

}  // namespace hingefit
