// Coordinates read without strtod give strtod's values to the bit: the plain decimal
// reader on its own, the PDB reader's 8-column fields (where strtod still reads every
// other form) and every coordinate of the example files.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "io/database.h"
#include "io/decimal_field.h"

namespace {

using namespace hingefit;

uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

uint32_t bits_of(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

/// The 8-column field as the reader took it before it had a reader of its own:
/// blanks skipped, strtod, a finite value beyond single precision made infinite, then
/// rounded to single. FALSE where no number begins.
bool strtod_field(const std::string& field, float* p_value) {
  const char* start = field.c_str();
  while (*start == ' ') start++;
  if (*start == '\0' || std::strchr("\n\t\r\v\f", *start) != nullptr) return false;
  char* end = nullptr;
  double v = std::strtod(start, &end);
  if (end == start) return false;
  if (std::isfinite(v) && std::fabs(v) > FLT_MAX) v = std::copysign(HUGE_VAL, v);
  *p_value = static_cast<float>(v);
  return true;
}

TEST(PlainDecimal, FormsAreReadAsStrtodReadsThemOrLeftToIt) {
  const struct {
    const char* text;
    bool plain;
  } kCases[] = {
      {"12.345", true},   {"-12.345", true},  {"+12.345", true},  {"-0.000", true},      {"0.000", true},
      {"-0", true},       {"12", true},       {"12.", true},      {".5", true},          {"-.5", true},
      {"99999999", true}, {"-9999999", true}, {"1234.567", true}, {"-999.999", true},    {"0.1", true},
      {"0.3", true},      {"000012.5", true}, {"123456789012345", true},
      // 16 digits no longer fit an exact integer of every size; strtod reads them.
      {"1234567890123456", false},
      {"", false},        {"-", false},       {".", false},       {"-.", false},         {"+", false},
      {" 1.5", false},    {"1.5 ", false},    {"1e3", false},     {"1.5E-3", false},     {"0x10", false},
      {"inf", false},     {"-nan", false},    {"1.2.3", false},   {"1,5", false},        {"--1", false},
      {"1-", false},      {"1.5(3)", false},  {"\t1.5", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    double v = 42.0;
    const bool plain = read_plain_decimal(c.text, std::strlen(c.text), &v) == TRUE;
    ASSERT_EQ(plain, c.plain);
    if (!plain) {
      EXPECT_EQ(v, 42.0);  // untouched
      continue;
    }
    const double expected = std::strtod(c.text, nullptr);
    EXPECT_EQ(bits_of(v), bits_of(expected));
    EXPECT_EQ(bits_of(static_cast<float>(v)), bits_of(static_cast<float>(expected)));
  }
  // The length bounds the text: what follows is not looked at.
  double v = 0.0;
  ASSERT_TRUE(read_plain_decimal("7.25e9", 4, &v));
  EXPECT_EQ(v, 7.25);
}

TEST(PlainDecimal, RandomDecimalsOfEveryWidthMatchStrtodToTheBit) {
  // Numbers with up to 15 digits and any number of them after the point; the
  // division is exact only if every power of ten and every integer is.
  std::mt19937_64 rng(20240611);
  char text[32];
  for (int t = 0; t < 200000; t++) {
    const int digits = 1 + static_cast<int>(rng() % 15);
    const int decimals = static_cast<int>(rng() % static_cast<uint64_t>(digits + 1));
    uint64_t limit = 1;
    for (int d = 0; d < digits; d++) limit *= 10;
    const uint64_t m = rng() % limit;
    const bool negative = (rng() & 1) != 0;
    // The digits with the point placed `decimals` from the right, leading zeros kept.
    char padded[24];
    std::snprintf(padded, sizeof padded, "%0*llu", digits, static_cast<unsigned long long>(m));
    const int whole = digits - decimals;
    std::snprintf(text, sizeof text, "%s%.*s%s%s", negative ? "-" : "", whole, padded, decimals > 0 ? "." : "",
                  padded + whole);
    double v = 0.0;
    ASSERT_TRUE(read_plain_decimal(text, std::strlen(text), &v)) << text;
    ASSERT_EQ(bits_of(v), bits_of(std::strtod(text, nullptr))) << text;
  }
}

/// The store of one PDB text, read from a temporary stream.
struct Store {
  PDBDatabase db;
  Store() { init_pdb_database(&db); }
  ~Store() { free_pdb_database(&db); }
};

bool read_text(Store* s, const std::string& text) {
  FILE* fp = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), fp);
  std::rewind(fp);
  testing::internal::CaptureStderr();
  const bool ok = read_pdb_database(fp, &s->db) == TRUE;
  testing::internal::GetCapturedStderr();
  std::fclose(fp);
  return ok;
}

TEST(PdbCoordinateField, EveryFormOfTheFieldGivesTheValueStrtodGave) {
  // Each case is the x field, columns 31-38; y and z are plain. A field cut short by
  // the end of the line is read as if blanks followed.
  const char* kFields[] = {
      "  12.345", "-123.456", "1234.567", "-999.999", "  -0.000", "   0.000", "+1.00000", "12345678",
      "-1234567", "     12.", "      .5", "     -.5", "   1.5  ", "   1    ", "00001.50", "  1e3   ",
      "1.5e-3  ", "  0x10  ", "   inf  ", "  -nan  ", "    1e39", "1.2.3   ", "  1 2   ", " 1.5\t   ",
      "      -1", "       .", "     -  ", "        ", "\t1.5    ", "  12,5  ",
  };
  for (const char* field : kFields) {
    SCOPED_TRACE(std::string("[") + field + "]");
    const std::string line = std::string("ATOM      1  CA  ALA A   1    ") + field + "   2.000  -3.000  1.00 10.00\n";
    ASSERT_EQ(line.substr(30, 8), field);
    float expected = 0.0f;
    const bool expected_ok = strtod_field(field, &expected);
    Store s;
    const bool ok = read_text(&s, line) && s.db.n_data == 1 && s.db.data[0].n_atoms == 1;
    ASSERT_EQ(ok, expected_ok);
    if (ok) {
      EXPECT_EQ(bits_of(s.db.data[0].models[0].coordinates_list.list[0].c[0]), bits_of(expected));
    }
  }
  // A line that ends inside the z field: its missing columns are blanks.
  Store s;
  ASSERT_TRUE(read_text(&s, "ATOM      1  CA  ALA A   1      12.345  -6.000  -1.5\n"));
  EXPECT_EQ(s.db.data[0].models[0].coordinates_list.list[0].c[2], -1.5f);
}

std::vector<std::string> pdb_files_in(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdb") == 0) files.push_back(dir + "/" + name);
  }
  closedir(d);
  return files;
}

