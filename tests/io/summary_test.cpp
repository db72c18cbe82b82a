// Tests of the store summary and its two chain tests, on hand-built stores and
// on real files checked against counts the test works out from the file's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "io/database.h"
#include "io/hand_store.h"

namespace {

using namespace hingefit;
using hingefit_test::capture;
using hingefit_test::HandStore;
using hingefit_test::make_atom;

std::string report_of(PDBDatabase* db) {
  return capture([&](FILE* fp) { output_database_info(fp, db); });
}

std::string report_text(long n_data, long n_protein_data, long n_models, long n_protein_models, long n_chains,
                        long n_aa_chains, long n_non_chains, long n_residues, long n_atoms) {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "Finshed reading the database:\n"
                "#data = %ld (including %ld data with proteins)\n"
                "#models = %ld (including %ld data with proteins)\n"
                "#chains = %ld (including %ld amino acid chains, and %ld non-chains)\n"
                "#amino_acid_residues = %ld\n"
                "#atoms = %ld\n",
                n_data, n_protein_data, n_models, n_protein_models, n_chains, n_aa_chains, n_non_chains, n_residues,
                n_atoms);
  return buf;
}

TEST(SummaryReport, AbsentDatabaseWritesOneLine) { EXPECT_EQ(report_of(nullptr), "Read no database.\n"); }

TEST(SummaryReport, EmptyDatabaseWritesSixZeroLines) {
  PDBDatabase db;
  init_pdb_database(&db);
  EXPECT_EQ(report_of(&db),
            "Finshed reading the database:\n"
            "#data = 0 (including 0 data with proteins)\n"
            "#models = 0 (including 0 data with proteins)\n"
            "#chains = 0 (including 0 amino acid chains, and 0 non-chains)\n"
            "#amino_acid_residues = 0\n"
            "#atoms = 0\n");
}

TEST(SummaryReport, HandBuiltStoreCountsByTheRules) {
  HandStore s;
  // Data 0, model 0: a chain of exactly four C-alpha atoms (a chain, not an
  // amino-acid chain), a chain of five residues with residue 3 in locations A
  // and B (six counted), and water closed without TER (a non-chain).
  s.add_data("1ABC");
  s.add_model(1);
  s.add_ca_run(4, 1);
  s.close_chain_ter(5, "ALA", 'A', 4);
  s.add_ca_run(2, 1);
  s.add_ca_run(1, 3, "GLY", 0, 'A');
  s.add_ca_run(1, 3, "GLY", 0, 'B');
  s.add_ca_run(2, 4);
  s.close_chain_ter(12, "ALA", 'B', 5);
  s.add_atom(make_atom(1, 20, " O  ", ' ', "HOH", 'W', 1), 0, 0, 0);
  s.add_atom(make_atom(1, 21, " O  ", ' ', "HOH", 'W', 2), 0, 0, 0);
  s.close_chain_without_ter();
  // Data 0, model 1: five selenomethionines are no amino-acid residues.
  s.add_model(2);
  s.add_ca_run(5, 1, "MSE", 1);
  s.close_chain_without_ter();
  // Data 1 has no model; data 2 only a chain of four.
  s.add_data();
  s.add_data();
  s.add_model();
  s.add_ca_run(4, 1);
  s.close_chain_ter(-1, "ALA", 'A', -1);
  PDBDatabase* db = s.finish();
  // Worked by hand from the records above.
  EXPECT_EQ(report_of(db), report_text(3, 1, 3, 1, 5, 1, 2, 6, 12 + 5 + 4));
}

struct ChainCase {
  const char* name;
  std::vector<PDBAtom> atoms;
  BOOL amino_acid_chain;
  INT n_ca;
};

