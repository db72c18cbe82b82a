// Fuzz target: the PDB reader on arbitrary bytes, then everything that walks a
// store it made (summary, writer, atom-name extraction) and its release.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include "io/database.h"

using namespace hingefit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer; an empty stream is a file of no lines.
  std::vector<char> bytes(data, data + size);
  FILE* in = size > 0 ? fmemopen(bytes.data(), bytes.size(), "r") : std::fopen("/dev/null", "r");
  if (in == nullptr) return 0;
  hingefit_fuzz::QuietStreams quiet;
  FILE* sink = hingefit_fuzz::null_stream();

  PDBDatabase database;
  init_pdb_database(&database);
  // Read the stream twice: the second read starts behind an END record or at the
  // end, and a store of two data records exercises the growth of the data array.
  if (read_pdb_database(in, &database)) {
    std::rewind(in);
    read_pdb_database(in, &database);
  }
  std::fclose(in);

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
