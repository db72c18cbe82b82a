// The lines of a regular file read in blocks are the lines fgets gives, wherever
// they fall against the blocks, and the PDB reader makes the same store of a file
// from its blocks as from a stream read by fgets (a memory stream), message for
// message. The reference is fgets itself, on the same bytes.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "io/database.h"
#include "io/line_reader.h"

namespace {

using namespace hingefit;

struct FileCloser {
  void operator()(FILE* fp) const {
    if (fp != nullptr) std::fclose(fp);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

/// A regular (temporary) file of exactly these bytes, NULs included, at its start.
File regular_file(const std::string& bytes) {
  File fp(std::tmpfile());
  if (fp) {
    std::fwrite(bytes.data(), 1, bytes.size(), fp.get());
    std::rewind(fp.get());
  }
  return fp;
}

/// What fgets with the reader's buffer hands out: each line's text up to its NUL,
/// and where the stream stands after it (which shows where the line ended).
struct FgetsLines {
  std::vector<std::string> text;
  std::vector<long> position;
  std::vector<bool> at_end;  ///< the end-of-file flag after each line
};

FgetsLines fgets_lines(const std::string& bytes) {
  FgetsLines r;
  File fp = regular_file(bytes);
  char buffer[kMaxLineBytes + 2];
  while (std::fgets(buffer, static_cast<int>(kMaxLineBytes + 1), fp.get()) != nullptr) {
    r.text.emplace_back(buffer, std::strlen(buffer));
    r.position.push_back(std::ftell(fp.get()));
    r.at_end.push_back(std::feof(fp.get()) != 0);
  }
  return r;
}

/// Reads the file's lines in blocks, stopping after `stop` lines (or at the end),
/// and checks every line, then where the stream is left, against fgets.
void expect_lines_of_fgets(const std::string& bytes, const FgetsLines& expected, size_t stop) {
  SCOPED_TRACE("stopping after " + std::to_string(stop) + " lines");
  File fp = regular_file(bytes);
  ASSERT_TRUE(fp);
  LineReader reader;
  open_line_reader(&reader, fp.get());
  ASSERT_NE(reader.block, nullptr);
  size_t n = 0;
  LineView line;
  while (n < stop && read_next_line(&reader, &line)) {
    ASSERT_LT(n, expected.text.size());
    ASSERT_EQ(std::string(line.text, line.length), expected.text[n]) << "line " << n;
    n++;
  }
  const bool read_all = n < stop;
  if (read_all) {
    ASSERT_EQ(n, expected.text.size());
  }
  close_line_reader(&reader);
  EXPECT_EQ(std::ferror(fp.get()), 0);
  // Left where fgets would have left it: behind the last line handed out, at its
  // end only when a read went past it.
  const long position = n == 0 ? 0 : expected.position[n - 1];
  EXPECT_EQ(std::ftell(fp.get()), read_all ? static_cast<long>(bytes.size()) : position);
  const bool at_end = read_all || (n > 0 && expected.at_end[n - 1]);
  EXPECT_EQ(std::feof(fp.get()) != 0, at_end);
  // What follows is read on from there.
  if (!read_all && n < expected.text.size()) {
    char buffer[kMaxLineBytes + 2];
    ASSERT_NE(std::fgets(buffer, static_cast<int>(kMaxLineBytes + 1), fp.get()), nullptr);
    EXPECT_EQ(std::string(buffer, std::strlen(buffer)), expected.text[n]);
  }
}

void expect_cut_as_fgets_cuts(const std::string& bytes) {
  const FgetsLines expected = fgets_lines(bytes);
  const size_t n = expected.text.size();
  for (size_t stop : {size_t{0}, size_t{1}, n / 2, n > 0 ? n - 1 : 0, n, n + 1}) {
    expect_lines_of_fgets(bytes, expected, stop);
    if (testing::Test::HasFatalFailure()) return;
  }
}

/// Text of filler lines (80 columns and a line feed) up to exactly `size` bytes,
/// the last line shortened to fit.
std::string filler(size_t size) {
  std::string text;
  while (text.size() < size) {
    std::string line = "REMARK 999 " + std::string(69, 'f') + "\n";
    if (text.size() + line.size() > size) {
      line.resize(size - text.size());
      if (!line.empty()) line.back() = '\n';
    }
    text += line;
  }
  return text;
}

const std::string kAtom = "ATOM      1  CA  ALA A   1      11.104   6.134  -6.504  1.00 10.00           C\n";

TEST(LineReaderCuts, EveryLineAsFgetsGivesIt) {
  const size_t block = kLineBlockBytes;
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"one line feed", "\n"},
      {"no line feed at the end", kAtom + "END"},
      {"a short last line without line feed", "E"},
      {"carriage returns before the line feeds", "ATOM  \r\n\r\nTER   \r\r\nEND   \r\n"},
      {"a NUL inside a line", kAtom.substr(0, 20) + std::string(1, '\0') + kAtom.substr(21) + kAtom},
      {"a NUL first and last", std::string(1, '\0') + "ATOM\n" + kAtom.substr(0, 80) + std::string(1, '\0')},
      {"lines of 119, 120, 121 bytes and 240 without a line feed",
       std::string(118, 'a') + "\n" + std::string(119, 'b') + "\n" + std::string(120, 'c') + "\n" +
           std::string(240, 'd')},
      {"a long line of 1000 bytes", std::string(1000, 'x') + "\n" + kAtom},
  };
  // Lines that fall on the end of the first block, at every distance that matters:
  // a line feed as its last byte or as the next block's first, a NUL there, a line
  // of 120 bytes ending there, a long line across it, the file ending at it.
  for (size_t before : {size_t{1}, size_t{2}, size_t{40}, size_t{81}, size_t{119}, size_t{120}, size_t{121}}) {
    const std::string head = filler(block - before);
    cases.push_back({"an atom line " + std::to_string(before) + " bytes before the block's end", head + kAtom + kAtom});
    cases.push_back({"a long line " + std::to_string(before) + " bytes before the block's end",
                     head + std::string(300, 'L') + "\n" + kAtom});
    cases.push_back({"a NUL " + std::to_string(before) + " bytes before the block's end",
                     head + std::string(before - 1, 'n') + std::string(1, '\0') + "\n" + kAtom});
    cases.push_back({"the file ending " + std::to_string(before) + " bytes after the block",
                     filler(block) + std::string(before, 'e')});
  }
  cases.push_back({"exactly one block", filler(block)});
  cases.push_back({"a line of 120 bytes ending with the block", filler(block - 120) + std::string(120, 'x') + "\n"});
  cases.push_back({"a line feed as the next block's first byte", filler(block - 120) + std::string(120, 'x') + "\n\n"});
  cases.push_back({"CR LF across the block's end", filler(block - 81) + kAtom.substr(0, 80) + "\r\n" + kAtom});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_cut_as_fgets_cuts(c.bytes);
    if (HasFatalFailure()) return;
  }
}