TEST(SummaryChainTests, AminoAcidChainAndNameCount) {
  auto ca = [](INT residue_no, CHAR alternate = ' ', const char* residue = "ALA", CHAR type = 0) {
    return make_atom(type, 1, " CA ", alternate, residue, 'A', residue_no);
  };
  const ChainCase cases[] = {
      {"no atoms", {}, FALSE, 0},
      {"three C-alpha atoms", {ca(1), ca(2), ca(3)}, FALSE, 3},
      {"four C-alpha atoms", {ca(1), ca(2), ca(3), ca(4)}, TRUE, 4},
      {"locations A and B count twice", {ca(1, 'A'), ca(1, 'B'), ca(2), ca(3)}, TRUE, 4},
      {"second A of one residue does not count", {ca(1, 'A'), ca(1, 'A'), ca(2), ca(3)}, FALSE, 3},
      {"A again in the next residue counts", {ca(1, 'A'), ca(2, 'A'), ca(3, 'A'), ca(4, 'A')}, TRUE, 4},
      {"blank locations always count", {ca(1), ca(1), ca(1), ca(1)}, TRUE, 4},
      {"HETATM with an amino-acid name counts", {ca(1), ca(2), ca(3), ca(4, ' ', "GLY", 1)}, TRUE, 4},
      {"MSE is no amino acid", {ca(1), ca(2), ca(3), ca(4, ' ', "MSE", 1)}, FALSE, 3},
      {"lower-case name is no amino acid", {ca(1), ca(2), ca(3), ca(4, ' ', "ala")}, FALSE, 3},
      {"nucleotide with a CA name is not counted", {ca(1), ca(2), ca(3), ca(4, ' ', "  A")}, FALSE, 3},
      {"other atom names are not C-alpha",
       {ca(1), ca(2), ca(3), make_atom(0, 1, " CB ", ' ', "ALA", 'A', 4), make_atom(0, 1, "CA  ", ' ', "ALA", 'A', 5)},
       FALSE,
       3},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    HandStore s;
    s.add_data();
    s.add_model();
    for (const PDBAtom& a : c.atoms) s.add_atom(a, 0, 0, 0);
    s.close_chain_without_ter();
    PDBChain* chain = &s.finish()->data[0].models[0].chains[0];
    EXPECT_EQ(is_amino_acid_chain(chain), c.amino_acid_chain);
    EXPECT_EQ(count_atom_names_in_pdb_chain(chain, " CA "), c.n_ca);
  }
}

TEST(SummaryChainTests, CountsAnyNameButOnlyInAminoAcidResidues) {
  HandStore s;
  s.add_data();
  s.add_model();
  s.add_atom(make_atom(0, 1, " N  ", ' ', "ALA", 'A', 1), 0, 0, 0);
  s.add_atom(make_atom(0, 2, " N  ", 'A', "SER", 'A', 2), 0, 0, 0);
  s.add_atom(make_atom(0, 3, " N  ", 'B', "SER", 'A', 2), 0, 0, 0);
  s.add_atom(make_atom(0, 4, " N  ", 'B', "SER", 'A', 2), 0, 0, 0);  // B again: not counted
  s.add_atom(make_atom(0, 5, " N1 ", ' ', "  C", 'A', 3), 0, 0, 0);
  s.add_atom(make_atom(0, 6, " N  ", ' ', " DA", 'A', 4), 0, 0, 0);
  s.add_atom(make_atom(1, 7, " N  ", ' ', "HOH", 'A', 5), 0, 0, 0);
  s.close_chain_without_ter();
  PDBChain* chain = &s.finish()->data[0].models[0].chains[0];
  EXPECT_EQ(count_atom_names_in_pdb_chain(chain, " N  "), 3);
  EXPECT_EQ(count_atom_names_in_pdb_chain(chain, " N1 "), 0);
  EXPECT_EQ(count_atom_names_in_pdb_chain(chain, " CA "), 0);
}

// ---------------------------------------------------------------------------
// Real files
// ---------------------------------------------------------------------------

