// mmCIF input of hingefit-tools: a structure read from its mmCIF form fills the
// store as the PDB reader fills it from the wwPDB form, and every subcommand gives
// the same results for both forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools_test_util.h"

#include "compare/structure_file.h"

namespace hingefit_test {
namespace {

/// One structure file read into a store of its own, by the reader its content asks for.
class LoadedStore {
 public:
  explicit LoadedStore(const std::string& path) {
    init_pdb_database(&db_);
    const std::string text = read_file(path);
    if (is_mmcif_text(text)) {
      ok_ = read_mmcif_text(text, path.c_str(), &db_, &reason_) && db_.n_data == 1;
    } else {
      ok_ = read_pdb_file(path.c_str(), &db_) && db_.n_data == 1;
    }
  }
  ~LoadedStore() { free_pdb_database(&db_); }
  LoadedStore(const LoadedStore&) = delete;
  LoadedStore& operator=(const LoadedStore&) = delete;

  bool ok() const { return ok_; }
  const std::string& reason() const { return reason_; }
  PDBData& data() { return db_.data[0]; }

 private:
  PDBDatabase db_;
  bool ok_ = false;
  std::string reason_;
};

std::string chars(const CHAR* p, size_t n) { return std::string(p, n); }

/// How the serial numbers of the two forms relate. gemmi numbers the atoms of the
/// mmCIF it writes 1, 2, 3, ... over the whole file, so the gaps that TER records
/// leave in a PDB file and the restart of the serials in each MODEL block are lost.
enum class Serials { kSame, kRenumbered };

/// Field-by-field comparison of the store read from the PDB form (expected) with
/// the one read from the mmCIF form, PDBid aside.
void expect_same_store(PDBData& p, PDBData& c, Serials serials) {
  EXPECT_EQ(c.n_models, p.n_models);
  EXPECT_EQ(c.n_atoms, p.n_atoms);
  EXPECT_EQ(c.n_chains, p.n_chains);
  EXPECT_EQ(c.data_no, p.data_no);
  EXPECT_EQ(c.seq_length, 0);
  EXPECT_EQ(c.sequence, nullptr);
  INT cif_serial = 0;  // gemmi's running number of the last atom
  for (INT m = 0; m < p.n_models && m < c.n_models; m++) {
    SCOPED_TRACE("model " + std::to_string(m));
    PDBModel& pm = p.models[m];
    PDBModel& cm = c.models[m];
    EXPECT_EQ(cm.id, pm.id);
    EXPECT_EQ(cm.model_no, pm.model_no);
    EXPECT_EQ(cm.data_no, pm.data_no);
    ASSERT_EQ(cm.n_atoms, pm.n_atoms);
    ASSERT_EQ(cm.n_chains, pm.n_chains);
    // The same sequence of growth and trim steps leaves the same capacities.
    EXPECT_EQ(cm.n_atoms_allocated, pm.n_atoms_allocated);
    EXPECT_EQ(cm.n_chains_allocated, pm.n_chains_allocated);
    EXPECT_EQ(cm.coordinates_list.n, pm.coordinates_list.n);
    EXPECT_EQ(cm.coordinates_list.n_allocated, pm.coordinates_list.n_allocated);
    std::vector<INT> cif_ids(cm.n_atoms);
    for (INT i = 0; i < pm.n_atoms; i++) {
      SCOPED_TRACE("atom " + std::to_string(i));
      const PDBAtom& pa = pm.atoms[i];
      const PDBAtom& ca = cm.atoms[i];
      cif_ids[i] = ++cif_serial;
      EXPECT_EQ(ca.id, serials == Serials::kSame ? pa.id : cif_ids[i]);
      EXPECT_EQ(ca.residue_no, pa.residue_no);
      EXPECT_EQ(ca.type, pa.type);
      EXPECT_EQ(chars(ca.atom_name, 4), chars(pa.atom_name, 4));
      EXPECT_EQ(chars(ca.residue_name, 3), chars(pa.residue_name, 3));
      EXPECT_EQ(ca.alternate, pa.alternate);
      EXPECT_EQ(ca.chain_id, pa.chain_id);
      EXPECT_EQ(ca.insertion_code, pa.insertion_code);
      // Both readers round the same decimal text to float: equal to the last bit.
      for (int k = 0; k < 3; k++) EXPECT_EQ(cm.coordinates_list.list[i].c[k], pm.coordinates_list.list[i].c[k]);
    }
    for (INT j = 0; j < pm.n_chains; j++) {
      SCOPED_TRACE("chain " + std::to_string(j));
      const PDBChain& pc = pm.chains[j];
      const PDBChain& cc = cm.chains[j];
      EXPECT_EQ(cc.n_atoms, pc.n_atoms);
      EXPECT_EQ(cc.last_atom_index, pc.last_atom_index);
      EXPECT_EQ(cc.coordinates_list.n, pc.coordinates_list.n);
      EXPECT_EQ(cc.coordinates_list.n_allocated, -1);
      // The views start where the chain's run starts in its own model.
      EXPECT_EQ(cc.atoms - cm.atoms, pc.atoms - pm.atoms);
      EXPECT_EQ(cc.coordinates_list.list - cm.coordinates_list.list, pc.coordinates_list.list - pm.coordinates_list.list);
      EXPECT_EQ(cc.with_ter, pc.with_ter);
      if (serials == Serials::kSame || !pc.with_ter || pc.n_atoms == 0) {
        EXPECT_EQ(cc.id, pc.id);
      } else {
        EXPECT_EQ(cc.id, cif_ids[cc.last_atom_index] + 1);
      }
      EXPECT_EQ(cc.residue_no, pc.residue_no);
      EXPECT_EQ(chars(cc.residue_name, 3), chars(pc.residue_name, 3));
      EXPECT_EQ(cc.chain_id, pc.chain_id);
      EXPECT_EQ(cc.insertion_code, pc.insertion_code);
      EXPECT_EQ(cc.chain_type, pc.chain_type);
      EXPECT_EQ(cc.chain_no, pc.chain_no);
      EXPECT_EQ(cc.model_no, pc.model_no);
      EXPECT_EQ(cc.data_no, pc.data_no);
    }
  }
}

/// The PDB text with a TER record behind its last ATOM record, as a wwPDB file closes
/// a polymer chain: serial one past the atom's, its residue name, chain and number.
std::string with_final_ter(const std::string& pdb_text) {
  std::vector<std::string> lines = split_lines(pdb_text);
  size_t last = lines.size();
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].rfind("ATOM  ", 0) == 0) last = i;
  EXPECT_LT(last, lines.size());
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    out += lines[i] + "\n";
    if (i == last) {
      char ter[32];
      std::snprintf(ter, sizeof ter, "TER   %5d      ", std::atoi(lines[i].substr(6, 5).c_str()) + 1);
      out += ter + lines[i].substr(17, 10) + "\n";
    }
  }
  return out;
}

