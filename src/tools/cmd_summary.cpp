// summary: the six-line report of what a store made of the given files holds.
#include "tools/tools.h"

namespace hingefit {

namespace {

int run_summary(const ToolCommand& command, const ToolArgs& args) {
  StoreGuard store;
  for (const char* path : args.positional) {
    if (!load_pdb_file(command, path, &store.database)) return 1;
  }
  output_database_info(stdout, &store.database);
  return 0;
}

const ToolCommand kSummaryCommand = {
    "summary",
    "summary FILE...",
    "Reads the PDB files into one store and writes its summary to standard output.",
    "The report counts data records, models, chains, amino-acid residues (C-alpha\n"
    "atoms of chains with at least five) and atoms of all files together.\n",
    nullptr,
    0,
    1,
    -1,
    run_summary,
};

}  // namespace

const ToolCommand* summary_tool_command() { return &kSummaryCommand; }

}  // namespace hingefit
