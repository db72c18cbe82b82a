// fit-regions: rigid regions found and superposed one by one, on a pair built from
// three rigid motions of one set of points and on a real open/closed pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools_test_util.h"

namespace hingefit_test {
namespace {

struct Region {
  int first, last;  ///< 1-based, both included
  double rmsd;
};

struct FitOutput {
  std::string length_line;
  int k = -1;
  std::string reason;
  double rmsdh = -1.0;
  std::vector<Region> regions;
};

/// Reads fit-regions' standard output; a line out of its format fails the test.
FitOutput parse_fit_output(const std::string& out) {
  FitOutput f;
  const std::vector<std::string> lines = split_lines(out);
  EXPECT_GE(lines.size(), 4u) << out;
  if (lines.size() < 4) return f;
  f.length_line = lines[0];
  // "k = K (why)", where the reason itself may hold parentheses.
  EXPECT_EQ(std::sscanf(lines[1].c_str(), "k = %d (", &f.k), 1) << lines[1];
  const size_t open = lines[1].find('(');
  EXPECT_TRUE(open != std::string::npos && lines[1].back() == ')') << lines[1];
  if (open != std::string::npos) f.reason = lines[1].substr(open + 1, lines[1].size() - open - 2);
  int k_again = -1;
  EXPECT_EQ(std::sscanf(lines[2].c_str(), "RMSDh(%d) = %lf", &k_again, &f.rmsdh), 2) << lines[2];
  EXPECT_EQ(k_again, f.k);
  for (size_t i = 3; i < lines.size(); i++) {
    Region r{};
    EXPECT_EQ(std::sscanf(lines[i].c_str(), "RMSD[%d..%d] = %lf", &r.first, &r.last, &r.rmsd), 3) << lines[i];
    f.regions.push_back(r);
  }
  EXPECT_EQ(f.regions.size(), static_cast<size_t>(f.k) + 1) << out;
  return f;
}

/// The regions follow one another from position 1 to the last.
void expect_regions_cover(const FitOutput& f, int length) {
  int next = 1;
  for (const Region& r : f.regions) {
    EXPECT_EQ(r.first, next);
    EXPECT_GE(r.last, r.first);
    next = r.last + 1;
  }
  EXPECT_EQ(next, length + 1);
}

/// Rotation by angle about a unit axis (Rodrigues), then a shift, in double precision.
struct Motion {
  double axis[3];
  double angle;
  double shift[3];
};
Point apply(const Motion& m, const Point& p) {
  const double n = std::sqrt(m.axis[0] * m.axis[0] + m.axis[1] * m.axis[1] + m.axis[2] * m.axis[2]);
  const double ux = m.axis[0] / n, uy = m.axis[1] / n, uz = m.axis[2] / n;
  const double c = std::cos(m.angle), s = std::sin(m.angle), t = 1.0 - c;
  const double x = (t * ux * ux + c) * p.x + (t * ux * uy - s * uz) * p.y + (t * ux * uz + s * uy) * p.z;
  const double y = (t * ux * uy + s * uz) * p.x + (t * uy * uy + c) * p.y + (t * uy * uz - s * ux) * p.z;
  const double z = (t * ux * uz - s * uy) * p.x + (t * uy * uz + s * ux) * p.y + (t * uz * uz + c) * p.z;
  return {x + m.shift[0], y + m.shift[1], z + m.shift[2]};
}

/// P: 30 points in general position along a wobbling helix, and a second chain of 5.
/// Q: positions 1-10, 11-20 and 21-30 of P each moved by a rigid motion of its own,
/// three more positions that P lacks, and a second chain unrelated to P's.
class ToolsFitRegionsThreeMotions : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = make_temp_dir();
    for (int t = 0; t < 30; t++) {
      p_.push_back(
          round_to_pdb({8.0 * std::cos(0.6 * t) + 0.3 * std::sin(3.1 * t),
                        8.0 * std::sin(0.6 * t) + 0.5 * std::cos(1.7 * t), 1.5 * t - 20.0 + 0.4 * std::sin(2.3 * t)}));
    }
    const Motion kMotions[3] = {
        {{0.0, 0.3, 1.0}, 0.5, {1.0, 1.5, -2.0}},
        {{0.2, 1.0, 0.3}, 0.9, {4.0, -2.0, 3.0}},
        {{1.0, -0.5, 0.8}, -1.4, {-6.0, 5.0, 1.0}},
    };
    for (int t = 0; t < 30; t++) q_.push_back(round_to_pdb(apply(kMotions[t / 10], p_[static_cast<size_t>(t)])));
    for (int t = 0; t < 3; t++) q_.push_back({30.0 + t, -4.0, 2.5 * t});
    for (int t = 0; t < 5; t++) {
      p_b_.push_back({-10.0 + t, 3.0, 1.0});
      q_b_.push_back({12.0, -7.5 + t, 4.25 * t});
    }
    p_path_ = tmp_ + "/p.pdb";
    q_path_ = tmp_ + "/q.pdb";
    out_path_ = tmp_ + "/out.pdb";
    write_hand_pdb(p_path_, {{p_, 'A', "ALA"}, {p_b_, 'B', "GLY"}});
    write_hand_pdb(q_path_, {{q_, 'A', "ALA"}, {q_b_, 'B', "GLY"}});
  }

