// Reading structure files (PDB or mmCIF) into the store and writing data records back,
// with the reason a file cannot be used.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "guards.h"
#include "io/structure_file.h"

namespace hingefit {

namespace {

/// Appends lines up to and including the first one that is neither blank nor a
/// comment: as much as telling mmCIF from PDB takes (one line for a PDB file).
void read_head(FILE* fp, std::string* p_text) {
  for (;;) {
    const size_t line_start = p_text->size();
    int ch;
    while ((ch = std::getc(fp)) != EOF) {
      p_text->push_back((char)ch);
      if (ch == '\n') break;
    }
    const size_t first = p_text->find_first_not_of(" \t\r\n", line_start);
    if (ch == EOF || (first != std::string::npos && (*p_text)[first] != '#')) return;
  }
}

void read_rest(FILE* fp, std::string* p_text) {
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) p_text->append(buffer, n);
}

/// "what 'path': detail" as the reasons of this file read.
std::string file_reason(const char* what, const char* path, const char* detail) {
  std::string text = std::string(what) + " '" + path + "'";
  if (detail != nullptr) text += std::string(": ") + detail;
  return text;
}

}  // namespace

BOOL load_structure_file(const char* path, pPDBDatabase ppdb, std::string* p_reason) {
  FilePtr fp(std::fopen(path, "r"));
  if (!fp) {
    *p_reason = file_reason("cannot open", path, std::strerror(errno));
    return FALSE;
  }
  // A directory opens for reading but yields no lines: the reader would take it for
  // an empty structure.
  struct stat st;
  if (fstat(fileno(fp.get()), &st) == 0 && S_ISDIR(st.st_mode)) {
    *p_reason = file_reason("cannot read", path, std::strerror(EISDIR));
    return FALSE;
  }
  // The archive serves mmCIF first: the content, not the file name, tells which
  // reader applies.
  std::string text;
  read_head(fp.get(), &text);
  if (is_mmcif_text(text)) {
    read_rest(fp.get(), &text);
    std::string reason;
    if (std::ferror(fp.get())) reason = std::strerror(EIO);
    else if (read_mmcif_text(text, path, ppdb, &reason)) return TRUE;
    *p_reason = file_reason("error in reading", path, reason.c_str());
    return FALSE;
  }
  // Back to the start for the PDB reader. A pipe cannot seek: what it holds is read
  // whole and served from memory instead.
  FILE* in = fp.get();
  FilePtr memory;
  if (std::fseek(in, 0, SEEK_SET) != 0) {
    read_rest(in, &text);
    if (!text.empty() && !std::ferror(in)) {
      memory.reset(fmemopen(text.data(), text.size(), "r"));
      in = memory.get();
    }
  }
  // The reader's own messages say what went wrong inside the file; they stand before
  // the reason, as the reader would have printed them before it.
  std::string messages;
  if (in == nullptr || std::ferror(fp.get()) || !read_pdb_database_noting(in, ppdb, &messages) || std::ferror(in)) {
    *p_reason = messages + file_reason("error in reading", path, nullptr);
    return FALSE;
  }
  return TRUE;
}

BOOL save_structure_file(const char* path, pPDBData ppd, std::string* p_reason) {
  FilePtr fp(std::fopen(path, "w"));
  if (!fp) {
    *p_reason = file_reason("cannot open", path, nullptr) + " for writing: " + std::strerror(errno);
    return FALSE;
  }
  const BOOL written = write_pdb_data(fp.get(), ppd);
  // A full disk shows only when the buffered text is flushed.
  const BOOL stream_failed = std::ferror(fp.get()) != 0;
  if (std::fclose(fp.release()) != 0 || !written || stream_failed) {
    *p_reason = file_reason("cannot write", path, nullptr);
    return FALSE;
  }
  return TRUE;
}

BOOL make_atom_name_field(const char* name, CHAR field[5]) {
  const size_t length = std::strlen(name);
  if (length == 0 || length > 4) return FALSE;
  if (length == 4) {
    std::memcpy(field, name, 4);
  } else {
    std::memset(field, ' ', 4);
    std::memcpy(field + 1, name, length);
  }
  field[4] = '\0';
  return TRUE;
}

}  // namespace hingefit