TEST(LineReaderCuts, RandomBytesOverManyBlocks) {
  // Line feeds, carriage returns and NULs at random, in lines of every length up to
  // several hundred bytes, over several blocks (fixed seeds).
  for (unsigned seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> line_length(0, seed % 2 == 0 ? 400 : 130);
    std::string bytes;
    while (bytes.size() < 3 * kLineBlockBytes + 1000) {
      const int n = line_length(gen);
      for (int i = 0; i < n; i++) {
        const int k = kind(gen);
        bytes += k == 0 ? '\0' : k == 1 ? '\r' : static_cast<char>('A' + k % 26);
      }
      if (kind(gen) != 0) bytes += '\n';
    }
    expect_cut_as_fgets_cuts(bytes);
    if (HasFatalFailure()) return;
  }
}

TEST(LineReaderCuts, OnlyRegularFilesAreReadAhead) {
  std::string text = kAtom + "END   \n" + kAtom;
  // A memory stream stands for a pipe or an inflated stream: it goes through fgets.
  File memory(fmemopen(text.data(), text.size(), "r"));
  ASSERT_TRUE(memory);
  LineReader reader;
  open_line_reader(&reader, memory.get());
  EXPECT_EQ(reader.block, nullptr);
  LineView line;
  ASSERT_TRUE(read_next_line(&reader, &line));
  EXPECT_EQ(std::string(line.text, line.length), kAtom);
  close_line_reader(&reader);
  EXPECT_EQ(std::ftell(memory.get()), static_cast<long>(kAtom.size()));
  // A stream that has found its end gives nothing more, as fgets would not, even
  // when the file has grown since.
  File file = regular_file(text);
  while (std::fgetc(file.get()) != EOF) {
  }
  ASSERT_EQ(pwrite(fileno(file.get()), kAtom.data(), kAtom.size(), static_cast<off_t>(text.size())),
            static_cast<ssize_t>(kAtom.size()));
  open_line_reader(&reader, file.get());
  EXPECT_FALSE(read_next_line(&reader, &line));
  close_line_reader(&reader);
  EXPECT_NE(std::feof(file.get()), 0);
}

// ---------------------------------------------------------------------------
// The reader's store from blocks against its store from fgets
// ---------------------------------------------------------------------------