TEST(PdbCoordinateField, EveryCoordinateOfTheExampleFilesIsStrtodsToTheBit) {
  const std::vector<std::string> files = pdb_files_in(HINGEFIT_EXAMPLES_DIR);
  ASSERT_GE(files.size(), 10u);
  size_t n_checked = 0;
  size_t n_files = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    // The reference: every ATOM and HETATM line's three fields through strtod, in
    // file order, which is the order the reader stores the atoms of its models in.
    std::vector<float> expected;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 6, "ATOM  ") != 0 && line.compare(0, 6, "HETATM") != 0) continue;
      line.resize(std::max<size_t>(line.size(), 54), ' ');
      for (int k = 0; k < 3; k++) {
        float v = 0.0f;
        ASSERT_TRUE(strtod_field(line.substr(30 + 8 * static_cast<size_t>(k), 8), &v)) << line;
        expected.push_back(v);
      }
    }
    Store s;
    testing::internal::CaptureStderr();
    const bool read_ok = read_pdb_file(path.c_str(), &s.db) == TRUE;
    testing::internal::GetCapturedStderr();
    // A fixture of a record this reader refuses (a TER without chain) is the
    // tools' to read; its coordinates are of the same form as the others'.
    if (!read_ok) continue;
    n_files++;
    std::vector<float> read;
    for (LONG d = 0; d < s.db.n_data; d++) {
      const PDBData& data = s.db.data[d];
      for (INT m = 0; m < data.n_models; m++) {
        const CoordinatesList& list = data.models[m].coordinates_list;
        for (INT a = 0; a < data.models[m].n_atoms; a++) {
          for (int k = 0; k < 3; k++) read.push_back(list.list[a].c[k]);
        }
      }
    }
    ASSERT_EQ(read.size(), expected.size());
    for (size_t t = 0; t < read.size(); t++) ASSERT_EQ(bits_of(read[t]), bits_of(expected[t])) << "value " << t;
    n_checked += read.size();
  }
  EXPECT_GE(n_files, files.size() - 1);
  EXPECT_GT(n_checked, 30000u);
}

}  // namespace
