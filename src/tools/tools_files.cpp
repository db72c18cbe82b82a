// The structure files of the subcommands: read and written by the library, the
// reason of a failure reported with the subcommand's prefix.
#include <string>

#include "tools/tools.h"

namespace hingefit {

BOOL load_pdb_file(const ToolCommand& command, const char* path, pPDBDatabase ppdb) {
  std::string reason;
  if (load_structure_file(path, ppdb, &reason)) return TRUE;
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
