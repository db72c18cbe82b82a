// Reading structure files (PDB or mmCIF) into the store and writing data records back,
// with the reason a file cannot be used.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "compare/compare.h"
#include "compare/gzip_input.h"
#include "compare/structure_file.h"
#include "io/bounded_input.h"
#include "io/io_guards.h"
#include "rmsdh/memory_limit.h"

namespace hingefit {

namespace {

/// Blank and comment lines before the first line that tells the format are kept up
/// to this many bytes in all; past that they are dropped, so that a file of nothing
/// but line ends (a megabyte of gzip data expands to a gigabyte of them) holds no memory.
constexpr size_t kMaxKeptLeadingBytes = 1 << 16;
/// Bytes of the line that tells the format looked at: its start is all that
/// matters, and the rest of a longer line is read with the rest of the text.
constexpr size_t kMaxHeadLineBytes = 1 << 16;

/// The start of a text, as much as telling mmCIF from PDB takes.
struct TextHead {
  std::string text;        ///< from start_offset up to the first line neither blank nor a comment
  long long start_offset = 0;  ///< where text starts in the stream
  long long lines_before = 0;  ///< lines before it (dropped blank and comment lines)
  bool at_end = false;         ///< the stream has ended: text holds all that is left
};

/// Index of the first character from at on that is not a blank or a line end;
/// npos when there is none. A plain loop: a gigabyte of line ends goes through it.
size_t first_non_blank(const std::string& text, size_t at) {
  const char* p = text.data();
  const size_t n = text.size();
  for (size_t i = at; i < n; i++) {
    const char c = p[i];
    if (c != '\n' && c != ' ' && c != '\t' && c != '\r') return i;
  }
  return std::string::npos;
}

/// Reads blocks up to and past the start of the first line that is neither blank
/// nor a comment (what is read after it stays in the text, which goes on where the
/// stream goes on). Runs of blank lines are skipped a block at a time, so that a
/// gigabyte of line ends takes seconds, not minutes.
void read_head(FILE* fp, TextHead* p_head) {
  std::string& text = p_head->text;
  char buffer[65536];
  size_t at = 0;  // start of the first line not yet looked at
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, fp);
    if (n == 0) {
      p_head->at_end = !std::ferror(fp);
      return;
    }
    text.append(buffer, n);
    for (;;) {
      const size_t first = first_non_blank(text, at);
      const size_t line = first == std::string::npos ? std::string::npos : text.rfind('\n', first);
      // The line that holds the first non-blank character starts after the last line end before it.
      const size_t line_start = first == std::string::npos ? text.size() : (line == std::string::npos || line < at ? at : line + 1);
      if (first != std::string::npos && text[first] != '#') return;
      // A comment line ends at its line end; without one yet, more text is needed.
      size_t next = line_start;
      if (first != std::string::npos) {
        const size_t end = text.find('\n', first);
        if (end == std::string::npos) {
          if (text.size() - line_start >= kMaxHeadLineBytes) return;
          at = line_start;
          break;
        }
        next = end + 1;
      } else {
        // All blank so far: the lines up to the last line end are done.
        const size_t end = text.rfind('\n');
        next = end == std::string::npos || end + 1 < at ? at : end + 1;
      }
      at = next;
      if (at > kMaxKeptLeadingBytes) {
        p_head->lines_before += std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        p_head->start_offset += static_cast<long long>(at);
        text.erase(0, at);
        at = 0;
      }
      if (first == std::string::npos) break;
    }
  }
}

void read_rest(FILE* fp, std::string* p_text) {
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) p_text->append(buffer, n);
}

/// The mmCIF text, its growth and the document the parser makes of it take about
/// this many times the text.
constexpr double kMmcifMemoryFactor = 3.0;

/// read_rest for the mmCIF reader, which keeps the whole text and parses it beside
/// itself: FALSE as soon as what is read would leave no room for that within the
/// memory the process may use (a cgroup's limit under a batch scheduler or in a
/// container), where reading on would get the process killed.
BOOL read_rest_within_memory(FILE* fp, std::string* p_text) {
  char buffer[65536];
  size_t n;
  size_t checked = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) {
    p_text->append(buffer, n);
    if (p_text->size() - checked >= (size_t{16} << 20)) {
      checked = p_text->size();
      if (!memory_request_fits(kMmcifMemoryFactor * static_cast<double>(checked))) return FALSE;
    }
  }
  return memory_request_fits(kMmcifMemoryFactor * static_cast<double>(p_text->size()));
}

