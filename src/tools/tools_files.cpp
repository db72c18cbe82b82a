// The structure files of the subcommands: read and written by the library, the
// reason of a failure reported with the subcommand's prefix.
#include <string>

#include "io/output_file.h"
#include "tools/tools.h"

namespace hingefit {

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

BOOL save_pdb_data(const ToolCommand& command, const char* path, pPDBData ppd) {
  std::string reason;
  if (save_structure_file(path, ppd, &reason)) return TRUE;
  tool_failure(&command, reason);
  return FALSE;
}

}  // namespace hingefit
