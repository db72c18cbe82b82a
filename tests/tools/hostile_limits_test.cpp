// Black-box runs of both commands against inputs and limits meant to exhaust them:
// memory limits the machine's size does not show (ulimit -v, a cgroup's limit),
// compressed data that expands without end, and inputs that never end. Each must
// give its message and status, never be killed or run on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/gzip_text.h"
#include "support/run_command.h"
#include "tools_test_util.h"

namespace {

using hingefit_test::CommandResult;
using hingefit_test::example_path;
using hingefit_test::gzip_member;
using hingefit_test::read_file;
using hingefit_test::run_command;
using hingefit_test::write_file;

const std::string kTools = HINGEFIT_TOOLS_BINARY;
const std::string kHingefit = HINGEFIT_BINARY;

/// A scratch folder removed with the object.
struct Scratch {
  std::string path = hingefit_test::make_temp_dir();
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

/// A command run through sh with a prefix of shell commands before it.
CommandResult run_after(const std::string& prefix, const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd) {
  // A command left waiting on a FIFO fails the row after two minutes instead of
  // holding the whole run.
  std::vector<std::string> words = {"-c", prefix + " exec timeout -k 5 120 \"$@\"", "sh", program};
  words.insert(words.end(), args.begin(), args.end());
  return run_command("/bin/sh", words, "", cwd);
}

/// AddressSanitizer reserves terabytes of address space for its shadow memory and
/// more than doubles what a run holds, so the commands of a sanitizer build cannot
/// start under an address-space limit, and a tight cgroup kills them for the
/// sanitizer's own use: those rows are for the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// ---------------------------------------------------------------------------
// Memory limits
// ---------------------------------------------------------------------------

// 12,000 residues take a lean table of about 460 MB: under a 300 MB limit of the
// address space the table is refused before it is touched, in both commands.
TEST(HostileLimits, AnAddressSpaceLimitRefusesTheTable) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer build cannot run under ulimit -v";
  Scratch scratch;
  write_file(scratch.file("big.pdb"), hingefit_test::numbered_chain_text(12000));
  const CommandResult tools =
      run_after("ulimit -v 300000 &&", kTools, {"compare", "big.pdb", "big.pdb", "-k", "2"}, scratch.path);
  EXPECT_EQ(tools.status, 1);
  EXPECT_EQ(tools.err.rfind("hingefit-tools: compare: out of memory for the RMSDh table of 12000 pairs (", 0), 0u)
      << tools.err;
  // The pinned command says so in its own words, as for a table beyond the
  // machine's memory.
  const CommandResult pinned = run_after("ulimit -v 300000 &&", kHingefit, {"big.pdb", "big.pdb"}, scratch.path);
  EXPECT_EQ(pinned.status, 1);
  EXPECT_EQ(pinned.err, "Error in computing RMSDh(11999)\n");
}

/// TRUE when a comma-separated list of controllers holds "memory".
bool lists_memory(const std::string& list) {
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    if (item == "memory") return true;
  }
  return false;
}