/// A limit in decimal gigabytes, without trailing zeros ("4", "0.5").
std::string format_gigabytes(double bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", bytes / 1.0e9);
  return text;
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
/// described as "line N: ..." (the text's first line is first_line_no). Empty when the fault is elsewhere (a coordinate).
std::string describe_unreadable_number(const std::string& text, long long first_line_no) {
  size_t start = 0;
  for (long long line_no = first_line_no; start < text.size(); line_no++) {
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

/// "N GB" for a limit in bytes.
std::string gigabytes(double bytes) { return format_gigabytes(bytes) + " GB"; }

BOOL load_structure_file(const char* path, pPDBDatabase ppdb, std::string* p_reason, double max_text_bytes) {
  FilePtr fp(std::fopen(path, "r"));
  if (!fp) {
    *p_reason = file_reason("cannot open", path, std::strerror(errno));
    return FALSE;
  }
  // A directory opens for reading but yields no lines: the reader would take it for
  // an empty structure.
  struct stat st;
  const BOOL stated = fstat(fileno(fp.get()), &st) == 0;
  if (stated && S_ISDIR(st.st_mode)) {
    *p_reason = file_reason("cannot read", path, std::strerror(EISDIR));
    return FALSE;
  }
  // A pipe or a device may never end (/dev/urandom, a FIFO that a program keeps
  // writing): it is read up to the limit, and its start must be text (below, once
  // any gzip data is inflated).
  const BOOL regular = stated && S_ISREG(st.st_mode);
  InputBounds bounds;
  bounds.max_bytes = max_text_bytes;
  bounds.text_only = FALSE;
  FILE* raw = fp.release();
  if (!regular && !open_bounded_stream(&raw, &bounds)) {
    std::fclose(raw);
    *p_reason = file_reason("cannot read", path, std::strerror(ENOMEM));
    return FALSE;
  }
  // The archive serves its files compressed: a gzip file, told by its first bytes,
  // is read through a stream of its text, with the same readers and limits.
  DecompressedStreamLimits inflated;
  inflated.max_bytes = max_text_bytes;
  BOOL compressed = FALSE;
  if (!open_decompressed_stream(&raw, &compressed, &inflated)) {
    const int error = errno != 0 ? errno : EIO;
    std::fclose(raw);
    *p_reason = file_reason("cannot read", path, std::strerror(error));
    return FALSE;
  }
  fp.reset(raw);
  // Why a read of the text failed: a limit, or damaged gzip data.
  auto read_failure = [&]() -> std::string {
    if (inflated.over_limit) {
      return "it decompresses past " + gigabytes(max_text_bytes) + " (--max-decompressed raises the limit)";
    }
    if (bounds.over_limit) {
      return "it is not a regular file and gives more than " + gigabytes(max_text_bytes) +
             " (--max-decompressed raises the limit)";
    }
    return compressed ? "the gzip data is damaged or cut short" : std::strerror(EIO);
  };
  // The archive serves mmCIF first: the content, not the file name, tells which
  // reader applies.
  TextHead head;
  read_head(fp.get(), &head);
  std::string& text = head.text;
  if (std::ferror(fp.get()) && (inflated.over_limit || bounds.over_limit)) {
    *p_reason = file_reason("cannot read", path, read_failure().c_str());
    return FALSE;
  }
  // Text compressed once more (a .gz.gz) is still no text: say what it is rather
  // than that it holds no atoms.
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0x1f && static_cast<unsigned char>(text[1]) == 0x8b) {
    *p_reason = file_reason("cannot read", path, "it is gzip-compressed (decompress it first, with gunzip)");
    return FALSE;
  }
  if (!regular && !looks_like_text(reinterpret_cast<const unsigned char*>(text.data()),
                                   text.size() < kTextProbeBytes ? text.size() : kTextProbeBytes)) {
    *p_reason = file_reason("cannot read", path, "it is not a regular file and does not start as text");
    return FALSE;
  }
  if (is_mmcif_text(text)) {
    if (!read_rest_within_memory(fp.get(), &text)) {
      *p_reason = format_text("out of memory for the text of '%s' (%.0f MB read)", path,
                              static_cast<double>(text.size()) / 1.0e6);
      return FALSE;
    }
    std::string reason;
    if (std::ferror(fp.get())) reason = read_failure();
    else if (read_mmcif_text(text, path, ppdb, &reason)) return TRUE;
    *p_reason = file_reason("error in reading", path, reason.c_str());
    return FALSE;
  }
  // Back to the start of the head for the PDB reader (the blank lines dropped before
  // it hold no records). A pipe cannot seek: what it holds is read whole and served
  // from memory instead.
  FILE* in = fp.get();
  FilePtr memory;
  if (head.at_end || std::fseek(in, head.start_offset, SEEK_SET) != 0) {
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
  PdbReadFailure where_refused = PdbReadFailure::kOther;
  if (in == nullptr || std::ferror(fp.get()) || !read_pdb_database_telling(in, ppdb, &messages, &where_refused) ||
      std::ferror(in)) {
    // The reader names the record but not where it is. For a number it could not
    // read, a line after its own says which line and field.
    std::string where;
    const BOOL atom_refused = where_refused == PdbReadFailure::kAtomLine;
    const long long first_line_no = head.lines_before + 1;
    if (atom_refused && memory) {
      where = describe_unreadable_number(text, first_line_no);
    } else if (atom_refused && std::fseek(fp.get(), head.start_offset, SEEK_SET) == 0) {
      std::string whole;
      read_rest(fp.get(), &whole);
      where = describe_unreadable_number(whole, first_line_no);
    }
    const BOOL failed_read = std::ferror(fp.get()) || (memory && std::ferror(in));
    *p_reason = messages + (where.empty() ? std::string() : where + "\n") +
                file_reason("error in reading", path, failed_read ? read_failure().c_str() : nullptr);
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
