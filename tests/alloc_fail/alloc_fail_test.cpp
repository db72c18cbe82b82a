// Allocation-failure sweep: real runs of hingefit, hingefit-tools compare (with
// every output) and batch (with its summary and index page) in the builds that carry the test-only allocation hook, with the
// N-th allocation failing, for every N of the run or an even sample of them, once
// and from N on. Every run must end with status 0 and exactly the results of a run
// without failures, or with status 1, a message, and every output file as it was
// before the run: never a signal, a hang (the runs are timed out), a leak (in the
// sanitizer build LeakSanitizer gives status 23) or a success with something missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace {

using hingefit_test::CommandResult;
using hingefit_test::mask_timings;
using hingefit_test::read_file;
using hingefit_test::run_command;
using hingefit_test::write_file;

const std::string kExamples = HINGEFIT_EXAMPLES_DIR;
/// What an output file holds before a run: a run that fails must leave it so.
const std::string kBefore = "this file was here before the run\n";
/// A run that takes longer than this under the sanitizers has hung.
const char* kTimeoutSeconds = "120";

/// One command of the sweep, run in a scratch folder.
struct SweepCommand {
  std::string name;
  std::string program;                  ///< the build with the hook
  std::string plain_program;            ///< the same command without it, for the reference
  std::vector<std::string> args;        ///< output names are relative to the scratch folder
  std::vector<std::string> existing;    ///< outputs that exist before the run (hold kBefore)
  std::vector<std::string> fresh;       ///< outputs that do not exist before the run
  std::string manifest;                 ///< a manifest written outside the scratch folder; "{manifest}" in args
  /// batch's summary table, when a pair that failed is a result like any other: status
  /// 1 with "F of N pairs failed" and every output written, the table holding F errors.
  std::string summary;
};

/// The rows of a batch summary table with an error (the last field not empty).
size_t error_rows(const std::string& table) {
  size_t n = 0;
  size_t start = table.find('\n');  // after the header
  while (start != std::string::npos && start + 1 < table.size()) {
    const size_t end = table.find('\n', start + 1);
    const std::string row = table.substr(start + 1, end - start - 1);
    if (!row.empty() && row.back() != '\t') n++;
    start = end;
  }
  return n;
}

/// F when the message is batch's "F of N pairs failed", else 0.
size_t failed_pairs(const std::string& err) {
  const size_t at = err.rfind("batch: ");
  if (at == std::string::npos || err.find(" failed\n", at) == std::string::npos) return 0;
  return std::strtoul(err.c_str() + at + 7, nullptr, 10);
}

struct Outcome {
  CommandResult result;
  std::map<std::string, std::string> files;  ///< every file in the folder afterwards, with its text
};

/// A scratch folder removed at the end, emptied and set up before every run.
struct Scratch {
  std::string path = hingefit_test::make_temp_dir();
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  void reset(const SweepCommand& command) const {
    for (const auto& entry : std::filesystem::directory_iterator(path)) std::filesystem::remove_all(entry.path());
    for (const std::string& name : command.existing) write_file(path + "/" + name, kBefore);
  }
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      out[entry.path().filename().string()] = read_file(entry.path().string());
    return out;
  }
};

/// The files by name and size, for messages (their texts are too long to show).
std::string describe(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [name, contents] : files) text += " " + name + " (" + std::to_string(contents.size()) + " bytes)";
  return text.empty() ? " none" : text;
}

/// Runs the command with the allocation hook set as given (fail_at 0: no failure).
Outcome run_once(const Scratch& scratch, const SweepCommand& command, const std::string& program,
                 unsigned long fail_at, bool onwards, const std::string& count_file = "") {
  scratch.reset(command);
  setenv("HINGEFIT_FAIL_ALLOCATION", std::to_string(fail_at).c_str(), 1);
  setenv("HINGEFIT_FAIL_ONWARDS", onwards ? "1" : "0", 1);
  if (count_file.empty()) {
    unsetenv("HINGEFIT_ALLOCATION_COUNT");
  } else {
    setenv("HINGEFIT_ALLOCATION_COUNT", count_file.c_str(), 1);
  }
  std::vector<std::string> args = {kTimeoutSeconds, program};
  args.insert(args.end(), command.args.begin(), command.args.end());
  Outcome outcome{run_command("/usr/bin/timeout", args, "", scratch.path), {}};
  outcome.result.out = mask_timings(outcome.result.out);
  outcome.files = scratch.files();
  return outcome;
}

