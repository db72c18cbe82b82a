// Tests of the PDB reader: record ids, fixed columns, TER/END/MODEL handling,
// failure messages, directories and the counts of real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "io/database.h"
#include "support/run_command.h"

namespace {

using namespace hingefit;
using hingefit_test::make_temp_dir;
using hingefit_test::write_file;

// Both folders come in as string macros from the build. The fixtures under kData are checked
// against figures worked out by hand; the files under kExamples are mostly checked against counts
// taken from their own lines.
const std::string kData = HINGEFIT_TEST_DATA_DIR;
const std::string kExamples = HINGEFIT_EXAMPLES_DIR;

/// An ATOM or HETATM line in the standard columns.
std::string atom_line(const char* record, int serial, const char* name, const char* residue, char chain, int residue_no,
                      double x, double y, double z, char alternate = ' ', char insertion = ' ') {
  // The longest usual line is 66 columns, a line feed and the NUL, so 128 bytes leave room. The
  // widths in the format are minimum widths: a serial of six digits or a residue number of five
  // pushes every later column one place to the right. Such lines are built with place() or by
  // replacing characters instead.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%-6s%5d %-4s%c%3s %c%4d%c   %8.3f%8.3f%8.3f  1.00 10.00\n", record, serial, name,
                alternate, residue, chain, residue_no, insertion, x, y, z);
  return buf;
}

// The x coordinate equals the serial number, so a test can tell from a stored coordinate which
// line it came from: ca(4) is the atom with x 4.0, wherever it ends up among models and chains.
std::string ca(int serial, int residue_no = 1, char chain = 'A') {
  return atom_line("ATOM", serial, " CA ", "ALA", chain, residue_no, 1.0 * serial, 2.0, -3.0);
}

/// A store that frees itself, so that a failing assertion leaks nothing.
struct Store {
  // Tests hand the store on by pointer and may read into it several times. Each successful read
  // adds one data record, so the records pile up in load order until the destructor frees them
  // together.
  PDBDatabase db;
  Store() { init_pdb_database(&db); }
  ~Store() { free_pdb_database(&db); }
  // Needs at least one record: with n_data 0 the index would be -1. Tests therefore assert that
  // the read succeeded before they call it.
  PDBData& last() { return db.data[db.n_data - 1]; }
};

// The fields are filled by position at the end of read_text, standard error before standard
// output. Changing their order here without changing it there would swap the two texts without any
// complaint from the compiler.
struct ReadResult {
  bool ok;
  std::string err;
  std::string out;
};

/// Reads text as one stream with read_pdb_database, capturing both streams.
ReadResult read_text(Store* s, const std::string& text) {
  // The text goes through a real file, opened in binary mode, so the reader sees exactly these
  // bytes, NULs and missing last line feeds included. The rewind is needed because the write
  // leaves the position at the end, where the reader would find nothing.
  FILE* fp = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), fp);
  std::rewind(fp);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The result is kept rather than asserted here, because an early return would leave both
  // captures running and the file open. One call makes one record: text behind an END record stays
  // unread, which several tests rely on.
  bool ok = read_pdb_database(fp, &s->db);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  std::fclose(fp);
  return {ok, err, out};
}

// The length is given because the fields fill their columns without a closing NUL. It also keeps
// NULs inside the field, so a field of zeros compares as a string of four NULs and not as an empty
// one.
std::string name4(const CHAR* field) { return std::string(field, 4); }
std::string name3(const CHAR* field) { return std::string(field, 3); }

