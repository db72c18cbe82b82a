// Entry point of hingefit-tools: one subcommand per operation (the store's summary
// and extraction, superposition, fit-regions, perturbation, the self-tests and the
// residue-by-residue compare), picked from a dispatch table.
#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "io/output_file.h"
#include "rmsdh/vector_kernels.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

using ToolCommandGetter = const ToolCommand* (*)();

/// The subcommands in the order the help lists them; a new one is one more line.
const ToolCommandGetter kToolCommands[] = {
    summary_tool_command,     extract_tool_command, superpose_tool_command,
    fit_regions_tool_command, perturb_tool_command, selftest_tool_command,
    compare_tool_command,     batch_tool_command,   ensemble_tool_command,
    align_tool_command,
};

void fprint_tools_help(FILE* fp) {
  std::fprintf(fp, "Usage: %s SUBCOMMAND [ARGUMENTS...]\n", kToolsProgramName);
  std::fprintf(fp, "Structure-store and geometry operations of hingefit, from the shell.\n");
  std::fprintf(fp, "Subcommands:\n");
  for (ToolCommandGetter get : kToolCommands) {
    const ToolCommand* command = get();
    std::fprintf(fp, "  %-12s %s\n", command->name, command->summary);
  }
  std::fprintf(fp, "Every subcommand takes --force, which replaces outputs that are read-only (refused\n"
                  "otherwise).\n");
  std::fprintf(fp, "Run '%s SUBCOMMAND --help' for the arguments of one subcommand.\n", kToolsProgramName);
}

const ToolCommand* find_tool_command(const char* name) {
  for (ToolCommandGetter get : kToolCommands) {
    const ToolCommand* command = get();
    if (std::strcmp(command->name, name) == 0) return command;
  }
  return nullptr;
}

int run_hingefit_tools_unguarded(int argc, char** argv, const ToolCommand** p_command) {
  if (argc < 2) return tool_error(nullptr, "missing subcommand (try '%s --help')", kToolsProgramName);
  const char* name = argv[1];
  if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
    fprint_tools_help(stdout);
    return 0;
  }
  const ToolCommand* command = find_tool_command(name);
  *p_command = command;
  if (command == nullptr) {
    if (name[0] == '-') return tool_error(nullptr, "unknown option '%s'", name);
    return tool_error(nullptr, "unknown subcommand '%s'", name);
  }

  ToolArgs args;
  BOOL help = FALSE;
  if (!scan_tool_args(*command, argc - 2, argv + 2, &args, &help)) return 1;
  if (help) {
    fprint_tool_usage(stdout, *command);
    return 0;
  }
  set_output_replace_read_only(args.force);
  const INT n = static_cast<INT>(args.positional.size());
  if (n < command->min_positional) {
    return tool_error(command, "missing arguments (usage: %s %s)", kToolsProgramName, command->synopsis);
  }
  if (command->max_positional >= 0 && n > command->max_positional) {
    return tool_error(command, "too many arguments (usage: %s %s)", kToolsProgramName, command->synopsis);
  }
  return command->run(*command, args);
}

}  // namespace

int run_hingefit_tools(int argc, char** argv) {
  // The subcommands' containers (arguments, pairing, JSON, PyMOL, SVG, the mmCIF
  // parser) throw when memory runs out. That is a failure like any other: a message
  // in the command's style and status 1, the outputs left as they were (they are
  // written through temporary files, which the unwinding removes).
  const ToolCommand* command = nullptr;
  // Past a file-size limit (ulimit -f) a write is to fail with EFBIG, "File too
  // large", like a full disk, rather than kill the process and leave its temporary
  // files behind.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    // A kernel named in the environment that is no kernel or cannot run here is
    // refused before any work, rather than quietly replaced.
    std::string reason;
    if (!check_kernel_environment(&reason)) return tool_error(nullptr, "%s", reason.c_str());
    return run_hingefit_tools_unguarded(argc, argv, &command);
  } catch (const std::bad_alloc&) {
    return tool_error(command, "out of memory");
  }
}

}  // namespace hingefit

int main(int argc, char** argv) {
  // The analyses allocate and free blocks of some hundreds of kilobytes to some
  // megabytes in turn (prefix columns, programme rows, the rule's cuts): by default
  // each is mapped afresh, faulted in page by page and unmapped again, and every
  // unmapping in a process with helper threads stops the other CPUs to flush their
  // address translations. Blocks below 32 MB come from the heap and stay there for
  // the next one; the tables of long chains are mapped on their own as before.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return hingefit::run_hingefit_tools(argc, argv);
}
