// Fuzz target: the PDB reader on arbitrary bytes, then everything that walks a
// store it made (summary, writer, atom-name extraction) and its release. The same
// bytes behind some kilobytes of remarks, so that they straddle the end of the
// reader's first block, are read from a regular file (which the reader takes in
// blocks) and from memory (line by line): both stores must print the same.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/database.h"
#include "io/line_reader.h"

using namespace hingefit;

namespace {

/// Reads the stream twice into one store: the second read starts behind an END
/// record or at the end, and a store of two data records exercises the growth of
/// the data array.
void read_twice(FILE* in, PDBDatabase* p_database) {
  if (read_pdb_database(in, p_database)) {
    std::rewind(in);
    read_pdb_database(in, p_database);
  }
}

/// What the summary and the writer print of a store.
std::string printed(PDBDatabase* p_database) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) std::abort();
  output_database_info(out, p_database);
  for (LONG d = 0; d < p_database->n_data; d++) write_pdb_data(out, &p_database->data[d]);
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

/// REMARK lines of `bytes` bytes in all, the last one cut to fit (at least 7 bytes).
std::string remarks(size_t bytes) {
  std::string text;
  const std::string line = "REMARK   1 " + std::string(68, 'x') + "\n";
  while (bytes - text.size() >= line.size() + 7) text += line;
  text += "REMARK" + std::string(bytes - text.size() - 7, ' ') + "\n";
  return text;
}

/// The bytes as a regular file of their own, open for reading; null when the
/// system gives none.
FILE* regular_file_of(const std::vector<char>& bytes) {
  const int fd = memfd_create("pdb", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) {
      close(fd);
      return nullptr;
    }
    done += static_cast<size_t>(wrote);
  }
  FILE* in = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "r") : nullptr;
  if (in == nullptr) close(fd);
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer; an empty stream is a file of no lines.
  std::vector<char> bytes(data, data + size);
  FILE* in = size > 0 ? fmemopen(bytes.data(), bytes.size(), "r") : std::fopen("/dev/null", "r");
  if (in == nullptr) return 0;
  hingefit_fuzz::QuietStreams quiet;
  FILE* sink = hingefit_fuzz::null_stream();

  PDBDatabase database;
  init_pdb_database(&database);
  read_twice(in, &database);
  std::fclose(in);

  // The bytes begin up to 120 bytes before the block's end, as their length says.
  const std::string padding = remarks(kLineBlockBytes - 1 - size % kMaxLineBytes);
  std::vector<char> padded(padding.begin(), padding.end());
  padded.insert(padded.end(), bytes.begin(), bytes.end());
  FILE* memory = fmemopen(padded.data(), padded.size(), "r");
  FILE* file = regular_file_of(padded);
  if (memory != nullptr && file != nullptr) {
    PDBDatabase by_lines, by_blocks;
    init_pdb_database(&by_lines);
    init_pdb_database(&by_blocks);
    read_twice(memory, &by_lines);
    read_twice(file, &by_blocks);
    // The inputs are some tens of kilobytes: both reads have all the memory they
    // ask for, so any difference is the reader's.
    if (printed(&by_lines) != printed(&by_blocks)) std::abort();
    free_pdb_database(&by_lines);
    free_pdb_database(&by_blocks);
  }
  if (memory != nullptr) std::fclose(memory);
  if (file != nullptr) std::fclose(file);

  output_database_info(sink, &database);
  for (LONG d = 0; d < database.n_data; d++) write_pdb_data(sink, &database.data[d]);
  CoordinatesListSet set;
  init_coordinates_list_set(&set);
  const CHAR ca[4] = {' ', 'C', 'A', ' '};
  extract_atom_name_coordinates(&database, &set, ca);
  for (INT k = 0; k < set.n; k++) write_coordinates_list_in_pdb_format(sink, &set.list_set[k], ca);
  free_coordinates_list_set(&set);
  free_pdb_database(&database);
  return 0;
}