/// A memory cgroup of its own under the process's, limited to limit_bytes, for a
/// child to move into; removed with the object. Empty path, with the reason, when
/// the system offers none to make (no root, no writable hierarchy, no controller).
struct ChildCgroup {
  std::string path;
  std::string why_not;
  explicit ChildCgroup(long long limit_bytes) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::string v2_mount, v1_mount;
    while (std::getline(mounts, line)) {
      std::istringstream words(line);
      std::vector<std::string> f;
      for (std::string w; words >> w;) f.push_back(w);
      size_t dash = 0;
      while (dash < f.size() && f[dash] != "-") dash++;
      if (dash < 5 || dash + 3 >= f.size() || f[3] != "/") continue;
      if (f[dash + 1] == "cgroup2") v2_mount = f[4];
      if (f[dash + 1] == "cgroup" && lists_memory(f[dash + 3])) v1_mount = f[4];
    }
    std::string v2_group, v1_group;
    while (std::getline(groups, line)) {
      const size_t a = line.find(':'), b = line.find(':', a + 1);
      if (b == std::string::npos) continue;
      const std::string controllers = line.substr(a + 1, b - a - 1);
      if (controllers.empty()) v2_group = line.substr(b + 1);
      if (lists_memory(controllers)) v1_group = line.substr(b + 1);
    }
    const std::string name = "/hingefit-test-" + std::to_string(getpid());
    std::string limit_file;
    if (!v1_mount.empty() && !v1_group.empty()) {
      path = v1_mount + (v1_group == "/" ? "" : v1_group) + name;
      limit_file = "memory.limit_in_bytes";
    } else if (!v2_mount.empty() && !v2_group.empty()) {
      path = v2_mount + (v2_group == "/" ? "" : v2_group) + name;
      limit_file = "memory.max";
    } else {
      why_not = "no memory cgroup is mounted";
      return;
    }
    if (mkdir(path.c_str(), 0755) != 0) {
      why_not = "cannot make " + path + ": " + std::strerror(errno);
      path.clear();
      return;
    }
    std::ofstream limit(path + "/" + limit_file);
    limit << limit_bytes << "\n";
    limit.close();
    if (!limit || read_file(path + "/" + limit_file).empty()) {
      why_not = "cannot set " + limit_file + " in " + path + " (is the memory controller enabled for it?)";
      rmdir(path.c_str());
      path.clear();
    }
  }
  ~ChildCgroup() {
    if (!path.empty()) rmdir(path.c_str());
  }
};

// As under Slurm's --mem or in a container: a cgroup of 300 MB, which the machine's
// physical memory does not show. Without the cgroup's limit in the guard, the
// kernel's OOM killer ends the run while it fills the table.
TEST(HostileLimits, ACgroupLimitRefusesTheTable) {
  ChildCgroup cgroup(300LL << 20);
  if (cgroup.path.empty()) GTEST_SKIP() << cgroup.why_not;
  Scratch scratch;
  write_file(scratch.file("big.pdb"), hingefit_test::numbered_chain_text(12000));
  const CommandResult r = run_after("echo $$ > '" + cgroup.path + "/cgroup.procs' &&", kTools,
                                    {"compare", "big.pdb", "big.pdb", "-k", "2"}, scratch.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("hingefit-tools: compare: out of memory for the RMSDh table of 12000 pairs (", 0), 0u)
      << r.err;
}

// The mmCIF reader keeps the whole text and parses it beside itself: 150 MB of
// text (a few hundred kilobytes compressed) in a 100 MB cgroup is refused while it
// is read, where reading on got the process killed.
TEST(HostileLimits, ACgroupLimitRefusesAnMmcifTextBeyondIt) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own memory does not fit the 100 MB group";
  ChildCgroup cgroup(100LL << 20);
  if (cgroup.path.empty()) GTEST_SKIP() << cgroup.why_not;
  Scratch scratch;
  std::string text = "data_big\n";
  text.resize(150u << 20, '#');
  for (size_t at = 80; at < text.size(); at += 80) text[at] = '\n';
  write_file(scratch.file("big.cif.gz"), gzip_member(text, 9));
  write_file(scratch.file("q.pdb"), read_file(example_path("1ake_A_ca.pdb")));
  const CommandResult r = run_after("echo $$ > '" + cgroup.path + "/cgroup.procs' &&", kTools,
                                    {"compare", "big.cif.gz", "q.pdb"}, scratch.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("hingefit-tools: compare: out of memory for the text of 'big.cif.gz' (", 0), 0u) << r.err;
}

// ---------------------------------------------------------------------------
// Inputs that expand or run on without end
// ---------------------------------------------------------------------------