// The sixth character counts too: "TER   " is a record but "TER" with a line feed is not, and
// "DBREF1" differs from "DBREF " in its last character. Shorter lines and lower case give
// PDB_REC_OTHER, as an unlisted record such as REMARK does.
TEST(ReaderRecordId, FirstSixCharactersExactly) {
  struct Case {
    const char* line;
    INT id;
  };
  const Case cases[] = {
      {"HEADER    X\n", PDB_REC_HEADER}, {"TITLE     X\n", PDB_REC_TITLE},   {"END   \n", PDB_REC_END},
      {"END                 \n", PDB_REC_END}, {"SEQRES   1\n", PDB_REC_SEQRES}, {"MODEL        1\n", PDB_REC_MODEL},
      {"ATOM      1\n", PDB_REC_ATOM},   {"HETATM    1\n", PDB_REC_HETATM}, {"TER   \n", PDB_REC_TER},
      {"ENDMDL\n", PDB_REC_ENDMDL},      {"MASTER    0\n", PDB_REC_MASTER}, {"DBREF  1ABC\n", PDB_REC_DBREF},
      {"TER\n", PDB_REC_OTHER},          {"END\n", PDB_REC_OTHER},          {"END", PDB_REC_OTHER},
      {"ATOM", PDB_REC_OTHER},           {"atom  1\n", PDB_REC_OTHER},      {" ATOM  1\n", PDB_REC_OTHER},
      {"MODELS\n", PDB_REC_OTHER},       {"DBREF1 1ABC\n", PDB_REC_OTHER},  {"REMARK 1\n", PDB_REC_OTHER},
      {"CONECT 1\n", PDB_REC_OTHER},     {"", PDB_REC_OTHER},               {"ANISOU    1\n", PDB_REC_OTHER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(pdb_line_record_id(c.line), c.id);
  }
  // A null line has a value of its own, so a caller can tell it from a line whose record is merely
  // not handled.
  EXPECT_EQ(pdb_line_record_id(nullptr), PDB_REC_ERROR);
}

// The atoms of the model are one array, cut by the TER lines: indices 0 to 3 are the first chain,
// 4 to 8 the second, and 9 and 10 the two HETATM atoms outside both. That is 4 + 5 + 2 = 11.
TEST(ReaderFixtures, ChainsClosedByTerAndHetatmAfterTheLastTer) {
  Store s;
  ASSERT_TRUE(read_pdb_file((kData + "/reader_ter_hetatm.pdb").c_str(), &s.db));
  ASSERT_EQ(s.db.n_data, 1);
  PDBData& d = s.last();
  EXPECT_EQ(name4(d.PDBid), "9XYZ");
  EXPECT_EQ(d.n_atoms, 11);
  EXPECT_EQ(d.n_chains, 2);
  EXPECT_EQ(d.seq_length, 0);
  EXPECT_EQ(d.sequence, nullptr);
  ASSERT_EQ(d.n_models, 1);
  PDBModel& m = d.models[0];
  // A model opened by atoms outside any MODEL record has no number to take, and -1 marks that.
  EXPECT_EQ(m.id, -1);
  EXPECT_EQ(m.n_atoms, 11);
  EXPECT_EQ(m.coordinates_list.n, 11);
  // Trimmed to exact size once the file has been read.
  EXPECT_EQ(m.n_atoms_allocated, 11);
  EXPECT_EQ(m.coordinates_list.n_allocated, 11);
  EXPECT_EQ(m.n_chains_allocated, 2);
  EXPECT_EQ(d.n_models_allocated, 1);
  // The two HETATM lines after the last TER belong to no chain.
  ASSERT_EQ(m.n_chains, 2);
  const PDBChain& a = m.chains[0];
  EXPECT_EQ(a.n_atoms, 4);
  // last_atom_index counts within the model, not within the chain: the second chain has five
  // atoms, but its last index is 8.
  EXPECT_EQ(a.last_atom_index, 3);
  // A chain holds no copy of its atoms or coordinates. Its pointers lead into the model's arrays,
  // so they must be set again whenever those arrays are moved, for example when they are trimmed
  // to size.
  EXPECT_EQ(a.atoms, m.atoms);
  EXPECT_EQ(a.coordinates_list.list, m.coordinates_list.list);
  EXPECT_EQ(a.coordinates_list.n, 4);
  // The capacity of -1 marks a list that borrows the model's coordinates; the model's own list
  // above has a real capacity of 11.
  EXPECT_EQ(a.coordinates_list.n_allocated, -1);
  // The chain's id, residue and insertion code are those of its TER line. TER lines use up serial
  // numbers, here 5 and 11, which is why the atom at index 9 below has serial 12.
  EXPECT_EQ(a.id, 5);
  EXPECT_EQ(name3(a.residue_name), "ALA");
  EXPECT_EQ(a.chain_id, 'A');
  EXPECT_EQ(a.residue_no, 4);
  EXPECT_EQ(a.insertion_code, ' ');
  EXPECT_TRUE(a.with_ter);
  EXPECT_EQ(a.chain_type, 0);
  const PDBChain& b = m.chains[1];
  EXPECT_EQ(b.n_atoms, 5);
  EXPECT_EQ(b.last_atom_index, 8);
  EXPECT_EQ(b.atoms, m.atoms + 4);
  EXPECT_EQ(b.coordinates_list.list, m.coordinates_list.list + 4);
  EXPECT_EQ(b.id, 11);
  EXPECT_EQ(name3(b.residue_name), "  A");
  EXPECT_EQ(b.chain_id, 'B');
  EXPECT_EQ(b.insertion_code, 'X');
  // Type 1 is a nucleotide chain, here with C1* atoms in residue A. Type 0 is an amino-acid chain,
  // and type 2 is neither, which includes a chain without atoms.
  EXPECT_EQ(b.chain_type, 1);
  EXPECT_EQ(b.chain_no, 1);
  EXPECT_EQ(b.model_no, 0);
  EXPECT_EQ(b.data_no, 0);
  // Atom fields and coordinates, values as written in the file.
  const PDBAtom& zn = m.atoms[9];
  EXPECT_EQ(zn.type, 1);
  EXPECT_EQ(zn.id, 12);
  EXPECT_EQ(name4(zn.atom_name), " ZN ");
  EXPECT_EQ(name3(zn.residue_name), " ZN");
  EXPECT_EQ(zn.residue_no, 101);
  EXPECT_EQ(m.atoms[0].type, 0);
  EXPECT_EQ(name4(m.atoms[5].atom_name), " C1*");
  EXPECT_EQ(m.coordinates_list.list[0].c[0], (float)1.865);
  EXPECT_EQ(m.coordinates_list.list[0].c[1], (float)2.350);
  EXPECT_EQ(m.coordinates_list.list[3].c[1], (float)-1.328);
  EXPECT_EQ(m.coordinates_list.list[10].c[2], 8.0f);
  // PDB text has the one column: it is the whole chain name, and no name is kept beside it.
  EXPECT_EQ(d.n_chain_names, 0);
  EXPECT_STREQ(pdb_atom_chain_name(&d, &m.atoms[0]), "A");
  EXPECT_STREQ(pdb_atom_chain_name(&d, &m.atoms[6]), "B");
  EXPECT_STREQ(pdb_chain_name(&d, &b), "B");
  for (INT i = 0; i < m.n_atoms; i++) EXPECT_EQ(m.atoms[i].chain_name_no, 0);
  EXPECT_EQ(a.chain_name_no, 0);
}

TEST(ReaderFixtures, AtomsWithoutTerFormOneChainAcrossIdentifiers) {
  Store s;
  ASSERT_TRUE(read_pdb_file((kData + "/reader_no_ter.pdb").c_str(), &s.db));
  PDBData& d = s.last();
  // The two chain counts differ on purpose. The record's n_chains counts chains closed by TER or
  // ENDMDL, while the model's n_chains also counts the one closed when the data is finished. Here
  // that gives 0 against 1, so the model's count is the one to loop over.
  EXPECT_EQ(d.n_chains, 0);  // the chain closed when finishing is not counted
  EXPECT_EQ(d.n_atoms, 5);
  ASSERT_EQ(d.n_models, 1);
  ASSERT_EQ(d.models[0].n_chains, 1);
  const PDBChain& c = d.models[0].chains[0];
  EXPECT_EQ(c.n_atoms, 5);  // identifiers A and B, no TER between them
  EXPECT_FALSE(c.with_ter);
  // Without a TER line there is nothing to take these fields from: the numbers are -1 and the
  // characters are blanks. The chain identifiers of the atoms are not used in their place.
  EXPECT_EQ(c.id, -1);
  EXPECT_EQ(c.residue_no, -1);
  EXPECT_EQ(name3(c.residue_name), "   ");
  EXPECT_EQ(c.chain_id, ' ');
  EXPECT_EQ(c.insertion_code, ' ');
  EXPECT_EQ(c.chain_type, 0);  // five GLY C-alpha atoms
  // No identifier was read, so the field holds four NUL bytes. They are compared as bytes because
  // a string comparison would stop at the first of them.
  const CHAR zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(d.PDBid, zeros, 4), 0);
}

TEST(ReaderFixtures, NmrBlocksAndStreamLeftBehindEnd) {
  Store s;
  // The file is opened here and not through read_pdb_file, because the second read further down
  // must go on from where the first one stopped.
  FILE* fp = std::fopen((kData + "/reader_nmr.pdb").c_str(), "r");
  ASSERT_NE(fp, nullptr);
  ASSERT_TRUE(read_pdb_database(fp, &s.db));
  PDBData& d = s.db.data[0];
  EXPECT_EQ(name4(d.PDBid), "2NMR");
  ASSERT_EQ(d.n_models, 2);
  EXPECT_EQ(d.n_atoms, 6);
  // Two, although the models hold three chains together: the empty chain added on finishing is
  // left out of the record's count.
  EXPECT_EQ(d.n_chains, 2);
  for (INT i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    const PDBModel& m = d.models[i];
    EXPECT_EQ(m.id, i + 1);
    EXPECT_EQ(m.model_no, i);
    EXPECT_EQ(m.n_atoms, 3);
    EXPECT_EQ(m.chains[0].n_atoms, 3);
    EXPECT_TRUE(m.chains[0].with_ter);
    EXPECT_EQ(m.chains[0].id, 4);
    EXPECT_EQ(m.chains[0].model_no, i);
    // Each block differs by its shift of x.
    EXPECT_EQ(m.coordinates_list.list[0].c[0] - d.models[0].coordinates_list.list[0].c[0], (float)i);
  }
  // The file's own with_ter stays FALSE: finishing closes one empty chain on the last model.
  EXPECT_EQ(d.models[0].n_chains, 1);
  ASSERT_EQ(d.models[1].n_chains, 2);
  EXPECT_EQ(d.models[1].chains[1].n_atoms, 0);
  EXPECT_FALSE(d.models[1].chains[1].with_ter);
  EXPECT_EQ(d.models[1].chains[1].chain_type, 2);

  // Reading stopped after END: the atom behind it makes a second data record.
  ASSERT_TRUE(read_pdb_database(fp, &s.db));
  std::fclose(fp);
  ASSERT_EQ(s.db.n_data, 2);
  EXPECT_EQ(s.db.data[1].data_no, 1);
  EXPECT_EQ(s.db.data[1].n_atoms, 1);
  EXPECT_EQ(s.db.data[1].models[0].atoms[0].id, 99);
  EXPECT_EQ(s.db.data[1].models[0].chains[0].data_no, 1);
}