/// A copy of an example with the TER record that its writer left out.
std::string write_with_final_ter(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  write_file(path, with_final_ter(read_file(example_path(name))));
  return path;
}

TEST(MmcifDetect, FirstLineThatIsNeitherBlankNorCommentDecides) {
  struct Case {
    const char* name;
    const char* head;
    BOOL mmcif;
  };
  const Case kCases[] = {
      {"data block first", "data_1ABC\n", TRUE},
      {"after blank and comment lines", "\n  \t\n# made by hand\n#\n  data_x\n", TRUE},
      {"upper-case keyword", "DATA_1abc\n", TRUE},
      {"PDB header", "HEADER    HYDROLASE\n", FALSE},
      {"PDB atom after a comment line", "# note\nATOM      1  CA  ALA A   1\n", FALSE},
      {"data_ only inside a comment", "#data_1abc\nATOM\n", FALSE},
      {"a word that is not data_", "data 1abc\n", FALSE},
      {"empty", "", FALSE},
      {"comments only", "# one\n# two\n", FALSE},
      {"cut before the keyword ends", "dat", FALSE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_mmcif_text(c.head), c.mmcif);
  }
}

TEST(MmcifStore, WwpdbLayoutFixtureMatchesItsPdbFormFieldByField) {
  // mmcif_layout.cif has the full column set of archive files (group_PDB, author
  // names, label ids that differ from them) and serials as its PDB twin numbers them.
  LoadedStore pdb(data_path("mmcif_layout.pdb"));
  LoadedStore cif(data_path("mmcif_layout.cif"));
  ASSERT_TRUE(pdb.ok());
  ASSERT_TRUE(cif.ok()) << cif.reason();
  expect_same_store(pdb.data(), cif.data(), Serials::kSame);
  EXPECT_EQ(chars(cif.data().PDBid, 4), "1XYZ");
  EXPECT_EQ(chars(cif.data().PDBid, 4), chars(pdb.data().PDBid, 4));

  // What both must hold, worked out from the file: two MODEL blocks, each a protein
  // chain and a DNA chain closed by TER and the ion and waters as a chain without
  // TER at ENDMDL; one more empty chain on the last model, not counted.
  PDBData& d = cif.data();
  ASSERT_EQ(d.n_models, 2);
  EXPECT_EQ(d.n_atoms, 32);
  EXPECT_EQ(d.n_chains, 6);
  EXPECT_EQ(d.models[0].id, 1);
  EXPECT_EQ(d.models[1].id, 2);
  ASSERT_EQ(d.models[0].n_chains, 3);
  ASSERT_EQ(d.models[1].n_chains, 4);
  const PDBChain& protein = d.models[0].chains[0];
  EXPECT_EQ(protein.n_atoms, 8);
  EXPECT_EQ(protein.chain_type, 0);  // five counted C-alpha atoms: SER 12 in A and B
  EXPECT_TRUE(protein.with_ter);
  EXPECT_EQ(protein.id, 9);
  EXPECT_EQ(chars(protein.residue_name, 3), "MSE");
  EXPECT_EQ(protein.residue_no, 13);
  EXPECT_EQ(chars(protein.atoms[6].residue_name, 3), "MSE");
  EXPECT_EQ(protein.atoms[6].type, 1);  // a HETATM inside the polymer chain
  EXPECT_EQ(chars(protein.atoms[7].atom_name, 4), "SE  ");
  EXPECT_EQ(protein.atoms[5].insertion_code, 'A');
  EXPECT_EQ(protein.atoms[5].residue_no, 12);  // auth_seq_id, not label_seq_id 4
  EXPECT_EQ(protein.atoms[4].alternate, 'B');
  EXPECT_EQ(protein.coordinates_list.list[2].c[0], 13.119f);  // "13.119(2)": the uncertainty is dropped
  const PDBChain& dna = d.models[0].chains[1];
  EXPECT_EQ(chars(dna.atoms[1].atom_name, 4), " O5'");
  EXPECT_EQ(chars(dna.atoms[0].residue_name, 3), " DA");
  const PDBChain& ligands = d.models[0].chains[2];
  EXPECT_FALSE(ligands.with_ter);
  EXPECT_EQ(ligands.n_atoms, 3);
  EXPECT_EQ(chars(ligands.atoms[0].atom_name, 4), "ZN  ");
  EXPECT_EQ(d.models[1].chains[3].n_atoms, 0);
  EXPECT_FALSE(d.models[1].chains[3].with_ter);
}

