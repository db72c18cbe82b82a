// gzip input: a compressed file reads as the text it holds, whole or line by line,
// from a file or a pipe, and damaged or cut data is a read error, never a short text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/gzip_text.h"
#include "support/run_command.h"

#include "compare/gzip_input.h"

namespace hingefit_test {
namespace {

using namespace hingefit;

std::string example_path(const std::string& name) { return std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name; }

struct StreamCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

/// Everything the stream gives, and whether it ended in an error.
std::string read_all(FILE* fp, bool* p_error) {
  std::string text;
  char buffer[1000];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) text.append(buffer, n);
  *p_error = std::ferror(fp) != 0;
  return text;
}

/// The file opened as the tools open it, through open_decompressed_stream.
Stream open_input(const std::string& path, BOOL* p_compressed) {
  FILE* fp = std::fopen(path.c_str(), "r");
  EXPECT_NE(fp, nullptr) << path;
  if (fp == nullptr) return Stream();
  if (!open_decompressed_stream(&fp, p_compressed)) {
    ADD_FAILURE() << "no stream for " << path;
    std::fclose(fp);
    return Stream();
  }
  return Stream(fp);
}

TEST(GzipInput, MagicBytes) {
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    bool gzip;
  } kCases[] = {
      {"gzip member", {0x1f, 0x8b, 0x08}, true},
      {"magic alone", {0x1f, 0x8b}, true},
      {"one byte of it", {0x1f}, false},
      {"swapped", {0x8b, 0x1f}, false},
      {"zlib stream", {0x78, 0x9c}, false},
      {"PDB text", {'A', 'T', 'O', 'M'}, false},
      {"nothing", {}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_gzip_magic(c.bytes.data(), c.bytes.size()), c.gzip);
  }
}

/// Round trips: what the compressed file gives equals the text that was compressed,
/// for real PDB and mmCIF files, texts shorter than the magic bytes, several members
/// and an empty member.
TEST(GzipInput, CompressedFilesReadAsTheirText) {
  const std::string pdb = read_file(example_path("1ake_A_closed.pdb"));
  const std::string cif = read_file(example_path("2k39_nmr_truncated.cif"));
  ASSERT_FALSE(pdb.empty());
  ASSERT_FALSE(cif.empty());
  const struct {
    const char* name;
    std::string text;
    std::string file;
  } kCases[] = {
      {"PDB file", pdb, gzip_member(pdb)},
      {"mmCIF file", cif, gzip_member(cif)},
      {"empty text", "", gzip_member("")},
      {"one character", "A", gzip_member("A")},
      // gzip -c a >x; gzip -c b >>x: members that follow one another are one text.
      {"two members", pdb + cif, gzip_member(pdb) + gzip_member(cif)},
      {"an empty member between", pdb + cif, gzip_member(pdb) + gzip_member("") + gzip_member(cif)},
  };
  const std::string dir = make_temp_dir();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/input.gz";
    write_file(path, c.file);
    BOOL compressed = FALSE;
    Stream in = open_input(path, &compressed);
    ASSERT_TRUE(in);
    EXPECT_TRUE(compressed);
    bool error = true;
    EXPECT_EQ(read_all(in.get(), &error), c.text);
    EXPECT_FALSE(error);
  }
}

/// A plain file is left as it is: the same stream, back at its start.
TEST(GzipInput, PlainFilesAreLeftAsTheyAre) {
  const std::string dir = make_temp_dir();
  const std::string texts[] = {"ATOM  ", "", "\x1f", read_file(example_path("4ake_A_ca.pdb"))};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    const std::string path = dir + "/plain.pdb";
    write_file(path, text);
    FILE* fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    FILE* const original = fp;
    BOOL compressed = TRUE;
    ASSERT_TRUE(open_decompressed_stream(&fp, &compressed));
    Stream in(fp);
    EXPECT_FALSE(compressed);
    EXPECT_EQ(fp, original);
    bool error = true;
    EXPECT_EQ(read_all(fp, &error), text);
    EXPECT_FALSE(error);
  }
}

/// The tools read the first line to tell mmCIF from PDB, then go back to the start;
/// the PDB reader then reads lines of at most 120 characters.
TEST(GzipInput, GoingBackToTheStartReadsTheTextAgain) {
  const std::string text = read_file(example_path("1ake_A_closed.cif"));
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/x.cif.gz";
  write_file(path, gzip_member(text));
  BOOL compressed = FALSE;
  Stream in = open_input(path, &compressed);
  ASSERT_TRUE(in);
  char line[121];
  ASSERT_NE(std::fgets(line, sizeof line, in.get()), nullptr);
  EXPECT_EQ(std::string(line), text.substr(0, text.find('\n') + 1));
  // Past the first buffer, so that going back must start inflating over.
  std::vector<char> skip(100000);
  ASSERT_EQ(std::fread(skip.data(), 1, skip.size(), in.get()), skip.size());
  ASSERT_EQ(std::fseek(in.get(), 0, SEEK_SET), 0);
  std::string again;
  while (std::fgets(line, sizeof line, in.get()) != nullptr) again += line;
  EXPECT_FALSE(std::ferror(in.get()));
  EXPECT_EQ(again, text);
  EXPECT_EQ(std::ftell(in.get()), static_cast<long>(text.size()));
}

