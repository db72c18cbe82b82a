// Black-box runs of the hingefit command on hostile input: files that are empty,
// binary, hold NUL bytes, very long lines, a million atoms or coordinates that
// single precision cannot hold; directories with entries that cannot be read;
// output paths that are directories; numbers at the limits of INT and LONG; and
// a fragment too long for the multi-hinge tables. Each run must end with its
// message and status, never with a crash (a signal shows as status 128 + n).
// Big inputs are generated in a temporary directory at run time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/rmsdh_reference.h"
#include "support/run_command.h"

namespace {

using hingefit_test::CommandResult;
using hingefit_test::make_temp_dir;
using hingefit_test::mask_timings;
using hingefit_test::read_file;
using hingefit_test::run_command;
using hingefit_test::write_file;

const std::string kBinary = HINGEFIT_BINARY;
const std::string kData = HINGEFIT_TEST_DATA_DIR;
// Single chains of 20 and 30 C-alpha positions.
const std::string P20 = kData + "/driver_cli_20.pdb";
const std::string Q30 = kData + "/driver_cli_30.pdb";

/// A temporary directory that is removed with everything in it.
struct ScratchDir {
  std::string path = make_temp_dir();
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

/// One ATOM record in the fixed columns, with the three coordinate fields as given
/// (each eight columns wide).
std::string atom_line(int serial, const std::string& x, const std::string& y, const std::string& z) {
  char line[128];
  std::snprintf(line, sizeof line, "ATOM  %5d  CA  ALA A%4d    %8s%8s%8s  1.00 10.00\n", serial % 100000,
                serial % 10000, x.c_str(), y.c_str(), z.c_str());
  return line;
}

std::string coordinate(double v) {
  char field[32];
  std::snprintf(field, sizeof field, "%8.3f", v);
  return field;
}

/// A helix-like chain of n positions; position `odd` (0-based) gets x = odd_x when odd >= 0.
std::string chain_text(int n, int odd = -1, const std::string& odd_x = "") {
  std::string text;
  text.reserve(static_cast<std::size_t>(n) * 67);
  for (int i = 0; i < n; i++) {
    const std::string x = i == odd ? odd_x : coordinate(10.0 * std::cos(0.1 * i));
    text += atom_line(i + 1, x, coordinate(10.0 * std::sin(0.1 * i)), coordinate(0.15 * (i % 1000)));
  }
  return text;
}

/// The lines of a text, each with its newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

/// Every line of the fixture changed by edit(line) (which receives it without its newline).
template <typename Edit>
std::string edited_fixture(const std::string& path, Edit edit) {
  std::string out;
  for (std::string line : lines_of(read_file(path))) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    out += edit(line) + "\n";
  }
  return out;
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string err;
  std::string out;        ///< expected standard output (after masking the timings)
  bool out_is_prefix;     ///< out only has to begin the output
};

void check(const Case& c) {
  SCOPED_TRACE(c.name);
  const CommandResult r = run_command(kBinary, c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  const std::string out = mask_timings(r.out);
  if (c.out_is_prefix) {
    EXPECT_EQ(out.substr(0, c.out.size()), c.out);
  } else {
    EXPECT_EQ(out, c.out);
  }
}

std::string masked_output(const std::vector<std::string>& args) { return mask_timings(run_command(kBinary, args).out); }

TEST(HostileInput, DamagedFiles) {
  ScratchDir dir;
  const std::string empty = dir.file("empty.pdb");
  write_file(empty, "");
  // Every byte value, NUL included, 64 times over: no line starts with a record name.
  std::string bytes;
  for (int k = 0; k < 64; k++)
    for (int b = 0; b < 256; b++) bytes += static_cast<char>(b);
  const std::string binary = dir.file("binary.pdb");
  write_file(binary, bytes);
  // A NUL after the z field ends the line early but leaves every field in place.
  const std::string nul_after = dir.file("nul_after.pdb");
  write_file(nul_after, edited_fixture(P20, [](std::string l) {
               if (l.size() > 56) l[56] = '\0';
               return l;
             }));
  // A NUL inside the x field of the third atom ends that line before its fields.
  const std::string nul_inside = dir.file("nul_inside.pdb");
  int atom_count = 0;
  write_file(nul_inside, edited_fixture(P20, [&](std::string l) {
               if (l.rfind("ATOM  ", 0) == 0 && ++atom_count == 3) l[33] = '\0';
               return l;
             }));
  // Lines of 10,000 characters: read 120 at a time, the rest of each line is
  // taken as further lines; blanks and a remark are skipped.
  const std::string long_lines = dir.file("long_lines.pdb");
  write_file(long_lines, "REMARK" + std::string(9994, 'x') + "\n" +
                             edited_fixture(P20, [](std::string l) { return l + std::string(10000 - l.size(), ' '); }));
  // A line of 10,000 characters made of "ATOM  " again and again: every piece is
  // an ATOM record without a serial number.
  std::string atoms;
  while (atoms.size() < 10000) atoms += "ATOM  ";
  const std::string atom_run = dir.file("atom_run.pdb");
  write_file(atom_run, atoms + "\n");

  const std::string clean = masked_output({P20, Q30});
  ASSERT_EQ(clean.rfind("length = 20, max_n_hinges = 19\n", 0), 0u);
  const std::string no_chain = "Cannot select chain: data# 0, model# 0, chain# 0\n";
  const Case cases[] = {
      {"empty file", {empty, empty}, 1, no_chain, "", false},
      {"binary file", {binary, binary}, 1, no_chain, "", false},
      {"NUL bytes after the fields", {nul_after, Q30}, 0, "", clean, false},
      {"NUL byte inside a coordinate", {nul_inside, Q30}, 1,
       "Failed processing ATOM line\nError in reading database file: " + nul_inside + "\n", "", false},
      {"lines of 10,000 characters", {long_lines, Q30}, 0, "", clean, false},
      {"10,000 characters of ATOM records", {atom_run, Q30}, 1,
       "Failed processing ATOM line\nError in reading database file: " + atom_run + "\n", "", false},
  };
  for (const Case& c : cases) check(c);
}

TEST(HostileInput, AMillionAtoms) {
  ScratchDir dir;
  const std::string big = dir.file("million.pdb");
  {
    FILE* f = std::fopen(big.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Q's positions 10.. are P's shifted by a translation: an RMSD of 0 up to rounding.
    for (int i = 0; i < 1000000; i++)
      std::fprintf(f, "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00 10.00\n", i % 100000, i % 10000,
                   0.5 * i, 0.25 * i, 0.125 * i);
    ASSERT_EQ(std::fclose(f), 0);
  }
  // -k 0 and a short fragment keep the analysis cheap: only the reading is big.
  const CommandResult r = run_command(kBinary, {big, "-q", "0", "0", "0", "-k", "0", "-r", "0", "10", "50"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind("length = 50, max_n_hinges = 0\nRMSD = ", 0), 0u) << r.out;
  float rmsd = -1.0f;
  ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("RMSD = ") + 7, "%f", &rmsd), 1);
  EXPECT_LT(rmsd, 0.1f);
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find('\n'), r.out.rfind('\n', r.out.size() - 2));  // exactly two lines
}

TEST(HostileInput, CoordinatesBeyondSinglePrecision) {
  ScratchDir dir;
  const std::string clean = dir.file("clean.pdb");
  write_file(clean, chain_text(12));
  // Each value stands in the x field of position 4: 1e38 squares to an infinity,
  // 1e39 is stored as one, and nan and -inf are read as such.
  const char* values[] = {"1e38", "-1e38", "1e39", "nan", "-inf"};
  for (const char* v : values) {
    const std::string path = dir.file(std::string("odd_") + v + ".pdb");
    write_file(path, chain_text(12, 3, v));
    const Case cases[] = {
        {std::string(v) + " in P", {path, clean}, 1, "Error in computing RMSD\n",
         "length = 12, max_n_hinges = 11\n", false},
        {std::string(v) + " in Q", {clean, path, "-k", "2"}, 1, "Error in computing RMSD\n",
         "length = 12, max_n_hinges = 2\n", false},
        // Outside the compared fragment the value is held but never used.
        {std::string(v) + " outside the fragment", {path, clean, "-r", "4", "4", "8"}, 0, "",
         "length = 8, max_n_hinges = 7\nRMSD = ", true},
    };
    for (const Case& c : cases) check(c);
  }
}

TEST(HostileInput, DirectoriesAndPaths) {
  ScratchDir dir;
  const std::string with_subdir = dir.file("with_subdir");
  ASSERT_EQ(mkdir(with_subdir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((with_subdir + "/x.pdb").c_str(), 0700), 0);
  // An entry that cannot be opened: a symbolic link to nothing (unlike a file
  // with mode 000, it stops root as well).
  const std::string with_dangling = dir.file("with_dangling");
  ASSERT_EQ(mkdir(with_dangling.c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir.path + "/nothing_here").c_str(), (with_dangling + "/x.pdb").c_str()), 0);

  const Case cases[] = {
      {"-d with a subdirectory named x.pdb", {"-d", with_subdir}, 1,
       "Failed reading " + with_subdir + "/x.pdb\nFailed reading databases in directory " + with_subdir + "\n", "",
       false},
      {"-d with an entry that cannot be opened", {"-d", with_dangling}, 1,
       "Failed reading " + with_dangling + "/x.pdb\nFailed reading databases in directory " + with_dangling + "\n",
       "", false},
      {"a directory named as an input file", {with_subdir, Q30}, 1,
       "Error in reading database file: " + with_subdir + "\n", "", false},
      {"-o naming a directory", {P20, Q30, "-o", dir.path}, 1, "Cannot open database file: " + dir.path + "\n", "",
       false},
  };
  for (const Case& c : cases) check(c);

  // Standard output named as the -o file is written where it is, as the stream it
  // is (a pipe here), not replaced: the report, flushed first, then the length line.
  const std::vector<std::string> clean = lines_of(masked_output({P20, Q30, "-k", "0"}));
  ASSERT_EQ(clean.size(), 2u);
  check({"-o /dev/stdout", {P20, Q30, "-k", "0", "-o", "/dev/stdout"}, 0, "", clean[1] + clean[0], false});
}

TEST(HostileInput, UnreadableFileInADirectory) {
  ScratchDir dir;
  const std::string sub = dir.file("locked");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const std::string locked = sub + "/x.pdb";
  write_file(locked, read_file(P20));
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  if (access(locked.c_str(), R_OK) == 0) {
    GTEST_SKIP() << "mode 000 does not stop this user (root) from reading; the dangling link of "
                    "DirectoriesAndPaths covers an entry that cannot be opened";
  }
  check({"-d with a file of mode 000", {"-d", sub}, 1,
         "Failed reading " + locked + "\nFailed reading databases in directory " + sub + "\n", "", false});
}

TEST(HostileInput, NumbersAtTheLimits) {
  const std::vector<std::string> files = {P20, Q30};
  auto with_files = [&](std::vector<std::string> args) {
    args.insert(args.begin(), files.begin(), files.end());
    return args;
  };
  const std::string rmsd_error = "Error in computing RMSD\n";
  const Case cases[] = {
      // pl = 20 - INT_MAX is negative and becomes the length; the comparison refuses it.
      {"-r i = INT_MAX", with_files({"-r", "2147483647", "0", "5"}), 1, rmsd_error,
       "length = -2147483627, max_n_hinges = -2147483628\n", false},
      {"-r j = INT_MAX, length INT_MAX", with_files({"-r", "0", "2147483647", "2147483647"}), 1, rmsd_error,
       "length = -2147483617, max_n_hinges = -2147483618\n", false},
      // 20 - INT_MIN does not fit an INT: the positions left are counted wide.
      {"-r i = INT_MIN", with_files({"-r", "-2147483648", "0", "10"}), 1, rmsd_error,
       "length = 10, max_n_hinges = 9\n", false},
      {"-r i = j = length = INT_MIN", with_files({"-r", "-2147483648", "-2147483648", "-2147483648"}), 1,
       rmsd_error, "length = 2147483647, max_n_hinges = 2147483646\n", false},
      {"-r length INT_MAX is the largest", with_files({"-r", "0", "0", "2147483647", "-k", "0"}), 0, "",
       "length = 20, max_n_hinges = 0\nRMSD = ", true},
      {"-r i past INT_MAX", with_files({"-r", "2147483648", "0", "1"}), 1, "Argument error\n", "", false},
      {"-r length below INT_MIN", with_files({"-r", "0", "0", "-2147483649"}), 1, "Argument error\n", "", false},
      {"-k INT_MAX is lowered", with_files({"-k", "2147483647", "-r", "0", "0", "3"}), 0, "",
       "length = 3, max_n_hinges = 2\n", true},
      {"-k INT_MIN is no -k", with_files({"-k", "-2147483648", "-r", "0", "0", "3"}), 0, "",
       "length = 3, max_n_hinges = 2\n", true},
      {"-k past INT_MAX", with_files({"-k", "2147483648"}), 1, "Argument error\n", "", false},
      {"-p LONG_MAX", with_files({"-p", "9223372036854775807", "0", "0"}), 1,
       "Cannot select chain: data# 9223372036854775807, model# 0, chain# 0\n", "", false},
      {"-q LONG_MIN everywhere", with_files({"-q", "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"}),
       1, "Cannot select chain: data# -9223372036854775808, model# -9223372036854775808, chain# -9223372036854775808\n",
       "", false},
      // 2^32 would be model 0 if it were cut to an INT anywhere.
      {"-p model 2^32", with_files({"-p", "0", "4294967296", "0"}), 1,
       "Cannot select chain: data# 0, model# 4294967296, chain# 0\n", "", false},
      {"-q chain past LONG_MAX", with_files({"-q", "1", "0", "9223372036854775808"}), 1, "Argument error\n", "",
       false},
  };
  for (const Case& c : cases) check(c);
}

// Coordinates of 5e-5 and 2.3e-41 (both fit the eight columns) make one entry
// of the correlation matrix subnormal (-2^-149). The decomposition takes the
// reciprocal of that singular value, which overflows to an infinity and would
// print "RMSD = -nan" with status 0; a singular value whose reciprocal overflows
// counts as zero, so the RMSD is a number.
TEST(HostileInput, SubnormalCorrelationGivesANumber) {
  const std::string p = kData + "/hostile/comparison_subnormal_p.pdb";
  const std::string q = kData + "/hostile/comparison_subnormal_q.pdb";
  const CommandResult r = run_command(kBinary, {p, q, "-k", "0"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("length = 3, max_n_hinges = 0\nRMSD = ", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
}

// A full disk makes every write fail quietly; the run must not then end as a
// success with its results lost.
TEST(HostileInput, OutputThatCannotBeWritten) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full on this system";
  check({"-o /dev/full", {P20, Q30, "-k", "3", "-o", "/dev/full"}, 1, "Error in writing output file: /dev/full\n",
         "length = 20, max_n_hinges = 3\nComputed RMSDh DP table in X sec", true});
  const CommandResult r =
      run_command("/bin/sh", {"-c", "exec \"$0\" \"$1\" \"$2\" -k 3 >/dev/full", kBinary, P20, Q30});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error in writing standard output\n");
}

/// The names in a directory, sorted: a run must leave no temporary file behind.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Outputs never replace inputs, and a failed run leaves the -o file as it was. The
// output is compared with the inputs as a file, whatever name reaches it; it is
// formed beside its target and renamed over it only when the run succeeds.
TEST(HostileInput, OutputsNeverDestroyFiles) {
  const std::string examples = HINGEFIT_EXAMPLES_DIR;
  const std::string open_ca = read_file(examples + "/4ake_A_ca.pdb");
  const std::string closed = examples + "/1ake_A_ca.pdb";
  const std::string kept = "a file that was there before\n";
  // The report of a successful run, as standard output carries it without -o.
  const std::vector<std::string> lines = lines_of(run_command(kBinary, {examples + "/4ake_A_ca.pdb", closed, "-k", "2"}).out);
  ASSERT_EQ(lines.size(), 14u);
  std::string report;
  for (size_t k = 0; k < lines.size(); k++) {
    if (k != 0 && lines[k].rfind("Computed", 0) != 0 && lines[k].rfind("Traversed", 0) != 0) report += lines[k];
  }

  struct OutputCase {
    std::string name;
    std::vector<std::string> args;  ///< run in the scratch directory; "C" is the closed form
    int status;
    std::string err;
    std::string result;  ///< what out.txt holds afterwards ("" when it must not exist)
  };
  const OutputCase cases[] = {
      {"-o naming the input that follows", {"-o", "pcopy.pdb", "pcopy.pdb", "C"}, 1,
       "Output file is an input: pcopy.pdb\n", kept},
      {"-o naming the input before it, -k 2", {"pcopy.pdb", "C", "-o", "pcopy.pdb", "-k", "2"}, 1,
       "Output file is an input: pcopy.pdb\n", kept},
      {"-o naming the input through a link", {"pcopy.pdb", "C", "-o", "link.pdb"}, 1,
       "Output file is an input: link.pdb\n", kept},
      {"-o naming the input through ..", {"pcopy.pdb", "C", "-o", "sub/../pcopy.pdb"}, 1,
       "Output file is an input: sub/../pcopy.pdb\n", kept},
      {"-o naming a file a -d directory reads", {"-d", "sub", "C", "-o", "sub/inside.PDB", "-k", "1"}, 1,
       "Output file is an input: sub/inside.PDB\n", kept},
      {"a failed selection leaves an existing file", {"pcopy.pdb", "C", "-o", "out.txt", "-p", "7", "0", "0"}, 1,
       "Cannot select chain: data# 7, model# 0, chain# 0\n", kept},
      {"a failed RMSD leaves an existing file", {"pcopy.pdb", "C", "-o", "out.txt", "-r", "214", "0", "5"}, 1,
       "Error in computing RMSD\n", kept},
      {"the usage text leaves an existing file", {"pcopy.pdb", "C", "-o", "out.txt", "-h"}, 0,
       "Usage: ", kept},
      {"a successful run replaces it", {"pcopy.pdb", "C", "-o", "out.txt", "-k", "2"}, 0, "", report},
      {"through a link, the file it points to", {"pcopy.pdb", "C", "-o", "out_link.txt", "-k", "2"}, 0, "", report},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir.file("pcopy.pdb"), open_ca);
    write_file(dir.file("out.txt"), kept);
    ASSERT_EQ(symlink("pcopy.pdb", dir.file("link.pdb").c_str()), 0);
    ASSERT_EQ(symlink("out.txt", dir.file("out_link.txt").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    write_file(dir.file("sub/inside.PDB"), open_ca);
    const std::vector<std::string> before = names_in(dir.path);
    std::vector<std::string> args = c.args;
    for (std::string& a : args) a = a == "C" ? closed : a;
    const CommandResult r = run_command(kBinary, args, "", dir.path);
    EXPECT_EQ(r.status, c.status);
    // The usage text names the program as started: only its start is compared.
    if (c.err.rfind("Usage: ", 0) == 0) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(mask_timings(read_file(dir.file("out.txt"))), c.result);
    EXPECT_EQ(read_file(dir.file("pcopy.pdb")), open_ca);
    EXPECT_EQ(read_file(dir.file("sub/inside.PDB")), open_ca);
    EXPECT_EQ(names_in(dir.path), before);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("out_link.txt")));
  }
}

// A file that cannot grow (the limit of ulimit -f, as a full disk would stop it):
// the write fails, the message says so, and the existing file is as it was, with no
// temporary file beside it. The limit's signal (SIGXFSZ) is left as the shell gives
// it: the command itself ignores it, so that the write fails instead of the process
// being killed.
TEST(HostileInput, OutputOnAFullDiskLeavesTheFile) {
  ScratchDir dir;
  const std::string kept = "a file that was there before\n";
  write_file(dir.file("out.txt"), kept);
  const CommandResult r = run_command(
      "/bin/sh", {"-c", "ulimit -f 0; exec \"$0\" \"$1\" \"$2\" -k 3 -o out.txt", kBinary, P20, Q30}, "",
      dir.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error in writing output file: out.txt\n");
  EXPECT_EQ(read_file(dir.file("out.txt")), kept);
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"out.txt"});
}

// So many pairs that the range table alone would not fit the machine's memory: the
// one-hinge search is linear and runs, but the tables of the multi-hinge run are
// refused before they are reserved, and the run fails.
TEST(HostileInput, FragmentTooLongForTheHingeTables) {
  ScratchDir dir;
  const int n = rmsdh_test::pairs_beyond_memory();
  const std::string path = dir.file("long.pdb");
  write_file(path, chain_text(n));
  const CommandResult r = run_command(kBinary, {path, "-q", "0", "0", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error in computing RMSDh(" + std::to_string(n - 1) + ")\n");
  EXPECT_EQ(r.out.rfind("length = " + std::to_string(n) + ", max_n_hinges = " + std::to_string(n - 1) + "\nRMSD = ", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("\nRMSDh = "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Computed RMSDh DP table"), std::string::npos) << r.out;
  // With -o the RMSD and one-hinge lines never reach an existing file: the run failed.
  write_file(dir.file("keep.txt"), "kept\n");
  const CommandResult with_o = run_command(kBinary, {path, "-q", "0", "0", "0", "-k", "3", "-o", dir.file("keep.txt")});
  EXPECT_EQ(with_o.status, 1);
  EXPECT_EQ(with_o.err, "Error in computing RMSDh(3)\n");
  EXPECT_EQ(read_file(dir.file("keep.txt")), "kept\n");
}

// ---------------------------------------------------------------------------
// The analyses called directly with a fragment far longer than its lists, as
// found by the comparison fuzz target (tests/data/hostile/
// fuzz_comparison-length_int_max.bin: lists of 7 points, i = 61, j = 0,
// length = INT_MAX, 106 hinges). Every analysis must refuse it. The command
// itself never gets there: it shortens the length to what both lists allow.
// ---------------------------------------------------------------------------

TEST(HostileLibrary, FragmentFarLongerThanItsLists) {
  std::vector<hingefit::Coordinates> points(7);
  for (int k = 0; k < 7; k++) points[k] = {{1.0f * k, 2.0f * k * k, -0.5f * k}};
  hingefit::CoordinatesList P{7, 7, points.data()};
  hingefit::CoordinatesList Q{7, 7, points.data()};
  float rmsd = -1.0f;
  EXPECT_FALSE(hingefit::compute_RMSD_of_substrings(&rmsd, &P, 61, &Q, 0, INT_MAX));
  EXPECT_FALSE(hingefit::compute_RMSD_of_substrings(&rmsd, &P, 0, &Q, 0, INT_MAX));
  EXPECT_EQ(rmsd, -1.0f);
  float rmsdh = -1.0f;
  hingefit::INT pos = -7;
  EXPECT_FALSE(hingefit::compute_RMSDh(&rmsdh, &pos, &P, 61, &Q, 0, INT_MAX));
  EXPECT_FALSE(hingefit::compute_RMSDh_k(stdout, &P, 61, &Q, 0, INT_MAX, 106));
  EXPECT_EQ(rmsdh, -1.0f);
  EXPECT_EQ(pos, -7);
}

}  // namespace