TEST(ReaderFixtures, BlockHetatmChainAndMissingEndmdl) {
  Store s;
  ASSERT_TRUE(read_pdb_file((kData + "/reader_model_blocks.pdb").c_str(), &s.db));
  PDBData& d = s.last();
  ASSERT_EQ(d.n_models, 2);
  EXPECT_EQ(d.n_atoms, 6);
  // Two chains of block 7, one closed by TER and one by ENDMDL, and two of block 8. The third
  // chain of block 8 is made on finishing and is not counted.
  EXPECT_EQ(d.n_chains, 4);
  // Block 7: HETATM lines after its TER form a chain without TER at ENDMDL.
  const PDBModel& m7 = d.models[0];
  EXPECT_EQ(m7.id, 7);
  ASSERT_EQ(m7.n_chains, 2);
  EXPECT_EQ(m7.chains[0].n_atoms, 2);
  EXPECT_TRUE(m7.chains[0].with_ter);
  EXPECT_EQ(m7.chains[1].n_atoms, 2);
  EXPECT_FALSE(m7.chains[1].with_ter);
  EXPECT_EQ(m7.chains[1].atoms, m7.atoms + 2);
  EXPECT_EQ(m7.chains[1].atoms[0].type, 1);
  // Block 8 has no ENDMDL: it takes block 9's atoms (the MODEL 9 line is skipped),
  // then finishing adds the empty chain without TER.
  const PDBModel& m8 = d.models[1];
  EXPECT_EQ(m8.id, 8);
  EXPECT_EQ(m8.n_atoms, 2);
  ASSERT_EQ(m8.n_chains, 3);
  EXPECT_EQ(m8.chains[0].n_atoms, 1);
  EXPECT_EQ(m8.chains[1].n_atoms, 1);
  EXPECT_EQ(m8.chains[1].coordinates_list.list, m8.coordinates_list.list + 1);
  EXPECT_EQ(m8.chains[2].n_atoms, 0);
  EXPECT_EQ(m8.chains[2].chain_no, 2);
}

// Four counted C-alpha atoms are enough for an amino-acid chain, and one is not. What counts is
// the residue and location, not the number of atoms: both chains here have four atoms and get
// different types.
TEST(ReaderFixtures, AlternateLocationsDecideTheChainType) {
  Store s;
  ASSERT_TRUE(read_pdb_file((kData + "/reader_altloc.pdb").c_str(), &s.db));
  const PDBModel& m = s.last().models[0];
  ASSERT_EQ(m.n_chains, 2);
  EXPECT_EQ(m.chains[0].n_atoms, 4);
  EXPECT_EQ(m.chains[0].atoms[1].alternate, 'B');
  EXPECT_EQ(m.chains[0].chain_type, 0);  // CA in A and B of two residues: four counted
  EXPECT_EQ(m.chains[1].n_atoms, 4);     // every location is a position of the chain
  EXPECT_EQ(m.chains[1].chain_type, 2);  // four CA in location A of one residue: one counted
}

/// A line with the given texts at their 1-based columns, blanks between, and a newline.
std::string place(std::initializer_list<std::pair<int, std::string>> fields, bool newline = true) {
  // Columns are 1-based as in the format description, so {63, "1ABC"} fills line[62] to line[65].
  // Fields are laid down in the order given, and one that overlaps an earlier field overwrites it;
  // a field beyond the present end is reached by padding with blanks.
  std::string line;
  for (const auto& [column, text] : fields) {
    if (line.size() < (size_t)column - 1) line.resize(column - 1, ' ');
    line.replace(column - 1, text.size(), text);
  }
  return newline ? line + "\n" : line;
}

/// An ATOM line with the given serial (cols 7-11), residue number (23-26) and coordinates (31-54).
std::string atom_cols(const std::string& serial, const std::string& residue_no, const std::string& x,
                      const std::string& y, const std::string& z, const char* record = "ATOM  ") {
  // A text shorter than its field is left-justified in it, as "1.5" at column 31 is, and the
  // blanks up to the next field come from place(). Tests that need a wider serial replace
  // characters in the finished line, which keeps the other columns where they are.
  return place({{1, record}, {7, serial}, {13, " CA "}, {17, " "}, {18, "ALA"}, {22, "A"}, {23, residue_no},
                {27, " "}, {31, x}, {39, y}, {47, z}, {55, "  1.00 10.00"}});
}

TEST(ReaderColumns, AtomFieldsAsWritten) {
  struct Case {
    const char* name;
    std::string line;
    INT id;
    INT residue_no;
    float x, y, z;
    // The name is the usual one except where a long serial runs over it. The ten digits of
    // 2147483647 fill columns 7 to 16, so columns 13 to 16 read as "3647"; with the sign of
    // -2147483648 in front they read as "8364".
    const char* atom_name = " CA ";
  };
  // The numeric fields differ in where they stop. A serial runs on over its digits past column 11,
  // but a residue number ends at column 26: "12345" from column 23 gives 1234, and the 5 stands in
  // the insertion code's column. The smallest int is written as -2147483647 - 1 because 2147483648
  // does not fit an int literal.
  const Case cases[] = {
      {"blank serial and residue -1", atom_cols("     ", "  -1", "  11.104", "   6.134", "  -6.504"), -1, -1, 11.104f,
       6.134f, -6.504f},
      {"blank residue number", atom_cols("    7", "    ", "   1.000", "   2.000", "   3.000"), 7, -1, 1, 2, 3},
      {"signed serial", atom_cols(" -12 ", "   3", "1.5     ", "-2.25   ", "1e1     "), -12, 3, 1.5f, -2.25f, 10},
      {"residue number stops at a letter", atom_cols("    1", "12AB", "   0.001", "  -0.000", "99999.99"), 1, 12,
       0.001f, -0.0f, 99999.99f},
      {"residue number stops at column 26", place({{1, "ATOM  "}, {7, "    2"}, {13, " CA "}, {18, "ALA"},
                                                   {23, "12345"}, {31, "   1.000   2.000   3.000"}}),
       2, 1234, 1, 2, 3},
      // Digits that run on past column 11 belong to the serial.
      {"serial past column 11", place({{1, "ATOM  100000 CA  ALA A   5       1.000   2.000   3.000"}}), 100000, 5, 1,
       2, 3},
      {"largest serial", atom_cols("    1", "   1", "   1.000", "   2.000", "   3.000").replace(6, 10, "2147483647"),
       2147483647, 1, 1, 2, 3, "3647"},
      {"smallest serial", atom_cols("    1", "   1", "   1.000", "   2.000", "   3.000").replace(6, 11, "-2147483648"),
       -2147483647 - 1, 1, 1, 2, 3, "8364"},
      {"no newline after z", place({{1, "ATOM      3  CA  ALA A   5       1.000   2.000   3.500"}}, false), 3, 5, 1, 2,
       3.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a store of its own, so the last record is the one from this line and nothing
    // of an earlier case can satisfy the checks.
    Store s;
    ReadResult r = read_text(&s, c.line);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.err, "");
    const PDBModel& m = s.last().models[0];
    ASSERT_EQ(m.n_atoms, 1);
    EXPECT_EQ(m.atoms[0].id, c.id);
    EXPECT_EQ(m.atoms[0].residue_no, c.residue_no);
    EXPECT_EQ(name4(m.atoms[0].atom_name), c.atom_name);
    // Read in double precision, then rounded once to single.
    EXPECT_EQ(m.coordinates_list.list[0].c[0], c.x);
    EXPECT_EQ(m.coordinates_list.list[0].c[1], c.y);
    EXPECT_EQ(m.coordinates_list.list[0].c[2], c.z);
  }

  // Single characters and text fields.
  Store s;
  // Every single-character field has a different letter, so that a column read into the wrong
  // field shows up.
  std::string line = place({{1, "HETATM"}, {7, "   42"}, {13, "FE1 "}, {17, "B"}, {18, "HEM"}, {22, "Z"},
                            {23, " 501"}, {27, "Q"}, {31, "   1.000   2.000   3.000"}});
  ASSERT_TRUE(read_text(&s, line).ok);
  const PDBAtom& a = s.last().models[0].atoms[0];
  EXPECT_EQ(a.type, 1);
  EXPECT_EQ(name4(a.atom_name), "FE1 ");
  EXPECT_EQ(a.alternate, 'B');
  EXPECT_EQ(name3(a.residue_name), "HEM");
  EXPECT_EQ(a.chain_id, 'Z');
  EXPECT_EQ(a.residue_no, 501);
  EXPECT_EQ(a.insertion_code, 'Q');
}