/// Damage anywhere shows as a read error: a text cut short is never taken for the whole.
TEST(GzipInput, DamagedDataIsAReadError) {
  const std::string text = read_file(example_path("4ake_A_open.pdb"));
  const std::string good = gzip_member(text);
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x55);
  std::string bad_check = good;
  bad_check[good.size() - 6] = static_cast<char>(bad_check[good.size() - 6] ^ 1);  // in the CRC-32
  const struct {
    const char* name;
    std::string file;
  } kCases[] = {
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"trailer cut off", good.substr(0, good.size() - 4)},
      {"magic bytes only", good.substr(0, 2)},
      {"header only", good.substr(0, 10)},
      {"a flipped byte", flipped},
      {"wrong check sum", bad_check},
      {"bytes after the member", good + "garbage"},
      {"zero padding, then bytes", good + std::string(600, '\0') + "x"},
  };
  const std::string dir = make_temp_dir();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/bad.gz";
    write_file(path, c.file);
    BOOL compressed = FALSE;
    Stream in = open_input(path, &compressed);
    ASSERT_TRUE(in);
    EXPECT_TRUE(compressed);
    bool error = false;
    read_all(in.get(), &error);
    EXPECT_TRUE(error);
  }
}

// Zero bytes after the last member are padding, as gzip -t reads them (a tape's
// blocks, a file system that rounds files up): the text is the members' own.
TEST(GzipInput, TrailingZeroPaddingEndsTheText) {
  const std::string text = read_file(example_path("4ake_A_open.pdb"));
  const std::string good = gzip_member(text);
  const std::string half = text.substr(0, text.size() / 2);
  const struct {
    const char* name;
    std::string file;
    std::string text;
  } kCases[] = {
      {"one zero byte", good + std::string(1, '\0'), text},
      {"a block of zeros longer than the input buffer", good + std::string(70000, '\0'), text},
      {"two members, then zeros", gzip_member(half) + gzip_member(text.substr(half.size())) + std::string(512, '\0'),
       text},
  };
  const std::string dir = make_temp_dir();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/padded.gz";
    write_file(path, c.file);
    BOOL compressed = FALSE;
    Stream in = open_input(path, &compressed);
    ASSERT_TRUE(in);
    bool error = true;
    EXPECT_EQ(read_all(in.get(), &error), c.text);
    EXPECT_FALSE(error);
  }
}

// A few megabytes of crafted data expand to terabytes: the text stops at the limit
// as a read error that says so.
TEST(GzipInput, ExpansionPastTheLimitIsARefusedRead) {
  const std::string text(100000, '\n');
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/blank.gz";
  write_file(path, gzip_member(text));
  const struct {
    const char* name;
    double max_bytes;
    bool refused;
  } kCases[] = {{"limit one byte short", 99999.0, true}, {"limit exactly the text", 100000.0, false},
                {"the default", kDefaultMaxDecompressedBytes, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FILE* fp = std::fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    DecompressedStreamLimits limits;
    limits.max_bytes = c.max_bytes;
    BOOL compressed = FALSE;
    ASSERT_TRUE(open_decompressed_stream(&fp, &compressed, &limits));
    Stream in(fp);
    bool error = false;
    const std::string got = read_all(in.get(), &error);
    EXPECT_EQ(error, c.refused);
    EXPECT_EQ(limits.over_limit != FALSE, c.refused);
    if (!c.refused) {
      EXPECT_EQ(got, text);
    }
  }
}

/// A pipe cannot go back to its start: the bytes taken to look at it are given first.
TEST(GzipInput, PipesGiveTheirWholeText) {
  const std::string pdb = read_file(example_path("4ake_A_ca.pdb"));
  const struct {
    const char* name;
    std::string bytes;
    std::string text;
    bool compressed;
  } kCases[] = {
      {"plain text", pdb, pdb, false},
      {"gzip data", gzip_member(pdb), pdb, true},
      {"one byte", "A", "A", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      size_t done = 0;
      while (done < c.bytes.size()) {
        const ssize_t n = write(fds[1], c.bytes.data() + done, c.bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fds[1]);
    });
    FILE* fp = fdopen(fds[0], "r");
    ASSERT_NE(fp, nullptr);
    BOOL compressed = !c.compressed;
    const BOOL opened = open_decompressed_stream(&fp, &compressed);
    Stream in(fp);
    bool error = true;
    const std::string text = opened ? read_all(fp, &error) : std::string();
    writer.join();
    ASSERT_TRUE(opened);
    EXPECT_EQ(compressed, c.compressed);
    EXPECT_EQ(text, c.text);
    EXPECT_FALSE(error);
  }
}

}  // namespace
}  // namespace hingefit_test
