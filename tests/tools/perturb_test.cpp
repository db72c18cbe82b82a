// perturb: reproducible with a seed, every atom within the radius, nothing else changed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools_test_util.h"

namespace hingefit_test {
namespace {

/// Every point of every model of a file, in order.
std::vector<Point> all_points(const std::string& path) {
  LoadedPdb pdb(path);
  EXPECT_TRUE(pdb.ok());
  std::vector<Point> points;
  for (INT m = 0; pdb.ok() && m < pdb.n_models(); m++) {
    const std::vector<Point> model = pdb.model_points(m);
    points.insert(points.end(), model.begin(), model.end());
  }
  return points;
}

CommandResult perturb(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"perturb"};
  all.insert(all.end(), args.begin(), args.end());
  return run_tools(all);
}

void expect_silent_success(const CommandResult& r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(ToolsPerturb, SameSeedSameFileEveryAtomWithinTheRadius) {
  const std::string tmp = make_temp_dir();
  const std::string in = example_path("2k39_nmr_truncated.pdb");  // three models, 501 atoms
  const double radius = 0.75;
  expect_silent_success(perturb({"--seed", "4357", "0.75", in, tmp + "/a.pdb"}));
  expect_silent_success(perturb({"-s", "4357", "0.75", in, tmp + "/b.pdb"}));
  expect_silent_success(perturb({"--seed", "4358", "0.75", in, tmp + "/c.pdb"}));
  const std::string a = read_file(tmp + "/a.pdb");
  ASSERT_NE(a, "");
  EXPECT_EQ(a, read_file(tmp + "/b.pdb"));
  EXPECT_NE(a, read_file(tmp + "/c.pdb"));

  const std::vector<Point> before = all_points(in);
  const std::vector<Point> after = all_points(tmp + "/a.pdb");
  ASSERT_EQ(before.size(), 501u);
  ASSERT_EQ(after.size(), before.size());
  // The written coordinates are rounded to three decimals on each axis.
  const double bound = radius + 0.0005 * std::sqrt(3.0) + 1e-5;
  double largest = 0.0, sum = 0.0;
  for (size_t i = 0; i < before.size(); i++) {
    const double d = distance(before[i], after[i]);
    EXPECT_LE(d, bound) << i;
    largest = std::max(largest, d);
    sum += d;
  }
  // Uniform in the ball: the mean distance is 3/4 of the radius, and some atom
  // comes close to the surface.
  EXPECT_NEAR(sum / static_cast<double>(before.size()), 0.75 * radius, 0.05);
  EXPECT_GT(largest, 0.9 * radius);
}

TEST(ToolsPerturb, WithoutSeedTheGeneratorStartsFromItsDefault) {
  // An unseeded MT19937 seeds itself with 5489 at its first draw.
  const std::string tmp = make_temp_dir();
  const std::string in = example_path("4ake_A_ca.pdb");
  expect_silent_success(perturb({"1.5", in, tmp + "/a.pdb"}));
  expect_silent_success(perturb({"1.5", in, tmp + "/b.pdb"}));
  expect_silent_success(perturb({"--seed", "5489", "1.5", in, tmp + "/c.pdb"}));
  const std::string a = read_file(tmp + "/a.pdb");
  EXPECT_EQ(a, read_file(tmp + "/b.pdb"));
  EXPECT_EQ(a, read_file(tmp + "/c.pdb"));
  EXPECT_GT(max_distance(all_points(in), all_points(tmp + "/a.pdb")), 0.5);
}

TEST(ToolsPerturb, ZeroRadiusKeepsEveryCoordinate) {
  const std::string tmp = make_temp_dir();
  const std::string in = example_path("1ewk_glu_closed-open.pdb");
  expect_silent_success(perturb({"0", in, tmp + "/same.pdb"}));
  const std::vector<Point> before = all_points(in);
  const std::vector<Point> after = all_points(tmp + "/same.pdb");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_LT(max_distance(before, after), 1e-6);
}

}  // namespace
}  // namespace hingefit_test
