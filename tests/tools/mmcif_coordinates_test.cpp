// mmCIF coordinates read without strtod give strtod's values to the bit: each form
// of a coordinate word on its own, and every coordinate of the mmCIF files kept here.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gemmi/cif.hpp>
#include <string>
#include <vector>

#include "tools_test_util.h"

#include "compare/structure_file.h"

namespace hingefit_test {
namespace {

using Bits = std::array<uint32_t, 3>;

uint32_t bits_of(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

/// A coordinate word as the reader took it before it had a reader of its own:
/// strtod, an optional bracketed uncertainty of digits, finite values only, rounded
/// to single. FALSE for a word that is no coordinate.
bool strtod_word(const std::string& word, float* p_value) {
  if (word.empty() || std::isspace(static_cast<unsigned char>(word[0]))) return false;
  char* end = nullptr;
  double v = std::strtod(word.c_str(), &end);
  if (end == word.c_str()) return false;
  if (*end == '(') {
    const char* close = std::strchr(end, ')');
    if (close == nullptr || close[1] != '\0') return false;
    for (const char* d = end + 1; d < close; d++) {
      if (!std::isdigit(static_cast<unsigned char>(*d))) return false;
    }
  } else if (*end != '\0') {
    return false;
  }
  if (!std::isfinite(v)) return false;
  if (std::fabs(v) > FLT_MAX) v = std::copysign(HUGE_VAL, v);
  *p_value = static_cast<float>(v);
  return true;
}

/// Every atom's coordinates in the store, as bit patterns.
std::vector<Bits> store_bits(const PDBDatabase& db) {
  std::vector<Bits> out;
  for (LONG d = 0; d < db.n_data; d++) {
    for (INT m = 0; m < db.data[d].n_models; m++) {
      const PDBModel& model = db.data[d].models[m];
      for (INT a = 0; a < model.n_atoms; a++) {
        const Coordinates& c = model.coordinates_list.list[a];
        out.push_back({bits_of(c.c[0]), bits_of(c.c[1]), bits_of(c.c[2])});
      }
    }
  }
  return out;
}

/// One atom whose x coordinate is the word given.
std::string one_atom_cif(const std::string& x) {
  return "data_TEST\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
         "_atom_site.label_atom_id\n_atom_site.label_comp_id\n_atom_site.label_asym_id\n"
         "_atom_site.label_seq_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
         "ATOM 1 C CA ALA A 1 " +
         x + " 2.000 -3.000\n";
}

TEST(MmcifCoordinates, EveryFormOfTheWordGivesTheValueStrtodGave) {
  const char* kWords[] = {"12.345",   "-12.345",  "+1.5",    "-0.000",     "0",       "12.",     ".5",
                          "-.5",      "12.345(3)", "-0.5(12)", "1.5()",     "1.5(3",   "1.5(3)x", "1.5(a)",
                          "1e3",      "1.5E-3",   "1e3(2)",  "0x10",       "inf",     "nan",     "1e39",
                          "1.2.3",    "1,5",      "-",       ".",          "(3)",     "'7.25'",  "1234567890.1234567",
                          "0.000000000000000001"};
  for (const char* word : kWords) {
    SCOPED_TRACE(word);
    // A quoted word is read without its quotes, as every CIF value is.
    std::string unquoted = word;
    if (unquoted.size() > 1 && unquoted.front() == '\'') unquoted = unquoted.substr(1, unquoted.size() - 2);
    float expected = 0.0f;
    const bool expected_ok = strtod_word(unquoted, &expected);
    PDBDatabase db;
    init_pdb_database(&db);
    std::string reason;
    const bool ok = read_mmcif_text(one_atom_cif(word), "test.cif", &db, &reason) == TRUE;
    EXPECT_EQ(ok, expected_ok) << reason;
    if (ok && expected_ok) {
      ASSERT_EQ(db.n_data, 1);
      EXPECT_EQ(bits_of(db.data[0].models[0].coordinates_list.list[0].c[0]), bits_of(expected));
    }
    free_pdb_database(&db);
  }
}

std::vector<std::string> cif_files_in(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return files;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cif") == 0) files.push_back(dir + "/" + name);
  }
  closedir(d);
  return files;
}

TEST(MmcifCoordinates, EveryCoordinateOfTheFilesIsStrtodsToTheBit) {
  std::vector<std::string> files = cif_files_in(HINGEFIT_EXAMPLES_DIR);
  for (const std::string& f : cif_files_in(HINGEFIT_TEST_DATA_DIR)) files.push_back(f);
  size_t n_checked = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string text = read_file(path);
    PDBDatabase db;
    init_pdb_database(&db);
    std::string reason;
    const bool read_ok = read_mmcif_text(text, path.c_str(), &db, &reason) == TRUE;
    std::vector<Bits> read = store_bits(db);
    free_pdb_database(&db);
    // The fixtures of broken files fail before any coordinate matters.
    if (!read_ok) continue;
    // The reference: the Cartn_x/y/z words of every _atom_site row through strtod.
    // The reader lays the atoms out as a PDB file would (ligands behind the chains),
    // so both sides are compared as sorted lists.
    std::vector<Bits> expected;
    gemmi::cif::Document doc = gemmi::cif::read_memory(text.data(), text.size(), path.c_str());
    for (gemmi::cif::Block& block : doc.blocks) {
      gemmi::cif::Table table = block.find("_atom_site.", {"Cartn_x", "Cartn_y", "Cartn_z"});
      if (!table.ok()) continue;
      for (gemmi::cif::Table::Row row : table) {
        Bits b{};
        for (size_t k = 0; k < 3; k++) {
          float v = 0.0f;
          ASSERT_TRUE(strtod_word(gemmi::cif::as_string(row[k]), &v)) << row[k];
          b[k] = bits_of(v);
        }
        expected.push_back(b);
      }
      break;
    }
    std::sort(read.begin(), read.end());
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(read.size(), expected.size());
    EXPECT_TRUE(read == expected);
    n_checked += read.size();
  }
  EXPECT_GT(n_checked, 5000u);
}

}  // namespace
}  // namespace hingefit_test