  /// Runs fit-regions with the options, checks the common frame of its output and
  /// that everything outside the fitted positions was written unchanged.
  FitOutput run_fit(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"fit-regions", "--by-position"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {p_path_, q_path_, out_path_});
    CommandResult r = run_tools(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    FitOutput f = parse_fit_output(r.out);
    EXPECT_EQ(f.length_line, "length = 30 (positions in P: 30, in Q: 33)");
    expect_regions_cover(f, 30);

    LoadedPdb out(out_path_);
    EXPECT_TRUE(out.ok());
    if (!out.ok()) return f;
    written_ = out.chain_points(0, 0);
    EXPECT_EQ(written_.size(), 33u);
    const std::vector<Point> tail_written(written_.begin() + 30, written_.end());
    const std::vector<Point> tail_q(q_.begin() + 30, q_.end());
    EXPECT_LT(max_distance(tail_written, tail_q), 1e-6);
    EXPECT_LT(max_distance(out.chain_points(0, 1), q_b_), 1e-6);
    return f;
  }

  std::string tmp_, p_path_, q_path_, out_path_;
  std::vector<Point> p_, q_, p_b_, q_b_;
  std::vector<Point> written_;  ///< chain 0 of the last written file
};

TEST_F(ToolsFitRegionsThreeMotions, DefaultLimitFindsTheThreeRegionsAndMovesThemOntoP) {
  const FitOutput f = run_fit({});
  EXPECT_EQ(f.k, 2);
  EXPECT_EQ(f.reason, "smallest k with RMSDh(k) <= 1.000000");
  // Rigid regions print residuals of the single-precision sums only: below 0.02
  // for coordinates of this size.
  EXPECT_LT(f.rmsdh, 0.02);
  ASSERT_EQ(f.regions.size(), 3u);
  for (int r = 0; r < 3; r++) {
    EXPECT_EQ(f.regions[static_cast<size_t>(r)].first, 10 * r + 1);
    EXPECT_EQ(f.regions[static_cast<size_t>(r)].last, 10 * r + 10);
    EXPECT_LT(f.regions[static_cast<size_t>(r)].rmsd, 0.02);
  }
  // Every region lies on P to within the three-decimal rounding of the input and
  // output files and the single-precision superposition.
  ASSERT_EQ(written_.size(), 33u);
  for (size_t t = 0; t < 30; t++) EXPECT_LT(distance(written_[t], p_[t]), 0.003) << t;
}

TEST_F(ToolsFitRegionsThreeMotions, PrintedRegionRmsdsAreThoseOfTheWrittenFile) {
  // Too few hinges for the three motions: a region that spans two of them keeps a
  // real deviation, which measured directly on the written file, in double
  // precision, is the printed one.
  for (const char* k : {"0", "1"}) {
    SCOPED_TRACE(k);
    const FitOutput f = run_fit({"-k", k});
    EXPECT_EQ(f.k, std::stoi(k));
    EXPECT_EQ(f.reason, "-k");
    ASSERT_EQ(written_.size(), 33u);
    double pooled = 0.0;
    for (const Region& r : f.regions) {
      const double direct =
          direct_rmsd(p_, written_, static_cast<size_t>(r.first - 1), static_cast<size_t>(r.last - 1));
      EXPECT_NEAR(r.rmsd, direct, 0.002) << r.first << ".." << r.last;
      pooled += r.rmsd * r.rmsd * (r.last - r.first + 1);
    }
    EXPECT_NEAR(f.rmsdh, std::sqrt(pooled / 30.0), 0.0001);
  }
}

TEST_F(ToolsFitRegionsThreeMotions, LimitPicksTheSmallestSufficientK) {
  const double rmsdh0 = run_fit({"-k", "0"}).rmsdh;
  const double rmsdh1 = run_fit({"-k", "1"}).rmsdh;
  ASSERT_GT(rmsdh0, rmsdh1 + 0.01);
  ASSERT_GT(rmsdh1, 0.1);
  struct Case {
    double limit;
    int k;
  };
  // The printed values are rounded to six decimals: a limit a little above one of
  // them admits that k, one a little below it does not.
  const Case kCases[] = {
      {rmsdh0 + 0.001, 0}, {rmsdh0 - 0.001, 1}, {rmsdh1 + 0.001, 1}, {rmsdh1 - 0.001, 2}, {0.05, 2},
  };
  for (const Case& c : kCases) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%.6f", c.limit);
    SCOPED_TRACE(limit);
    const FitOutput f = run_fit({"--max-rmsd", limit});
    EXPECT_EQ(f.k, c.k);
    EXPECT_EQ(f.reason, std::string("smallest k with RMSDh(k) <= ") + limit);
    EXPECT_LE(f.rmsdh, c.limit);
  }
}