TEST(ReaderColumns, BadAtomLinesFailTheFile) {
  struct Case {
    const char* name;
    std::string line;
  };
  // A blank coordinate fails the line, whereas a blank serial or residue number is read as -1. In
  // the case with the early newline, column 47 is the line feed, so the " 3.0" behind it is a
  // separate line and cannot serve as z. The last case is one above the largest int.
  const Case cases[] = {
      {"blank z", atom_cols("    1", "   1", "   1.000", "   2.000", "        ")},
      {"ends before z", place({{1, "ATOM      1  CA  ALA A   1       1.000   2.000"}})},
      {"ends inside z with a newline first", place({{1, "ATOM      1  CA  ALA A   1       1.000   2.000"}}) + " 3.0\n"},
      {"x not a number", atom_cols("    1", "   1", "     abc", "   2.000", "   3.000")},
      {"serial not a number", atom_cols("  abc", "   1", "   1.000", "   2.000", "   3.000")},
      {"serial sign without digits", atom_cols("   - ", "   1", "   1.000", "   2.000", "   3.000")},
      {"residue number not a number", atom_cols("    1", "  x ", "   1.000", "   2.000", "   3.000")},
      {"serial too large", atom_cols("    1", "   1", "   1.000", "   2.000", "   3.000").replace(6, 10, "2147483648")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    // Good atoms stand before and after the bad line to show that the whole record is given up:
    // the atom already read is not kept, and n_data stays 0.
    ReadResult r = read_text(&s, ca(1) + c.line + ca(3));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Failed processing ATOM line\n");
    EXPECT_EQ(s.db.n_data, 0);
    // The same line as HETATM fails with its own message.
    Store h;
    std::string het = c.line;
    // Both record names are six characters long, so the swap leaves every other column in place
    // and the line is bad for the same reason as before.
    het.replace(0, 6, "HETATM");
    r = read_text(&h, ca(1) + het);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Failed reading HETATM line\n");
  }
}

TEST(ReaderTer, EdgeCasesOfTheTerLine) {
  {
    SCOPED_TRACE("TER alone is not a TER record");
    Store s;
    // The bare "TER" is skipped like any unknown line, so the three atoms stay together in one
    // chain, closed only on finishing. Three blanks behind it would make it a record, which then
    // needs column 7, as the next case shows.
    ASSERT_TRUE(read_text(&s, ca(1) + ca(2) + "TER\n" + ca(3) + "END   \n").ok);
    const PDBModel& m = s.last().models[0];
    ASSERT_EQ(m.n_chains, 1);
    EXPECT_EQ(m.chains[0].n_atoms, 3);
    EXPECT_FALSE(m.chains[0].with_ter);
    EXPECT_EQ(s.last().n_chains, 0);
  }
  {
    SCOPED_TRACE("TER and three blanks: column 7 is the newline");
    Store s;
    ReadResult r = read_text(&s, ca(1) + "TER   \n" + ca(2));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Failed reading TER line\n");
    EXPECT_EQ(s.db.n_data, 0);
  }
  {
    SCOPED_TRACE("TER padded to 80 columns");
    Store s;
    ASSERT_TRUE(read_text(&s, ca(1) + ca(2) + "TER" + std::string(77, ' ') + "\n" + ca(3)).ok);
    const PDBModel& m = s.last().models[0];
    ASSERT_EQ(m.n_chains, 2);
    const PDBChain& c = m.chains[0];
    EXPECT_EQ(c.n_atoms, 2);
    EXPECT_TRUE(c.with_ter);
    // Blank columns are read as they are: the number fields become -1 and the residue name becomes
    // three blanks. A line that ends before these columns gives NULs for the residue name instead,
    // as the following case shows.
    EXPECT_EQ(c.id, -1);
    EXPECT_EQ(c.residue_no, -1);
    EXPECT_EQ(name3(c.residue_name), "   ");
    EXPECT_EQ(c.chain_id, ' ');
    EXPECT_EQ(c.insertion_code, ' ');
    EXPECT_EQ(m.chains[1].n_atoms, 1);  // the ATOM after the last TER: a chain without TER
    EXPECT_FALSE(m.chains[1].with_ter);
    EXPECT_EQ(s.last().n_chains, 1);
  }
  {
    SCOPED_TRACE("TER ending after its serial");
    Store s;
    ASSERT_TRUE(read_text(&s, ca(1) + "TER    1234\n").ok);
    const PDBChain& c = s.last().models[0].chains[0];
    EXPECT_EQ(s.last().models[0].n_chains, 1);
    // The digits stand in columns 8 to 11, inside the serial's field. The line has no later
    // columns, so the other fields keep their defaults, and those are not alike: NULs for the
    // residue name, blanks for the two single characters.
    EXPECT_EQ(c.id, 1234);
    EXPECT_EQ(c.residue_no, -1);
    EXPECT_EQ(std::string(c.residue_name, 3), std::string(3, '\0'));
    EXPECT_EQ(c.chain_id, ' ');
    EXPECT_EQ(c.insertion_code, ' ');
  }
  {
    SCOPED_TRACE("two TER lines in a row make an empty chain");
    Store s;
    ASSERT_TRUE(read_text(&s, ca(1) + "TER       2      ALA A   1\n" + "TER       3      ALA A   1\n").ok);
    const PDBModel& m = s.last().models[0];
    ASSERT_EQ(m.n_chains, 2);
    EXPECT_EQ(m.chains[1].n_atoms, 0);
    // For an empty chain last_atom_index is no atom of its own: it is the index before the chain's
    // start, here 1 - 1 = 0, which belongs to the chain before. The atoms pointer likewise stands
    // one past the model's only atom, so n_atoms has to be looked at first.
    EXPECT_EQ(m.chains[1].last_atom_index, 0);
    EXPECT_EQ(m.chains[1].atoms, m.atoms + 1);
    EXPECT_EQ(s.last().n_chains, 2);
  }
  {
    SCOPED_TRACE("TER with a bad residue number");
    Store s;
    ReadResult r = read_text(&s, ca(1) + "TER       2      ALA A  x\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Failed reading TER line\n");
  }
  {
    SCOPED_TRACE("TER before any atom");
    Store s;
    // A TER closes a chain in a model, and without any atom before it there is no model to close
    // one in. The good atom behind it does not help, since reading stops at the failure.
    ReadResult r = read_text(&s, "TER       1      ALA A   1\n" + ca(1));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Detected illegal TER\n");
  }
}

TEST(ReaderEnd, EndRecordAndEndOfInput) {
  {
    SCOPED_TRACE("END alone is not recognised");
    Store s;
    ASSERT_TRUE(read_text(&s, ca(1) + "END\n" + ca(2)).ok);
    EXPECT_EQ(s.last().n_atoms, 2);
    EXPECT_EQ(s.last().models[0].chains[0].n_atoms, 2);
  }
  {
    SCOPED_TRACE("END and blanks stops the reading");
    Store s;
    ASSERT_TRUE(read_text(&s, ca(1) + "END   \n" + ca(2)).ok);
    EXPECT_EQ(s.last().n_atoms, 1);
  }
  {
    SCOPED_TRACE("HETATM after the last TER belong to no chain");
    Store s;
    std::string het = atom_line("HETATM", 3, " O  ", "HOH", 'A', 9, 0, 0, 0);
    // The kind of the last records decides: HETATM atoms behind the last TER are stored in the
    // model but get no chain, while an ATOM line in the same place opens one that is closed on
    // finishing.
    ASSERT_TRUE(read_text(&s, ca(1) + "TER       2      ALA A   1\n" + het + het + "END   \n").ok);
    const PDBModel& m = s.last().models[0];
    EXPECT_EQ(m.n_atoms, 3);
    ASSERT_EQ(m.n_chains, 1);
    EXPECT_EQ(m.chains[0].last_atom_index, 0);
  }
  {
    SCOPED_TRACE("empty input");
    Store s;
    ReadResult r = read_text(&s, "");
    ASSERT_TRUE(r.ok);
    // An input without any line is a success and still adds a record, one with no models and a
    // null models pointer. Code that goes on to models[0] must check n_models first.
    EXPECT_EQ(s.db.n_data, 1);
    EXPECT_EQ(s.last().n_models, 0);
    EXPECT_EQ(s.last().models, nullptr);
  }
  {
    SCOPED_TRACE("header records only; DBREF overwrites HEADER, short HEADER gives zeros");
    Store s;
    // The identifier stands in columns 63 to 66. A HEADER line that ends before them gives four
    // NULs, and a DBREF line read later replaces what HEADER gave, here 1ABC by 7XYZ.
    std::string header = place({{1, "HEADER    HYDROLASE"}, {51, "01-JAN-00"}, {63, "1ABC"}});
    ASSERT_TRUE(read_text(&s, header + "TITLE     X\nDBREF  7XYZ A    1\nREMARK 1\nEND   \n").ok);
    EXPECT_EQ(name4(s.last().PDBid), "7XYZ");
    EXPECT_EQ(s.last().n_models, 0);
    // The store is used again, so last() now means the second record. Its zeros also show that the
    // identifier of the record before is not carried over.
    ASSERT_TRUE(read_text(&s, "HEADER    SHORT\n").ok);
    EXPECT_EQ(std::string(s.last().PDBid, 4), std::string(4, '\0'));
    ASSERT_TRUE(read_text(&s, header).ok);
    EXPECT_EQ(name4(s.last().PDBid), "1ABC");
  }
}

TEST(ReaderModel, ImplicitModelsAroundBlocks) {
  {
    SCOPED_TRACE("ATOM after a block with no atom before it opens an implicit model");
    Store s;
    // The atom behind ENDMDL belongs to no block, and no model without a number exists yet, so it
    // opens one with id -1. The record counts one chain, the one closed at ENDMDL; the second
    // model's chain is closed on finishing.
    ASSERT_TRUE(read_text(&s, "MODEL        1\n" + ca(1) + "ENDMDL\n" + ca(2) + "END   \n").ok);
    const PDBData& d = s.last();
    ASSERT_EQ(d.n_models, 2);
    EXPECT_EQ(d.models[0].id, 1);
    EXPECT_EQ(d.models[0].n_chains, 1);  // closed at ENDMDL without TER
    EXPECT_EQ(d.models[1].id, -1);
    EXPECT_EQ(d.models[1].n_atoms, 1);
    EXPECT_EQ(d.models[1].n_chains, 1);
    EXPECT_EQ(d.n_chains, 1);
    EXPECT_EQ(d.n_atoms, 2);
  }
  {
    SCOPED_TRACE("ATOM after a block, when an implicit model exists, goes to the block's model");
    Store s;
    // Here the first atom has already opened the model without a number, so the last atom does not
    // open another. It goes to the model in use, that of block 5, and ca(4) becomes its second
    // atom and, on finishing, its second chain.
    ASSERT_TRUE(read_text(&s, ca(1) + "TER       2      ALA A   1\nMODEL        5\n" + ca(3) + "ENDMDL\n" + ca(4) +
                                  "END   \n")
                    .ok);
    const PDBData& d = s.last();
    ASSERT_EQ(d.n_models, 2);
    EXPECT_EQ(d.models[0].n_atoms, 1);
    const PDBModel& m = d.models[1];
    EXPECT_EQ(m.id, 5);
    EXPECT_EQ(m.n_atoms, 2);
    EXPECT_EQ(m.n_atoms_allocated, 2);  // trimmed again when the data is finished
    ASSERT_EQ(m.n_chains, 2);
    EXPECT_EQ(m.chains[1].atoms, m.atoms + 1);
    EXPECT_EQ(m.chains[1].coordinates_list.list[0].c[0], 4.0f);
    EXPECT_EQ(d.n_atoms, 3);
    // The chain closed by TER and the one closed by ENDMDL; the chain of the last atom is the
    // third and is not counted.
    EXPECT_EQ(d.n_chains, 2);
  }
  {
    SCOPED_TRACE("TER outside blocks of a file of blocks");
    Store s;
    // A TER behind ENDMDL needs a model opened by atoms outside blocks. The model of the block
    // does not count for this, so the line is refused although an atom was read before.
    ReadResult r = read_text(&s, "MODEL        1\n" + ca(1) + "ENDMDL\nTER       2      ALA A   1\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Detected illegal TER\n");
  }
  {
    SCOPED_TRACE("signed model number and an END inside a block");
    Store s;
    // Inside a block the END and HEADER lines are passed over and reading goes on to ENDMDL, so
    // both atoms arrive in the one model. The number is taken with its sign from the columns
    // before the line feed.
    ASSERT_TRUE(read_text(&s, "MODEL       -3\n" + ca(1) + "END   \nHEADER\n" + ca(2) + "ENDMDL\n").ok);
    ASSERT_EQ(s.last().n_models, 1);
    EXPECT_EQ(s.last().models[0].id, -3);
    EXPECT_EQ(s.last().models[0].n_atoms, 2);
  }
}

TEST(ReaderModel, FailureMessages) {
  struct Case {
    const char* name;
    std::string text;
    const char* err;
  };
  // The messages are compared exactly, spelling included. An error inside a block gives two lines,
  // the cause first and then the failure of the model, while a bad MODEL line gives one. The
  // wording for a bad ATOM line also differs from the one used outside blocks.
  const Case cases[] = {
      {"MODEL without a number", "MODEL \n" + ca(1), "Failed processing model line\n"},
      {"MODEL number not a number", "MODEL     abcd\n" + ca(1) + "ENDMDL\n", "Failed processing model line\n"},
      {"input ends after MODEL", ca(1) + "MODEL        1\n",
       "Detected an error in read_new_pdb_model()\nFailed reading a model\n"},
      {"input ends inside a block", "MODEL        1\n" + ca(1), "Failed reading a model\n"},
      {"bad ATOM in a block", "MODEL        1\n" + atom_cols("    1", "   1", "   1.0", "   2.0", "     ") + "ENDMDL\n",
       "Error occured in ATOM line\nFailed reading a model\n"},
      {"bad HETATM in a block",
       "MODEL        1\n" + atom_cols("    1", "   1", "   1.0", "   x", "   3.0", "HETATM") + "ENDMDL\n",
       "Error occured while processing HETATM line\nFailed reading a model\n"},
      {"bad TER in a block", "MODEL        1\n" + ca(1) + "TER   \nENDMDL\n",
       "Error occured while processing TER line\nFailed reading a model\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    ReadResult r = read_text(&s, c.text);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, c.err);
    // Failures are reported on standard error alone, so a tool that writes its results to standard
    // output does not mix the two.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(s.db.n_data, 0);
  }
}

TEST(ReaderLines, LongLineRemainderIsALineOfItsOwn) {
  // 120 characters of ATOM line, then "TER    123" as characters 121-130.
  std::string first = ca(2, 2);
  // The line feed is taken off and the line filled up to exactly 120 characters, the most that is
  // read at once. The coordinates end at column 54 and stay intact; the filler starts behind
  // column 66.
  first.pop_back();
  first.resize(120, 'x');
  std::string long_line = first + "TER    123\n";
  ASSERT_EQ(long_line.size(), 131u);
  Store s;
  ReadResult r = read_text(&s, ca(1) + long_line + ca(3, 3) + "END   \n");
  ASSERT_TRUE(r.ok) << r.err;
  const PDBModel& m = s.last().models[0];
  ASSERT_EQ(m.n_atoms, 3);
  EXPECT_EQ(m.atoms[1].id, 2);
  EXPECT_EQ(m.coordinates_list.list[1].c[0], 2.0f);
  ASSERT_EQ(m.n_chains, 2);
  // The remainder was read as a TER record: it gives the chain its id 123 and closes it after two
  // atoms, so the third atom starts a chain of its own.
  EXPECT_EQ(m.chains[0].id, 123);
  EXPECT_EQ(m.chains[0].n_atoms, 2);
  EXPECT_EQ(m.chains[1].n_atoms, 1);

  // A remainder that is too short for an atom fails the file as an ATOM line.
  Store t;
  // "REMARK" and 114 blanks make 120 characters, so "ATOM" starts the next piece. The record at
  // the front of the long line does not protect its rest from being read as an atom line.
  r = read_text(&t, ca(1) + "REMARK" + std::string(114, ' ') + "ATOM      \n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "Failed processing ATOM line\n");
}

TEST(ReaderFailures, EarlierRecordsStayAndTheFailedOneIsNotCounted) {
  Store s;
  ASSERT_TRUE(read_text(&s, ca(1) + "END   \n").ok);
  // Enough atoms to make the failing record grow its arrays before it fails.
  std::string text;
  for (int i = 1; i <= 300; i++) text += ca(i, i);
  // The block is never closed by ENDMDL, so the read fails after 301 atoms and two models have
  // been taken in.
  text += "MODEL        1\n" + ca(1);
  EXPECT_FALSE(read_text(&s, text).ok);
  ASSERT_EQ(s.db.n_data, 1);
  EXPECT_EQ(s.db.data[0].n_atoms, 1);
  ASSERT_TRUE(read_text(&s, ca(1) + ca(2) + "END   \n").ok);
  // The new record takes number 1, the place of the failed one, and its two atoms show that
  // nothing of the 301 is left in it. The number is repeated in the model and the chain, and all
  // three must agree.
  ASSERT_EQ(s.db.n_data, 2);
  EXPECT_EQ(s.db.data[1].data_no, 1);
  EXPECT_EQ(s.db.data[1].n_atoms, 2);
  EXPECT_EQ(s.db.data[1].models[0].data_no, 1);
  EXPECT_EQ(s.db.data[1].models[0].chains[0].data_no, 1);

  // A file that cannot be opened is a failure that leaves the store as it was.
  EXPECT_FALSE(read_pdb_file((kData + "/reader_no_such_file.pdb").c_str(), &s.db));
  EXPECT_EQ(s.db.n_data, 2);
}

TEST(ReaderFailures, RealFileWithBareTerLines) {
  // Its TER lines hold only "TER" and three blanks: column 7 is the newline.
  Store s;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_pdb_file((kExamples + "/nochain_ter.pdb").c_str(), &s.db));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed reading TER line\n");
  EXPECT_EQ(s.db.n_data, 0);
}

const char kSmallPdb[] = "ATOM      1  CA  ALA A   1       1.000   2.000   3.000\nEND   \n";

TEST(ReaderDirectory, SuffixRuleAndIgnoredEntries) {
  const std::string dir = make_temp_dir();
  // Three names are read and four ignored. The suffix is matched without regard to case, but
  // ".pdb" alone is no match because nothing stands before it. The names x.PDB and x.Pdb need a
  // file system that tells case apart; otherwise they would be one file and the count of 3 would
  // not hold.
  for (const char* name : {"x.PDB", "x.Pdb", "a.pdb", "pdb", ".pdb", "x.pdb.gz", "x_pdb"})
    write_file(dir + "/" + name, kSmallPdb);
  Store s;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(read_pdb_directory(dir.c_str(), &s.db));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(s.db.n_data, 3);
  for (LONG i = 0; i < s.db.n_data; i++) EXPECT_EQ(s.db.data[i].data_no, i);
  // Listing order is the system's: compare the ignored lines as a set.
  std::multiset<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  std::multiset<std::string> expected;
  for (const char* name : {"pdb", ".pdb", "x.pdb.gz", "x_pdb"}) expected.insert("Ignored a file: " + dir + "/" + name);
  EXPECT_EQ(lines, expected);
  // The folder has to be emptied first, since rmdir removes only empty directories.
  for (const char* name : {"x.PDB", "x.Pdb", "a.pdb", "pdb", ".pdb", "x.pdb.gz", "x_pdb"})
    std::remove((dir + "/" + name).c_str());
  rmdir(dir.c_str());
}

TEST(ReaderDirectory, Failures) {
  // The three cases share this store. The first two must add nothing, otherwise the count of 1 at
  // the end of the last case would be wrong.
  Store s;
  {
    SCOPED_TRACE("missing directory");
    const std::string missing = kData + "/reader_no_such_dir";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_pdb_directory(missing.c_str(), &s.db));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed reading directory: " + missing + "\n");
  }
  {
    SCOPED_TRACE("a file that fails");
    const std::string dir = make_temp_dir();
    write_file(dir + "/bad.pdb", "TER       1\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_pdb_directory(dir.c_str(), &s.db));
    // The reader's own message comes first and the directory's second, with the path, which the
    // reader's message lacks.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Detected illegal TER\nFailed reading " + dir + "/bad.pdb\n");
    EXPECT_EQ(s.db.n_data, 0);
    std::remove((dir + "/bad.pdb").c_str());
    rmdir(dir.c_str());
  }
  {
    SCOPED_TRACE("too long pathname");
    const std::string dir = make_temp_dir();
    write_file(dir + "/a.pdb", kSmallPdb);
    // The same directory, named with enough "/." to pass 1024 characters with the entry.
    std::string long_name = dir;
    while (long_name.size() + std::strlen("a.pdb") + 2 <= 1024) long_name += "/.";
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(read_pdb_directory(long_name.c_str(), &s.db));
    testing::internal::GetCapturedStdout();
    // The limit of 1024 includes the slash before the entry and the closing NUL. The loop stops
    // once the folder's name plus the 5 characters of "a.pdb" plus 2 passes 1024, that is, at 1018
    // or 1019 characters.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too long pathname\n");
    // One character less fits exactly.
    long_name.resize(1024 - std::strlen("a.pdb") - 2);
    // The cut to 1017 characters gives a path of 1017 + 1 + 5 = 1023 and a NUL, exactly 1024. It
    // may fall between a slash and its dot; the slash is then dropped, and the name is 1016
    // characters long and still names the same folder.
    if (long_name.back() == '/') long_name.pop_back();
    EXPECT_TRUE(read_pdb_directory(long_name.c_str(), &s.db));
    EXPECT_EQ(s.db.n_data, 1);
    std::remove((dir + "/a.pdb").c_str());
    rmdir(dir.c_str());
  }
}

/// Chains and atoms of a file without MODEL lines, counted from its lines: one chain
/// per TER with the atoms since the previous one, plus a chain without TER when an
/// ATOM line comes after the last TER.
struct LineCounts {
  int n_atoms = 0;
  int n_ter = 0;
  std::vector<int> chain_atoms;
  std::vector<char> ter_chain_ids;
};

// This is a second, much simpler reading of the file that shares no code with the reader, so that
// an error in one is not repeated in the other. It relies on the file having no MODEL records.
LineCounts count_lines(const std::string& path) {
  std::ifstream in(path);
  LineCounts c;
  int since_ter = 0;
  std::string last_record;
  for (std::string line; std::getline(in, line);) {
    // On a line shorter than six characters substr gives what there is, so a bare "TER" or "END"
    // matches none of the names below, just as the reader does not recognise it.
    std::string record = line.substr(0, 6);
    if (record == "END   ") break;
    if (record == "ATOM  " || record == "HETATM") {
      c.n_atoms++;
      since_ter++;
      last_record = record;
    } else if (record == "TER   ") {
      c.n_ter++;
      c.chain_atoms.push_back(since_ter);
      // Index 21 is column 22, the chain identifier. A TER line that ends before it counts as a
      // blank, which is also what the reader stores.
      c.ter_chain_ids.push_back(line.size() > 21 ? line[21] : ' ');
      since_ter = 0;
      last_record = record;
    }
  }
  // What matters is the last of the ATOM, HETATM and TER lines. With 602 atoms, a TER and then 58
  // HETATM waters, since_ter ends at 58 but is not added, and chain_atoms stays {602}.
  if (last_record == "ATOM  ") c.chain_atoms.push_back(since_ter);
  return c;
}

TEST(ReaderExamples, CountsMatchTheFileLines) {
  const char* files[] = {"1a0q_icode.pdb",  "1ake_A_ca.pdb",    "1ake_A_closed.pdb",        "1d66_dna.pdb",
                         "1ejg_altloc.pdb", "1ewk_glu_closed-open.pdb", "1ewt_apo_open.pdb", "1hpv_ligand.pdb",
                         "1ubq_water.pdb",  "304d_dna_only.pdb", "3kg2_A_ca.pdb",           "3kg2_B_ca.pdb",
                         "4ake_A_ca.pdb",   "4ake_A_open.pdb",  "pept_noter.pdb",
                         // A bare "MODEL" line is no MODEL record: its atoms are read as any others.
                         "a_structure_altloc_icode.pdb"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string path = kExamples + "/" + file;
    const LineCounts c = count_lines(path);
    Store s;
    ASSERT_TRUE(read_pdb_file(path.c_str(), &s.db));
    const PDBData& d = s.last();
    EXPECT_EQ(d.n_atoms, c.n_atoms);
    EXPECT_EQ(d.n_chains, c.n_ter);
    ASSERT_EQ(d.n_models, 1);
    const PDBModel& m = d.models[0];
    EXPECT_EQ(m.n_atoms, c.n_atoms);
    ASSERT_EQ(m.n_chains, (INT)c.chain_atoms.size());
    // The index in the model of the next chain's first atom. Adding up the sizes checks that the
    // chains follow one another without gaps or overlaps.
    INT start = 0;
    for (INT j = 0; j < m.n_chains; j++) {
      EXPECT_EQ(m.chains[j].n_atoms, c.chain_atoms[j]);
      EXPECT_EQ(m.chains[j].atoms, m.atoms + start);
      // Only chains closed by a TER line have an identifier to compare; a last chain without TER
      // comes after them and has none in ter_chain_ids.
      if (j < c.n_ter) {
        EXPECT_EQ(m.chains[j].chain_id, c.ter_chain_ids[j]);
      }
      start += m.chains[j].n_atoms;
    }
  }
}

/// Atoms and TER lines of each MODEL ... ENDMDL block, counted from the file's lines.
struct BlockCounts {
  int id = 0;
  int n_atoms = 0;
  int n_ter = 0;
};

// ENDMDL is not looked at: a block lasts until the next MODEL line, and lines before the first one
// are skipped. This agrees with the reader as long as no atoms stand between two blocks.
std::vector<BlockCounts> count_model_blocks(const std::string& path) {
  std::ifstream in(path);
  std::vector<BlockCounts> blocks;
  for (std::string line; std::getline(in, line);) {
    std::string record = line.substr(0, 6);
    if (record == "MODEL ") {
      blocks.push_back({});
      // Columns 11 to 14 hold the number, and stoi skips the blanks before it: "MODEL        1"
      // gives "   1" and so 1. A MODEL line without a number would throw here, so this serves only
      // well-formed files.
      blocks.back().id = std::stoi(line.substr(10, 4));
    } else if (!blocks.empty() && (record == "ATOM  " || record == "HETATM")) {
      blocks.back().n_atoms++;
    } else if (!blocks.empty() && record == "TER   ") {
      blocks.back().n_ter++;
    }
  }
  return blocks;
}

TEST(ReaderExamples, KnownFigures) {
  for (const char* file : {"1d3z_nmr.pdb", "2k39_nmr_truncated.pdb"}) {
    SCOPED_TRACE(file);
    const std::string path = kExamples + "/" + file;
    const std::vector<BlockCounts> blocks = count_model_blocks(path);
    Store s;
    ASSERT_TRUE(read_pdb_file(path.c_str(), &s.db));
    const PDBData& d = s.last();
    ASSERT_EQ(d.n_models, (INT)blocks.size());
    INT n_atoms = 0;
    INT n_ter = 0;
    for (INT i = 0; i < d.n_models; i++) {
      SCOPED_TRACE(i);
      const PDBModel& m = d.models[i];
      EXPECT_EQ(m.id, blocks[i].id);
      EXPECT_EQ(m.n_atoms, blocks[i].n_atoms);
      EXPECT_EQ(m.chains[0].n_atoms, blocks[i].n_atoms);  // each block ends with its TER
      EXPECT_TRUE(m.chains[0].with_ter);
      EXPECT_EQ(m.chains[0].chain_type, 0);
      // The last model also holds the empty chain closed when the data is finished.
      EXPECT_EQ(m.n_chains, blocks[i].n_ter + (i == d.n_models - 1 ? 1 : 0));
      n_atoms += blocks[i].n_atoms;
      n_ter += blocks[i].n_ter;
    }
    EXPECT_EQ(d.n_atoms, n_atoms);
    EXPECT_EQ(d.n_chains, n_ter);
  }
  {
    // Figures from examples/PROVENANCE.md.
    Store s;
    ASSERT_TRUE(read_pdb_file((kExamples + "/1d3z_nmr.pdb").c_str(), &s.db));
    EXPECT_EQ(name4(s.last().PDBid), "1D3Z");
    EXPECT_EQ(s.last().n_models, 10);
    EXPECT_EQ(s.last().n_atoms, 12310);
  }
  {
    SCOPED_TRACE("1ubq: 602 chain atoms, 58 waters outside the chain");
    Store s;
    ASSERT_TRUE(read_pdb_file((kExamples + "/1ubq_water.pdb").c_str(), &s.db));
    const PDBModel& m = s.last().models[0];
    // All atoms of the file are in the model, 602 + 58 = 660, though only the 602 are reachable
    // through its chain.
    EXPECT_EQ(m.n_atoms, 660);
    ASSERT_EQ(m.n_chains, 1);
    EXPECT_EQ(m.chains[0].n_atoms, 602);
    EXPECT_EQ(m.chains[0].chain_type, 0);
    EXPECT_EQ(name4(s.last().PDBid), "1UBQ");
  }
  {
    SCOPED_TRACE("4ake: no TER, one chain of every atom");
    Store s;
    ASSERT_TRUE(read_pdb_file((kExamples + "/4ake_A_open.pdb").c_str(), &s.db));
    const PDBModel& m = s.last().models[0];
    ASSERT_EQ(m.n_chains, 1);
    EXPECT_EQ(m.chains[0].n_atoms, 1656);
    EXPECT_FALSE(m.chains[0].with_ter);
    EXPECT_EQ(s.last().n_chains, 0);
  }
  {
    SCOPED_TRACE("1d66: DNA with new-style names is neither kind; protein chains are amino-acid chains");
    Store s;
    ASSERT_TRUE(read_pdb_file((kExamples + "/1d66_dna.pdb").c_str(), &s.db));
    const PDBModel& m = s.last().models[0];
    ASSERT_EQ(m.n_chains, 4);
    // The chains stand in the order of their TER lines in the file, not in the order of their
    // identifiers.
    const char ids[] = {'D', 'E', 'A', 'B'};
    const CHAR types[] = {2, 2, 0, 0};
    for (INT j = 0; j < 4; j++) {
      EXPECT_EQ(m.chains[j].chain_id, ids[j]);
      EXPECT_EQ(m.chains[j].chain_type, types[j]);
    }
  }
  {
    SCOPED_TRACE("two files: numbers follow the load order");
    Store s;
    ASSERT_TRUE(read_pdb_file((kExamples + "/4ake_A_ca.pdb").c_str(), &s.db));
    ASSERT_TRUE(read_pdb_file((kExamples + "/1ake_A_ca.pdb").c_str(), &s.db));
    ASSERT_EQ(s.db.n_data, 2);
    EXPECT_EQ(s.db.data[1].data_no, 1);
    EXPECT_EQ(s.db.data[1].models[0].chains[0].data_no, 1);
    // The chain numbers and sizes of both records are checked after the second load, so a load
    // that disturbed the earlier record would show here.
    EXPECT_EQ(s.db.data[1].models[0].chains[0].coordinates_list.n, 214);
    EXPECT_EQ(s.db.data[0].models[0].chains[0].coordinates_list.n, 214);
  }
}

}  // namespace

namespace {

// Names moved out of their columns, as some simulation packages write them, and the
// names that stand in the first column by the format's own rules.
TEST(ReaderAtomNames, MisalignedNamesAreReadAsTheyAreSpelt) {
  // A name is moved only when it is one unbroken word, leaves room in the field, belongs to an
  // amino acid or nucleotide and can start with an element of one letter. The residue therefore
  // decides between C-alpha and calcium: "CA  " moves in ALA but not in residue " CA" or HOH.
  const struct {
    const char* field;
    const char* residue;
    const char* read;
    bool moved;
  } kCases[] = {
      {"CA  ", "ALA", " CA ", true},   // left-justified C-alpha
      {"  CA", "ALA", " CA ", true},   // right-justified
      {"   N", "GLY", " N  ", true},   //
      {"OXT ", "LYS", " OXT", true},   //
      {"P   ", "  A", " P  ", true},   // a nucleotide's phosphorus
      {"C1* ", "  G", " C1*", true},   //
      {"CA  ", "HIE", " CA ", true},   // a protonation state's name
      {"CA  ", "MSE", " CA ", true},   //
      {" CA ", "ALA", " CA ", false},  // already in place
      {" N  ", "GLY", " N  ", false},  //
      {"CA  ", " CA", "CA  ", false},  // calcium: no amino acid
      {"CA  ", "HOH", "CA  ", false},  //
      {"SE  ", "MSE", "SE  ", false},  // selenium, written from the first column
      {"1HB ", "ALA", "1HB ", false},  // hydrogen names led by a digit
      {"HG12", "VAL", "HG12", false},  // four characters fill the field
      {"C A ", "ALA", "C A ", false},  // not one name
      {"    ", "ALA", "    ", false},  //
      {"ZN  ", "CYS", "ZN  ", false},  // no element of one letter
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.field) + "/" + c.residue);
    // Exactly four characters without a closing NUL, as in an atom record. The function changes
    // the field in place and returns whether it did, so both the result and the field are checked.
    CHAR field[4];
    std::memcpy(field, c.field, 4);
    EXPECT_EQ(realign_pdb_atom_name(field, c.residue) != FALSE, c.moved);
    EXPECT_EQ(std::string(field, 4), c.read);
  }
}

