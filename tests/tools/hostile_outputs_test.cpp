// Outputs named by someone who wants them to harm something: links planted where a
// temporary file used to go, device nodes, FIFOs, standard output's own file, a
// read-only target, one file under two spellings, two runs on one results file,
// results files damaged by NUL bytes, and a file-size limit. Each run must give its
// message and status, write what it should where it should, and leave every other
// file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_command.h"
#include "tools_test_util.h"

namespace hingefit_test {
namespace {

const std::string kToolsBin = HINGEFIT_TOOLS_BINARY;
const std::string kHingefitBin = HINGEFIT_BINARY;
const std::string kBefore = "a file that was there before\n";

/// A scratch folder with p.pdb and q.pdb, a manifest m.txt of two pairs of them, and
/// the results of that manifest from an undisturbed run (whole.jsonl, whole.tsv).
struct Scratch {
  std::string path = make_temp_dir();
  Scratch() {
    write_file(file("p.pdb"), read_file(example_path("4ake_A_ca.pdb")));
    write_file(file("q.pdb"), read_file(example_path("1ake_A_ca.pdb")));
    write_file(file("m.txt"), "p.pdb q.pdb\nq.pdb p.pdb -k 2\n");
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  CommandResult tools(const std::vector<std::string>& args) const { return run_command(kToolsBin, args, "", path); }
  /// A shell command line run in the folder, with $T the tools and $H hingefit.
  CommandResult shell(const std::string& line) const {
    return run_command("/bin/sh", {"-c", "T=\"$0\"; H=\"$1\"; " + line, kToolsBin, kHingefitBin}, "", path);
  }
  /// The names in the folder (hidden ones included: a temporary file left behind shows).
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  void make_whole() const {
    ASSERT_EQ(tools({"batch", "m.txt", "-o", "whole.jsonl", "--summary", "whole.tsv"}).status, 0);
  }
};

bool is_kind(const std::string& path, mode_t kind) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A fixed temporary name (S.partial) used to be opened with fopen("wb"): a link
// planted there truncated whatever it pointed at, and "-o z.tsv.partial --summary
// z.tsv" lost the results.
TEST(HostileOutputs, PlantedLinksAtTemporaryNamesAreLeftAlone) {
  Scratch s;
  s.make_whole();
  ASSERT_EQ(symlink("m.txt", s.file("s.tsv.partial").c_str()), 0);
  const std::string manifest = read_file(s.file("m.txt"));
  CommandResult r = s.tools({"batch", "m.txt", "-o", "r.jsonl", "--summary", "s.tsv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(s.file("m.txt")), manifest);
  EXPECT_TRUE(is_kind(s.file("s.tsv.partial"), S_IFLNK));
  EXPECT_EQ(read_file(s.file("s.tsv")), read_file(s.file("whole.tsv")));

  r = s.tools({"batch", "m.txt", "-o", "z.tsv.partial", "--summary", "z.tsv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(s.file("z.tsv.partial")), read_file(s.file("whole.jsonl")));
  EXPECT_EQ(read_file(s.file("z.tsv")), read_file(s.file("whole.tsv")));
}

// A character device (a copy of /dev/null's node, made in the scratch folder) and a
// FIFO are written where they are; renaming a file over them would replace the node
// (as root, --summary /dev/null replaced the system's /dev/null).
TEST(HostileOutputs, DevicesAndFifosAreWrittenNotReplaced) {
  Scratch s;
  s.make_whole();
  const bool have_node = mknod(s.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ASSERT_EQ(mkfifo(s.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("fifo", s.file("to_fifo").c_str()), 0);
  if (have_node) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"batch", "m.txt", "-o", "r.jsonl", "--summary", "null"},
             {"batch", "m.txt", "-o", "null", "--summary", "s.tsv"},
             {"compare", "p.pdb", "q.pdb", "--json", "null", "--plot", "plot.svg"}}) {
      const CommandResult r = s.tools(args);
      EXPECT_EQ(r.status, 0) << args[0] << " " << args.back() << ": " << r.err;
      EXPECT_TRUE(is_kind(s.file("null"), S_IFCHR));
    }
    // Regular files of a set that holds a device are all written, the device as well.
    EXPECT_EQ(read_file(s.file("s.tsv")), read_file(s.file("whole.tsv")));
    EXPECT_TRUE(std::filesystem::exists(s.file("plot.svg")));
  }
  // The summary through a link to a FIFO, read by a shell running beside the run.
  const CommandResult r = s.shell("cat fifo > got & \"$T\" batch m.txt -o r2.jsonl --summary to_fifo; st=$?; wait; "
                                  "exit $st");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(is_kind(s.file("fifo"), S_IFIFO));
  EXPECT_TRUE(is_kind(s.file("to_fifo"), S_IFLNK));
  EXPECT_EQ(read_file(s.file("got")), read_file(s.file("whole.tsv")));
}

// /dev/stdout as an output while standard output is a file: the file was opened a
// second time at offset 0, and the command's own text overwrote the output's first
// lines. Now both are in the file, nothing lost.
TEST(HostileOutputs, StandardOutputsOwnFileKeepsEveryLine) {
  Scratch s;
  s.make_whole();
  CommandResult r = s.shell("\"$H\" p.pdb q.pdb -k 2 > plain.txt && \"$H\" p.pdb q.pdb -k 2 -o /dev/stdout > f.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sorted_lines(mask_timings(read_file(s.file("f.txt")))),
            sorted_lines(mask_timings(read_file(s.file("plain.txt")))));

  r = s.shell("\"$T\" batch m.txt -o /dev/stdout > b.jsonl");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(s.file("b.jsonl")), read_file(s.file("whole.jsonl")));
  // Appended to standard output's file as it stands (>>), after what was there.
  write_file(s.file("a.jsonl"), kBefore);
  r = s.shell("\"$T\" batch m.txt -o /dev/stdout >> a.jsonl");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(s.file("a.jsonl")), kBefore + read_file(s.file("whole.jsonl")));
}

// A target without write permission is not replaced behind its owner's back (root
// included, who may write anything): refused, unless --force, which keeps its mode.
TEST(HostileOutputs, ReadOnlyTargetsAreRefusedWithoutForce) {
  Scratch s;
  const std::string pre = "hingefit-tools: ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"compare --json", {"compare", "p.pdb", "q.pdb", "--json", "ro"}, pre + "compare: output 'ro' is read-only (--force replaces it)\n"},
      {"batch --summary", {"batch", "m.txt", "-o", "r.jsonl", "--summary", "ro"},
       pre + "batch: output 'ro' is read-only (--force replaces it)\n"},
      {"batch -o", {"batch", "m.txt", "-o", "ro"}, pre + "batch: output 'ro' is read-only (--force replaces it)\n"},
      {"superpose", {"superpose", "p.pdb", "q.pdb", "ro"}, pre + "superpose: output 'ro' is read-only (--force replaces it)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(s.file("r.jsonl"));
    write_file(s.file("ro"), kBefore);
    ASSERT_EQ(chmod(s.file("ro").c_str(), 0444), 0);
    CommandResult r = s.tools(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(s.file("ro")), kBefore);
    EXPECT_FALSE(std::filesystem::exists(s.file("r.jsonl"))) << "the refused run left its results file";
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, "--force");
    r = s.tools(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(s.file("ro")), kBefore);
    struct stat st;
    ASSERT_EQ(stat(s.file("ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    std::filesystem::remove(s.file("ro"));
  }
  // The pinned command takes no new option: a read-only -o file is refused as a file
  // that cannot be opened for writing.
  write_file(s.file("ro.txt"), kBefore);
  ASSERT_EQ(chmod(s.file("ro.txt").c_str(), 0444), 0);
  const CommandResult r = run_command(kHingefitBin, {"p.pdb", "q.pdb", "-o", "ro.txt"}, "", s.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot open database file: ro.txt\n");
  EXPECT_EQ(read_file(s.file("ro.txt")), kBefore);
}

// batch compared its outputs as strings: "-o r.jsonl --summary ./r.jsonl" replaced
// every earlier result with the table, status 0.
TEST(HostileOutputs, OneFileUnderTwoSpellingsIsRefused) {
  Scratch s;
  s.make_whole();
  ASSERT_EQ(mkdir(s.file("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("whole.jsonl", s.file("link.jsonl").c_str()), 0);
  const std::string pre = "hingefit-tools: batch: ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"--summary ./ of -o", {"batch", "m.txt", "--resume", "-o", "whole.jsonl", "--summary", "./whole.jsonl"},
       pre + "two outputs name the same file './whole.jsonl'\n"},
      {"--html through ..", {"batch", "m.txt", "-o", "whole.jsonl", "--html", "sub/../whole.jsonl"},
       pre + "two outputs name the same file 'sub/../whole.jsonl'\n"},
      {"--summary through a link", {"batch", "m.txt", "-o", "whole.jsonl", "--summary", "link.jsonl"},
       pre + "two outputs name the same file 'link.jsonl'\n"},
      {"a new name spelt twice", {"batch", "m.txt", "-o", "new.jsonl", "--summary", "sub/../new.jsonl"},
       pre + "two outputs name the same file 'sub/../new.jsonl'\n"},
      {"-o over the manifest", {"batch", "m.txt", "-o", "./m.txt"}, pre + "output './m.txt' would replace the input 'm.txt'\n"},
      {"--summary over a structure", {"batch", "m.txt", "--summary", "sub/../q.pdb"},
       pre + "output 'sub/../q.pdb' would replace the input 'q.pdb'\n"},
  };
  const std::string whole = read_file(s.file("whole.jsonl"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = s.names();
    const CommandResult r = s.tools(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(s.file("whole.jsonl")), whole);
    EXPECT_EQ(s.names(), before);
  }
}

// An unwritable page was found only after the whole run, and its summary was lost.
TEST(HostileOutputs, AnUnwritablePageIsRefusedBeforeTheRun) {
  Scratch s;
  const CommandResult r = s.tools({"batch", "m.txt", "--summary", "s.tsv", "--html", "none/page.html"});
  if (r.err.find("no HTML reports") != std::string::npos) GTEST_SKIP() << "built without the 3D viewer";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hingefit-tools: batch: cannot open 'none/page.html' for writing: No such file or directory\n");
  EXPECT_EQ(r.out, "") << "pairs were run before the page was found unwritable";
  EXPECT_FALSE(std::filesystem::exists(s.file("s.tsv")));
}

// Two runs on one results file both wrote every pair (a requeued job while the first
// attempt still ran). The first run here holds its results file while it waits to
// open its summary, a FIFO nobody reads yet; the second is refused, naming it.
TEST(HostileOutputs, ASecondRunOnOneResultsFileIsRefused) {
  Scratch s;
  s.make_whole();
  ASSERT_EQ(mkfifo(s.file("fifo").c_str(), 0600), 0);
  pid_t first = fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    if (chdir(s.path.c_str()) != 0) _exit(99);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(kToolsBin.c_str(), kToolsBin.c_str(), "batch", "m.txt", "-o", "r.jsonl", "--summary", "fifo",
          static_cast<char*>(nullptr));
    _exit(98);
  }
  // The first run has the lock once its results file exists and is locked.
  CommandResult second;
  for (int tries = 0; tries < 200; tries++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!std::filesystem::exists(s.file("r.jsonl"))) continue;
    second = s.tools({"batch", "m.txt", "-o", "./r.jsonl", "--resume"});
    if (second.status != 0 || second.err.find("being written") != std::string::npos) break;
  }
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "hingefit-tools: batch: './r.jsonl' is being written by another run (process " +
                            std::to_string(first) + "); wait for it to end or choose another output\n");
  // Release the first run: it ends as if alone.
  const CommandResult reader = s.shell("cat fifo > got");
  EXPECT_EQ(reader.status, 0);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(s.file("r.jsonl")), read_file(s.file("whole.jsonl")));
  EXPECT_EQ(read_file(s.file("got")), read_file(s.file("whole.tsv")));
}

// A crash on a delayed-allocation file system leaves NUL bytes where the last blocks
// were; lines were scanned as C strings, so such a tail stayed in the file, and a
// NUL-led junk line before a torn last line made the cut land inside a valid line.
// A resumed run cuts the damaged tail and redoes it, ending with the single run's bytes.
TEST(HostileOutputs, ResumeCutsTailsDamagedByNulBytes) {
  Scratch s;
  s.make_whole();
  const std::string whole = read_file(s.file("whole.jsonl"));
  const std::string first = whole.substr(0, whole.find('\n') + 1);
  const std::string second = whole.substr(first.size());
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a NUL-filled tail", first + std::string(4096, '\0')},
      {"a NUL-filled tail ending a line", first + std::string(100, '\0') + "\n"},
      {"a NUL-led junk line before a torn line", first + std::string("\0junk\n", 6) + second.substr(0, 40)},
      {"NUL bytes inside the second line", first + second.substr(0, 30) + std::string(8, '\0') + second.substr(38)},
      {"the first line NUL-filled", std::string(first.size() - 1, '\0') + "\n" + second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(s.file("r.jsonl"), c.text);
    const CommandResult r = s.tools({"batch", "m.txt", "-o", "r.jsonl", "--resume", "--summary", "s.tsv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(s.file("r.jsonl")), whole);
    EXPECT_EQ(read_file(s.file("s.tsv")), read_file(s.file("whole.tsv")));
  }
}

// Under ulimit -f every command died of SIGXFSZ (status 153) without a message and
// left its temporary files. Now a write past the limit fails as a full disk does.
TEST(HostileOutputs, AFileSizeLimitIsAWriteError) {
  Scratch s;
  write_file(s.file("old.tsv"), kBefore);
  const std::vector<std::string> before = s.names();
  struct Case {
    const char* name;
    std::string line;
    std::string err;
  };
  const Case cases[] = {
      {"batch --summary", "\"$T\" batch m.txt --summary old.tsv > /dev/null",
       "hingefit-tools: batch: cannot write 'old.tsv': File too large\n"},
      {"batch -o", "\"$T\" batch m.txt -o r.jsonl",
       "hingefit-tools: batch: cannot write 'r.jsonl': File too large\n"},
      {"hingefit -o", "\"$H\" p.pdb q.pdb -o old.tsv > /dev/null", "Error in writing output file: old.tsv\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = s.shell("ulimit -f 0; " + c.line);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(s.file("old.tsv")), kBefore);
    std::filesystem::remove(s.file("r.jsonl"));  // the results file is written as the run goes
    EXPECT_EQ(s.names(), before);
  }
}

// --all-chains split each chain's FILE:CHAIN word again at its last colon, so that a
// chain name holding one (mmCIF allows it) named no chain.
TEST(HostileOutputs, AllChainsTakesChainNamesWithColons) {
  Scratch s;
  std::string text = read_file(data_path("chain_names.cif"));
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{" AA 1\n", " A:A 1\n"},
                                                                                  {" AB 1\n", " A:B 1\n"}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  write_file(s.file("colons.cif"), text);
  // The fixture's chains are not all one protein: every pair is compared all the same.
  const CommandResult plain = s.tools({"batch", "--allow-unrelated", "--all-chains", data_path("chain_names.cif")});
  const CommandResult colons = s.tools({"batch", "--allow-unrelated", "--all-chains", "colons.cif"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(colons.status, 0) << colons.err;
  std::istringstream a(plain.out), b(colons.out);
  int n = 0;
  for (std::string la, lb; std::getline(a, la) && std::getline(b, lb); n++) {
    const nlohmann::json ja = nlohmann::json::parse(la), jb = nlohmann::json::parse(lb);
    EXPECT_FALSE(jb.contains("error")) << lb.substr(0, 300);
    EXPECT_EQ(jb["rmsd"], ja["rmsd"]);
    EXPECT_EQ(jb["pairing"]["n_paired"], ja["pairing"]["n_paired"]);
  }
  EXPECT_EQ(n, 6);
  EXPECT_NE(colons.out.find("\"p\":\"colons.cif:A:A\",\"q\":\"colons.cif:A:B\""), std::string::npos);
}

}  // namespace
}  // namespace hingefit_test
