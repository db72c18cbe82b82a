// Tests of the PDB writer: every record layout column by column, the model and
// chain walk, the list writers, and round trips through the reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "io/database.h"
#include "io/hand_store.h"
#include "support/run_command.h"

namespace {

using namespace hingefit;
using hingefit_test::capture;
using hingefit_test::HandStore;
using hingefit_test::make_atom;
using hingefit_test::make_temp_dir;
using hingefit_test::read_file;
using hingefit_test::split_lines;

/// A line of the given width, all blanks, to be filled column by column.
std::string blank_line(std::size_t width) { return std::string(width, ' '); }

/// Puts text at a column counted from 1.
void put(std::string& line, std::size_t column, const std::string& text) { line.replace(column - 1, text.size(), text); }

// The value is rendered with the caller's printf format, so the format must suit a double. Output
// longer than 63 characters would be cut; "%8.3f" yields exactly eight characters as long as the
// value fits, e.g. 1234.5 gives "1234.500" and 0.0004 gives "   0.000".
std::string formatted(const char* format, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

/// An integer right-aligned in width columns.
std::string right(int value, int width) {
  // The width is a minimum, not a limit: right(4, 5) is "    4", but a six-digit number in width 5
  // would come back six long, and put() would then overwrite the column after the field.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*d", width, value);
  return buf;
}

// ---------------------------------------------------------------------------
// Single records
// ---------------------------------------------------------------------------

TEST(WriterRecords, AtomLayoutColumnByColumn) {
  // Serial and residue number are spelled out as text rather than derived from the atom, so a case
  // can state directly that a number is left blank.
  struct Case {
    const char* name;
    PDBAtom atom;
    Coordinates xyz;
    const char* record;
    const char* serial;   // columns 7-11
    const char* residue;  // columns 23-26
  };
  // The cases sit at the edges of the fields: 99999 and 9999 fill theirs completely, -1 stands for
  // an absent number and gives blanks, while -12 is a real residue number and keeps its sign. The
  // tiny coordinates 0.0004 and -0.0004 test rounding to three decimals.
  const Case cases[] = {
      {"ATOM", make_atom(0, 1, " N  ", ' ', "MET", 'A', 1), {{26.981f, 53.977f, 40.085f}}, "ATOM  ", "    1", "   1"},
      {"HETATM with location and insertion code", make_atom(1, 99999, "FE1 ", 'B', "HEM", 'Z', 9999, 'C'),
       {{-999.125f, 0.0f, 1234.5f}}, "HETATM", "99999", "9999"},
      {"no serial and no residue number", make_atom(0, -1, " CA ", ' ', "GLY", ' ', -1), {{0.0004f, -0.0004f, -1.0f}},
       "ATOM  ", "     ", "    "},
      {"negative residue number", make_atom(0, 7, " O  ", ' ', "ALA", 'A', -12), {{1, 2, 3}}, "ATOM  ", "    7", " -12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PDBAtom atom = c.atom;
    Coordinates xyz = c.xyz;
    BOOL ok = FALSE;
    // The status leaves the lambda through the captured ok, which starts as FALSE so that TRUE can
    // only come from the writer.
    const std::string text = capture([&](FILE* fp) { ok = write_pdb_atom(fp, &atom, &xyz); });
    EXPECT_TRUE(ok);
    // Starting from 80 blanks makes the comparison strict for the columns no put() touches: 12,
    // 28-30 and 55-80 must come out blank.
    std::string expected = blank_line(80);
    put(expected, 1, c.record);
    put(expected, 7, c.serial);
    put(expected, 13, std::string(atom.atom_name, 4));
    put(expected, 17, std::string(1, atom.alternate));
    put(expected, 18, std::string(atom.residue_name, 3));
    put(expected, 22, std::string(1, atom.chain_id));
    put(expected, 23, c.residue);
    put(expected, 27, std::string(1, atom.insertion_code));
    // The three coordinates start at columns 31, 39 and 47, each eight wide, so the last one ends
    // at column 54.
    for (int k = 0; k < 3; ++k) put(expected, 31 + 8 * k, formatted("%8.3f", (double)xyz.c[k]));
    EXPECT_EQ(text, expected + "\n");
  }
}

// The expected line is a literal instead of being assembled by put() and formatted(), so a mistake
// in those helpers cannot hide a matching one in the writer.
TEST(WriterRecords, AtomMatchesARealFileLine) {
  // First atom of 1ake_A_closed.pdb, columns 1-54, padded to 80.
  PDBAtom atom = make_atom(0, 1, " N  ", ' ', "MET", 'A', 1);
  Coordinates xyz = {{26.981f, 53.977f, 40.085f}};
  const std::string text = capture([&](FILE* fp) { write_pdb_atom(fp, &atom, &xyz); });
  EXPECT_EQ(text, "ATOM      1  N   MET A   1      26.981  53.977  40.085" + blank_line(26) + "\n");
}

// Types 0 and 1 select ATOM and HETATM; a value on either side of that range must be refused
// before the first character goes out. Here ok starts as TRUE, so FALSE has to come from the call.
TEST(WriterRecords, AtomOfOtherTypeOrNullIsRefusedWithNothingWritten) {
  Coordinates xyz = {{1, 2, 3}};
  for (const CHAR type : {(CHAR)2, (CHAR)-1}) {
    PDBAtom atom = make_atom(type, 1, " CA ", ' ', "ALA", 'A', 1);
    BOOL ok = TRUE;
    EXPECT_EQ(capture([&](FILE* fp) { ok = write_pdb_atom(fp, &atom, &xyz); }), "");
    EXPECT_FALSE(ok);
  }
  BOOL ok = TRUE;
  EXPECT_EQ(capture([&](FILE* fp) { ok = write_pdb_atom(fp, nullptr, &xyz); }), "");
  EXPECT_FALSE(ok);
}

PDBChain make_ter_chain(INT id, const char* residue_name, CHAR chain_id, INT residue_no, CHAR insertion_code) {
  // Value initialisation leaves the remaining members, the atom count among them, at zero; the TER
  // record is built from the chain's own fields and needs no atoms.
  PDBChain c{};
  c.id = id;
  c.residue_no = residue_no;
  // Exactly three bytes are copied and no terminator follows, so the argument must hold at least
  // three characters; a blank name is passed as three spaces.
  std::memcpy(c.residue_name, residue_name, 3);
  c.chain_id = chain_id;
  c.insertion_code = insertion_code;
  c.with_ter = TRUE;
  return c;
}

TEST(WriterRecords, TerLayoutColumnByColumn) {
  struct Case {
    const char* name;
    PDBChain chain;
    const char* serial;
    const char* residue;
  };
  // The chain's id is what appears as the TER serial. As with atoms, -1 for the id or the residue
  // number yields a blank field, not the digits.
  const Case cases[] = {
      {"numbers", make_ter_chain(3567, "ILE", 'A', 512, ' '), " 3567", " 512"},
      {"insertion code", make_ter_chain(12, "PRO", 'H', 52, 'A'), "   12", "  52"},
      {"no numbers", make_ter_chain(-1, "   ", ' ', -1, ' '), "     ", "    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PDBChain chain = c.chain;
    BOOL ok = FALSE;
    const std::string text = capture([&](FILE* fp) { ok = write_pdb_ter(fp, &chain); });
    EXPECT_TRUE(ok);
    // A TER record is 70 columns wide, unlike the 80 of an atom record, and columns 12-17 stay
    // blank because it has no atom name or alternate location.
    std::string expected = blank_line(70);
    put(expected, 1, "TER   ");
    put(expected, 7, c.serial);
    put(expected, 18, std::string(chain.residue_name, 3));
    put(expected, 22, std::string(1, chain.chain_id));
    put(expected, 23, c.residue);
    put(expected, 27, std::string(1, chain.insertion_code));
    EXPECT_EQ(text, expected + "\n");
  }
  // As a real file writes it (1ewk_glu_closed-open.pdb, its first TER, columns 1-27).
  PDBChain chain = make_ter_chain(3567, "ILE", 'A', 512, ' ');
  // The literal has 26 visible columns; the 44 blanks after it include the empty insertion code in
  // column 27 and bring the line to 70.
  EXPECT_EQ(capture([&](FILE* fp) { write_pdb_ter(fp, &chain); }),
            "TER    3567      ILE A 512" + blank_line(44) + "\n");
  // A null chain follows the same rule as a null atom: FALSE is returned and the stream stays
  // untouched.
  BOOL ok = TRUE;
  EXPECT_EQ(capture([&](FILE* fp) { ok = write_pdb_ter(fp, nullptr); }), "");
  EXPECT_FALSE(ok);
}

/// MASTER with the given numbers in columns 11-15, 16-20, ... 66-70.
std::string master_line(std::vector<int> numbers) {
  // Number k starts at column 11 + 5k, so twelve numbers end exactly at column 70. Each must fit
  // five characters, or it would run into its neighbour.
  std::string line = blank_line(70);
  put(line, 1, "MASTER");
  for (std::size_t k = 0; k < numbers.size(); ++k) put(line, 11 + 5 * k, right(numbers[k], 5));
  return line;
}

TEST(WriterRecords, MasterAndEndOfTheDataWriter) {
  // Only the two counts are set and there are no models behind them, so the closing records must
  // come from the stored totals rather than from a walk over the atoms.
  PDBData data{};
  data.n_atoms = 7906;
  data.n_chains = 2;
  BOOL ok = FALSE;
  const std::string text = capture([&](FILE* fp) { ok = write_pdb_data_eof(fp, &data); });
  EXPECT_TRUE(ok);
  // numRemark 4, numXform 6, numCoord the atoms, numTer the chain count, numSeq 1.
  EXPECT_EQ(text, master_line({4, 0, 0, 0, 0, 0, 0, 6, 7906, 2, 0, 1}) + "\n" + "END" + blank_line(67) + "\n");
  // The same MASTER line once more as a literal, independent of master_line(): 70 columns and the
  // newline make the 71 characters compared.
  EXPECT_EQ(text.substr(0, 71), "MASTER        4    0    0    0    0    0    0    6 7906    2    0    1\n");
}

// ---------------------------------------------------------------------------
// Header blocks
// ---------------------------------------------------------------------------

/// The 21 header lines as the records and columns describe them, with the
/// identifier id in HEADER 63-66 and DBREF 8-11 and the two trailing widths.
std::vector<std::string> expected_header(const std::string& id, std::size_t header_width, std::size_t tail_width) {
  // The lines add up to 21: HEADER, eleven records with nothing but a name or fixed text, DBREF,
  // SEQRES, CRYST1, and three rows each of ORIGX and SCALE. The order matters, since the callers
  // compare whole vectors.
  std::vector<std::string> lines;
  // The width must reach at least column 66, where the four-character identifier ends.
  std::string header = blank_line(header_width);
  put(header, 1, "HEADER");
  put(header, 63, id);
  lines.push_back(header);
  for (const char* name : {"TITLE", "COMPND", "SOURCE", "KEYWDS", "EXPDTA", "AUTHOR", "REVDAT", "REMARK   1",
                           "REMARK   2", "REMARK   2 RESOLUTION. NOT APPLICABLE.", "REMARK   3"}) {
    std::string line = blank_line(70);
    put(line, 1, name);
    lines.push_back(line);
  }
  std::string dbref = blank_line(70);
  put(dbref, 1, "DBREF");
  put(dbref, 8, id);
  lines.push_back(dbref);
  std::string seqres = blank_line(70);
  put(seqres, 1, "SEQRES");
  lines.push_back(seqres);
  // CRYST1 and the ORIGX and SCALE rows share the tail width, which differs between the two kinds
  // of header: 80 for a data header, 70 for a list header.
  std::string cryst = blank_line(tail_width);
  put(cryst, 1, "CRYST1    1.000    1.000    1.000  90.00  90.00  90.00 P 1           1");
  lines.push_back(cryst);
  for (const char* name : {"ORIGX", "SCALE"}) {
    // Each matrix is the identity with a zero shift. Row 2, for example, has 0.000000 at column
    // 13, 1.000000 at 23, 0.000000 at 33 and the shift 0.00000 at column 49.
    for (int row = 0; row < 3; ++row) {
      std::string line = blank_line(tail_width);
      put(line, 1, name + std::to_string(row + 1));
      for (int col = 0; col < 3; ++col) put(line, 13 + 10 * col, row == col ? "1.000000" : "0.000000");
      put(line, 49, "0.00000");
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(WriterHeader, DataHeaderBlock) {
  // The identifier is four plain characters without a terminator, which is why it is copied by
  // length and the expected text is held separately.
  struct Case {
    const char* name;
    CHAR pdb_id[4];
    const char* written;
  };
  // An identifier never set is four zero bytes; it is written as four blanks.
  const Case cases[] = {{"set", {'1', 'E', 'W', 'K'}, "1EWK"}, {"never set", {0, 0, 0, 0}, "    "},
                        {"partly zero", {'1', 0, 'A', 0}, "1 A "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PDBData data{};
    std::memcpy(data.PDBid, c.pdb_id, 4);
    BOOL ok = FALSE;
    const std::string text = capture([&](FILE* fp) { ok = write_pdb_data_header(fp, &data); });
    EXPECT_TRUE(ok);
    // A std::string keeps embedded zero bytes, so a raw byte of an unset identifier that reached
    // the output would be found here.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    const auto lines = split_lines(text);
    EXPECT_EQ(lines, expected_header(c.written, 71, 80));
  }
}

TEST(WriterHeader, ListHeaderBlockIsSeventyColumns) {
  // One coordinate is the least that brings out a header, because an empty list writes nothing at
  // all. This writer is given no identifier and fills in NNNN.
  Coordinates one = {{1, 2, 3}};
  CoordinatesList list = {1, 1, &one};
  const auto lines = split_lines(capture([&](FILE* fp) { write_coordinates_list_in_pdb_format(fp, &list, " CA "); }));
  // The slice below takes 21 lines, so a shorter output has to end the test here before the
  // iterators pass the end.
  ASSERT_GE(lines.size(), 21u);
  const std::vector<std::string> header(lines.begin(), lines.begin() + 21);
  EXPECT_EQ(header, expected_header("NNNN", 70, 70));
}

// ---------------------------------------------------------------------------
// Models and chains
// ---------------------------------------------------------------------------

std::string atom_text(const PDBAtom& atom, float x, float y, float z) {
  // The expected text comes from the record writer itself, whose columns the WriterRecords tests
  // pin down. The model tests that use it therefore check only which records appear and in what
  // order.
  PDBAtom a = atom;
  Coordinates xyz = {{x, y, z}};
  return capture([&](FILE* fp) { write_pdb_atom(fp, &a, &xyz); });
}

std::string ter_text(INT id, const char* residue_name, CHAR chain_id, INT residue_no) {
  // Works like atom_text() for TER records, with the insertion code always blank.
  PDBChain c = make_ter_chain(id, residue_name, chain_id, residue_no, ' ');
  return capture([&](FILE* fp) { write_pdb_ter(fp, &c); });
}

TEST(WriterModels, SingleModelHasNoModelLinesTwoModelsAreEnclosed) {
  const PDBAtom a1 = make_atom(0, 1, " CA ", ' ', "ALA", 'A', 1);
  const PDBAtom a2 = make_atom(0, 2, " CA ", ' ', "GLY", 'A', 2);
  // One store holds both situations: the first data has a single model, the second has two. The
  // model ids 7 and 8 differ from their positions, so a writer that printed the index would be
  // caught.
  HandStore s;
  s.add_data("2K39");
  s.add_model(1);
  s.add_atom(a1, 1, 2, 3);
  s.add_atom(a2, 4, 5, 6);
  s.close_chain_ter(3, "GLY", 'A', 2);
  s.add_data("2K39");
  s.add_model(7);
  s.add_atom(a1, 1, 2, 3);
  s.close_chain_ter(2, "ALA", 'A', 1);
  s.add_model(8);
  s.add_atom(a2, 4, 5, 6);
  s.close_chain_without_ter();
  PDBDatabase* db = s.finish();

  BOOL ok = FALSE;
  EXPECT_EQ(capture([&](FILE* fp) { ok = write_pdb_models(fp, &db->data[0]); }),
            atom_text(a1, 1, 2, 3) + atom_text(a2, 4, 5, 6) + ter_text(3, "GLY", 'A', 2));
  EXPECT_TRUE(ok);
  // MODEL carries the model's id and, like ENDMDL, is not padded with blanks. The second model's
  // chain was closed without TER, so ENDMDL directly follows its atom.
  EXPECT_EQ(capture([&](FILE* fp) { ok = write_pdb_models(fp, &db->data[1]); }),
            "MODEL        7\n" + atom_text(a1, 1, 2, 3) + ter_text(2, "ALA", 'A', 1) + "ENDMDL\n" +
                "MODEL        8\n" + atom_text(a2, 4, 5, 6) + "ENDMDL\n");
  EXPECT_TRUE(ok);

  // The whole data: header, models, MASTER with the atoms and the TER count, END.
  const std::string whole = capture([&](FILE* fp) { ok = write_pdb_data(fp, &db->data[1]); });
  EXPECT_TRUE(ok);
  const auto lines = split_lines(whole);
  // The seven lines in the middle are two MODEL, two ENDMDL, two ATOM and one TER. MASTER and END
  // come after them, at indexes 28 and 29.
  ASSERT_EQ(lines.size(), 21u + 7u + 2u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 21), expected_header("2K39", 71, 80));
  // The TER count is 1 although the data has a chain in each of its two models: the chain closed
  // without TER is not counted.
  EXPECT_EQ(lines[28], master_line({4, 0, 0, 0, 0, 0, 0, 6, 2, 1, 0, 1}));
  EXPECT_EQ(lines[29], "END" + blank_line(67));

  // Having no models is not an error: nothing is written and the result is still TRUE.
  PDBData no_models{};
  EXPECT_EQ(capture([&](FILE* fp) { ok = write_pdb_models(fp, &no_models); }), "");
  EXPECT_TRUE(ok);
}

// Atoms and chain ends have to be merged into one sequence. The store puts chain ends where that
// is delicate: before the first atom, twice in a row, without a TER, and with an atom left over
// after the last one.
TEST(WriterModels, TerRecordsFollowTheirChains) {
  const PDBAtom a = make_atom(0, 1, " CA ", ' ', "ALA", 'A', 1);
  const PDBAtom b = make_atom(0, 2, " CA ", ' ', "ALA", 'B', 1);
  const PDBAtom w = make_atom(1, 3, " O  ", ' ', "HOH", ' ', 1);
  HandStore s;
  s.add_data();
  s.add_model();
  s.close_chain_ter(1, "   ", ' ', -1);  // empty, before any atom
  s.add_atom(a, 1, 1, 1);
  s.close_chain_without_ter();  // no TER: the next chain's atoms follow directly
  s.add_atom(b, 2, 2, 2);
  s.close_chain_ter(3, "ALA", 'B', 1);
  s.close_chain_ter(4, "ALA", 'C', 1);  // empty, right after the chain before it
  s.add_atom(b, 3, 3, 3);
  s.close_chain_ter(5, "ALA", 'D', 1);
  s.add_atom(w, 4, 4, 4);  // behind the last chain: no chain, no TER
  PDBDatabase* db = s.finish();
  BOOL ok = FALSE;
  EXPECT_EQ(capture([&](FILE* fp) { ok = write_pdb_model_atoms(fp, &db->data[0].models[0]); }),
            ter_text(1, "   ", ' ', -1) + atom_text(a, 1, 1, 1) + atom_text(b, 2, 2, 2) + ter_text(3, "ALA", 'B', 1) +
                ter_text(4, "ALA", 'C', 1) + atom_text(b, 3, 3, 3) + ter_text(5, "ALA", 'D', 1) +
                atom_text(w, 4, 4, 4));
  EXPECT_TRUE(ok);
  // The null model is refused before any output, so stdout merely serves as a valid stream here.
  EXPECT_FALSE(write_pdb_model_atoms(stdout, nullptr));
}

// The bad atom sits behind a finished chain and in front of a good atom. The first chain's ATOM
// and TER must therefore be complete, while neither the good atom after the bad one nor the second
// TER may appear.
TEST(WriterModels, AtomOfTypeTwoStopsAfterTheRecordsBeforeIt) {
  const PDBAtom a = make_atom(0, 1, " CA ", ' ', "ALA", 'A', 1);
  const PDBAtom bad = make_atom(2, 3, " CA ", ' ', "ALA", 'A', 3);
  HandStore s;
  s.add_data("1ABC");
  s.add_model();
  s.add_atom(a, 1, 1, 1);
  s.close_chain_ter(2, "ALA", 'A', 1);
  s.add_atom(bad, 2, 2, 2);
  s.add_atom(a, 3, 3, 3);
  s.close_chain_ter(5, "ALA", 'A', 3);
  PDBDatabase* db = s.finish();
  BOOL ok = TRUE;
  const std::string atoms_before = atom_text(a, 1, 1, 1) + ter_text(2, "ALA", 'A', 1);
  EXPECT_EQ(capture([&](FILE* fp) { ok = write_pdb_model_atoms(fp, &db->data[0].models[0]); }), atoms_before);
  EXPECT_FALSE(ok);
  // The data writer stops there too: header and the records before, no MASTER or END.
  ok = TRUE;
  const std::string whole = capture([&](FILE* fp) { ok = write_pdb_data(fp, &db->data[0]); });
  EXPECT_FALSE(ok);
  // The header is taken from its own writer, since its layout is covered elsewhere; what counts
  // here is that nothing follows the records before the bad atom.
  const std::string header = capture([&](FILE* fp) { write_pdb_data_header(fp, &db->data[0]); });
  EXPECT_EQ(whole, header + atoms_before);
}

// ---------------------------------------------------------------------------
// List writers
// ---------------------------------------------------------------------------

/// A compact ATOM record built column by column.
std::string compact_atom(int number, const std::string& atom_name, const std::string& residue_name, char chain_id,
                         const Coordinates& xyz) {
  // One number serves as both serial and residue number, as the list writers number each
  // coordinate as its own residue. Alternate location and insertion code stay blank.
  std::string line = blank_line(80);
  put(line, 1, "ATOM  ");
  put(line, 7, right(number, 5));
  put(line, 13, atom_name);
  put(line, 18, residue_name);
  put(line, 22, std::string(1, chain_id));
  put(line, 23, right(number, 4));
  for (int k = 0; k < 3; ++k) put(line, 31 + 8 * k, formatted("%8.3f", (double)xyz.c[k]));
  return line;
}

std::string list_ter(int number, char chain_id) {
  // The list writers' TER is 80 columns wide, against 70 from write_pdb_ter(), and leaves residue
  // name and number blank.
  std::string line = blank_line(80);
  put(line, 1, "TER   ");
  put(line, 7, right(number, 5));
  put(line, 22, std::string(1, chain_id));
  return line;
}

TEST(WriterLists, ThreeCoordinatesGiveTwentySevenLines) {
  // The values cover signs and the limits of the format: -0.001 is the smallest step three
  // decimals can show, and 999.999 has to keep all its digits.
  Coordinates points[3] = {{{1.5f, -2.25f, 3.0f}}, {{10.0f, 20.0f, 30.0f}}, {{-0.001f, 0.0f, 999.999f}}};
  CoordinatesList list = {3, 3, points};
  BOOL ok = FALSE;
  const auto lines =
      split_lines(capture([&](FILE* fp) { ok = write_coordinates_list_in_pdb_format(fp, &list, " CA "); }));
  EXPECT_TRUE(ok);
  // 27 lines are the 21 of the header, three ATOM, TER, MASTER and END.
  ASSERT_EQ(lines.size(), 27u);
  // Numbered from 0: the first record is 0, the TER one past the last ATOM.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[21 + i], compact_atom(i, " CA ", "LEU", 'A', points[i]));
  // The first record again as a literal, so the numbering from 0 and the LEU and A this writer
  // supplies are checked without compact_atom().
  EXPECT_EQ(lines[21], "ATOM      0  CA  LEU A   0       1.500  -2.250   3.000" + blank_line(26));
  EXPECT_EQ(lines[24], list_ter(3, 'A'));
  EXPECT_EQ(lines[25], master_line({4, 0, 0, 0, 0, 0, 0, 6, 3, 1, 0, 1}));
  EXPECT_EQ(lines[26], "END" + blank_line(67));
}

TEST(WriterLists, EmptyListWritesNothingNullListFails) {
  // The empty list has no array and the info has neither store nor atom numbers, so both writers
  // must return before they follow any of these pointers.
  CoordinatesList empty = {0, 0, nullptr};
  CoordinatesListInfo info = {nullptr, 0, 0, 0, 0, 0, nullptr};
  BOOL ok = FALSE;
  EXPECT_EQ(capture([&](FILE* fp) { ok = write_coordinates_list_in_pdb_format(fp, &empty, " CA "); }), "");
  EXPECT_TRUE(ok);
  // Reset, so that the TRUE left by the first writer cannot pass for the second one's result.
  ok = FALSE;
  EXPECT_EQ(capture([&](FILE* fp) {
              ok = write_coordinates_list_in_pdb_format_with_info(fp, &empty, &info, " CA ", "1ABC", 'A');
            }),
            "");
  EXPECT_TRUE(ok);
  // A null list is an error, unlike an empty one.
  EXPECT_FALSE(write_coordinates_list_in_pdb_format(stdout, nullptr, " CA "));
  EXPECT_FALSE(write_coordinates_list_in_pdb_format_with_info(stdout, nullptr, &info, " CA ", "1ABC", 'A'));
}

TEST(WriterLists, WithInfoTakesResidueNamesFromTheSourceAtoms) {
  // The source atoms differ from the expected output on purpose: their coordinates are all zero
  // and their chain is X. Only the residue names may come from them; positions come from the list
  // and the chain identifier Q from the argument.
  HandStore s;
  s.add_data();
  s.add_model();
  s.add_atom(make_atom(0, 1, " N  ", ' ', "MET", 'X', 1), 0, 0, 0);
  s.add_atom(make_atom(0, 2, " CA ", ' ', "MET", 'X', 1), 0, 0, 0);
  s.add_atom(make_atom(0, 3, " CA ", ' ', "TRP", 'X', 2), 0, 0, 0);
  s.close_chain_ter(4, "TRP", 'X', 2);
  PDBDatabase* db = s.finish();
  Coordinates points[2] = {{{1, 2, 3}}, {{4, 5, 6}}};
  CoordinatesList list = {2, 2, points};
  // Entry i is the index, counted from 0, of the source atom behind coordinate i. Index 0 is the N
  // atom and is skipped, so 1 leads to MET and 2 to TRP; counting from 1 would give MET twice.
  INT atom_numbers[2] = {1, 2};
  CoordinatesListInfo info = {db, 0, 0, 0, 2, 2, atom_numbers};
  const CHAR zero_id[4] = {0, 0, 0, 0};
  BOOL ok = FALSE;
  const std::string text = capture(
      [&](FILE* fp) { ok = write_coordinates_list_in_pdb_format_with_info(fp, &list, &info, " CA ", zero_id, 'Q'); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  const auto lines = split_lines(text);
  // 21 header lines, two ATOM, TER, MASTER and END.
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 21), expected_header("    ", 70, 70));
  EXPECT_EQ(lines[21], compact_atom(0, " CA ", "MET", 'Q', points[0]));
  EXPECT_EQ(lines[22], compact_atom(1, " CA ", "TRP", 'Q', points[1]));
  EXPECT_EQ(lines[23], list_ter(2, 'Q'));
  EXPECT_EQ(lines[24], master_line({4, 0, 0, 0, 0, 0, 0, 6, 2, 1, 0, 1}));
}

// ---------------------------------------------------------------------------
// Round trips through the reader
// ---------------------------------------------------------------------------

struct Database {
  // The store is initialised on construction and released on destruction, so it is also freed when
  // a failed ASSERT leaves the test early.
  PDBDatabase db;
  Database() { init_pdb_database(&db); }
  ~Database() { free_pdb_database(&db); }
};

std::string id_text(const CHAR* id) {
  // The identifier has no terminator, so the length is given. Zero bytes become blanks because an
  // unset identifier is written as blanks and may return from a file as such; both forms must
  // compare equal.
  std::string s(id, 4);
  for (char& c : s) c = c == '\0' ? ' ' : c;
  return s;
}

std::string xyz_text(const Coordinates& c) {
  // Three decimals are what a record keeps, so comparing this text ignores float differences that
  // the file could not carry.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f", (double)c.c[0], (double)c.c[1], (double)c.c[2]);
  return buf;
}

/// Field by field: the same models, atoms, coordinates (to three decimals) and chains.
void expect_same_data(const PDBData& a, const PDBData& b) {
  EXPECT_EQ(id_text(a.PDBid), id_text(b.PDBid));
  EXPECT_EQ(a.n_atoms, b.n_atoms);
  EXPECT_EQ(a.n_chains, b.n_chains);
  // The loop indexes both sides with a's count, so unequal counts must stop here. An ASSERT in
  // this helper leaves only the helper; the calling test goes on.
  ASSERT_EQ(a.n_models, b.n_models);
  for (INT m = 0; m < a.n_models; ++m) {
    SCOPED_TRACE("model " + std::to_string(m));
    const PDBModel& ma = a.models[m];
    const PDBModel& mb = b.models[m];
    EXPECT_EQ(ma.id, mb.id);
    ASSERT_EQ(ma.n_atoms, mb.n_atoms);
    ASSERT_EQ(ma.n_chains, mb.n_chains);
    int n_differences = 0;
    // Reporting ends after five differing atoms, so that one systematic error does not flood the
    // log with a message per atom.
    for (INT i = 0; i < ma.n_atoms && n_differences < 5; ++i) {
      const PDBAtom& x = ma.atoms[i];
      const PDBAtom& y = mb.atoms[i];
      // The names are fixed arrays of four and three characters without a terminator, hence memcmp
      // with explicit lengths.
      const bool same = x.id == y.id && x.residue_no == y.residue_no && x.type == y.type &&
                        std::memcmp(x.atom_name, y.atom_name, 4) == 0 &&
                        std::memcmp(x.residue_name, y.residue_name, 3) == 0 && x.alternate == y.alternate &&
                        x.chain_id == y.chain_id && x.insertion_code == y.insertion_code &&
                        xyz_text(ma.coordinates_list.list[i]) == xyz_text(mb.coordinates_list.list[i]);
      if (!same) {
        ++n_differences;
        ADD_FAILURE() << "atom " << i << " differs";
      }
    }
    for (INT k = 0; k < ma.n_chains; ++k) {
      SCOPED_TRACE("chain " + std::to_string(k));
      const PDBChain& x = ma.chains[k];
      const PDBChain& y = mb.chains[k];
      // Chain boundaries are compared along with the TER fields, so a TER written one atom too
      // early or too late is noticed even if all atoms match.
      EXPECT_EQ(x.n_atoms, y.n_atoms);
      EXPECT_EQ(x.last_atom_index, y.last_atom_index);
      EXPECT_EQ(x.id, y.id);
      EXPECT_EQ(x.residue_no, y.residue_no);
      EXPECT_EQ(std::string(x.residue_name, 3), std::string(y.residue_name, 3));
      EXPECT_EQ(x.chain_id, y.chain_id);
      EXPECT_EQ(x.insertion_code, y.insertion_code);
      EXPECT_EQ(x.with_ter, y.with_ter);
      EXPECT_EQ(x.chain_type, y.chain_type);
    }
  }
}

/// ATOM, HETATM and TER lines of a file, cut to the given width.
std::vector<std::string> record_lines(const std::string& path, std::size_t width) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Record names are compared with their padding to six columns, so a line holding just "TER"
    // without trailing blanks would not be picked up.
    const std::string record = line.substr(0, 6);
    if (record == "ATOM  " || record == "HETATM" || record == "TER   ") lines.push_back(line.substr(0, width));
  }
  return lines;
}

TEST(WriterRoundTrip, RealFilesReadWrittenAndReadAgainGiveTheSameStore) {
  const std::string dir = make_temp_dir();
  const std::string examples = HINGEFIT_EXAMPLES_DIR;
  const std::string data_dir = HINGEFIT_TEST_DATA_DIR;
  // Every file goes through the same cycle: read, write its first data, read the result and
  // compare the two stores. The output path is the same each time, and mode "w" empties it first.
  for (const std::string& path :
       {examples + "/1ake_A_closed.pdb", examples + "/1ewk_glu_closed-open.pdb", examples + "/1d3z_nmr.pdb",
        examples + "/1a0q_icode.pdb", examples + "/304d_dna_only.pdb", data_dir + "/writer_edge_cases.pdb"}) {
    SCOPED_TRACE(path);
    Database original;
    ASSERT_TRUE(read_pdb_file(path.c_str(), &original.db));
    const std::string written = dir + "/written.pdb";
    FILE* fp = std::fopen(written.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_TRUE(write_pdb_data(fp, &original.db.data[0]));
    // Closing flushes the buffered output; without it the reader below could see a truncated file.
    std::fclose(fp);
    Database again;
    ASSERT_TRUE(read_pdb_file(written.c_str(), &again.db));
    ASSERT_EQ(again.db.n_data, 1);
    expect_same_data(original.db.data[0], again.db.data[0]);
    // The records themselves: the written ATOM, HETATM and TER lines repeat the
    // source's columns up to the coordinates (TER up to the insertion code).
    if (path.find("1ake") != std::string::npos || path.find("1ewk") != std::string::npos) {
      const auto source = record_lines(path, 54);
      // The cut at column 54 drops what follows the coordinates, which the writer leaves blank
      // whatever the source has there.
      auto output = record_lines(written, 54);
      ASSERT_EQ(source.size(), output.size());
      for (std::size_t i = 0; i < source.size(); ++i) {
        // rfind with position 0 tests whether the line starts with TER. Such a line is compared
        // through column 27, the insertion code, and the others through column 54, the end of the
        // coordinates.
        const std::size_t width = source[i].rfind("TER", 0) == 0 ? 27 : 54;
        ASSERT_EQ(output[i].substr(0, width), source[i].substr(0, width)) << "record " << i;
      }
    }
  }
}

TEST(WriterRoundTrip, EdgeFixtureStore) {
  // The fixture itself, as the reader leaves it: what the round trip above must keep.
  Database d;
  ASSERT_TRUE(read_pdb_file((std::string(HINGEFIT_TEST_DATA_DIR) + "/writer_edge_cases.pdb").c_str(), &d.db));
  const PDBModel& m = d.db.data[0].models[0];
  EXPECT_EQ(id_text(d.db.data[0].PDBid), "    ");
  ASSERT_EQ(m.n_atoms, 6);
  // A blank serial and a blank residue number are read as -1, the same value the writer turns back
  // into blanks, which is what lets them survive the round trip.
  EXPECT_EQ(m.atoms[0].id, -1);
  EXPECT_EQ(m.atoms[0].residue_no, -1);
  EXPECT_EQ(m.atoms[1].insertion_code, 'A');
  EXPECT_EQ(m.atoms[1].alternate, 'B');
  ASSERT_EQ(m.n_chains, 4);
  // The four chains take 2, 0, 2 and 2 atoms, which accounts for all six in the model. The id of
  // -1 below shows that the first TER has no serial.
  EXPECT_EQ(m.chains[0].n_atoms, 2);
  EXPECT_EQ(m.chains[0].id, -1);
  EXPECT_EQ(m.chains[1].n_atoms, 0);  // a second TER right after the first
  EXPECT_EQ(m.chains[1].id, 9);
  EXPECT_EQ(m.chains[2].n_atoms, 2);
  EXPECT_TRUE(m.chains[2].with_ter);
  EXPECT_EQ(m.chains[3].n_atoms, 2);  // water and an ATOM after the last TER: closed without TER
  EXPECT_FALSE(m.chains[3].with_ter);
}

// ---------------------------------------------------------------------------
// Files of extracted members
// ---------------------------------------------------------------------------

bool file_exists(const std::string& path) {
  // Anything with this name counts, a directory included, and any failure of stat is taken as
  // absence.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(WriterAtomNameFiles, CAlphaFilesReadBackAsOneChainEach) {
  struct Case {
    const char* file;
    int n_members;
    const char* pdb_id;
    const char* chain_ids;
  };
  // The second file has neither an identifier nor a chain letter, so blanks are expected to come
  // back, and they are compared as real blanks rather than zero bytes.
  const Case cases[] = {{"1ewk_glu_closed-open.pdb", 2, "1EWK", "AB"}, {"1ake_A_closed.pdb", 1, "    ", " "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string dir = make_temp_dir();
    Database source;
    ASSERT_TRUE(read_pdb_file((std::string(HINGEFIT_EXAMPLES_DIR) + "/" + c.file).c_str(), &source.db));
    const std::string prefix = dir + "/ca";
    ASSERT_TRUE(write_pdb_database_atom_name_coordinates(prefix.c_str(), &source.db, " CA "));
    // Files are numbered from 1, so with two members the name ending in .3.pdb must not exist.
    EXPECT_FALSE(file_exists(prefix + "." + std::to_string(c.n_members + 1) + ".pdb"));

    CoordinatesListSet set;
    init_coordinates_list_set(&set);
    // The same extraction is run directly to obtain the reference: how many members there are,
    // their coordinates and the source atoms behind them.
    ASSERT_TRUE(extract_atom_name_coordinates(&source.db, &set, " CA "));
    ASSERT_EQ(set.n, c.n_members);
    for (int i = 0; i < c.n_members; ++i) {
      SCOPED_TRACE(i);
      const std::string path = prefix + "." + std::to_string(i + 1) + ".pdb";
      Database back;
      ASSERT_TRUE(read_pdb_file(path.c_str(), &back.db));
      const PDBData& data = back.db.data[0];
      EXPECT_EQ(std::string(data.PDBid, 4), c.pdb_id);  // from DBREF, columns 8-11
      ASSERT_EQ(data.n_models, 1);
      ASSERT_EQ(data.models[0].n_chains, 1);
      const PDBChain& chain = data.models[0].chains[0];
      EXPECT_TRUE(chain.with_ter);
      EXPECT_EQ(chain.chain_id, c.chain_ids[i]);
      // ATOM serials run from 0 to n - 1 and the TER takes the next number, so its serial equals
      // the member's length.
      EXPECT_EQ(chain.id, set.list_set[i].n);
      ASSERT_EQ(chain.n_atoms, set.list_set[i].n);
      const PDBChain& from = source.db.data[0].models[0].chains[set.info_set[i].chain_no];
      for (INT m = 0; m < chain.n_atoms; ++m) {
        const PDBAtom& atom = chain.atoms[m];
        // Member atom m is looked up in its source chain through the stored index, as the file's
        // own serial and residue number are just m and no longer point back to the source.
        const PDBAtom& origin = from.atoms[set.info_set[i].atom_no_list[m]];
        ASSERT_EQ(xyz_text(chain.coordinates_list.list[m]), xyz_text(set.list_set[i].list[m])) << m;
        ASSERT_EQ(atom.id, m);
        ASSERT_EQ(atom.residue_no, m);
        ASSERT_EQ(std::string(atom.residue_name, 3), std::string(origin.residue_name, 3));
        ASSERT_EQ(std::string(atom.atom_name, 4), " CA ");
        ASSERT_EQ(atom.alternate, ' ');
      }
    }
    free_coordinates_list_set(&set);
  }
}

TEST(WriterAtomNameFiles, NoQualifyingChainWritesNoFile) {
  const std::string dir = make_temp_dir();
  Database dna;
  ASSERT_TRUE(read_pdb_file((std::string(HINGEFIT_EXAMPLES_DIR) + "/304d_dna_only.pdb").c_str(), &dna.db));
  // A structure with nothing to extract is a success without output, so callers cannot take TRUE
  // to mean that a first file exists.
  EXPECT_TRUE(write_pdb_database_atom_name_coordinates((dir + "/out").c_str(), &dna.db, " CA "));
  EXPECT_FALSE(file_exists(dir + "/out.1.pdb"));
}

/// A store of n chains of five C-alpha atoms each.
PDBDatabase* store_of_chains(HandStore& s, int n) {
  // The store is built inside s, which the callers keep in scope for as long as they use the
  // returned pointer.
  s.add_data("9XYZ");
  s.add_model();
  for (int k = 0; k < n; ++k) {
    s.add_ca_run(5, 1);
    // Each chain gets its own letter, A for k = 0, B for k = 1 and so on, which lets a test tell
    // from a file which chain it came from.
    s.close_chain_ter(k, "ALA", (CHAR)('A' + k), 5);
  }
  return s.finish();
}

TEST(WriterAtomNameFiles, MembersInOrderAndALongPrefix) {
  HandStore s;
  PDBDatabase* db = store_of_chains(s, 3);
  std::string dir = make_temp_dir();
  // Past 266 characters of file name, in directories each within the name limit.
  for (int level = 0; level < 3; ++level) {
    // Each level adds 101 characters, so three levels add 303 to the temporary directory's path.
    dir += "/" + std::string(100, (char)('a' + level));
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  }
  const std::string prefix = dir + "/out";
  // A suffix such as ".1.pdb" takes six characters, and the terminating zero makes seven.
  ASSERT_GT(prefix.size() + 7, 266u);
  ASSERT_TRUE(write_pdb_database_atom_name_coordinates(prefix.c_str(), db, " CA "));
  for (int i = 0; i < 3; ++i) {
    const auto lines = split_lines(read_file(prefix + "." + std::to_string(i + 1) + ".pdb"));
    // Five ATOM lines follow the header, then TER, MASTER and END.
    ASSERT_EQ(lines.size(), 21u + 5u + 3u);
    EXPECT_EQ(lines[0].substr(62, 4), "9XYZ");
    EXPECT_EQ(lines[21][21], (char)('A' + i));  // the source chain's identifier, from its TER record
  }
  EXPECT_FALSE(file_exists(prefix + ".4.pdb"));
}

TEST(WriterAtomNameFiles, FileThatCannotBeOpenedFails) {
  HandStore s;
  PDBDatabase* db = store_of_chains(s, 3);
  const std::string dir = make_temp_dir();
  // The directory in the prefix does not exist, so the very first file already fails to open.
  EXPECT_FALSE(write_pdb_database_atom_name_coordinates((dir + "/missing/out").c_str(), db, " CA "));
  // The second file's name is taken by a directory: the first file stays on disk.
  ASSERT_EQ(::mkdir((dir + "/out.2.pdb").c_str(), 0700), 0);
  EXPECT_FALSE(write_pdb_database_atom_name_coordinates((dir + "/out").c_str(), db, " CA "));
  EXPECT_TRUE(file_exists(dir + "/out.1.pdb"));
  // The first file is complete, with all 29 lines, because each member is finished before the next
  // file is opened. The failure at the second ends the run, so the third is never created.
  EXPECT_EQ(split_lines(read_file(dir + "/out.1.pdb")).size(), 29u);
  EXPECT_FALSE(file_exists(dir + "/out.3.pdb"));
}

}  // namespace
