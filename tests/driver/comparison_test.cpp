// Black-box runs of the comparison: RMSD, the one-hinge line, the timing lines and the
// multi-hinge report, against golden outputs and an independent double-precision fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "rmsdh/rmsdh_reference.h"
#include "support/run_command.h"

namespace {

using hingefit::Coordinates;
using hingefit_test::CommandResult;
using hingefit_test::mask_timings;
using hingefit_test::read_file;
using hingefit_test::run_command;
using rmsdh_test::reference_mssd;

std::string example(const std::string& name) { return std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name; }
std::string data(const std::string& name) { return std::string(HINGEFIT_TEST_DATA_DIR) + "/" + name; }

CommandResult hingefit_run(const std::vector<std::string>& args) { return run_command(HINGEFIT_BINARY, args); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

bool is_timing_line(const std::string& line) {
  return line.rfind("Computed RMSDh DP table", 0) == 0 || line.rfind("Traversed RMSDh DP table", 0) == 0;
}

/// The coordinates of every ATOM and HETATM record, in file order (single-chain files).
std::vector<Coordinates> read_points(const std::string& path) {
  std::vector<Coordinates> points;
  for (const std::string& line : lines_of(read_file(path))) {
    if (line.rfind("ATOM  ", 0) != 0 && line.rfind("HETATM", 0) != 0) continue;
    Coordinates p;
    for (int a = 0; a < 3; a++) p.c[a] = std::stof(line.substr(30 + 8 * a, 8));
    points.push_back(p);
  }
  return points;
}

/// What the report says, read back from the output text.
struct Report {
  double rmsd = -1.0, rmsdh = -1.0;
  int hinge_last = -1, hinge_first = -1;
  std::vector<double> rmsdh_k;
  struct Region {
    int first, last;
    double rmsd;
  };
  std::vector<Region> regions;
  int empty_lines = 0;
};

Report parse_report(const std::string& text) {
  Report r;
  for (const std::string& line : lines_of(text)) {
    int k = 0, first = 0, last = 0;
    double value = 0.0;
    if (line == "\n") {
      r.empty_lines++;
    } else if (std::sscanf(line.c_str(), "RMSDh = %lf, hinge_position = %d/%d", &value, &last, &first) == 3) {
      r.rmsdh = value;
      r.hinge_last = last;
      r.hinge_first = first;
    } else if (std::sscanf(line.c_str(), "RMSD = %lf", &value) == 1) {
      r.rmsd = value;
    } else if (std::sscanf(line.c_str(), " RMSDh(%d) = %lf", &k, &value) == 2) {
      EXPECT_EQ(k, static_cast<int>(r.rmsdh_k.size()));
      r.rmsdh_k.push_back(value);
    } else if (std::sscanf(line.c_str(), " RMSD[%d..%d] = %lf", &first, &last, &value) == 3) {
      r.regions.push_back({first, last, value});
    }
  }
  return r;
}

/// Checks a full report of P[0..n-1] against Q[0..n-1] with max_k hinges against fits
/// computed here in double precision from the points. The program sums in single
/// precision and forms a range's statistics as the difference of two prefix sums, so
/// the MSSD of a range ending at pair e may be off by a few units in the last place of
/// the prefix magnitude S(e) = sum over t <= e of |p_t|^2 + |q_t|^2: the checks allow
/// 32 such units per region, plus the rounding of the printed six decimals.
void check_against_reference(const Report& r, const std::vector<Coordinates>& p, const std::vector<Coordinates>& q,
                             int max_k) {
  const int n = static_cast<int>(p.size());
  ASSERT_EQ(static_cast<int>(q.size()), n);
  auto mssd = [&](int s, int e) { return reference_mssd(&p[s], &q[s], e - s + 1); };
  std::vector<double> magnitude(n);
  double sum = 0.0;
  for (int t = 0; t < n; t++) {
    for (int a = 0; a < 3; a++) sum += double(p[t].c[a]) * p[t].c[a] + double(q[t].c[a]) * q[t].c[a];
    magnitude[t] = sum;
  }
  auto bound = [&](int e) { return 32.0 * std::ldexp(magnitude[e], -24); };
  // MSSD from a printed RMSD over count pairs, and the slack of its six decimals.
  auto printed_mssd = [](double rmsd, int count) { return rmsd * rmsd * count; };
  auto print_slack = [](double rmsd, int count) { return (2.0 * rmsd * 5e-7 + 1e-12) * count; };

  EXPECT_NEAR(printed_mssd(r.rmsd, n), mssd(0, n - 1), bound(n - 1) + print_slack(r.rmsd, n));

  // One hinge: the best cut; the printed cut must be as good within the same slack.
  double best = -1.0;
  for (int k = 0; k <= n - 2; k++) {
    double total = mssd(0, k) + mssd(k + 1, n - 1);
    if (best < 0.0 || total < best) best = total;
  }
  EXPECT_NEAR(printed_mssd(r.rmsdh, n), best, 2.0 * bound(n - 1) + print_slack(r.rmsdh, n));
  ASSERT_GE(r.hinge_last, 1);
  EXPECT_EQ(r.hinge_first, r.hinge_last + 1);
  double printed_cut = mssd(0, r.hinge_last - 1) + mssd(r.hinge_last, n - 1);
  EXPECT_LE(printed_cut - best, 4.0 * bound(n - 1) + print_slack(r.rmsdh, n));

  // RMSDh(k) by a dynamic programme over double-precision range fits.
  std::vector<std::vector<double>> range(n, std::vector<double>(n, 0.0));
  for (int s = 0; s < n; s++)
    for (int e = s + 1; e < n; e++) range[s][e] = mssd(s, e);
  std::vector<double> row(n);
  for (int e = 0; e < n; e++) row[e] = range[0][e];
  ASSERT_EQ(static_cast<int>(r.rmsdh_k.size()), max_k + 1);
  EXPECT_NEAR(printed_mssd(r.rmsdh_k[0], n), row[n - 1], bound(n - 1) + print_slack(r.rmsdh_k[0], n));
  for (int k = 1; k <= max_k; k++) {
    std::vector<double> next(n, 0.0);
    for (int i = k; i < n; i++) {
      next[i] = row[k - 1] + range[k][i];
      for (int j = k + 1; j <= i; j++) next[i] = std::fmin(next[i], row[j - 1] + range[j][i]);
    }
    row = next;
    EXPECT_NEAR(printed_mssd(r.rmsdh_k[k], n), row[n - 1], (k + 1) * bound(n - 1) + print_slack(r.rmsdh_k[k], n))
        << "k = " << k;
    EXPECT_LE(r.rmsdh_k[k], r.rmsdh_k[k - 1]) << "k = " << k;
  }

  // The regions cover 1..n in order; each region's RMSD is its own fit.
  ASSERT_EQ(static_cast<int>(r.regions.size()), max_k + 1);
  int next_first = 1;
  for (const Report::Region& region : r.regions) {
    EXPECT_EQ(region.first, next_first);
    EXPECT_GE(region.last, region.first);
    next_first = region.last + 1;
    int count = region.last - region.first + 1;
    EXPECT_NEAR(printed_mssd(region.rmsd, count), mssd(region.first - 1, region.last - 1),
                bound(region.last - 1) + print_slack(region.rmsd, count))
        << region.first << ".." << region.last;
  }
  EXPECT_EQ(next_first, n + 1);
  EXPECT_EQ(r.empty_lines, max_k / 8);
}

TEST(ComparisonRun, AdenylateKinaseOpenAgainstClosed) {
  CommandResult run = hingefit_run({example("4ake_A_ca.pdb"), example("1ake_A_ca.pdb")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(mask_timings(run.out), read_file(data("golden_comparison_4ake_1ake.txt")));

  Report r = parse_report(run.out);
  EXPECT_NEAR(r.rmsd, 7.131, 0.001);  // the C-alpha RMSD recorded with the example files
  check_against_reference(r, read_points(example("4ake_A_ca.pdb")), read_points(example("1ake_A_ca.pdb")), 213);
}

TEST(ComparisonRun, GlutamateReceptorChainsWithTenHinges) {
  CommandResult run = hingefit_run({example("3kg2_A_ca.pdb"), example("3kg2_B_ca.pdb"), "-k", "10"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(mask_timings(run.out), read_file(data("golden_comparison_3kg2_k10.txt")));
  check_against_reference(parse_report(run.out), read_points(example("3kg2_A_ca.pdb")),
                          read_points(example("3kg2_B_ca.pdb")), 10);
}

TEST(ComparisonRun, OutputFileTakesAllButTheLengthAndTimingLines) {
  std::string dir = hingefit_test::make_temp_dir();
  std::string path = dir + "/report.txt";
  CommandResult run = hingefit_run({example("4ake_A_ca.pdb"), "-o", path, example("1ake_A_ca.pdb")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::string on_stdout, in_file;
  std::vector<std::string> golden = lines_of(read_file(data("golden_comparison_4ake_1ake.txt")));
  ASSERT_GT(golden.size(), 5u);
  for (size_t t = 0; t < golden.size(); t++) (t == 0 || is_timing_line(golden[t]) ? on_stdout : in_file) += golden[t];
  EXPECT_EQ(mask_timings(run.out), on_stdout);
  EXPECT_EQ(read_file(path), in_file);
  std::filesystem::remove_all(dir);
}

TEST(ComparisonRun, NoHingesGivesOnlyTheRMSD) {
  std::vector<std::string> golden = lines_of(read_file(data("golden_comparison_4ake_1ake.txt")));
  ASSERT_GT(golden.size(), 2u);
  CommandResult run = hingefit_run({example("4ake_A_ca.pdb"), example("1ake_A_ca.pdb"), "-k", "0"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "length = 214, max_n_hinges = 0\n" + golden[1]);
}

TEST(ComparisonRun, FragmentsThatCannotBeComparedEndWithStatusOne) {
  struct Case {
    const char* name;
    std::vector<std::string> range;
    const char* out;
  } const kCases[] = {
      {"start at the end of P", {"214", "0", "5"}, "length = 0, max_n_hinges = -1\n"},
      {"start at the end of Q", {"0", "214", "-1"}, "length = 0, max_n_hinges = -1\n"},
      {"negative start", {"-1", "0", "5"}, "length = 5, max_n_hinges = 4\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CommandResult run = hingefit_run(
        {example("4ake_A_ca.pdb"), example("1ake_A_ca.pdb"), "-r", c.range[0], c.range[1], c.range[2]});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "Error in computing RMSD\n");
  }
}

TEST(ComparisonRun, TwoRigidMotionsSplitAtTheirBoundary) {
  // Q's pairs 1..5 and 6..12 are two different rigid motions of P's (coordinates
  // rounded to three decimals in the files).
  std::vector<std::string> files = {data("rmsdh_two_motions_p.pdb"), data("rmsdh_two_motions_q.pdb")};
  CommandResult run = hingefit_run({files[0], files[1], "-k", "1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  Report r = parse_report(run.out);
  EXPECT_GT(r.rmsd, 1.0);
  EXPECT_LT(r.rmsdh, 0.01);
  EXPECT_EQ(r.hinge_last, 5);
  EXPECT_EQ(r.hinge_first, 6);
  ASSERT_EQ(r.regions.size(), 2u);
  EXPECT_EQ(r.regions[0].last, 5);
  EXPECT_EQ(r.regions[1].first, 6);
  check_against_reference(r, read_points(files[0]), read_points(files[1]), 1);
}

TEST(ComparisonRun, TwoPairsReportTheFirstCut) {
  CommandResult run = hingefit_run(
      {data("rmsdh_two_motions_p.pdb"), data("rmsdh_two_motions_q.pdb"), "-r", "3", "3", "2"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines = lines_of(mask_timings(run.out));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "length = 2, max_n_hinges = 1\n");
  EXPECT_EQ(lines[1].rfind("RMSD = ", 0), 0u);
  std::string rmsd = lines[1].substr(7);
  std::string rest;
  for (size_t t = 2; t < lines.size(); t++) rest += lines[t];
  EXPECT_EQ(rest,
            "RMSDh = 0.000000, hinge_position = 1/2\n"
            "Computed RMSDh DP table in X sec (system time: X sec)\n"
            "Traversed RMSDh DP table in X sec (system time: X sec)\n"
            "- RMSDh values -\n"
            " RMSDh(0) = " + rmsd +
            " RMSDh(1) = 0.000000\n"
            "- Rigid Regions and Their RMSDs -\n"
            " RMSD[1..1] = 0.000000\n"
            " RMSD[2..2] = 0.000000\n"
            "-\n");
}

TEST(ComparisonRun, MultiHingeFailureIsReportedAndFailsTheRun) {
  // So many positions that the range table alone would not fit the machine's memory:
  // the multi-hinge run is refused after the RMSD and one-hinge lines; the report
  // asked for is missing, so the run fails.
  std::string dir = hingefit_test::make_temp_dir();
  const int n = rmsdh_test::pairs_beyond_memory();
  std::vector<Coordinates> p = rmsdh_test::random_points(n, 81, 50.0);
  for (int which = 0; which < 2; which++) {
    std::string text;
    char line[100];
    for (size_t t = 0; t < p.size(); t++) {
      float shift = which == 0 ? 0.0f : 0.5f * static_cast<float>(t % 3);
      std::snprintf(line, sizeof line, "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00 10.00\n",
                    static_cast<int>((t + 1) % 100000), static_cast<int>(t % 10000), p[t].c[0] + shift, p[t].c[1],
                    p[t].c[2]);
      text += line;
    }
    text += "END\n";
    hingefit_test::write_file(dir + (which == 0 ? "/p.pdb" : "/q.pdb"), text);
  }
  CommandResult run = hingefit_run({dir + "/p.pdb", dir + "/q.pdb", "-k", "3"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error in computing RMSDh(3)\n");
  std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "length = " + std::to_string(n) + ", max_n_hinges = 3\n");
  EXPECT_EQ(lines[1].rfind("RMSD = ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("RMSDh = ", 0), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