// Each row: the files of a scratch folder, a shell prefix (limits, a writer behind a
// FIFO), a command and what it must end with.
TEST(HostileLimits, InputsThatExpandOrNeverEnd) {
  Scratch scratch;
  const std::string p = read_file(example_path("4ake_A_ca.pdb"));
  write_file(scratch.file("q.pdb"), read_file(example_path("1ake_A_ca.pdb")));
  // 200 MB of line ends (about 200 KB compressed): kept whole before the first
  // record, they took more than the 150 MB address space of the row below.
  const std::string blank(200u << 20, '\n');
  write_file(scratch.file("blank.pdb.gz"), gzip_member(blank, 9));
  write_file(scratch.file("blank_then_atoms.pdb.gz"), gzip_member(blank + p, 9));
  write_file(scratch.file("padded.pdb.gz"), gzip_member(p) + std::string(4096, '\0'));
  write_file(scratch.file("padded_junk.pdb.gz"), gzip_member(p) + std::string(512, '\0') + "junk");
  write_file(scratch.file("big.pdb.gz"), gzip_member(p + std::string(3000000, '\n')));
  ASSERT_EQ(mkfifo(scratch.file("fifo").c_str(), 0600), 0);

  const std::string pre = "hingefit-tools: compare: ";
  const struct {
    const char* name;
    std::string prefix;
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err;  ///< all of standard error, or its start when it ends in "..."
  } cases[] = {
      {"a gigabyte's worth of blank lines holds no memory", "ulimit -v 150000 &&", kTools,
       {"compare", "blank.pdb.gz", "q.pdb"}, 1, pre + "'blank.pdb.gz' holds no atoms\n"},
      {"blank lines before the records", "ulimit -v 150000 &&", kTools,
       {"compare", "blank_then_atoms.pdb.gz", "q.pdb", "-k", "1"}, 0, ""},
      {"zero padding after the last member, as gzip -t reads it", "", kTools,
       {"compare", "padded.pdb.gz", "q.pdb", "-k", "1"}, 0, ""},
      {"padding, then bytes that are no gzip member", "", kTools, {"compare", "padded_junk.pdb.gz", "q.pdb"}, 1,
       pre + "error in reading 'padded_junk.pdb.gz': the gzip data is damaged or cut short\n"},
      {"expansion past the limit", "", kTools, {"compare", "--max-decompressed", "0.003", "big.pdb.gz", "q.pdb"}, 1,
       pre + "error in reading 'big.pdb.gz': it decompresses past 0.003 GB (--max-decompressed raises the limit)\n"},
      {"the limit raised", "", kTools,
       {"compare", "--max-decompressed", "0.004", "big.pdb.gz", "q.pdb", "-k", "1"}, 0, ""},
      {"a bad limit", "", kTools, {"compare", "--max-decompressed", "-1", "big.pdb.gz", "q.pdb"}, 1,
       pre + "--max-decompressed needs a positive number of gigabytes, not '-1'\n"},
      {"/dev/urandom", "", kTools, {"compare", "/dev/urandom", "q.pdb"}, 1,
       pre + "cannot read '/dev/urandom': it is not a regular file and does not start as text\n"},
      {"/dev/urandom in the pinned command", "", kHingefit, {"/dev/urandom", "q.pdb"}, 1,
       "Error in reading database file: /dev/urandom\n"},
      {"a FIFO whose writer never stops", "yes REMARK 2>/dev/null > fifo &", kTools,
       {"compare", "--max-decompressed", "0.01", "fifo", "q.pdb"}, 1,
       pre + "error in reading 'fifo': it is not a regular file and gives more than 0.01 GB (--max-decompressed "
             "raises the limit)\n"},
      {"a FIFO of binary bytes in the pinned command", "head -c 100000000 /dev/urandom 2>/dev/null > fifo &", kHingefit,
       {"fifo", "q.pdb"}, 1, "Error in reading database file: fifo\n"},
      {"a FIFO of a structure file", "cat q.pdb 2>/dev/null > fifo &", kTools, {"compare", "fifo", "q.pdb", "-k", "1"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (kSanitized && c.prefix.find("ulimit -v") != std::string::npos) continue;
    const CommandResult r = run_after(c.prefix, c.program, c.args, scratch.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
