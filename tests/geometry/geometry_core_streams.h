// Temporary streams for the tests of the matrix, statistics and decomposition
// printers and readers.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace geometry_core_test {

struct FileCloser {
  void operator()(FILE* fp) const { std::fclose(fp); }
};
using File = std::unique_ptr<FILE, FileCloser>;

/// A stream positioned at the start of text.
inline File text_stream(const std::string& text) {
  File fp(std::tmpfile());
  if (fp) {
    std::fputs(text.c_str(), fp.get());
    std::rewind(fp.get());
  }
  return fp;
}

/// Everything the writer printed to the stream it was given.
template <class Writer>
std::string capture(Writer write) {
  File fp(std::tmpfile());
  if (!fp) return "<no temporary file>";
  write(fp.get());
  std::fflush(fp.get());
  std::rewind(fp.get());
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, fp.get())) > 0) text.append(buffer, got);
  return text;
}

}  // namespace geometry_core_test
