// Black-box tests of HINGEFIT_KERNEL in both commands: every kernel this processor
// runs gives the default run's output byte for byte, and a name that is no kernel
// or a kernel the processor lacks ends the run with one line and status 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

using hingefit_test::CommandResult;
using hingefit_test::mask_timings;
using hingefit_test::run_command;

// The paths are macros that the build must define. These strings stay above kHingefitArgs and
// kCompareArgs, which are built from kExamples: statics of one file are initialized from top to
// bottom.
const std::string kBinary = HINGEFIT_BINARY;
const std::string kTools = HINGEFIT_TOOLS_BINARY;
const std::string kExamples = HINGEFIT_EXAMPLES_DIR;

/// Runs a command with HINGEFIT_KERNEL set to kernel (unset when null).
CommandResult run_with_kernel(const char* kernel, const std::string& program, const std::vector<std::string>& args) {
  if (kernel == nullptr) {
    // Clears a value inherited from the caller's shell, so that the reference run really uses the
    // default.
    unsetenv("HINGEFIT_KERNEL");
  } else {
    setenv("HINGEFIT_KERNEL", kernel, 1);
  }
  CommandResult r = run_command(program, args);
  // The variable belongs to the whole test process; left set, it would carry over into later runs.
  unsetenv("HINGEFIT_KERNEL");
  return r;
}

/// Whether this processor runs the kernel, asked of the processor directly.
bool processor_runs(const std::string& kernel) {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (kernel == "avx512") return __builtin_cpu_supports("avx512f");
  if (kernel == "avx2") return __builtin_cpu_supports("avx2");
#endif
  // Reached for any name not matched above, so "scalar" is true on every processor, while "avx2"
  // is false on one that is not x86-64.
  return kernel == "scalar";
}

const std::vector<std::string> kHingefitArgs = {kExamples + "/4ake_A_ca.pdb", kExamples + "/1ake_A_ca.pdb"};
const std::vector<std::string> kCompareArgs = {"compare", kExamples + "/4ake_A_ca.pdb", kExamples + "/1ake_A_ca.pdb"};

TEST(KernelChoice, EveryAvailableKernelGivesTheDefaultOutput) {
  const CommandResult hinge = run_with_kernel(nullptr, kBinary, kHingefitArgs);
  const CommandResult compare = run_with_kernel(nullptr, kTools, kCompareArgs);
  // Without a good reference run the comparisons below would mean nothing, so the test stops here.
  ASSERT_EQ(hinge.status, 0) << hinge.err;
  ASSERT_EQ(compare.status, 0) << compare.err;
  for (const char* kernel : {"avx512", "avx2", "scalar", ""}) {
    // The empty name skips the processor check, which would return false for it: a variable set to
    // nothing must act like an unset one.
    if (kernel[0] != '\0' && !processor_runs(kernel)) continue;
    SCOPED_TRACE(kernel);
    const CommandResult h = run_with_kernel(kernel, kBinary, kHingefitArgs);
    EXPECT_EQ(h.status, 0) << h.err;
    // Only this command's output has its timings masked; the compare output below must match
    // unmasked.
    EXPECT_EQ(mask_timings(h.out), mask_timings(hinge.out));
    const CommandResult c = run_with_kernel(kernel, kTools, kCompareArgs);
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, compare.out);
  }
}

TEST(KernelChoice, UnknownOrUnavailableKernelIsRefusedByBothCommands) {
  struct Case {
    const char* kernel;
    const char* reason;
  };
  // "AVX2" is here because kernel names are case-sensitive.
  std::vector<Case> cases = {{"sse", "HINGEFIT_KERNEL=sse: unknown kernel (choose avx512, avx2 or scalar)"},
                             {"AVX2", "HINGEFIT_KERNEL=AVX2: unknown kernel (choose avx512, avx2 or scalar)"}};
  for (const char* kernel : {"avx512", "avx2"}) {
    if (processor_runs(kernel)) continue;
    // A null reason selects the message built below. A processor with both instruction sets adds
    // no case, leaving the two unknown names.
    cases.push_back({kernel, nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kernel);
    const std::string reason = c.reason != nullptr ? c.reason
                                                   : std::string("HINGEFIT_KERNEL=") + c.kernel +
                                                         ": this processor (or build) cannot run the " + c.kernel +
                                                         " kernel";
    const CommandResult h = run_with_kernel(c.kernel, kBinary, kHingefitArgs);
    EXPECT_EQ(h.status, 1);
    // The refusal must come before anything is printed to standard output.
    EXPECT_EQ(h.out, "");
    EXPECT_EQ(h.err, reason + "\n");
    const CommandResult t = run_with_kernel(c.kernel, kTools, kCompareArgs);
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.out, "");
    // Same reason as above, but this command puts its own name in front.
    EXPECT_EQ(t.err, "hingefit-tools: " + reason + "\n");
  }
}

}  // namespace
