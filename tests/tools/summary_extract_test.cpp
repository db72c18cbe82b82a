// summary and extract on real structures, with the extracted files read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools_test_util.h"

namespace hingefit_test {
namespace {

TEST(ToolsSummary, ReportsAllFilesAsOneStore) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* out;
  };
  // Counts worked out from the files: the C-alpha files hold 214 C-alpha atoms each
  // under one TER; 2k39 has three MODEL blocks of 167 atoms with 10 residues each
  // (and, being made of MODEL blocks only, one more empty chain without TER on its
  // last model); 304d has one TER, and its HETATM records after it close no chain
  // (a HETATM line counts as closed, like TER); 1ewk has chains A and B with 449 and 450 C-alpha atoms (the
  // alternate C-alpha of CYS 289 counts twice) among 7906 atoms.
  const Case kCases[] = {
      {"two C-alpha files",
       {"4ake_A_ca.pdb", "1ake_A_ca.pdb"},
       "Finshed reading the database:\n"
       "#data = 2 (including 2 data with proteins)\n"
       "#models = 2 (including 2 data with proteins)\n"
       "#chains = 2 (including 2 amino acid chains, and 0 non-chains)\n"
       "#amino_acid_residues = 428\n"
       "#atoms = 428\n"},
      {"NMR models and a two-chain crystal structure",
       {"2k39_nmr_truncated.pdb", "1ewk_glu_closed-open.pdb"},
       "Finshed reading the database:\n"
       "#data = 2 (including 2 data with proteins)\n"
       "#models = 4 (including 4 data with proteins)\n"
       "#chains = 6 (including 5 amino acid chains, and 1 non-chains)\n"
       "#amino_acid_residues = 929\n"
       "#atoms = 8407\n"},
      {"DNA only",
       {"304d_dna_only.pdb"},
       "Finshed reading the database:\n"
       "#data = 1 (including 0 data with proteins)\n"
       "#models = 1 (including 0 data with proteins)\n"
       "#chains = 1 (including 0 amino acid chains, and 0 non-chains)\n"
       "#amino_acid_residues = 0\n"
       "#atoms = 237\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"summary"};
    for (const std::string& f : c.files) args.push_back(example_path(f));
    CommandResult r = run_tools(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

bool is_standard_amino_acid(const CHAR* name) {
  static const char* const kNames[] = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE",
                                       "LEU", "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL"};
  for (const char* n : kNames) {
    if (std::memcmp(name, n, 3) == 0) return true;
  }
  return false;
}

/// The atoms of a chain with the given name in the twenty amino acids, in file
/// order: what an extracted file must hold, picked here without the library's walk.
struct Picked {
  std::vector<Point> points;
  std::vector<std::string> residue_names;
};
Picked pick_atoms(LoadedPdb& pdb, INT model, INT chain, const char* atom_name) {
  Picked picked;
  const PDBChain& c = pdb.data().models[model].chains[chain];
  for (INT i = 0; i < c.n_atoms; i++) {
    if (std::memcmp(c.atoms[i].atom_name, atom_name, 4) != 0 || !is_standard_amino_acid(c.atoms[i].residue_name))
      continue;
    const Coordinates& p = c.coordinates_list.list[i];
    picked.points.push_back({p.c[0], p.c[1], p.c[2]});
    picked.residue_names.push_back(std::string(c.atoms[i].residue_name, 3));
  }
  return picked;
}

/// Reads an extracted file back and compares it with the atoms it was taken from.
void expect_extracted_file(const std::string& path, const Picked& expected, const char* atom_name, char chain_id) {
  SCOPED_TRACE(path);
  LoadedPdb written(path);
  ASSERT_TRUE(written.ok());
  ASSERT_EQ(written.n_models(), 1);
  ASSERT_EQ(written.data().models[0].n_chains, 1);
  const PDBChain& chain = written.data().models[0].chains[0];
  EXPECT_EQ(chain.chain_id, chain_id);
  ASSERT_EQ(static_cast<size_t>(chain.n_atoms), expected.points.size());
  // Both files carry the coordinates as the same three-decimal text.
  EXPECT_LT(max_distance(written.chain_points(0, 0), expected.points), 1e-6);
  for (INT i = 0; i < chain.n_atoms; i++) {
    EXPECT_EQ(std::string(chain.atoms[i].atom_name, 4), atom_name) << i;
    EXPECT_EQ(std::string(chain.atoms[i].residue_name, 3), expected.residue_names[static_cast<size_t>(i)]) << i;
  }
}

TEST(ToolsExtract, WritesEveryChainAndListsItsSource) {
  const std::string tmp = make_temp_dir();
  const std::string prefix = tmp + "/ca";
  const std::string ewk = example_path("1ewk_glu_closed-open.pdb");
  const std::string ake = example_path("4ake_A_ca.pdb");
  CommandResult r = run_tools({"extract", prefix, ewk, ake});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, prefix + ".1.pdb <- " + ewk + ": data 0, model 0, chain 0, chain id 'A', 449 atoms\n" + prefix +
                       ".2.pdb <- " + ewk + ": data 0, model 0, chain 1, chain id 'B', 450 atoms\n" + prefix +
                       ".3.pdb <- " + ake + ": data 1, model 0, chain 0, chain id 'A', 214 atoms\n");
  EXPECT_EQ(read_file(prefix + ".4.pdb"), "");

  LoadedPdb source_ewk(ewk);
  LoadedPdb source_ake(ake);
  ASSERT_TRUE(source_ewk.ok() && source_ake.ok());
  expect_extracted_file(prefix + ".1.pdb", pick_atoms(source_ewk, 0, 0, " CA "), " CA ", 'A');
  expect_extracted_file(prefix + ".2.pdb", pick_atoms(source_ewk, 0, 1, " CA "), " CA ", 'B');
  const Picked ake_ca = pick_atoms(source_ake, 0, 0, " CA ");
  expect_extracted_file(prefix + ".3.pdb", ake_ca, " CA ", 'A');
  // The C-alpha file holds nothing else, so its extract is the whole chain.
  EXPECT_EQ(ake_ca.points.size(), 214u);
}

TEST(ToolsExtract, PlacesTypedNamesAsPdbFilesAlignThem) {
  const std::string open = example_path("4ake_A_open.pdb");
  LoadedPdb source(open);
  ASSERT_TRUE(source.ok());
  struct Case {
    const char* typed;
    const char* field;
    size_t n_atoms;  ///< counted in the file: 214 residues, 20 of them glycine, 11 threonine
  };
  const Case kCases[] = {
      {"CA", " CA ", 214}, {" CA ", " CA ", 214}, {"N", " N  ", 214}, {"CB", " CB ", 194}, {"OG1", " OG1", 11},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.typed);
    const std::string prefix = make_temp_dir() + "/atoms";
    CommandResult r = run_tools({"extract", "--atom", c.typed, prefix, open});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The AdK files have no TER record: the chain is named as its atoms name it.
    EXPECT_EQ(r.out, prefix + ".1.pdb <- " + open + ": data 0, model 0, chain 0, chain id 'A', " +
                         std::to_string(c.n_atoms) + " atoms\n");
    const Picked expected = pick_atoms(source, 0, 0, c.field);
    EXPECT_EQ(expected.points.size(), c.n_atoms);
    expect_extracted_file(prefix + ".1.pdb", expected, c.field, 'A');
  }
}

/// The fields of an atom record that name it (columns 1-27), for the records of the
/// given atom name in the chain.
std::vector<std::string> atom_identities(const std::string& path, const char* atom_name, char chain) {
  std::vector<std::string> out;
  for (const std::string& line : split_lines(read_file(path))) {
    if (line.rfind("ATOM  ", 0) != 0 || line.compare(12, 4, atom_name) != 0 || line[21] != chain) continue;
    out.push_back(line.substr(0, 27));
  }
  return out;
}

/// compare's report without the lines that name the files.
std::string report_without_files(const std::string& report) {
  std::string out;
  for (const std::string& line : split_lines(report)) {
    if (line.rfind("P: ", 0) != 0 && line.rfind("Q: ", 0) != 0) out += line + "\n";
  }
  return out;
}

TEST(ToolsExtract, KeepsNumbersAndChainsSoCompareSaysTheSame) {
  // AdK open and closed: no TER record, residues from 1; glutamate receptor: two
  // chains, residues from 3 (with alternate locations), the second chain compared.
  const struct {
    const char* name;
    std::string p, q;
    char p_chain, q_chain;
  } kCases[] = {
      {"adenylate kinase", example_path("4ake_A_open.pdb"), example_path("1ake_A_closed.pdb"), 'A', 'A'},
      {"glutamate receptor", example_path("1ewt_apo_open.pdb"), example_path("1ewk_glu_closed-open.pdb"), 'B', 'A'},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string tmp = make_temp_dir();
    std::string extracted[2];
    const std::string* files[2] = {&c.p, &c.q};
    const char chains[2] = {c.p_chain, c.q_chain};
    for (int s = 0; s < 2; s++) {
      const CommandResult r = run_tools({"extract", tmp + "/" + std::to_string(s), *files[s]});
      ASSERT_EQ(r.status, 0) << r.err;
      // The listing names the file of each chain.
      for (const std::string& line : split_lines(r.out)) {
        if (line.find(std::string("chain id '") + chains[s] + "'") != std::string::npos) {
          extracted[s] = line.substr(0, line.find(" <- "));
        }
      }
      ASSERT_FALSE(extracted[s].empty()) << r.out;
      // Serial numbers, alternate locations, residue numbers, insertion codes and
      // chains as in the file: each record one of the file's, in its order, and
      // every residue there.
      const std::vector<std::string> original = atom_identities(*files[s], " CA ", chains[s]);
      const std::vector<std::string> written = atom_identities(extracted[s], " CA ", chains[s]);
      size_t at = 0;
      for (const std::string& id : written) {
        while (at < original.size() && original[at] != id) at++;
        EXPECT_LT(at, original.size()) << id;
      }
      auto residues = [](const std::vector<std::string>& ids) {
        std::vector<std::string> out;
        for (const std::string& id : ids) {
          if (out.empty() || out.back() != id.substr(22, 5)) out.push_back(id.substr(22, 5));
        }
        return out;
      };
      EXPECT_EQ(residues(written), residues(original));
    }
    const std::string p_arg = c.p + ":" + c.p_chain;
    const std::string q_arg = c.q + ":" + c.q_chain;
    const CommandResult direct = run_tools({"compare", p_arg, q_arg});
    const CommandResult via = run_tools({"compare", extracted[0] + ":" + c.p_chain, extracted[1] + ":" + c.q_chain});
    ASSERT_EQ(direct.status, 0) << direct.err;
    ASSERT_EQ(via.status, 0) << via.err;
    EXPECT_EQ(report_without_files(via.out), report_without_files(direct.out));
  }
}

TEST(ToolsExtract, NoQualifyingChainWritesNothing) {
  const std::string tmp = make_temp_dir();
  // 304d holds DNA only, and a C-alpha file has no C-beta atoms at all.
  for (const char* file : {"304d_dna_only.pdb", "4ake_A_ca.pdb"}) {
    SCOPED_TRACE(file);
    CommandResult r = run_tools({"extract", "--atom", "CB", tmp + "/none", example_path(file)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(tmp + "/none.1.pdb"), "");
  }
}

}  // namespace
}  // namespace hingefit_test
