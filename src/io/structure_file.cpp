// Reading structure files (PDB or mmCIF) into the store and writing data records back,
// with the reason a file cannot be used.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "guards.h"
#include "io/gzip_input.h"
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

std::string format_line_reason(long long line_no, const char* field, const std::string& value, size_t first,
                               size_t last, BOOL letters) {
  char text[256];
  std::snprintf(text, sizeof text, "line %lld: the %s '%.16s' (columns %zu-%zu) is not a decimal number%s", line_no,
                field, value.c_str(), first, last,
                letters ? " (hybrid-36 numbers, which large structures use, are not read)" : "");
  return text;
}

/// "what 'path': detail" as the reasons of this file read.
std::string file_reason(const char* what, const char* path, const char* detail) {
  std::string text = std::string(what) + " '" + path + "'";
  if (detail != nullptr) text += std::string(": ") + detail;
  return text;
}

/// TRUE when a number field of an ATOM or HETATM line reads as the PDB reader reads
/// it: all blank, or a sign and digits from its first non-blank column, the digits
/// running on to column max_last.
BOOL is_readable_number_field(const std::string& line, size_t first, size_t last, size_t max_last) {
  size_t column = first;
  while (column <= last && column <= line.size() && line[column - 1] == ' ') column++;
  if (column > last || column > line.size()) return TRUE;
  if (line[column - 1] == '+' || line[column - 1] == '-') column++;
  long long value = 0;
  size_t digits = 0;
  while (column <= max_last && column <= line.size() && line[column - 1] >= '0' && line[column - 1] <= '9') {
    value = value * 10 + (line[column - 1] - '0');
    if (value > 2147483648LL) return FALSE;
    digits++;
    column++;
  }
  return digits > 0 && value <= 2147483647LL;
}

/// For an ATOM or HETATM line the PDB reader refused: the first such line whose
/// serial number (columns 7-11) or residue number (columns 23-26) cannot be read,
/// described as "line N: ...". Empty when the fault is elsewhere (a coordinate).
std::string describe_unreadable_number(const std::string& text) {
  size_t start = 0;
  for (long long line_no = 1; start < text.size(); line_no++) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, 6, "ATOM  ") != 0 && line.compare(0, 6, "HETATM") != 0) continue;
    struct Field {
      const char* name;
      size_t first, last, max_last;
    };
    const Field fields[] = {{"serial number", 7, 11, static_cast<size_t>(-1)}, {"residue number", 23, 26, 26}};
    for (const Field& f : fields) {
      if (is_readable_number_field(line, f.first, f.last, f.max_last)) continue;
      const std::string value = line.size() >= f.first ? line.substr(f.first - 1, f.last - f.first + 1) : "";
      BOOL letters = FALSE;
      for (char c : value) letters = letters || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      return format_line_reason(line_no, f.name, value, f.first, f.last, letters);
    }
  }
  return std::string();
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
  // The archive serves its files compressed: a gzip file, told by its first bytes,
  // is read through a stream of its text, with the same readers and limits.
  FILE* raw = fp.release();
  BOOL compressed = FALSE;
  if (!open_decompressed_stream(&raw, &compressed)) {
    const int error = errno != 0 ? errno : EIO;
    std::fclose(raw);
    *p_reason = file_reason("cannot read", path, std::strerror(error));
    return FALSE;
  }
  fp.reset(raw);
  const char* damaged = compressed ? "the gzip data is damaged or cut short" : nullptr;
  // The archive serves mmCIF first: the content, not the file name, tells which
  // reader applies.
  std::string text;
  read_head(fp.get(), &text);
  // Text compressed once more (a .gz.gz) is still no text: say what it is rather
  // than that it holds no atoms.
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1f && static_cast<unsigned char>(text[1]) == 0x8b) {
    *p_reason = file_reason("cannot read", path, "it is gzip-compressed (decompress it first, with gunzip)");
    return FALSE;
  }
  if (is_mmcif_text(text)) {
    read_rest(fp.get(), &text);
    std::string reason;
    if (std::ferror(fp.get())) reason = damaged != nullptr ? damaged : std::strerror(EIO);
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
  // Room for the reader's messages made beforehand: a message appended while
  // memory is out would throw through the reader, past its release of the half-read
  // record. It writes a line or two of a few dozen characters before it gives up.
  std::string messages;
  messages.reserve(1024);
  PdbReadFailure read_failure = PdbReadFailure::kOther;
  if (in == nullptr || std::ferror(fp.get()) || !read_pdb_database_telling(in, ppdb, &messages, &read_failure) ||
      std::ferror(in)) {
    // The reader names the record but not where it is. For a number it could not
    // read, a line after its own says which line and field.
    std::string where;
    const BOOL atom_refused = read_failure == PdbReadFailure::kAtomLine;
    if (atom_refused && memory) {
      where = describe_unreadable_number(text);
    } else if (atom_refused && std::fseek(fp.get(), 0, SEEK_SET) == 0) {
      std::string whole;
      read_rest(fp.get(), &whole);
      where = describe_unreadable_number(whole);
    }
    *p_reason = messages + (where.empty() ? std::string() : where + "\n") +
                file_reason("error in reading", path, std::ferror(fp.get()) ? damaged : nullptr);
    return FALSE;
  }
  // Names outside their columns are read as the names they spell (counted, so that a
  // report can say so).
  realign_pdb_atom_names(&ppdb->data[ppdb->n_data - 1]);
  return TRUE;
}

BOOL save_structure_file(const char* path, pPDBData ppd, std::string* p_reason) {
  // Through a temporary file beside the target, renamed over it when complete: a
  // failed write (a full disk) leaves the target as it was.
  OutputFileGuard out;
  if (!open_output_file(&out.file, path, p_reason)) return FALSE;
  if (!write_pdb_data(out.file.fp, ppd)) {
    *p_reason = file_reason("cannot write", path, nullptr);
    return FALSE;
  }
  return commit_output_file(&out.file, p_reason);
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
