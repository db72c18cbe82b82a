// Black-box tests of the hingefit command: usage text, option rules, the length
// line, every failure message with its exit status, and chain selection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

using hingefit_test::CommandResult;
using hingefit_test::make_temp_dir;
using hingefit_test::read_file;
using hingefit_test::run_command;
using hingefit_test::write_file;

// The path is both what the tests execute and what usage_text() expects after "Usage: ", so the
// two must stay the same string.
const std::string kBinary = HINGEFIT_BINARY;
// P20 and Q30 are built from this string during start-up. Globals of one source file are
// initialised in the order they are written, so it has to stay above them.
const std::string kData = HINGEFIT_TEST_DATA_DIR;
const std::string kExamples = HINGEFIT_EXAMPLES_DIR;
// Single chains of 20 and 30 C-alpha positions.
const std::string P20 = kData + "/driver_cli_20.pdb";
const std::string Q30 = kData + "/driver_cli_30.pdb";

// Builds the expected usage text for a byte-for-byte comparison: a changed space or line end in
// the command's help fails the test until this copy is changed too.
std::string usage_text() {
  return "Usage: " + kBinary + " [db_file[, db_file2, ...]] <options>\n" +
         "Options:\n"
         " -d pdb_dirname <instead of specifying each filenames>\n"
         " -h <this help>\n"
         " -k k <max # of hinges> (default=max)\n"
         " -o filename (default=stdout)\n"
         " -p data# model# chain# <first protein> (default=0,0,0)\n"
         " -q data# model# chain# <second protein> (default=1,0,0)\n"
         " -r i j length <positions to compare (default=0,0,largest)>\n";
}

