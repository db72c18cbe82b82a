// Black-box runs of hingefit-tools as a careless user or an attacker would call it:
// outputs that name an input or each other under other spellings, an output that
// cannot be written among several, a disk that fills up, and inputs that are not
// what they seem (compressed, hybrid-36 numbers, chains of ligand atoms, a table
// larger than memory). Every run must give its message and status and leave every
// file it did not succeed in writing as it was, with no temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rmsdh/rmsdh_reference.h"
#include "support/run_command.h"
#include "tools_test_util.h"

namespace {

using hingefit_test::CommandResult;
using hingefit_test::example_path;
using hingefit_test::read_file;
using hingefit_test::run_command;
using hingefit_test::write_file;

const std::string kTools = HINGEFIT_TOOLS_BINARY;
const std::string kBefore = "a file that was there before\n";

/// A scratch folder with p.pdb and q.pdb (adenylate kinase open and closed, C-alpha
/// atoms), a link to p.pdb, a subfolder, a folder named adir and an existing
/// out.pdb and old.json.
struct Scratch {
  std::string path = hingefit_test::make_temp_dir();
  Scratch() {
    write_file(file("p.pdb"), read_file(example_path("4ake_A_ca.pdb")));
    write_file(file("q.pdb"), read_file(example_path("1ake_A_ca.pdb")));
    EXPECT_EQ(symlink("p.pdb", file("link.pdb").c_str()), 0);
    EXPECT_EQ(mkdir(file("sub").c_str(), 0700), 0);
    EXPECT_EQ(mkdir(file("adir").c_str(), 0700), 0);
    write_file(file("out.pdb"), kBefore);
    write_file(file("old.json"), kBefore);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  /// Every file and link of the folder (not the subfolders' contents) with its text.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path)) {
      const std::string name = e.path().filename().string();
      out[name] = e.is_directory() ? "<folder>" : read_file(e.path().string());
    }
    return out;
  }
};

struct Case {
  std::string name;
  std::vector<std::string> args;  ///< run in the scratch folder
  int status;
  std::string err;
  std::vector<std::string> written;  ///< files the run must have made or replaced; all others stay
};

void check_cases(const std::vector<Case>& cases, const std::string& shell_prefix = "") {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    const std::map<std::string, std::string> before = scratch.files();
    CommandResult r;
    if (shell_prefix.empty()) {
      r = run_command(kTools, c.args, "", scratch.path);
    } else {
      // The limit of ulimit -f stands for a full disk. Its signal, SIGXFSZ, would
      // kill the process; the commands ignore it, so that the write fails with
      // "File too large" and the run cleans up after itself.
      std::vector<std::string> args = {"-c", shell_prefix + " exec \"$@\"", "sh", kTools};
      args.insert(args.end(), c.args.begin(), c.args.end());
      r = run_command("/bin/sh", args, "", scratch.path);
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    std::map<std::string, std::string> after = scratch.files();
    for (const std::string& name : c.written) {
      EXPECT_EQ(after.count(name), 1u) << name << " was not written";
      EXPECT_NE(after[name], kBefore) << name << " was not replaced";
      after.erase(name);
    }
    std::map<std::string, std::string> expected = before;
    for (const std::string& name : c.written) expected.erase(name);
    EXPECT_TRUE(after == expected) << "files other than those written changed, or a temporary file was left";
  }
}