TEST(MmcifStore, GemmiConversionsMatchThePdbForms) {
  // The .cif examples are `gemmi convert` of the .pdb files. The adenylate kinase
  // files were written without TER: their wwPDB form, to which the mmCIF form reads,
  // has one after the last atom.
  const std::string dir = make_temp_dir();
  struct Case {
    const char* name;
    std::string pdb;
    const char* cif;
    Serials serials;
    const char* pdb_id;
  };
  const Case kCases[] = {
      // No HEADER: gemmi names the entry after the file, the PDB form has no code.
      {"open adenylate kinase", write_with_final_ter(dir, "4ake_A_open.pdb"), "4ake_A_open.cif", Serials::kSame,
       "4ake"},
      {"closed adenylate kinase, alternate locations", write_with_final_ter(dir, "1ake_A_closed.pdb"),
       "1ake_A_closed.cif", Serials::kSame, "1ake"},
      {"three NMR models", example_path("2k39_nmr_truncated.pdb"), "2k39_nmr_truncated.cif", Serials::kRenumbered,
       "2K39"},
      {"two chains, insertion codes, ligands and water after the last TER", example_path("1a0q_icode.pdb"),
       "1a0q_icode.cif", Serials::kRenumbered, "1A0Q"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LoadedStore pdb(c.pdb);
    LoadedStore cif(example_path(c.cif));
    ASSERT_TRUE(pdb.ok());
    ASSERT_TRUE(cif.ok()) << cif.reason();
    expect_same_store(pdb.data(), cif.data(), c.serials);
    EXPECT_EQ(chars(cif.data().PDBid, 4), c.pdb_id);
  }
}

/// auth_asym_id kept whole: the one column holds the first character, as before, and
/// the data's table the names longer than it, each once (tests/data/chain_names.cif
/// holds chains AA, AB, BA and B).
TEST(MmcifStore, LongChainNamesAreKeptWholeBesideTheirFirstCharacter) {
  LoadedStore cif(data_path("chain_names.cif"));
  ASSERT_TRUE(cif.ok()) << cif.reason();
  PDBData& d = cif.data();
  ASSERT_EQ(d.n_models, 1);
  const PDBModel& m = d.models[0];
  ASSERT_EQ(m.n_chains, 4);
  ASSERT_EQ(d.n_chain_names, 3);
  EXPECT_STREQ(d.chain_names[0], "AA");
  EXPECT_STREQ(d.chain_names[1], "AB");
  EXPECT_STREQ(d.chain_names[2], "BA");
  const struct {
    const char* name;
    CHAR column;
    INT name_no;
    INT n_atoms;
  } kChains[] = {{"AA", 'A', 1, 214}, {"AB", 'A', 2, 214}, {"BA", 'B', 3, 57}, {"B", 'B', 0, 57}};
  for (INT c = 0; c < 4; c++) {
    SCOPED_TRACE(kChains[c].name);
    const PDBChain& chain = m.chains[c];
    EXPECT_EQ(chain.n_atoms, kChains[c].n_atoms);
    EXPECT_TRUE(chain.with_ter);
    EXPECT_EQ(chain.chain_id, kChains[c].column);
    EXPECT_EQ(chain.chain_name_no, kChains[c].name_no);
    EXPECT_STREQ(pdb_chain_name(&d, &chain), kChains[c].name);
    for (INT a = 0; a < chain.n_atoms; a++) {
      EXPECT_EQ(chain.atoms[a].chain_id, kChains[c].column);
      EXPECT_EQ(chain.atoms[a].chain_name_no, kChains[c].name_no);
      EXPECT_STREQ(pdb_atom_chain_name(&d, &chain.atoms[a]), kChains[c].name);
    }
  }
}

/// What a subcommand printed, its status and the contents of the files it wrote.
struct ToolRun {
  CommandResult result;
  std::vector<std::string> files;
};

ToolRun run_in(const std::string& dir, const std::vector<std::string>& args, const std::vector<std::string>& outputs) {
  ToolRun run{run_command(HINGEFIT_TOOLS_BINARY, args, "", dir), {}};
  for (const std::string& out : outputs) run.files.push_back(read_file(dir + "/" + out));
  return run;
}

TEST(MmcifTools, EverySubcommandGivesTheSameResultsForBothForms) {
  // Each form is copied under the same file name into a directory of its own, so
  // that even the names printed and the files written must agree byte for byte.
  struct Case {
    const char* name;
    std::vector<std::string> files;  ///< the structures, without suffix
    std::vector<std::string> args;   ///< @0, @1 stand for the structures
    std::vector<std::string> outputs;
  };
  const Case kCases[] = {
      {"summary", {"layout"}, {"summary", "@0"}, {}},
      {"extract", {"layout"}, {"extract", "ca", "@0"}, {"ca.1.pdb", "ca.2.pdb"}},
      {"superpose", {"layout", "layout2"}, {"superpose", "@0", "@1", "moved.pdb"}, {"moved.pdb"}},
      {"fit-regions", {"layout", "layout2"}, {"fit-regions", "-k", "1", "@0", "@1", "moved.pdb"}, {"moved.pdb"}},
      {"perturb", {"layout"}, {"perturb", "--seed", "7", "0.5", "@0", "out.pdb"}, {"out.pdb"}},
      {"compare", {"layout", "layout2"}, {"compare", "--json", "r.json", "@0:A", "@1:A"}, {"r.json"}},
  };
  // The second structure: the first with every other atom moved a little, by hand.
  const std::string pdb_text = read_file(data_path("mmcif_layout.pdb"));
  const std::string cif_text = read_file(data_path("mmcif_layout.cif"));
  std::string pdb2 = pdb_text, cif2 = cif_text;
  for (const char* from : {"11.639", "15.031", "-1.004", "30.000"}) {
    const std::string to = std::string(from).substr(0, std::strlen(from) - 1) + "7";
    for (std::string* t : {&pdb2, &cif2}) {
      for (size_t at = t->find(from); at != std::string::npos; at = t->find(from, at + 1)) t->replace(at, to.size(), to);
    }
  }
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ToolRun runs[2];
    for (int form = 0; form < 2; form++) {
      const std::string dir = make_temp_dir();
      write_file(dir + "/layout", form == 0 ? pdb_text : cif_text);
      write_file(dir + "/layout2", form == 0 ? pdb2 : cif2);
      std::vector<std::string> args;
      for (const std::string& a : c.args) {
        args.push_back(a.rfind("@", 0) == 0 ? c.files[a[1] - '0'] + a.substr(2) : a);
      }
      runs[form] = run_in(dir, args, c.outputs);
    }
    EXPECT_EQ(runs[0].result.status, 0) << runs[0].result.err;
    EXPECT_EQ(runs[1].result.status, 0) << runs[1].result.err;
    EXPECT_EQ(runs[1].result.err, runs[0].result.err);
    EXPECT_EQ(runs[1].result.out, runs[0].result.out);
    EXPECT_FALSE(runs[0].result.out.empty() && c.outputs.empty());
    for (size_t k = 0; k < c.outputs.size(); k++) {
      SCOPED_TRACE(c.outputs[k]);
      EXPECT_NE(runs[0].files[k], "");
      EXPECT_EQ(runs[1].files[k], runs[0].files[k]);
    }
  }
}

