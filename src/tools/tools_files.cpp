// Reading PDB files into the store and writing data records back, with the
// messages the subcommands give when a file cannot be used.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "tools/tools.h"

namespace hingefit {

BOOL load_pdb_file(const ToolCommand& command, const char* path, pPDBDatabase ppdb) {
  FilePtr fp(std::fopen(path, "r"));
  if (!fp) {
    tool_error(&command, "cannot open '%s': %s", path, std::strerror(errno));
    return FALSE;
  }
  // A directory opens for reading but yields no lines: the reader would take it for
  // an empty structure.
  struct stat st;
  if (fstat(fileno(fp.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    tool_error(&command, "cannot read '%s': %s", path, std::strerror(EISDIR));
    return FALSE;
  }
  if (!read_pdb_database(fp.get(), ppdb) || std::ferror(fp.get())) {
    tool_error(&command, "error in reading '%s'", path);
    return FALSE;
  }
  return TRUE;
}

BOOL save_pdb_data(const ToolCommand& command, const char* path, pPDBData ppd) {
  FilePtr fp(std::fopen(path, "w"));
  if (!fp) {
    tool_error(&command, "cannot open '%s' for writing: %s", path, std::strerror(errno));
    return FALSE;
  }
  const BOOL written = write_pdb_data(fp.get(), ppd);
  // A full disk shows only when the buffered text is flushed.
  const BOOL stream_failed = std::ferror(fp.get()) != 0;
  if (std::fclose(fp.release()) != 0 || !written || stream_failed) {
    tool_error(&command, "cannot write '%s'", path);
    return FALSE;
  }
  return TRUE;
}

}  // namespace hingefit
