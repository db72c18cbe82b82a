// Temporary streams for the tests of printers and readers.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace hingefit_test {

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

/// Everything written to fp so far, read back from its start.
inline std::string read_stream(FILE* fp) {
  std::fflush(fp);
  std::rewind(fp);
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, fp)) > 0) text.append(buffer, got);
  return text;
}

/// Everything the writer printed to the stream it was given.
template <class Writer>
std::string capture(Writer write) {
  File fp(std::tmpfile());
  if (!fp) return "<no temporary file>";
  write(fp.get());
  return read_stream(fp.get());
}

}  // namespace hingefit_test