/// The report worked out from a file's lines, independently of the store: chains
/// end at TER, at an ENDMDL not preceded by TER in its block, and at the end of
/// the file when the last record outside blocks was an ATOM; C-alpha atoms of the
/// twenty amino acids count per chain with a plain reimplementation of the
/// alternate-location rule.
std::string report_from_lines(const std::string& path, long* p_residues) {
  static const std::set<std::string> kAminoAcids = {"ALA", "ARG", "ASN", "ASP", "CYS", "ILE", "LEU",
                                                    "LYS", "MET", "PHE", "PRO", "GLN", "GLU", "GLY",
                                                    "HIS", "SER", "THR", "TRP", "TYR", "VAL"};
  struct Chain {
    bool ter;
    long n_ca;
  };
  std::vector<std::vector<Chain>> models;
  long n_atoms = 0;
  // Per open chain: counted C-alpha atoms and the alternate-location memory.
  long n_ca = 0;
  int last_residue = -1;
  std::set<char> seen;
  auto close = [&](bool ter) {
    models.back().push_back({ter, n_ca});
    n_ca = 0;
    last_residue = -1;
    seen.clear();
  };
  bool in_block = false, block_ter = false, file_ter = false, implicit_open = false;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // A record name needs all six columns: a bare "END" line is no END record.
    const std::string record = line.size() >= 6 ? line.substr(0, 6) : "";
    line.resize(std::max<std::size_t>(line.size(), 80), ' ');
    if (record == "END   ") break;
    if (record == "MODEL ") {
      models.emplace_back();
      in_block = true;
      block_ter = false;
    } else if (record == "ENDMDL" && in_block) {
      if (!block_ter) close(false);
      in_block = false;
    } else if (record == "ATOM  " || record == "HETATM") {
      if (!in_block && !implicit_open) {
        models.emplace_back();
        implicit_open = true;
      }
      ++n_atoms;
      // Outside blocks a HETATM leaves the atoms after it to no chain; inside a
      // block the atoms since the last TER always become a chain at ENDMDL.
      if (in_block) {
        block_ter = false;
      } else {
        file_ter = record == "HETATM";
      }
      const char alternate = line[16];
      const int residue = std::atoi(line.substr(22, 4).c_str());
      if (line.substr(12, 4) == " CA " && kAminoAcids.count(line.substr(17, 3))) {
        bool counts = true;
        if (alternate != ' ') {
          if (residue != last_residue) {
            seen.clear();
            last_residue = residue;
          }
          counts = seen.insert(alternate).second;
        }
        if (counts) ++n_ca;
      }
    } else if (record == "TER   ") {
      close(true);
      (in_block ? block_ter : file_ter) = true;
    }
  }
  if (!file_ter && !models.empty()) close(false);

  long n_protein_models = 0, n_chains = 0, n_aa_chains = 0, n_non_chains = 0, n_residues = 0;
  for (const auto& m : models) {
    bool protein = false;
    for (const Chain& c : m) {
      ++n_chains;
      if (!c.ter) ++n_non_chains;
      if (c.n_ca > 4) {
        ++n_aa_chains;
        n_residues += c.n_ca;
        protein = true;
      }
    }
    if (protein) ++n_protein_models;
  }
  *p_residues = n_residues;
  return report_text(1, n_protein_models > 0 ? 1 : 0, (long)models.size(), n_protein_models, n_chains, n_aa_chains,
                     n_non_chains, n_residues, n_atoms);
}

TEST(SummaryReport, RealFilesMatchCountsFromTheirLines) {
  struct FileCase {
    const char* file;
    long residues;  // from the collection's notes: C-alpha atoms per chain, plus one per second location
                    // (-1: the notes give no figure)
    long atoms;     // ATOM plus HETATM records of the collection's notes
  };
  const FileCase cases[] = {
      {"1ake_A_closed.pdb", 214, 1661},             // no TER: one chain closed at the end
      {"1ewk_glu_closed-open.pdb", 449 + 450, 7906},  // CYS 289 in A and B in both chains; ligands after TER
      {"1d3z_nmr.pdb", 10 * 76, 12310},             // ten models, and one empty chain at the end
      {"304d_dna_only.pdb", 0, 237},                // DNA only
      {"1a0q_icode.pdb", -1, 3301},                 // residues worked out from the lines only
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(HINGEFIT_EXAMPLES_DIR) + "/" + c.file;
    long residues_from_lines = 0;
    const std::string expected = report_from_lines(path, &residues_from_lines);
    if (c.residues >= 0) {
      EXPECT_EQ(residues_from_lines, c.residues);
    }
    PDBDatabase db;
    init_pdb_database(&db);
    ASSERT_TRUE(read_pdb_file(path.c_str(), &db));
    EXPECT_EQ(db.data[0].n_atoms, c.atoms);
    EXPECT_EQ(report_of(&db), expected);
    free_pdb_database(&db);
  }
}

TEST(SummaryReport, NmrFileCountsItsTrailingEmptyChainAsNonChain) {
  const std::string path = std::string(HINGEFIT_EXAMPLES_DIR) + "/1d3z_nmr.pdb";
  PDBDatabase db;
  init_pdb_database(&db);
  ASSERT_TRUE(read_pdb_file(path.c_str(), &db));
  // Ten models of one chain each, closed by TER; the file of MODEL blocks only
  // gets one more chain, empty and without TER, on its last model.
  EXPECT_EQ(report_of(&db), report_text(1, 1, 10, 10, 11, 10, 1, 760, 12310));
  free_pdb_database(&db);
}

}  // namespace