// The reader itself keeps the columns: only the tools' loading realigns names.
TEST(ReaderAtomNames, TheReaderKeepsTheColumns) {
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/left.pdb";
  std::string text;
  // The name "CA" left-justified: from the field's first column.
  for (int i = 0; i < 5; i++) text += atom_line("ATOM", i + 1, "CA", "ALA", 'A', i + 1, i * 3.8, 0.0, 0.0);
  write_file(path, text);
  PDBDatabase db;
  init_pdb_database(&db);
  ASSERT_TRUE(read_pdb_file(path.c_str(), &db));
  EXPECT_EQ(std::string(db.data[0].models[0].atoms[0].atom_name, 4), "CA  ");
  // The chain has five C-alpha atoms, but with the name out of its columns none is recognised, so
  // the chain counts as neither kind.
  EXPECT_EQ(db.data[0].models[0].chains[0].chain_type, 2);
  realign_pdb_atom_names(&db.data[0]);
  EXPECT_EQ(std::string(db.data[0].models[0].atoms[0].atom_name, 4), " CA ");
  EXPECT_EQ(db.data[0].n_realigned_atom_names, 5);
  // Realigning also decides the chain type anew from the corrected names. Without that the chain
  // would keep type 2 and not be taken for an amino-acid chain.
  EXPECT_EQ(db.data[0].models[0].chains[0].chain_type, 0);
  free_pdb_database(&db);
}

}  // namespace
