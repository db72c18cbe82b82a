// Fuzz target: reading a matrix in the text format of fprint_matrix from
// arbitrary bytes, printing what was read, and releasing it on every path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_support.h"
#include "geometry/geometry.h"

using namespace hingefit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> bytes(data, data + size);
  FILE* in = size > 0 ? fmemopen(bytes.data(), bytes.size(), "r") : std::fopen("/dev/null", "r");
  if (in == nullptr) return 0;
  Matrix m{0, 0, nullptr};
  const BOOL ok = fscan_matrix(in, &m);
  std::fclose(in);
  // Printing writes one line per row, so a matrix of two billion empty rows is a
  // legitimate but slow print: only print what a person could read.
  if (ok && m.m <= 1000 && m.n <= 1000) fprint_matrix(hingefit_fuzz::null_stream(), &m);
  // After a FALSE the record is either untouched (bad header) or allocated and
  // partly filled; free_matrix handles both, and a second call must be harmless.
  free_matrix(&m);
  free_matrix(&m);
  return 0;
}
