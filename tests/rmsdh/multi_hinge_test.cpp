// The multi-hinge run: timing lines on standard output, the report on its own stream,
// and the failures that leave no output behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/rmsdh_reference.h"
#include "support/run_command.h"
#include "support/streams.h"

namespace hingefit {
namespace {

using rmsdh_test::list_view;
using rmsdh_test::random_points;

// Expected standard output of a successful run once mask_timings has been applied, which is why X
// stands where the measured seconds were.
const char kTimingLines[] =
    "Computed RMSDh DP table in X sec (system time: X sec)\n"
    "Traversed RMSDh DP table in X sec (system time: X sec)\n";

/// Sends file descriptor 1 to a temporary file for the lifetime of the object.
class StdoutToFile {
 public:
  // The flush comes first so that text still buffered from earlier output goes to the real
  // standard output and not into the capture file.
  StdoutToFile() {
    std::fflush(stdout);
    dir_ = hingefit_test::make_temp_dir();
    path_ = dir_ + "/stdout.txt";
    int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    // The copy of descriptor 1 has to be taken before dup2 replaces it, as finish() can restore
    // only what was saved here.
    saved_ = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutToFile() {
    // Restores standard output even when a failed ASSERT leaves the test early. It must precede
    // remove_all, because finish() still reads the file in that folder.
    finish();
    std::filesystem::remove_all(dir_);
  }
  /// What has reached the descriptor so far, without flushing the stream.
  std::string reached() const { return hingefit_test::read_file(path_); }
  /// Flushes, restores the descriptor and returns everything written.
  std::string finish() {
    // Makes finish() repeatable: a test calls it for the text and the destructor calls it again,
    // and the second call only reads the file once more.
    if (saved_ >= 0) {
      // Flushed while descriptor 1 still points at the file; after the dup2 below, buffered text
      // would land on the real standard output and be missing from the result.
      std::fflush(stdout);
      ::dup2(saved_, 1);
      ::close(saved_);
      saved_ = -1;
    }
    return hingefit_test::read_file(path_);
  }

 private:
  std::string dir_, path_;
  int saved_ = -1;
};

using hingefit_test::read_stream;

// The format must hold exactly one conversion for a double. Text beyond 127 characters would be
// cut, but the largest float needs only 46 with "%f".
std::string format_f(const char* format, double value) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

/// Runs compute_RMSDh_k on P[0..length - 1] against Q[0..length - 1].
struct RunResult {
  BOOL ok;
  std::string out;     ///< standard output
  std::string report;  ///< the report stream
};

// The report goes to a temporary file of its own while descriptor 1 is captured, so a line printed
// to the wrong one shows up in the wrong field of the result. The inner block ends the capture
// before the report is read.
RunResult run_multi_hinge(std::vector<Coordinates>& p, std::vector<Coordinates>& q, INT i, INT j, INT length,
                          INT max_k) {
  CoordinatesList lp = list_view(p), lq = list_view(q);
  FILE* fp = std::tmpfile();
  RunResult run;
  {
    StdoutToFile capture;
    run.ok = compute_RMSDh_k(fp, &lp, i, &lq, j, length, max_k);
    run.out = capture.finish();
  }
  run.report = read_stream(fp);
  std::fclose(fp);
  return run;
}

// Prints a table filled by hand, so the report is tested apart from the programme that computes
// cuts. The dp and prev tables stay empty because the report here needs only the MSSD table, the
// RMSDh values and the cut.
TEST(MultiHingeReport, HandBuiltTable) {
  // n = 10, max_k = 2, cut (3, 6, 9): regions 1..4, 5..7 and 8..10.
  std::vector<AtomRealType> mssd(100, 0.0f);
  // The row is a region's first pair and the column its last, both from 0. The entry is a sum not
  // yet divided by the number of pairs: sqrt(1.0 / 4) = 0.5 here and sqrt(0.75 / 3) = 0.5 below.
  mssd[0 * 10 + 3] = 1.0f;   // 4 pairs: RMSD 0.5
  mssd[4 * 10 + 6] = 0.75f;  // 3 pairs: RMSD 0.5
  mssd[7 * 10 + 9] = 0.0f;
  std::vector<AtomRealType> rmsdh = {1.5f, 0.25f, 0.125f};
  // Last pair of each region, counted from 0. The entry 6 after 3 means pairs 4 to 6, which the
  // report prints from 1 as 5..7.
  std::vector<INT> result = {3, 6, 9};
  RMSDh_DP_table table{};
  table.n = 10;
  table.k = 2;
  table.max_k = 2;
  table.mssd_table = Matrix{10, 10, mssd.data()};
  table.rmsdh_k_array = rmsdh.data();
  table.result_array = result.data();
  FILE* fp = std::tmpfile();
  fprint_RMSDh_DP_info(fp, &table);
  EXPECT_EQ(read_stream(fp),
            "- RMSDh values -\n"
            " RMSDh(0) = 1.500000\n"
            " RMSDh(1) = 0.250000\n"
            " RMSDh(2) = 0.125000\n"
            "- Rigid Regions and Their RMSDs -\n"
            " RMSD[1..4] = 0.500000\n"
            " RMSD[5..7] = 0.500000\n"
            " RMSD[8..10] = 0.000000\n"
            "-\n");
  std::fclose(fp);
}

TEST(MultiHingeReport, FiguresAreWhatPrintfMakesOfThem) {
  // The report is formed without printf: every figure must still come out as "%f"
  // gives it, for ties at the sixth decimal, the extremes of float, signed zeros and
  // the values a broken table could hold.
  const float kInf = std::numeric_limits<float>::infinity();
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  std::vector<AtomRealType> rmsdh = {0.0f,    -0.0f,  0.0000005f, 0.0000015f,    0.0000025f, 1.0f / 3.0f,
                                     2.5e-7f, 1e-45f, 123456.79f, 3.4028235e38f, kInf,       -kInf,
                                     kNaN,    -kNaN,  0.1f,       0.4999995f,    7.0f,       1e10f};
  const INT n = static_cast<INT>(rmsdh.size());
  const INT max_k = n - 1;
  // One pair a region: each region's MSSD is a figure too, its RMSD the same value
  // (one pair: RMSD = sqrt(MSSD / 1)), so the squares go in.
  std::vector<AtomRealType> mssd(static_cast<size_t>(n) * n, 0.0f);
  std::vector<INT> result(static_cast<size_t>(n));
  for (INT r = 0; r < n; r++) {
    result[static_cast<size_t>(r)] = r;
    // Squaring loses some values: the largest float overflows to infinity, 1e-45 underflows to
    // zero and signs vanish. The expected region figures are therefore computed from these stored
    // squares, not from rmsdh.
    mssd[static_cast<size_t>(r) * n + r] = rmsdh[static_cast<size_t>(r)] * rmsdh[static_cast<size_t>(r)];
  }
  RMSDh_DP_table table{};
  table.n = n;
  table.k = max_k;
  table.max_k = max_k;
  table.mssd_table = Matrix{n, n, mssd.data()};
  table.rmsdh_k_array = rmsdh.data();
  table.result_array = result.data();
  FILE* fp = std::tmpfile();
  fprint_RMSDh_DP_info(fp, &table);
  std::string expected = "- RMSDh values -\n";
  char line[512];
  for (INT k = 0; k <= max_k; k++) {
    std::snprintf(line, sizeof line, " RMSDh(%d) = %f\n", k, static_cast<double>(rmsdh[static_cast<size_t>(k)]));
    expected += line;
  }
  expected += "- Rigid Regions and Their RMSDs -\n";
  for (INT r = 0; r <= max_k; r++) {
    // The 18 values give 18 regions, so empty lines stand before the regions at index 8 and 16,
    // printed as 9..9 and 17..17.
    if (r > 0 && r % 8 == 0) expected += "\n";
    const AtomRealType rmsd = compute_RMSD_from_MSSD(mssd[static_cast<size_t>(r) * n + r], 1);
    std::snprintf(line, sizeof line, " RMSD[%d..%d] = %f\n", r + 1, r + 1, static_cast<double>(rmsd));
    expected += line;
  }
  expected += "-\n";
  EXPECT_EQ(read_stream(fp), expected);
  std::fclose(fp);
}

// The smallest fragment that can take a hinge. A single pair is superposed exactly by a
// translation, so both regions and RMSDh(1) are zero, and only RMSDh(0) has to be computed
// separately.
TEST(MultiHingeReport, TwoPairsOneHinge) {
  std::vector<Coordinates> p = random_points(2, 61), q = random_points(2, 62);
  CoordinatesList lp = list_view(p), lq = list_view(q);
  AtomRealType rmsd = 0.0f;
  ASSERT_TRUE(compute_RMSD_of_substrings(&rmsd, &lp, 0, &lq, 0, 2));
  RunResult run = run_multi_hinge(p, q, 0, 0, 2, 1);
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(hingefit_test::mask_timings(run.out), kTimingLines);
  EXPECT_EQ(run.report, "- RMSDh values -\n" + format_f(" RMSDh(0) = %f\n", rmsd) +
                            " RMSDh(1) = 0.000000\n"
                            "- Rigid Regions and Their RMSDs -\n"
                            " RMSD[1..1] = 0.000000\n"
                            " RMSD[2..2] = 0.000000\n"
                            "-\n");
}

TEST(MultiHingeReport, EmptyLineBeforeEveryEighthRegion) {
  struct Case {
    const char* name;
    // The empty line separates groups and never ends the list: ten regions have one before the
    // ninth, seventeen have one before the ninth and one before the seventeenth, and eight have
    // none.
    INT n, max_k;
  } const kCases[] = {{"ten regions", 10, 9}, {"seventeen regions", 17, 16}, {"eight regions", 8, 7}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Coordinates> p = random_points(c.n, 63), q = random_points(c.n, 64);
    RunResult run = run_multi_hinge(p, q, 0, 0, c.n, c.max_k);
    ASSERT_TRUE(run.ok);
    // Every region is a single pair; the RMSDh lines come before the regions.
    size_t regions = run.report.find("- Rigid Regions and Their RMSDs -\n");
    ASSERT_NE(regions, std::string::npos);
    std::string expected = "- Rigid Regions and Their RMSDs -\n";
    for (INT r = 0; r <= c.max_k; r++) {
      if (r > 0 && r % 8 == 0) expected += "\n";
      expected += " RMSD[" + std::to_string(r + 1) + ".." + std::to_string(r + 1) + "] = 0.000000\n";
    }
    expected += "-\n";
    EXPECT_EQ(run.report.substr(regions), expected);
    EXPECT_NE(run.report.find(" RMSDh(" + std::to_string(c.max_k) + ") = 0.000000\n"), std::string::npos);
  }
}

TEST(MultiHingeReport, RegionsCoverTheFragmentWithTheirOwnRMSDs) {
  // Seven hinges on ten pairs: eight regions, no empty line. Each region's RMSD is
  // the range RMSD of its pairs in the fragment P[2..11] / Q[1..10].
  std::vector<Coordinates> p = random_points(12, 65), q = random_points(11, 66);
  // Both fragments end exactly at the end of their chains (2 + 10 = 12 and 1 + 10 = 11), and the
  // different starts would expose a mix-up of the two offsets.
  RunResult run = run_multi_hinge(p, q, 2, 1, 10, 7);
  ASSERT_TRUE(run.ok);
  CoordinatesList lp = list_view(p), lq = list_view(q);
  RMSDRelationsList rrl;
  ASSERT_TRUE(allocate_rmsd_relations_list(&rrl, 10));
  ASSERT_TRUE(compute_RMSD_relations_list(&rrl, &lp, 2, &lq, 1, 10));

  std::string regions = run.report.substr(run.report.find("- Rigid Regions"));
  EXPECT_EQ(regions.find("\n\n"), std::string::npos);
  // The regions must join without gap or overlap: each has to start at next, the pair after the
  // previous region's end. Starting from 1, ten covered pairs leave next at 11.
  int next = 1, lines = 0, first = 0, last = 0;
  double value = 0.0;
  for (size_t at = regions.find(" RMSD["); at != std::string::npos; at = regions.find(" RMSD[", at + 1)) {
    ASSERT_EQ(std::sscanf(regions.c_str() + at, " RMSD[%d..%d] = %lf", &first, &last, &value), 3);
    EXPECT_EQ(first, next);
    AtomRealType expected = 0.0f;
    // The report counts pairs from 1 within the fragment, while the query takes first and last
    // pair from 0, both included.
    ASSERT_TRUE(range_RMSD_query(&expected, first - 1, last - 1, &rrl));
    // The printed value has only six decimals, so both sides are compared as rounded text and not
    // as numbers.
    EXPECT_EQ(format_f("%f", value), format_f("%f", expected));
    next = last + 1;
    lines++;
  }
  free_rmsd_relations_list(&rrl);
  EXPECT_EQ(lines, 8);
  EXPECT_EQ(next, 11);
}

/// A write-only stream that records, at its first write, what had then reached
/// standard output.
struct Probe {
  const StdoutToFile* capture;
  bool written = false;
  std::string stdout_at_first_write;
  std::string text;
};

// Looks at the capture file without flushing stdout, so the timing lines are seen only if the run
// itself flushed them before writing the report. Returning the full size tells the stream that
// everything was accepted.
ssize_t probe_write(void* cookie, const char* buf, size_t size) {
  Probe* probe = static_cast<Probe*>(cookie);
  if (!probe->written) {
    probe->written = true;
    probe->stdout_at_first_write = probe->capture->reached();
  }
  probe->text.append(buf, size);
  return static_cast<ssize_t>(size);
}

TEST(MultiHingeReport, TimingLinesReachStandardOutputBeforeTheReport) {
  std::vector<Coordinates> p = random_points(9, 67), q = random_points(9, 68);
  CoordinatesList lp = list_view(p), lq = list_view(q);
  StdoutToFile capture;
  Probe probe{&capture, false, "", ""};
  cookie_io_functions_t functions = {nullptr, probe_write, nullptr, nullptr};
  FILE* fp = fopencookie(&probe, "w", functions);
  ASSERT_NE(fp, nullptr);
  // Without a buffer the first write of the report reaches probe_write at once. A buffered stream
  // could hold it back until fclose, and the order of the two outputs would go unseen.
  std::setvbuf(fp, nullptr, _IONBF, 0);
  BOOL ok = compute_RMSDh_k(fp, &lp, 0, &lq, 0, 9, 3);
  std::fclose(fp);
  std::string out = capture.finish();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(probe.written);
  // Equal text here and in the final output shows that both timing lines were complete before the
  // report began and that nothing followed them.
  EXPECT_EQ(hingefit_test::mask_timings(probe.stdout_at_first_write), kTimingLines);
  EXPECT_EQ(hingefit_test::mask_timings(out), kTimingLines);
  EXPECT_EQ(probe.text.rfind("- RMSDh values -\n", 0), 0u);
}

TEST(MultiHingeRun, FailuresWriteNothing) {
  std::vector<Coordinates> p = random_points(8, 69), q = random_points(8, 70);
  struct Case {
    const char* name;
    INT i, j, length, max_k;
  } const kCases[] = {
      {"length 0", 0, 0, 0, 1},          {"negative length", 0, 0, -3, 1},
      {"no hinge", 0, 0, 8, 0},          {"as many hinges as pairs", 0, 0, 8, 8},
      {"past the end of P", 1, 0, 8, 2}, {"past the end of Q", 0, 2, 7, 2},
      {"negative start", -1, 0, 5, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RunResult run = run_multi_hinge(p, q, c.i, c.j, c.length, c.max_k);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.report, "");
  }
}

TEST(MultiHingeRun, FailedTableHoldsNoStorage) {
  std::vector<Coordinates> p = random_points(6, 71), q = random_points(6, 72);
  CoordinatesList lp = list_view(p), lq = list_view(q);
  // Left uninitialised on purpose of the checks below: the null pointers can then come only from
  // the failed call, which is refused because six pairs allow five hinges at most.
  RMSDh_DP_table table;
  StdoutToFile capture;
  EXPECT_FALSE(compute_RMSDh_DP_table(&table, &lp, 0, &lq, 0, 6, 6));
  EXPECT_EQ(capture.finish(), "");
  EXPECT_EQ(table.mssd_table.elements, nullptr);
  EXPECT_EQ(table.dp_table.elements, nullptr);
  EXPECT_EQ(table.prev_table.elements, nullptr);
  EXPECT_EQ(table.rmsdh_k_array, nullptr);
  EXPECT_EQ(table.result_array, nullptr);
}

TEST(MultiHingeRun, TablesLargerThanTheMemoryAreRefused) {
  // The run must end with FALSE before it reserves the tables, not be killed while
  // filling them.
  const INT n = rmsdh_test::pairs_beyond_memory();
  // The points grow linearly with n while the MSSD table has n x n entries, so the input can be
  // built although the table cannot.
  std::vector<Coordinates> p = random_points(n, 73), q = random_points(n, 74);
  RunResult run = run_multi_hinge(p, q, 0, 0, n, 1);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.report, "");
}

TEST(MultiHingeClock, ProcessClocksMoveForward) {
  DOUBLE user0 = user_clock(), sys0 = sys_clock();
  // Being volatile, sink keeps the compiler from dropping the loop, which has to use up processor
  // time between the two readings.
  volatile double sink = 0.0;
  for (int t = 0; t < 2000000; t++) sink = sink + std::sqrt(static_cast<double>(t));
  DOUBLE user1 = user_clock(), sys1 = sys_clock();
  EXPECT_GE(user0, 0.0);
  EXPECT_GE(sys0, 0.0);
  // Equality is allowed because a coarse clock may not tick during the loop, and arithmetic alone
  // may add no system time.
  EXPECT_GE(user1, user0);
  EXPECT_GE(sys1, sys0);
}

}  // namespace
}  // namespace hingefit
