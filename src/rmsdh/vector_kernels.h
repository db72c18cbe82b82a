// Which vector instructions the hinge analysis's kernels use: the widest this
// processor has, chosen once at run time, the one named by HINGEFIT_KERNEL, or one
// that a test or benchmark asks for. Every kernel gives the same bits; the choice
// changes only the speed.
#pragma once

#include <string>

#include "types.h"

namespace hingefit {

enum class VectorKernel { kPlain, kAVX2, kAVX512 };

/// TRUE when this processor (and this build) can run the kernel.
BOOL vector_kernel_available(VectorKernel kernel);

/// The kernel in use: the one forced last, else the one HINGEFIT_KERNEL names
/// (when this processor runs it), else the widest available.
VectorKernel active_vector_kernel();

/// Uses the kernel from now on, in every thread; FALSE, changing nothing, when it is
/// not available. For the tests that compare kernels and for benchmarks.
BOOL force_vector_kernel(VectorKernel kernel);

/// Back to the kernel of the environment (or the widest available).
void reset_vector_kernel();

/// "scalar", "avx2" or "avx512": the names HINGEFIT_KERNEL takes.
const char* vector_kernel_name(VectorKernel kernel);

/// *p_kernel = the kernel of that name; FALSE for any other name.
BOOL parse_vector_kernel_name(const char* name, VectorKernel* p_kernel);

/// Checks the kernel that HINGEFIT_KERNEL names, for the commands to refuse a bad
/// choice before any work: TRUE when the variable is unset or empty or names a
/// kernel this processor runs; FALSE, with the reason (one line, no newline), for a
/// name that is no kernel or a kernel this processor (or build) cannot run.
BOOL check_kernel_environment(std::string* p_reason);

}  // namespace hingefit
