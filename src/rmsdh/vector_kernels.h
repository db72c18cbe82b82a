// Which vector instructions the hinge analysis's kernels use: the widest this
// processor has, chosen once at run time, or one that a test or benchmark asks for.
// Every kernel gives the same bits; the choice changes only the speed.
#pragma once

#include "types.h"

namespace hingefit {

enum class VectorKernel { kPlain, kAVX2, kAVX512 };

/// TRUE when this processor (and this build) can run the kernel.
BOOL vector_kernel_available(VectorKernel kernel);

/// The kernel in use: the one forced last, or else the widest available.
VectorKernel active_vector_kernel();

/// Uses the kernel from now on, in every thread; FALSE, changing nothing, when it is
/// not available. For the tests that compare kernels and for benchmarks.
BOOL force_vector_kernel(VectorKernel kernel);

/// Back to the widest available kernel.
void reset_vector_kernel();

/// "plain", "avx2" or "avx512".
const char* vector_kernel_name(VectorKernel kernel);

}  // namespace hingefit
