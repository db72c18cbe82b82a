// The command line of hingefit-tools: help texts and every way a call is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools_test_util.h"

namespace hingefit_test {
namespace {

// Names that the command help has to show. The per-subcommand usage test keeps its own table and
// nothing ties the two together, so a new subcommand needs an entry in both; forgetting one makes
// no test fail.
const char* const kSubcommands[] = {"summary", "extract", "superpose", "fit-regions", "perturb", "selftest"};

// Runs the tool once for each spelling of the flag and puts both runs through identical checks, so
// the short form cannot drift from the long one.
TEST(ToolsCliHelp, CommandHelpListsEverySubcommand) {
  for (const char* flag : {"--help", "-h"}) {
    // Adds the flag to any failure message inside the loop body; without it the two runs would
    // report failures that look the same.
    SCOPED_TRACE(flag);
    CommandResult r = run_tools({flag});
    EXPECT_EQ(r.status, 0);
    // Requested help is a success: the text belongs on standard output with status 0, and standard
    // error stays empty. The refused calls further down demand the exact reverse.
    EXPECT_EQ(r.err, "");
    // rfind with a start position of 0 can match only at the very beginning, so a result of 0
    // means the output starts with this text. The trailing newline in the literal makes it match
    // the whole line, not just a prefix of a longer one.
    EXPECT_EQ(r.out.rfind("Usage: hingefit-tools SUBCOMMAND [ARGUMENTS...]\n", 0), 0u) << r.out;
    // The name is searched for with a newline and two spaces before it and a space after it, for
    // example "\n  extract ". A mention in the middle of a sentence, or a longer word that starts
    // with the name, does not count as a listing.
    for (const char* name : kSubcommands)
      EXPECT_NE(r.out.find(std::string("\n  ") + name + " "), std::string::npos) << name;
  }
}

// Each subcommand is asked for help twice: with --help directly after its name, and with --help
// between two stray words. The second form shows that help is recognised before the other
// arguments are judged, since a call such as "selftest x" would otherwise end as an unknown
// self-test.
TEST(ToolsCliHelp, EverySubcommandHasItsOwnUsage) {
  struct Case {
    const char* name;
    // Complete first line including its newline. The missing and too many arguments messages in
    // the refusal test quote the same usage after a lower-case "usage:", so a changed synopsis has
    // to be edited in both places.
    const char* first_line;
  };
  const Case kCases[] = {
      {"summary", "Usage: hingefit-tools summary FILE...\n"},
      {"extract", "Usage: hingefit-tools extract [--atom NAME] PREFIX FILE...\n"},
      {"superpose", "Usage: hingefit-tools superpose [options] P.pdb[:CHAIN] Q.pdb[:CHAIN] OUT.pdb\n"},
      {"fit-regions", "Usage: hingefit-tools fit-regions [options] P.pdb[:CHAIN] Q.pdb[:CHAIN] OUT.pdb\n"},
      {"perturb", "Usage: hingefit-tools perturb [--seed S] RADIUS IN.pdb OUT.pdb\n"},
      {"selftest", "Usage: hingefit-tools selftest svd | selftest euler THETA PHI PSI | selftest mt\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // --help wins wherever it stands, even among arguments that would be refused.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{c.name, "--help"}, std::vector<std::string>{c.name, "x", "--help", "y"}}) {
      CommandResult r = run_tools(args);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      // Only the start of the output is pinned; the option descriptions below it can be reworded
      // without touching this test.
      EXPECT_EQ(r.out.rfind(c.first_line, 0), 0u) << r.out;
    }
  }
}

// Table-driven: each row is one command line with the exact text expected on standard error, and a
// single loop runs them all. The paths are built first because many messages quote the path as it
// was given.
TEST(ToolsCliErrors, RefusedCallsGiveOneLineAndStatusOne) {
  // Serves as the parent of the output paths and also as an input itself, in the row where summary
  // is handed a directory instead of a file.
  const std::string tmp = make_temp_dir();
  // The expected messages depend on the contents of this file: one model, a single chain 'A' and
  // 214 atoms. Replacing the example data means updating the rows that quote those numbers.
  const std::string ca4 = example_path("4ake_A_ca.pdb");
  const std::string ca1 = example_path("1ake_A_ca.pdb");
  // Has three models against the single one of ca4, which triggers the model count refusal when
  // pairing by position.
  const std::string nmr = example_path("2k39_nmr_truncated.pdb");
  // Has 1656 atoms against 214 in ca4 with matching model counts, so the call gets past the model
  // check and fails on atoms. That message counts models from 0, while the --model and chain
  // messages count from 1.
  const std::string open = example_path("4ake_A_open.pdb");
  // Shared by the rows that name a valid output and read back once after the loop. That final
  // check runs outside the per-row trace, so if it fails it does not say which row wrote the file.
  const std::string out = tmp + "/out.pdb";
  // Must never be created by any row, because the expected text contains the system's own wording
  // for a file that does not exist.
  const std::string missing = tmp + "/missing.pdb";
  const std::string bad_atom = data_path("tools_bad_atom.pdb");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // A std::string, unlike the name, because many messages are joined at run time from literals
    // and paths.
    std::string err;
  };
  // The numeric rows sit at the edges of what parsing must refuse. "2x" and "1.5" start with a
  // valid integer, so the whole word has to be consumed; 99999999999 exceeds a 32-bit int; 1e39
  // fits a double but not a float, whose largest value is about 3.4e38; 1e400 overflows even a
  // double; 4294967296 is one more than the largest 32-bit seed. Options are also checked per
  // subcommand: --atom is refused by summary and -k by superpose.
  const std::vector<Case> kCases = {
      {"no subcommand", {}, "hingefit-tools: missing subcommand (try 'hingefit-tools --help')\n"},
      {"unknown subcommand", {"x"}, "hingefit-tools: unknown subcommand 'x'\n"},
      {"unknown command option", {"--frobnicate"}, "hingefit-tools: unknown option '--frobnicate'\n"},
      {"summary without files",
       {"summary"},
       "hingefit-tools: summary: missing arguments (usage: hingefit-tools summary FILE...)\n"},
      {"summary of a missing file",
       {"summary", ca4, missing},
       "hingefit-tools: summary: cannot open '" + missing + "': No such file or directory\n"},
      {"summary of a directory",
       {"summary", tmp},
       "hingefit-tools: summary: cannot read '" + tmp + "': Is a directory\n"},
      // The reader's own line comes first and passes through unchanged.
      {"summary of a file the reader refuses",
       {"summary", bad_atom},
       "Failed processing ATOM line\nhingefit-tools: summary: error in reading '" + bad_atom + "'\n"},
      {"summary with an unknown option",
       {"summary", "--atom", "CA", ca4},
       "hingefit-tools: summary: unknown option '--atom'\n"},
      {"extract without files",
       {"extract", tmp + "/x"},
       "hingefit-tools: extract: missing arguments (usage: hingefit-tools extract [--atom NAME] PREFIX FILE...)\n"},
      {"extract with a name too long",
       {"extract", "--atom", "CALPH", tmp + "/x", ca4},
       "hingefit-tools: extract: atom name 'CALPH' must have 1 to 4 characters\n"},
      {"extract with an empty name",
       {"extract", "--atom", "", tmp + "/x", ca4},
       "hingefit-tools: extract: atom name '' must have 1 to 4 characters\n"},
      {"extract with --atom last",
       {"extract", tmp + "/x", ca4, "--atom"},
       "hingefit-tools: extract: option '--atom' needs a value NAME\n"},
      {"extract into a missing directory",
       {"extract", tmp + "/no/x", ca4},
       "hingefit-tools: extract: cannot write the files " + tmp + "/no/x.N.pdb\n"},
      {"superpose with two files",
       {"superpose", ca4, ca1},
       "hingefit-tools: superpose: missing arguments (usage: hingefit-tools superpose [options] P.pdb[:CHAIN] Q.pdb[:CHAIN] OUT.pdb)\n"},
      {"superpose with four files",
       {"superpose", ca4, ca1, out, out},
       "hingefit-tools: superpose: too many arguments (usage: hingefit-tools superpose [options] P.pdb[:CHAIN] Q.pdb[:CHAIN] OUT.pdb)\n"},
      {"superpose with different model counts",
       {"superpose", "--by-position", nmr, ca4, out},
       "hingefit-tools: superpose: '" + nmr + "' has 3 models, '" + ca4 + "' has 1\n"},
      {"superpose with different atom counts",
       {"superpose", "--by-position", ca4, open, out},
       "hingefit-tools: superpose: model 0: '" + ca4 + "' has 214 atoms, '" + open + "' has 1656\n"},
      {"superpose of a missing file",
       {"superpose", ca4, missing, out},
       "hingefit-tools: superpose: cannot open '" + missing + "': No such file or directory\n"},
      {"superpose into a missing directory",
       {"superpose", ca4, ca1, tmp + "/no/out.pdb"},
       "hingefit-tools: superpose: cannot open '" + tmp + "/no/out.pdb' for writing: No such file or directory\n"},
      {"fit-regions with -k and --max-rmsd",
       {"fit-regions", "-k", "2", "--max-rmsd", "1", ca4, ca1, out},
       "hingefit-tools: fit-regions: give either -k or --max-rmsd, not both\n"},
      {"fit-regions with a negative k",
       {"fit-regions", "-k", "-1", ca4, ca1, out},
       "hingefit-tools: fit-regions: bad number of hinges '-1'\n"},
      {"fit-regions with a fractional k",
       {"fit-regions", "-k", "1.5", ca4, ca1, out},
       "hingefit-tools: fit-regions: bad number of hinges '1.5'\n"},
      {"fit-regions with trailing letters in k",
       {"fit-regions", "-k", "2x", ca4, ca1, out},
       "hingefit-tools: fit-regions: bad number of hinges '2x'\n"},
      {"fit-regions with a blank before k",
       {"fit-regions", "-k", " 2", ca4, ca1, out},
       "hingefit-tools: fit-regions: bad number of hinges ' 2'\n"},
      {"fit-regions with k beyond INT",
       {"fit-regions", "-k", "99999999999", ca4, ca1, out},
       "hingefit-tools: fit-regions: bad number of hinges '99999999999'\n"},
      {"fit-regions with -k last",
       {"fit-regions", ca4, ca1, out, "-k"},
       "hingefit-tools: fit-regions: option '-k' needs a value K\n"},
      {"fit-regions with a NaN limit",
       {"fit-regions", "--max-rmsd", "nan", ca4, ca1, out},
       "hingefit-tools: fit-regions: bad RMSD limit 'nan'\n"},
      {"fit-regions with an infinite limit",
       {"fit-regions", "--max-rmsd", "inf", ca4, ca1, out},
       "hingefit-tools: fit-regions: bad RMSD limit 'inf'\n"},
      {"fit-regions with a limit beyond single precision",
       {"fit-regions", "--max-rmsd", "1e39", ca4, ca1, out},
       "hingefit-tools: fit-regions: bad RMSD limit '1e39'\n"},
      {"fit-regions with a negative limit",
       {"fit-regions", "--max-rmsd", "-0.5", ca4, ca1, out},
       "hingefit-tools: fit-regions: bad RMSD limit '-0.5'\n"},
      {"fit-regions with an empty limit",
       {"fit-regions", "--max-rmsd", "", ca4, ca1, out},
       "hingefit-tools: fit-regions: bad RMSD limit ''\n"},
      {"fit-regions pairing by position and by residue",
       {"fit-regions", "--by-position", "--pair", "number", ca4, ca1, out},
       "hingefit-tools: fit-regions: --pair pairs residues; it does not apply with --by-position\n"},
      {"superpose by position on one chain",
       {"superpose", "--by-position", "--model", "1", ca4, ca1, out},
       "hingefit-tools: superpose: --model pairs residues; it does not apply with --by-position\n"},
      {"superpose with a number of hinges", {"superpose", "-k", "2", ca4, ca1, out},
       "hingefit-tools: superpose: unknown option '-k'\n"},
      {"fit-regions with a chain P does not have",
       {"fit-regions", ca4 + ":Z", ca1, out},
       "hingefit-tools: fit-regions: no chain 'Z' in model 1 of '" + ca4 + "' (its chains: 'A')\n"},
      {"superpose with a model P does not have",
       {"superpose", "--model", "2", ca4, ca1, out},
       "hingefit-tools: superpose: '" + ca4 + "' has no model 2 (it has 1)\n"},
      {"fit-regions with a file that has no chain",
       {"fit-regions", "--by-position", ca4, data_path("tools_no_atoms.pdb"), out},
       "hingefit-tools: fit-regions: '" + data_path("tools_no_atoms.pdb") + "' has no chain\n"},
      {"perturb with a word for the radius",
       {"perturb", "abc", ca4, out},
       "hingefit-tools: perturb: bad radius 'abc'\n"},
      {"perturb with trailing blank", {"perturb", "0.5 ", ca4, out}, "hingefit-tools: perturb: bad radius '0.5 '\n"},
      {"perturb with a negative radius", {"perturb", "-0.5", ca4, out}, "hingefit-tools: perturb: bad radius '-0.5'\n"},
      {"perturb with an infinite radius",
       {"perturb", "1e400", ca4, out},
       "hingefit-tools: perturb: bad radius '1e400'\n"},
      {"perturb with a negative seed",
       {"perturb", "--seed", "-1", "0.5", ca4, out},
       "hingefit-tools: perturb: bad seed '-1' (an integer from 0 to 4294967295)\n"},
      {"perturb with a seed beyond 32 bits",
       {"perturb", "--seed", "4294967296", "0.5", ca4, out},
       "hingefit-tools: perturb: bad seed '4294967296' (an integer from 0 to 4294967295)\n"},
      {"perturb without output",
       {"perturb", "0.5", ca4},
       "hingefit-tools: perturb: missing arguments (usage: hingefit-tools perturb [--seed S] RADIUS IN.pdb OUT.pdb)\n"},
      {"perturb of a missing file",
       {"perturb", "0.5", missing, out},
       "hingefit-tools: perturb: cannot open '" + missing + "': No such file or directory\n"},
      {"selftest without a name",
       {"selftest"},
       "hingefit-tools: selftest: missing arguments (usage: hingefit-tools selftest svd | selftest euler THETA PHI "
       "PSI | selftest mt)\n"},
      {"selftest of an unknown test", {"selftest", "fft"}, "hingefit-tools: selftest: unknown self-test 'fft'\n"},
      {"selftest euler with two angles",
       {"selftest", "euler", "1", "2"},
       "hingefit-tools: selftest: euler needs three angles THETA PHI PSI\n"},
      {"selftest euler with a bad angle",
       {"selftest", "euler", "1", "2", "3rad"},
       "hingefit-tools: selftest: bad angle '3rad'\n"},
      {"selftest mt with an argument", {"selftest", "mt", "5"}, "hingefit-tools: selftest: mt takes no arguments\n"},
  };
  for (const Case& c : kCases) {
    // Expectations do not stop the loop, so one run can report several broken rows, each labelled
    // with its name.
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    CommandResult r = run_tools(args);
    EXPECT_EQ(r.status, 1);
    // Nothing may reach standard output on a refusal, so a caller that captures it never mistakes
    // an error for a result.
    EXPECT_EQ(r.out, "");
    // Compared in full, so an additional line, a missing final newline or a changed quote fails.
    // The row with the unreadable atom file expects two lines, the reader's own followed by the
    // tool's.
    EXPECT_EQ(r.err, c.err);
  }
  // A refused superposition or fit writes no output file.
  EXPECT_EQ(read_file(out), "");
}

}  // namespace
}  // namespace hingefit_test