TEST(ToolsHostileInput, OutputsNeverDestroyFiles) {
  const std::string pre = "hingefit-tools: ";
  check_cases({
      {"fit-regions P Q P", {"fit-regions", "p.pdb", "q.pdb", "p.pdb"}, 1,
       pre + "fit-regions: output 'p.pdb' would replace the input 'p.pdb'\n", {}},
      {"fit-regions writing Q over itself through ..", {"fit-regions", "p.pdb", "q.pdb", "sub/../q.pdb"}, 1,
       pre + "fit-regions: output 'sub/../q.pdb' would replace the input 'q.pdb'\n", {}},
      {"superpose P Q through a link to P", {"superpose", "p.pdb", "q.pdb", "link.pdb"}, 1,
       pre + "superpose: output 'link.pdb' would replace the input 'p.pdb'\n", {}},
      {"perturb IN IN", {"perturb", "0.5", "p.pdb", "./p.pdb"}, 1,
       pre + "perturb: output './p.pdb' would replace the input 'p.pdb'\n", {}},
      {"compare --json ./j.json --pymol j.json", {"compare", "p.pdb", "q.pdb", "--json", "./j.json", "--pymol", "j.json"},
       1, pre + "compare: two outputs name the same file 'j.json'\n", {}},
      {"compare --json over an input through ..", {"compare", "p.pdb", "q.pdb", "--json", "sub/../q.pdb"}, 1,
       pre + "compare: output 'sub/../q.pdb' would replace the input 'q.pdb'\n", {}},
      {"compare with a directory as its second output",
       {"compare", "p.pdb", "q.pdb", "--json", "j.json", "--pymol", "adir", "--plot", "p.svg"}, 1,
       pre + "compare: cannot open 'adir' for writing: Is a directory\n", {}},
      {"compare replaces an existing output only when all are written",
       {"compare", "p.pdb", "q.pdb", "--json", "old.json", "--plot", "p.svg"}, 0, "", {"old.json", "p.svg"}},
      {"fit-regions replaces an existing output", {"fit-regions", "p.pdb", "q.pdb", "out.pdb"}, 0, "", {"out.pdb"}},
  });
  // extract's files are named after the prefix: one that is an input is refused
  // once the chains are known, before anything is written.
  Scratch scratch;
  write_file(scratch.file("x.1.pdb"), read_file(example_path("4ake_A_ca.pdb")));
  const CommandResult r = run_command(kTools, {"extract", "x", "x.1.pdb", "q.pdb"}, "", scratch.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, pre + "extract: output 'x.1.pdb' would replace the input 'x.1.pdb'\n");
  EXPECT_EQ(read_file(scratch.file("x.1.pdb")), read_file(example_path("4ake_A_ca.pdb")));
  EXPECT_FALSE(std::filesystem::exists(scratch.file("x.2.pdb")));
}

TEST(ToolsHostileInput, AFullDiskLeavesEveryFileAsItWas) {
  const std::string pre = "hingefit-tools: ";
  check_cases(
      {
          {"compare --json over an existing file", {"compare", "p.pdb", "q.pdb", "--json", "old.json"}, 1,
           pre + "compare: cannot write 'old.json': File too large\n", {}},
          {"compare with three outputs", {"compare", "p.pdb", "q.pdb", "--json", "j.json", "--pymol", "v.pml",
                                          "--plot", "p.svg"}, 1,
           pre + "compare: cannot write 'j.json': File too large\n", {}},
          {"fit-regions over an existing file", {"fit-regions", "p.pdb", "q.pdb", "out.pdb"}, 1,
           pre + "fit-regions: cannot write 'out.pdb': File too large\n", {}},
          {"extract", {"extract", "x", "p.pdb", "q.pdb"}, 1, pre + "extract: cannot write the files x.N.pdb\n", {}},
      },
      "ulimit -f 0;");
}