/// The failure points of a run of count allocations: all of them, or at most budget
/// spread evenly over the range, the first and the last included. An odd stride, so
/// that allocations that come in pairs (a record and its text) are both reached.
std::vector<unsigned long> failure_points(unsigned long count, unsigned long budget) {
  std::vector<unsigned long> points;
  unsigned long stride = count <= budget ? 1 : (count + budget - 1) / budget;
  if (stride % 2 == 0) stride++;
  for (unsigned long n = 1; n <= count; n += stride) points.push_back(n);
  if (points.back() != count) points.push_back(count);
  return points;
}

/// Sweeps the failure points of the command; once_budget and onwards_budget bound
/// the runs of the two modes. Prints what was reached.
void sweep(SweepCommand command, unsigned long once_budget, unsigned long onwards_budget) {
  // The children's sanitizers: a leak is status 23, never hidden behind abort_on_error.
  setenv("ASAN_OPTIONS", "detect_leaks=1:exitcode=23:abort_on_error=0", 1);
  setenv("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1", 1);
  Scratch scratch;
  Scratch count_dir;
  const std::string count_file = count_dir.path + "/count";
  if (!command.manifest.empty()) {
    write_file(count_dir.path + "/manifest.txt", command.manifest);
    for (std::string& arg : command.args) {
      if (arg == "{manifest}") arg = count_dir.path + "/manifest.txt";
    }
  }

  // The reference: the plain command, and the hooked one without failures, which
  // must agree with it and says how many allocations a run makes.
  const Outcome plain = run_once(scratch, command, command.plain_program, 0, false);
  if (plain.result.err.find("no HTML reports") != std::string::npos) GTEST_SKIP() << "built without the 3D viewer";
  ASSERT_EQ(plain.result.status, 0) << plain.result.err;
  const Outcome reference = run_once(scratch, command, command.program, 0, false, count_file);
  ASSERT_EQ(reference.result.status, 0) << reference.result.err;
  EXPECT_EQ(reference.result.out, plain.result.out);
  EXPECT_EQ(reference.result.err, plain.result.err);
  ASSERT_EQ(reference.files, plain.files);
  for (const std::string& name : command.fresh) ASSERT_EQ(reference.files.count(name), 1u) << name;
  const unsigned long count = std::strtoul(read_file(count_file).c_str(), nullptr, 10);
  ASSERT_GT(count, 0u) << "the hook wrote no count";
  std::map<std::string, std::string> untouched;
  for (const std::string& name : command.existing) untouched[name] = kBefore;

  unsigned long runs = 0, successes = 0, failures = 0, recorded = 0;
  for (const bool onwards : {false, true}) {
    for (const unsigned long n : failure_points(count, onwards ? onwards_budget : once_budget)) {
      const Outcome o = run_once(scratch, command, command.program, n, onwards);
      runs++;
      const std::string where = command.name + ": allocation " + std::to_string(n) + " of " + std::to_string(count) +
                                (onwards ? " and all after it" : "") + " failing; stderr:\n" + o.result.err;
      if (o.result.status == 0) {
        successes++;
        EXPECT_EQ(o.result.out, reference.result.out) << where;
        EXPECT_EQ(o.result.err, reference.result.err) << where;
        EXPECT_TRUE(o.files == reference.files) << where << "files:" << describe(o.files) << "\nexpected:"
                                                << describe(reference.files);
      } else if (o.result.status == 1 && !command.summary.empty() && failed_pairs(o.result.err) > 0) {
        // A pair that failed (the library words some failed allocations as the step
        // that could not be done) is recorded like any failed pair: every output
        // written, the failures in the table.
        recorded++;
        for (const std::string& name : command.fresh) EXPECT_EQ(o.files.count(name), 1u) << where << name;
        const auto table = o.files.find(command.summary);
        ASSERT_NE(table, o.files.end()) << where;
        EXPECT_EQ(error_rows(table->second), failed_pairs(o.result.err)) << where << table->second;
      } else if (o.result.status == 1) {
        failures++;
        EXPECT_FALSE(o.result.err.empty()) << where;
        EXPECT_TRUE(o.files == untouched) << where << "files:" << describe(o.files) << "\nexpected:"
                                          << describe(untouched);
      } else {
        ADD_FAILURE() << "status " << o.result.status << " (signal 128 + n, timeout 124, leak 23); " << where;
      }
      if (::testing::Test::HasFailure()) return;  // the first fault is the one to read
    }
  }
  std::printf("%s: %lu allocations in a run; %lu failure points run (once and from N on), %lu ended 0 with the "
              "full results, %lu ended 1 leaving the files as they were, %lu ended 1 with a pair recorded as failed\n",
              command.name.c_str(), count, runs, successes, failures, recorded);
}

