// Run-time choice of the vector kernels of the hinge analysis.
#include "rmsdh/vector_kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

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

/// The kernel by default: HINGEFIT_KERNEL's when it names one this processor runs
/// (the commands refuse any other value before they start, see
/// check_kernel_environment), else the widest.
VectorKernel default_vector_kernel() {
  const char* chosen = std::getenv("HINGEFIT_KERNEL");
  VectorKernel kernel;
  if (chosen != nullptr && parse_vector_kernel_name(chosen, &kernel) && vector_kernel_available(kernel)) {
    return kernel;
  }
  return widest_vector_kernel();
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
  static const VectorKernel chosen = default_vector_kernel();
  const int forced = forced_kernel.load(std::memory_order_relaxed);
  return forced < 0 ? chosen : static_cast<VectorKernel>(forced);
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
      return "scalar";
  }
}

BOOL parse_vector_kernel_name(const char* name, VectorKernel* p_kernel) {
  for (VectorKernel kernel : {VectorKernel::kAVX512, VectorKernel::kAVX2, VectorKernel::kPlain}) {
    if (std::strcmp(name, vector_kernel_name(kernel)) == 0) {
      *p_kernel = kernel;
      return TRUE;
    }
  }
  return FALSE;
}

BOOL check_kernel_environment(std::string* p_reason) {
  const char* chosen = std::getenv("HINGEFIT_KERNEL");
  if (chosen == nullptr || chosen[0] == '\0') return TRUE;
  VectorKernel kernel;
  if (!parse_vector_kernel_name(chosen, &kernel)) {
    if (p_reason != nullptr) {
      *p_reason = std::string("HINGEFIT_KERNEL=") + chosen + ": unknown kernel (choose avx512, avx2 or scalar)";
    }
    return FALSE;
  }
  if (!vector_kernel_available(kernel)) {
    if (p_reason != nullptr) {
      *p_reason = std::string("HINGEFIT_KERNEL=") + chosen + ": this processor (or build) cannot run the " + chosen +
                  " kernel";
    }
    return FALSE;
  }
  return TRUE;
}

}  // namespace hingefit
