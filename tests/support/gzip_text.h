// One gzip member of a text, made with zlib's deflate, for the tests that read
// compressed inputs (their programs link zlib).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace hingefit_test {

/// The text as one gzip member at the given level (6 is gzip's default, 9 its best
/// ratio, as a crafted file has).
inline std::string gzip_member(const std::string& text, int level = 6) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace hingefit_test
