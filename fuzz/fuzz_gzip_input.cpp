// Fuzz target: the gzip input stream on arbitrary bytes (compressed or not), read as
// the tools read a structure file: the first line, back to the start, then the PDB
// reader to the end, and the whole text once more.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include "io/database.h"
#include "compare/gzip_input.h"

using namespace hingefit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::vector<char> bytes(data, data + size);
  FILE* fp = fmemopen(bytes.data(), bytes.size(), "r");
  if (fp == nullptr) return 0;
  BOOL compressed = FALSE;
  if (!open_decompressed_stream(&fp, &compressed)) {
    std::fclose(fp);
    return 0;
  }
  hingefit_fuzz::QuietStreams quiet;
  char line[122];
  if (std::fgets(line, 121, fp) != nullptr && std::fseek(fp, 0, SEEK_SET) == 0) {
    PDBDatabase database;
    init_pdb_database(&database);
    read_pdb_database(fp, &database);
    free_pdb_database(&database);
  }
  // Back to the start once more and through the whole text: a damaged stream stays
  // an error, a whole one reads the same bytes again.
  if (std::fseek(fp, 0, SEEK_SET) == 0) {
    char buffer[4096];
    while (std::fread(buffer, 1, sizeof buffer, fp) > 0) {
    }
  }
  std::fclose(fp);
  return 0;
}