/// One command configuration of the sweep and its budgets of failure points.
struct SweepCase {
  const char* name;  ///< the ctest case's name
  SweepCommand command;
  unsigned long once_budget;
  unsigned long onwards_budget;
};

std::vector<SweepCase> sweep_cases() {
  const std::string p = kExamples + "/4ake_A_ca.pdb";
  const std::string q = kExamples + "/1ake_A_ca.pdb";
  return {
      {"HingefitWithAnOutputFile",
       {"hingefit", HINGEFIT_ALLOC_FAIL_BINARY, HINGEFIT_BINARY, {p, q, "-o", "result.txt"}, {"result.txt"}, {}, "", ""},
       1000, 1000},
      // compare with every output: the JSON document, the PyMOL script and the plot,
      // one of them over an existing file. The run makes some thousands of
      // allocations (the reading, the pairing, the table, the three texts): every
      // third one is failed once, and every thirteenth from then on.
      {"CompareWithEveryOutput",
       {"hingefit-tools compare",
        HINGEFIT_TOOLS_ALLOC_FAIL_BINARY,
        HINGEFIT_TOOLS_BINARY,
        {"compare", p, q, "--json", "result.json", "--pymol", "view.pml", "--plot", "plot.svg"},
        {"view.pml"},
        {"result.json", "plot.svg"},
        "",
        ""},
       1300, 320},
      // compare with the HTML page beside the JSON document, the page over an
      // existing file: some seventeen thousand allocations in all, of which every
      // fifteenth is failed once and every fifty-fifth from then on.
      {"CompareWithTheHtmlPage",
       {"hingefit-tools compare --html",
        HINGEFIT_TOOLS_ALLOC_FAIL_BINARY,
        HINGEFIT_TOOLS_BINARY,
        {"compare", p, q, "--json", "result.json", "--html", "page.html"},
        {"page.html"},
        {"result.json"},
        "",
        ""},
       1300, 320},
      // batch of two pairs on two threads, with its summary and its index page (over
      // an existing file), the result lines on standard output: memory that runs out
      // in a worker thread, in the sink or in the page must end the run with a
      // message, never by a signal, and put neither file in place, unless the pair
      // itself was recorded as failed. Two threads make the allocations' order vary
      // a little from run to run; every outcome is checked all the same.
      {"BatchWithSummaryAndHtml",
       {"hingefit-tools batch --summary --html",
        HINGEFIT_TOOLS_ALLOC_FAIL_BINARY,
        HINGEFIT_TOOLS_BINARY,
        {"batch", "{manifest}", "-j", "2", "--summary", "summary.tsv", "--html", "index.html"},
        {"index.html"},
        {"summary.tsv"},
        p + " " + q + "\n" + q + " " + p + " -k 2\n",
        "summary.tsv"},
       1300, 320},
  };
}

/// The case by its name, in test listings (not its bytes).
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class AllocationFailure : public ::testing::TestWithParam<SweepCase> {};

TEST_P(AllocationFailure, EndsWithTheResultsOrAMessage) {
  const SweepCase& c = GetParam();
  sweep(c.command, c.once_budget, c.onwards_budget);
}

// One ctest case per configuration, so that ctest -j runs them side by side.
INSTANTIATE_TEST_SUITE_P(Commands, AllocationFailure, ::testing::ValuesIn(sweep_cases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

}  // namespace