// Keeps the newline, so expected lines must end in "\n" too. Text without a newline comes back
// whole, and then a length line that lost its line end fails the comparison instead of passing.
std::string first_line(const std::string& text) {
  std::size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

// Puts the two files in front of the options: {"-k", "3"} becomes P20, Q30, "-k", "3". P20 is then
// data 0 and Q30 data 1, which are the defaults of -p and -q, so a case needs neither option to
// compare the two.
std::vector<std::string> with_files(std::vector<std::string> args) {
  args.insert(args.begin(), {P20, Q30});
  return args;
}

// Arguments take effect from left to right, and a usage request ends the run with status 0. That
// is why -h hides a later -k without its value or a later missing file, while CliFailures has the
// opposite order, where the missing file wins.
TEST(CliUsage, NineLinesOnStandardErrorWhateverCameBefore) {
  const std::string usage = usage_text();
  // Checks the expected text itself before the command is run, as each comparison to true adds 1
  // to the count.
  int n_lines = 0;
  for (char c : usage) n_lines += c == '\n';
  ASSERT_EQ(n_lines, 9);
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"-h", {"-h"}},
      {"unknown letter", {"-x"}},
      {"-h after files", with_files({"-h"})},
      {"-x after files", with_files({"-x"})},
      {"lone dash", {"-"}},
      {"capital letter", {"-K", "3"}},
      {"only the second character counts", {"-help"}},
      {"before an option that lacks its value", {"-h", "-k"}},
      {"before a missing file", {"-h", "no_such_file.pdb"}},
      {"after other options", {"-k", "3", "-r", "0", "0", "5", "-H"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = run_command(kBinary, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
  }
}

// Each case must end with status 1, nothing on standard output and exactly the given text on
// standard error. Nested failures are reported from the inside out: the bad record, then its file,
// then the directory.
TEST(CliFailures, MessagesAndStatuses) {
  const std::string tmp = make_temp_dir();
  const std::string missing_dir = tmp + "/no_such_dir";
  const std::string unwritable = tmp + "/no_such_dir/out.txt";
  const std::string missing_file = tmp + "/no_such_file.pdb";
  const std::string bad_dir = tmp + "/bad";
  // The bad file is alone in its directory, so the expected messages can name it whatever order a
  // directory is read in.
  mkdir(bad_dir.c_str(), 0700);
  write_file(bad_dir + "/bad.pdb", "TER       1      ALA A   1\n");
  // Its TER lines hold only "TER" and three blanks, which cannot be read.
  const std::string bare_ter = kExamples + "/nochain_ter.pdb";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // An option first counts the words left and then reads them as values, even those that start
  // with a dash. So "-p 0 0" at the end is too few arguments, but "-p 0 0 -k" has its three words
  // and fails on "-k" as a number. The last case has two faults, and just the first may be
  // reported.
  const Case cases[] = {
      {"-d without a word", {"-d"}, "Too few arguments for -d\n"},
      {"-d of a missing directory", {"-d", missing_dir},
       "Failed reading directory: " + missing_dir + "\nFailed reading databases in directory " + missing_dir + "\n"},
      {"-d with a file that fails", {"-d", bad_dir},
       "Detected illegal TER\nFailed reading " + bad_dir + "/bad.pdb\nFailed reading databases in directory " +
           bad_dir + "\n"},
      {"-k without a word", with_files({"-k"}), "Too few arguments for -k\n"},
      {"-o without a word", {"-o"}, "Too few arguments for -o\n"},
      {"-o not writable", {"-o", unwritable}, "Cannot open database file: " + unwritable + "\n"},
      {"-p with two words", with_files({"-p", "0", "0"}), "Too few arguments for -p\n"},
      {"-q with one word", {"-q", "1"}, "Too few arguments for -q\n"},
      {"-r with none", {"-r"}, "Too few arguments for -r\n"},
      {"-p letter in the middle", {"-p", "0", "a", "0"}, "Argument error\n"},
      {"-q letter last", {"-q", "1", "0", "x"}, "Argument error\n"},
      {"-q empty word", {"-q", "1", "0", ""}, "Argument error\n"},
      {"-k letters", {"-k", "abc"}, "Argument error\n"},
      {"-k out of range", {"-k", "99999999999"}, "Argument error\n"},
      {"-r letter first", {"-r", "x", "0", "5"}, "Argument error\n"},
      {"-r takes -h as a value", {"-r", "0", "0", "-h"}, "Argument error\n"},
      {"-p takes three words before the check of the next", {"-p", "0", "0", "-k"}, "Argument error\n"},
      {"missing input file", {missing_file}, "Cannot open database file: " + missing_file + "\n"},
      {"missing file before -h", {missing_file, "-h"}, "Cannot open database file: " + missing_file + "\n"},
      {"input that fails", {P20, bare_ter},
       "Failed reading TER line\nError in reading database file: " + bare_ter + "\n"},
      {"first failure stops the run", {"-k", "x", missing_file}, "Argument error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = run_command(kBinary, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // rmdir removes only empty directories, so the file goes first, then its directory, then the
  // parent.
  std::remove((bad_dir + "/bad.pdb").c_str());
  rmdir(bad_dir.c_str());
  rmdir(tmp.c_str());
}

// Selection failures come after the arguments have been accepted, and P is looked up before Q.
// With "-p 5 0 0" and no files both chains are absent, yet the message is about data 5.
TEST(CliSelection, ChainOutsideTheStore) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* err;
  };
  // The numbers are echoed as given: -1 is reported as a missing record, not as an argument error,
  // and 99999999999, too large for 32 bits, must appear unchanged, though -k refuses the same
  // value. /dev/null reads as an empty record, so data 1 exists there and the lookup fails at its
  // model.
  const Case cases[] = {
      {"no input at all", {}, "Cannot select chain: data# 0, model# 0, chain# 0\n"},
      {"one file: no data 1 for Q", {P20}, "Cannot select chain: data# 1, model# 0, chain# 0\n"},
      {"P before Q", {"-p", "5", "0", "0"}, "Cannot select chain: data# 5, model# 0, chain# 0\n"},
      {"negative data", with_files({"-p", "-1", "0", "0"}), "Cannot select chain: data# -1, model# 0, chain# 0\n"},
      {"missing model", with_files({"-p", "0", "1", "0"}), "Cannot select chain: data# 0, model# 1, chain# 0\n"},
      {"missing chain of Q", with_files({"-q", "1", "0", "1"}), "Cannot select chain: data# 1, model# 0, chain# 1\n"},
      {"long numbers", with_files({"-q", "0", "0", "99999999999"}),
       "Cannot select chain: data# 0, model# 0, chain# 99999999999\n"},
      {"a data record with no models", {P20, "/dev/null"}, "Cannot select chain: data# 1, model# 0, chain# 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = run_command(kBinary, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// The length is the smallest of what P has left after its start, what Q has left after its start,
// and the requested length if that is not negative. The hinge limit is the smaller of -k and
// length - 1, or length - 1 when -k is absent or negative.
TEST(CliOptions, LengthLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* line;
  };
  // For example, "-r 3 7 6" leaves 20 - 3 = 17 in P and 30 - 7 = 23 in Q, so the requested 6
  // stands and the limit is 5. With "-k 9 -r 0 0 4" the 9 drops to 3, although -k came first: the
  // limit is settled after all options are read.
  const Case cases[] = {
      {"defaults", with_files({}), "length = 20, max_n_hinges = 19\n"},
      {"-kfoo 3 is -k 3", with_files({"-kfoo", "3"}), "length = 20, max_n_hinges = 3\n"},
      {"-k -3 is no -k", with_files({"-k", "-3"}), "length = 20, max_n_hinges = 19\n"},
      {"-k 0", with_files({"-k", "0"}), "length = 20, max_n_hinges = 0\n"},
      {"-k above length - 1 is lowered", with_files({"-k", "25"}), "length = 20, max_n_hinges = 19\n"},
      {"-k above a shortened length is lowered", with_files({"-k", "9", "-r", "0", "0", "4"}),
       "length = 4, max_n_hinges = 3\n"},
      {"-r 0 0 -7 is the largest length", with_files({"-r", "0", "0", "-7"}), "length = 20, max_n_hinges = 19\n"},
      {"-r 5 0 1000: P allows 15", with_files({"-r", "5", "0", "1000"}), "length = 15, max_n_hinges = 14\n"},
      {"-r 0 25 -1: Q allows 5", with_files({"-r", "0", "25", "-1"}), "length = 5, max_n_hinges = 4\n"},
      {"a requested length is kept when both allow it", with_files({"-r", "3", "7", "6"}),
       "length = 6, max_n_hinges = 5\n"},
      {"characters after a number are ignored", with_files({"-r", "12ab", "0", " 3x"}),
       "length = 3, max_n_hinges = 2\n"},
      {"later values replace earlier ones", with_files({"-k", "2", "-r", "0", "0", "4", "-k", "1", "-r", "0", "0", "9"}),
       "length = 9, max_n_hinges = 1\n"},
      {"options before files", {"-k", "4", P20, Q30}, "length = 20, max_n_hinges = 4\n"},
      {"Q from the first file", with_files({"-q", "0", "0", "0"}), "length = 20, max_n_hinges = 19\n"},
      {"P and Q swapped", with_files({"-p", "1", "0", "0", "-q", "0", "0", "0", "-r", "15", "0", "-1"}),
       "length = 15, max_n_hinges = 14\n"},
      {"-dfoo is -d", {"-dfoo", kData + "/driver_cli_dir", Q30, "-p", "1", "0", "0", "-q", "0", "0", "0"},
       "length = 20, max_n_hinges = 19\n"},
  };
  // Output after the first line is not compared, so these cases hold whatever the comparison
  // prints.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult r = run_command(kBinary, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(first_line(r.out), c.line);
    EXPECT_EQ(r.err, "");
  }

  // A start equal to the list's length leaves nothing to compare; what the
  // comparison then reports comes after the length line.
  CommandResult r = run_command(kBinary, with_files({"-r", "20", "0", "5"}));
  EXPECT_EQ(first_line(r.out), "length = 0, max_n_hinges = -1\n");
}

TEST(CliOptions, OutputFileKeepsTheLengthLineOnStandardOutput) {
  const std::string tmp = make_temp_dir();
  const std::string first = tmp + "/first.txt";
  const std::string second = tmp + "/second.txt";
  // The old contents make truncation visible: a file that was not opened for writing would still
  // hold them.
  write_file(first, "old contents\n");
  // The second option is spelled -ofile and must act as -o, since the letter after the dash
  // decides.
  CommandResult r = run_command(kBinary, with_files({"-o", first, "-k", "0", "-ofile", second}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(first_line(r.out), "length = 20, max_n_hinges = 0\n");
  EXPECT_EQ(r.err, "");
  // Both files were opened for writing: the first is truncated and stays empty,
  // the comparison goes to the second.
  struct stat st;
  // Shows that the file still exists, so the empty text read next comes from truncation and not
  // from a deleted file. A failed ASSERT leaves the test at once and skips the clean-up below.
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(read_file(first), "");
  // The second file is checked for existence alone; its contents are not compared here.
  ASSERT_EQ(stat(second.c_str(), &st), 0);
  std::remove(first.c_str());
  std::remove(second.c_str());
  rmdir(tmp.c_str());
}

}  // namespace