TEST_F(ToolsFitRegionsThreeMotions, TooManyHingesAreLoweredToOneRegionPerPosition) {
  const FitOutput f = run_fit({"-k", "40"});
  EXPECT_EQ(f.k, 29);
  EXPECT_EQ(f.reason, "-k 40, lowered to length - 1");
  EXPECT_EQ(f.rmsdh, 0.0);
  for (const Region& r : f.regions) {
    EXPECT_EQ(r.first, r.last);
    EXPECT_EQ(r.rmsd, 0.0);
  }
  // A single pair is moved by its own shift onto its P point.
  ASSERT_EQ(written_.size(), 33u);
  for (size_t t = 0; t < 30; t++) EXPECT_LT(distance(written_[t], p_[t]), 0.003) << t;
}

TEST(ToolsFitRegions, ShortChains) {
  struct Case {
    const char* name;
    std::vector<Point> p, q;
    std::vector<std::string> options;
    const char* out;
  };
  const Case kCases[] = {
      {"one position",
       {{1.0, 2.0, 3.0}},
       {{-4.5, 0.25, 7.0}, {9.0, 9.0, 9.0}},
       {},
       "length = 1 (positions in P: 1, in Q: 2)\nk = 0 (a single position)\nRMSDh(0) = 0.000000\n"
       "RMSD[1..1] = 0.000000\n"},
      {"two positions without hinges",
       {{1.0, 2.0, 3.0}, {4.0, 2.0, 3.0}},
       {{-4.0, 0.0, 7.0}, {-4.0, 3.0, 7.0}},
       {"-k", "0"},
       "length = 2 (positions in P: 2, in Q: 2)\nk = 0 (-k)\nRMSDh(0) = 0.000000\nRMSD[1..2] = 0.000000\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string tmp = make_temp_dir();
    write_hand_pdb(tmp + "/p.pdb", {{c.p, 'A', "GLY"}});
    write_hand_pdb(tmp + "/q.pdb", {{c.q, 'A', "GLY"}});
    std::vector<std::string> args = {"fit-regions", "--by-position"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {tmp + "/p.pdb", tmp + "/q.pdb", tmp + "/out.pdb"});
    CommandResult r = run_tools(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    LoadedPdb out(tmp + "/out.pdb");
    ASSERT_TRUE(out.ok());
    const std::vector<Point> written = out.chain_points(0, 0);
    ASSERT_EQ(written.size(), c.q.size());
    for (size_t t = 0; t < c.p.size(); t++) EXPECT_LT(distance(written[t], c.p[t]), 0.002) << t;
    for (size_t t = c.p.size(); t < c.q.size(); t++) EXPECT_LT(distance(written[t], c.q[t]), 1e-6) << t;
  }
}

TEST(ToolsFitRegions, OpenAndClosedAdenylateKinase) {
  const std::string tmp = make_temp_dir();
  const std::string p = example_path("4ake_A_ca.pdb");
  const std::string q = example_path("1ake_A_ca.pdb");
  CommandResult r = run_tools({"fit-regions", "--by-position", p, q, tmp + "/out.pdb"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const FitOutput f = parse_fit_output(r.out);
  EXPECT_EQ(f.length_line, "length = 214 (positions in P: 214, in Q: 214)");
  EXPECT_EQ(f.reason, "smallest k with RMSDh(k) <= 1.000000");
  expect_regions_cover(f, 214);
  EXPECT_LE(f.rmsdh, 1.0);
  ASSERT_GT(f.k, 0);
  // One hinge fewer does not reach the limit.
  CommandResult fewer = run_tools({"fit-regions", "--by-position", "-k", std::to_string(f.k - 1), p, q, tmp + "/fewer.pdb"});
  EXPECT_EQ(fewer.status, 0);
  EXPECT_GT(parse_fit_output(fewer.out).rmsdh, 1.0);

  // Each region of the written file lies on P as closely as printed. The printed
  // figure comes from differences of single-precision prefix sums over coordinates
  // of tens of angstroms, and carries their rounding: a few thousandths.
  LoadedPdb pp(p);
  LoadedPdb out(tmp + "/out.pdb");
  ASSERT_TRUE(pp.ok() && out.ok());
  const std::vector<Point> p_points = pp.chain_points(0, 0);
  const std::vector<Point> written = out.chain_points(0, 0);
  ASSERT_EQ(written.size(), 214u);
  for (const Region& region : f.regions) {
    const double direct =
        direct_rmsd(p_points, written, static_cast<size_t>(region.first - 1), static_cast<size_t>(region.last - 1));
    EXPECT_NEAR(region.rmsd, direct, 0.01) << region.first << ".." << region.last;
  }
}

}  // namespace
}  // namespace hingefit_test