TEST(ToolsHostileInput, InputsThatAreNotWhatTheySeem) {
  Scratch scratch;
  const std::string head = read_file(example_path("4ake_A_ca.pdb")).substr(0, 3 * 81);
  ASSERT_EQ(std::count(head.begin(), head.end(), '\n'), 3);
  // Line 4 of each: a hybrid-36 serial number (atom 100,000 and on), a hybrid-36
  // residue number, and a HETATM chain behind the last TER.
  write_file(scratch.file("serial.pdb"),
             head + "ATOM  A0000  CA  ALA A   5      11.104   6.134  -6.504  1.00  0.00           C\nEND\n");
  write_file(scratch.file("residue.pdb"),
             head + "HETATM    9  CA  ALA AA00A      11.104   6.134  -6.504  1.00  0.00           C\nEND\n");
  write_file(scratch.file("ligand.pdb"), head +
                                             "TER       4      ARG A   3\n"
                                             "HETATM    5  CA  MSE B   1      11.104   6.134  -6.504  1.00  0.00\n"
                                             "HETATM    6  CA  MSE B   2      12.104   7.134  -6.504  1.00  0.00\n"
                                             "END\n");
  // gzip's magic bytes, then anything.
  write_file(scratch.file("p.pdb.gz"), std::string("\x1f\x8b\x08\x00", 4) + "compressed bytes");

  const std::string pre = "hingefit-tools: ";
  const std::string h36 = " is not a decimal number (hybrid-36 numbers, which large structures use, are not read)\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // Compressed files are read (the compare tests read real .pdb.gz and .cif.gz);
      // gzip's magic bytes before bytes that are no gzip data say so.
      {"gzip's magic bytes without gzip data", {"compare", "p.pdb.gz", "q.pdb"},
       pre + "compare: error in reading 'p.pdb.gz': the gzip data is damaged or cut short\n"},
      {"a hybrid-36 serial number", {"summary", "serial.pdb"},
       "Failed processing ATOM line\nline 4: the serial number 'A0000' (columns 7-11)" + h36 + pre +
           "summary: error in reading 'serial.pdb'\n"},
      {"a hybrid-36 residue number", {"compare", "q.pdb", "residue.pdb"},
       "Failed reading HETATM line\nline 4: the residue number 'A00A' (columns 23-26)" + h36 + pre +
           "compare: error in reading 'residue.pdb'\n"},
      {"a chain of HETATM records behind the last TER", {"compare", "ligand.pdb:B", "q.pdb"},
       pre + "compare: no chain 'B' in model 1 of 'ligand.pdb': its 2 atoms belong to no chain (atoms after the last "
             "TER record are left out of every chain when HETATM records end them)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = run_command(kTools, c.args, "", scratch.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// Residues paired by the thousand (numbers 1..9999 with insertion codes), more than
// the machine's memory holds the range table of: compare says it is memory.
TEST(ToolsHostileInput, ATableLargerThanMemoryIsNamedAsSuch) {
  const int n = rmsdh_test::pairs_beyond_memory();
  Scratch scratch;
  write_file(scratch.file("big.pdb"), hingefit_test::numbered_chain_text(n));
  const CommandResult r = run_command(kTools, {"compare", "big.pdb", "big.pdb", "-k", "2"}, "", scratch.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("hingefit-tools: compare: out of memory for the RMSDh table of " + std::to_string(n) + " pairs (", 0),
            0u)
      << r.err;
}

}  // namespace

namespace {

/// What compare says of a pairing and its figures: every line of the report but the
/// ones that name the files or the residues whose names differ.
std::string figures_of(const std::string& report) {
  std::string out;
  for (const std::string& line : hingefit_test::split_lines(report)) {
    // The lines that count identical names (Pairing, Aligned) differ by design.
    if (line.rfind("P: ", 0) == 0 || line.rfind("Q: ", 0) == 0 || line.rfind("Pairing: ", 0) == 0 ||
        line.rfind("Aligned: ", 0) == 0 || line.rfind("Residue names differ", 0) == 0)
      continue;
    out += line + "\n";
  }
  return out;
}

}  // namespace

// Residue names beyond the twenty amino acids (a selenomethionine, an unknown residue,
// a name no dictionary has; modified residues throughout):
// the sequence pairing and every figure are those of the file with standard names.
TEST(ToolsHostileInput, NonStandardResidueNamesPairAsStandardOnesDo) {
  Scratch scratch;
  // Every MET, SER, THR, TYR and LYS as the modified residue crystals most often have.
  const std::map<std::string, std::string> modified = {
      {"MET", "MSE"}, {"SER", "SEP"}, {"THR", "TPO"}, {"TYR", "PTR"}, {"LYS", "MLY"}};
  std::string many;
  for (const std::string& line : hingefit_test::split_lines(read_file(hingefit_test::data_path("1ake_A_ca_del6.pdb")))) {
    std::string l = line;
    if (l.rfind("ATOM  ", 0) == 0 && modified.count(l.substr(17, 3)) != 0) l.replace(17, 3, modified.at(l.substr(17, 3)));
    many += l + "\n";
  }
  write_file(scratch.file("many.pdb"), many);
  const std::string p = scratch.file("p.pdb");
  const CommandResult standard =
      run_command(kTools, {"compare", "--pair", "sequence", p, hingefit_test::data_path("1ake_A_ca_del6.pdb")});
  ASSERT_EQ(standard.status, 0) << standard.err;
  EXPECT_NE(standard.out.find("\nPaired: 208 residues by sequence alignment\n"), std::string::npos);
  const struct {
    const char* name;
    std::string q;
  } cases[] = {
      {"MSE, UNK and XYZ for three residues", hingefit_test::data_path("hostile_residue_names.pdb")},
      {"modified residues for five amino acids", scratch.file("many.pdb")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = run_command(kTools, {"compare", "--pair", "sequence", p, c.q});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(figures_of(r.out), figures_of(standard.out));
  }
}