TEST(MmcifTools, ExampleComparisonsAgreeBetweenTheForms) {
  // The gemmi conversions of the examples, run the same way as their PDB forms.
  // Paths are printed as given; both forms are named relative to examples/ and only
  // their suffix differs.
  struct Case {
    const char* name;
    std::vector<std::string> args;  ///< "%" stands for the suffix of the form
  };
  const Case kCases[] = {
      // The adenylate kinase files lack the TER that the mmCIF form reads as closing
      // their chain: their summaries differ (below); models, atoms and residues do not.
      {"summary of the files with TER", {"summary", "2k39_nmr_truncated%", "1a0q_icode%"}},
      {"fit-regions open vs closed", {"fit-regions", "4ake_A_open%", "1ake_A_closed%", "/dev/null"}},
      {"compare open vs closed", {"compare", "4ake_A_open%", "1ake_A_closed%"}},
      {"compare across files, a named chain", {"compare", "-k", "2", "1a0q_icode%:H", "2k39_nmr_truncated%"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CommandResult r[2];
    const char* kSuffix[2] = {".pdb", ".cif"};
    for (int form = 0; form < 2; form++) {
      std::vector<std::string> args;
      for (std::string a : c.args) {
        const size_t at = a.find('%');
        if (at != std::string::npos) a.replace(at, 1, kSuffix[form]);
        args.push_back(a);
      }
      r[form] = run_command(HINGEFIT_TOOLS_BINARY, args, "", HINGEFIT_EXAMPLES_DIR);
      // Only the file names differ in what is printed.
      for (size_t at = r[form].out.find(kSuffix[form]); at != std::string::npos;
           at = r[form].out.find(kSuffix[form], at + 1)) {
        r[form].out.replace(at, 4, ".xxx");
      }
    }
    EXPECT_EQ(r[0].status, 0) << r[0].err;
    EXPECT_EQ(r[1].status, r[0].status);
    EXPECT_EQ(r[1].err, r[0].err);
    EXPECT_NE(r[0].out, "");
    EXPECT_EQ(r[1].out, r[0].out);
  }
}

TEST(MmcifTools, SummaryOfAdenylateKinaseCountsItsChainAsClosed) {
  // The one difference the missing TER makes: the PDB form's chain is closed at the
  // end of the file (a "non-chain"), the mmCIF form's as a wwPDB file closes it.
  CommandResult pdb = run_tools({"summary", example_path("4ake_A_open.pdb")});
  CommandResult cif = run_tools({"summary", example_path("4ake_A_open.cif")});
  EXPECT_EQ(pdb.status, 0);
  EXPECT_EQ(cif.status, 0);
  EXPECT_NE(pdb.out.find("#chains = 1 (including 1 amino acid chains, and 1 non-chains)\n"), std::string::npos);
  EXPECT_EQ(cif.out,
            "Finshed reading the database:\n"
            "#data = 1 (including 1 data with proteins)\n"
            "#models = 1 (including 1 data with proteins)\n"
            "#chains = 1 (including 1 amino acid chains, and 0 non-chains)\n"
            "#amino_acid_residues = 214\n"
            "#atoms = 1656\n");
}

TEST(MmcifTools, UnusableCifFailsWithOneLine) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/empty_block.cif", "data_\n");
  write_file(dir + "/no_coordinates.cif",
             "data_x\nloop_\n_atom_site.id\n_atom_site.label_atom_id\n_atom_site.Cartn_x\n"
             "1 CA 1.0\n");
  write_file(dir + "/bad_number.cif",
             "data_x\nloop_\n_atom_site.id\n_atom_site.label_atom_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n"
             "_atom_site.Cartn_z\n1 CA 1.0 2.0 3.0\n2 CA 1.0 abc 3.0\n");
  write_file(dir + "/open_quote.cif", "data_x\n_entry.id 'unfinished\n");
  struct Case {
    const char* name;
    std::string path;
    std::string reason;  ///< what follows "error in reading '<path>': "; empty: only checked to be one line
  };
  const Case kCases[] = {
      {"data block without atoms", data_path("mmcif_no_atoms.cif"), "no _atom_site records"},
      {"truncated in the middle of a row", data_path("mmcif_truncated.cif"), ""},
      {"unterminated quoted value", dir + "/open_quote.cif", ""},
      {"block without a name", dir + "/empty_block.cif", ""},
      {"coordinates missing", dir + "/no_coordinates.cif", "no _atom_site.Cartn_y"},
      {"coordinate that is no number", dir + "/bad_number.cif", "bad _atom_site.Cartn_y 'abc' in row 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"summary", "compare"}) {
      std::vector<std::string> args = {command, c.path};
      if (std::strcmp(command, "compare") == 0) args.push_back(example_path("4ake_A_open.cif"));
      CommandResult r = run_tools(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string start = std::string("hingefit-tools: ") + command + ": error in reading '" + c.path + "': ";
      EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
      EXPECT_EQ(count_lines(r.err), 1u) << r.err;
      if (!c.reason.empty()) {
        EXPECT_EQ(r.err, start + c.reason + "\n");
      }
    }
  }
}

TEST(MmcifTools, PdbFromAPipeStillReads) {
  // The format is told from the first lines; a stream that cannot seek back is
  // served from what was read. /dev/stdin of the child is such a stream here.
  const std::string pdb = read_file(example_path("4ake_A_ca.pdb"));
  const std::string cif = read_file(example_path("2k39_nmr_truncated.cif"));
  CommandResult from_pipe = run_tools({"summary", "/dev/stdin"}, pdb);
  CommandResult from_file = run_tools({"summary", example_path("4ake_A_ca.pdb")});
  EXPECT_EQ(from_pipe.status, 0) << from_pipe.err;
  EXPECT_EQ(from_pipe.out, from_file.out);
  CommandResult cif_pipe = run_tools({"summary", "/dev/stdin"}, cif);
  CommandResult cif_file = run_tools({"summary", example_path("2k39_nmr_truncated.cif")});
  EXPECT_EQ(cif_pipe.status, 0) << cif_pipe.err;
  EXPECT_EQ(cif_pipe.out, cif_file.out);
}

}  // namespace
}  // namespace hingefit_test