/// Every field of a store, as text, so that two stores compare in one assertion.
std::string dump(const PDBDatabase& db) {
  std::string out;
  char text[256];
  for (LONG d = 0; d < db.n_data; d++) {
    const PDBData& data = db.data[d];
    std::snprintf(text, sizeof text, "data %ld id %.4s models %d atoms %d chains %d\n", static_cast<long>(d),
                  data.PDBid, data.n_models, data.n_atoms, data.n_chains);
    out += text;
    for (INT m = 0; m < data.n_models; m++) {
      const PDBModel& model = data.models[m];
      std::snprintf(text, sizeof text, " model %d id %d atoms %d/%d chains %d/%d\n", m, model.id, model.n_atoms,
                    model.n_atoms_allocated, model.n_chains, model.n_chains_allocated);
      out += text;
      for (INT a = 0; a < model.n_atoms; a++) {
        const PDBAtom& atom = model.atoms[a];
        const Coordinates& c = model.coordinates_list.list[a];
        unsigned bits[3];
        std::memcpy(bits, c.c, sizeof bits);
        std::snprintf(text, sizeof text, "  %d %d %d [%.4s][%.3s] %d %d %d %d %08x %08x %08x\n", atom.id,
                      atom.residue_no, atom.type, atom.atom_name, atom.residue_name, atom.alternate, atom.chain_id,
                      atom.insertion_code, atom.chain_name_no, bits[0], bits[1], bits[2]);
        out += text;
      }
      for (INT c = 0; c < model.n_chains; c++) {
        const PDBChain& chain = model.chains[c];
        std::snprintf(text, sizeof text, "  chain %d: atoms %d last %d id %d res %d [%.3s] %d %d type %d ter %d\n", c,
                      chain.n_atoms, chain.last_atom_index, chain.id, chain.residue_no, chain.residue_name,
                      chain.chain_id, chain.insertion_code, chain.chain_type, chain.with_ter);
        out += text;
      }
    }
  }
  return out;
}

struct Read {
  bool ok;
  std::string messages;
  std::string store;
  long position;  ///< where the stream was left
};

/// Reads one stream twice into one store, as a file of two records behind an END is.
Read read_stream(FILE* fp) {
  PDBDatabase db;
  init_pdb_database(&db);
  Read r;
  r.ok = read_pdb_database_noting(fp, &db, &r.messages) == TRUE;
  r.position = std::ftell(fp);
  if (r.ok) r.ok = read_pdb_database_noting(fp, &db, &r.messages) == TRUE;
  r.store = dump(db);
  free_pdb_database(&db);
  return r;
}

void expect_same_store(const std::string& bytes) {
  File file = regular_file(bytes);
  std::string copy = bytes;
  File memory(copy.empty() ? std::fopen("/dev/null", "r") : fmemopen(copy.data(), copy.size(), "r"));
  ASSERT_TRUE(file && memory);
  const Read blocks = read_stream(file.get());
  const Read lines = read_stream(memory.get());
  EXPECT_EQ(blocks.ok, lines.ok);
  EXPECT_EQ(blocks.messages, lines.messages);
  EXPECT_EQ(blocks.position, lines.position);
  EXPECT_EQ(blocks.store, lines.store);
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Each line feed preceded by a carriage return.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(LineReaderStore, RealFilesAndTheirVariantsGiveTheStoreOfFgets) {
  std::vector<std::string> paths;
  DIR* dir = opendir(HINGEFIT_EXAMPLES_DIR);
  ASSERT_NE(dir, nullptr);
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdb") == 0) paths.push_back(name);
  }
  closedir(dir);
  ASSERT_GE(paths.size(), 10u);
  for (const std::string& name : paths) {
    SCOPED_TRACE(name);
    const std::string text = file_text(std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name);
    ASSERT_FALSE(text.empty());
    std::string no_last_line_feed = text;
    while (!no_last_line_feed.empty() && no_last_line_feed.back() == '\n') no_last_line_feed.pop_back();
    // Shifted against the blocks by a head of odd length, with a NUL in an atom line
    // of the second block, which ends that line's text behind its coordinates.
    std::string shifted = filler(777) + text;
    const size_t atom = shifted.find("\nATOM  ", kLineBlockBytes);
    if (atom != std::string::npos) shifted[atom + 1 + 60] = '\0';
    const struct {
      const char* name;
      std::string bytes;
    } variants[] = {
        {"as it is", text},
        {"CR LF", with_crlf(text)},
        {"no line feed at the end", no_last_line_feed},
        {"shifted, with a NUL", shifted},
    };
    for (const auto& v : variants) {
      SCOPED_TRACE(v.name);
      expect_same_store(v.bytes);
    }
  }
}

