// The structure files of the subcommands: read and written by the library, the
// reason of a failure reported with the subcommand's prefix.
#include <string>

#include "io/output_file.h"
#include "tools/tools.h"

namespace hingefit {

// Wraps structure reading, writing and the output-path check so that a failure is printed under
// the subcommand's name and comes back as FALSE. Callers then only have to stop, without a second
// message. The pair loader checks the output path before reading either input.
BOOL load_pdb_file(const ToolCommand& command, const char* path, pPDBDatabase ppdb) {
  std::string reason;
  if (load_structure_file(path, ppdb, &reason)) return TRUE;
  tool_failure(&command, reason);
  return FALSE;
}

BOOL check_tool_outputs(const ToolCommand& command, const std::vector<const char*>& outputs,
                        const std::vector<std::string>& inputs) {
  std::string reason;
  if (check_output_paths(outputs, inputs, &reason)) return TRUE;
  tool_failure(&command, reason);
  return FALSE;
}

// Needs at least three positional arguments, P, Q and the output in that order; the count is not
// checked here. Q is not read when P fails.
BOOL load_tool_file_pair(const ToolCommand& command, const ToolArgs& args, StoreGuard* p_p, StoreGuard* p_q) {
  const char* p_path = args.positional[0];
  const char* q_path = args.positional[1];
  if (!check_tool_outputs(command, {args.positional[2]}, {p_path, q_path})) return FALSE;
  return load_pdb_file(command, p_path, &p_p->database) && load_pdb_file(command, q_path, &p_q->database);
}

BOOL save_pdb_data(const ToolCommand& command, const char* path, pPDBData ppd) {
  std::string reason;
  if (save_structure_file(path, ppd, &reason)) return TRUE;
  tool_failure(&command, reason);
  return FALSE;
}

}  // namespace hingefit