TEST(LineReaderStore, RecordsAcrossTheBlockEndAndFailuresBehindIt) {
  const std::string het = "HETATM    2  O   HOH A 101      -1.500   0.250  12.000  1.00 10.00           O\n";
  const std::string ter = "TER       3      HOH A 101\n";
  struct Case {
    const char* name;
    std::string tail;
  };
  const Case cases[] = {
      {"atoms, TER and END", kAtom + het + ter + kAtom + "END   \n" + kAtom},
      {"a model block", "MODEL        1\n" + kAtom + het + "ENDMDL\nMODEL        2\n" + kAtom + "ENDMDL\nEND\n"},
      {"a long atom line whose rest is a TER line", kAtom.substr(0, 80) + std::string(40, ' ') + "TER       9\n"},
      {"an atom line cut short by its NUL", kAtom.substr(0, 45) + std::string(1, '\0') + kAtom.substr(46)},
      {"an atom line cut short by the end", kAtom.substr(0, 50)},
      {"a bad TER inside a block", "MODEL        1\n" + kAtom + "TER   \nENDMDL\n"},
      {"the input ending inside a block", "MODEL        1\n" + kAtom},
  };
  // A last line too short for a record name, after blank lines of which the block
  // still holds bytes beyond it: nothing past the line may count.
  for (size_t extra = 0; extra < 6; extra++) {
    SCOPED_TRACE("a short last line, " + std::to_string(extra) + " blank lines past the block");
    std::string blank;
    while (blank.size() < kLineBlockBytes + extra * 81) blank += std::string(80, ' ') + "\n";
    expect_same_store(blank + "ATOM");
  }
  for (const Case& c : cases) {
    for (size_t before : {size_t{1}, size_t{30}, size_t{80}, size_t{100}, size_t{119}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(before) + " bytes before the block's end");
      // The first atom line of the tail starts `before` bytes before the end of the
      // first block.
      expect_same_store(kAtom + filler(kLineBlockBytes - before - kAtom.size()) + c.tail);
    }
  }
}

/// One line read from a regular file into a store of its own.
struct OneLine {
  PDBDatabase db;
  std::string messages;
  bool ok;
  explicit OneLine(const std::string& line) {
    init_pdb_database(&db);
    File fp = regular_file(line);
    ok = read_pdb_database_noting(fp.get(), &db, &messages) == TRUE;
  }
  ~OneLine() { free_pdb_database(&db); }
  OneLine(const OneLine&) = delete;
  OneLine& operator=(const OneLine&) = delete;
};

TEST(LineReaderStore, CoordinateFieldsOfFullAtomLines) {
  // The x field (columns 31-38) in forms close to the usual one, with the value
  // strtod gives from the first non-blank column on, worked by hand.
  struct Case {
    const char* field;
    bool ok;
    float x;
  };
  const Case cases[] = {
      {"  12.345", true, 12.345f}, {"-123.456", true, -123.456f}, {"    .500", true, 0.5f},
      {"   -.500", true, -0.5f},   {"1 -2.000", true, 1.0f},      {"-1-2.000", true, -1.0f},
      {"  1 .000", true, 1.0f},    {"+-12.000", false, 0.0f},     {"x  1.000", false, 0.0f},
      {"  12.34x", true, 12.34f},  {" 1.2.345", true, 1.2f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.field + "]");
    std::string line = kAtom;
    line.replace(30, 8, c.field);
    const OneLine read(line);
    EXPECT_EQ(read.ok, c.ok) << read.messages;
    if (read.ok && c.ok) {
      EXPECT_EQ(read.db.data[0].models[0].coordinates_list.list[0].c[0], c.x);
    }
  }
}

TEST(LineReaderStore, NumberFieldsOfFullAtomLines) {
  // The serial number (columns 7-11, digits running on past them) and the residue
  // number (23-26) of lines long enough for every column, worked by hand.
  struct Case {
    const char* name;
    const char* serial;  ///< columns 7-12
    const char* residue_no;  ///< columns 23-27
    bool ok;
    INT id;
    INT residue;
  };
  const Case cases[] = {
      {"usual", "   42 ", "  17 ", true, 42, 17},
      {"leading zeros", "00042 ", "0017 ", true, 42, 17},
      {"blank fields", "      ", "     ", true, -1, -1},
      {"digits run on into column 12", "   429", "  17 ", true, 429, 17},
      {"a blank among the digits ends the number", " 4 2  ", " 1 7 ", true, 4, 1},
      {"signs", "  +42 ", "  -7 ", true, 42, -7},
      {"an insertion code that is a digit", "   42 ", "  173", true, 42, 17},
      {"a letter after the digits", "   4x ", "  1A ", true, 4, 1},
      {"a letter first", "   x4 ", "  17 ", false, 0, 0},
      {"a residue sign alone", "   42 ", "   - ", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = kAtom;
    line.replace(6, 6, c.serial);
    line.replace(22, 5, c.residue_no);
    const OneLine read(line);
    EXPECT_EQ(read.ok, c.ok) << read.messages;
    if (read.ok && c.ok) {
      EXPECT_EQ(read.db.data[0].models[0].atoms[0].id, c.id);
      EXPECT_EQ(read.db.data[0].models[0].atoms[0].residue_no, c.residue);
    }
  }
}

}  // namespace
