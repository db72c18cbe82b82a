// superpose: whole models of Q moved onto P, checked against the points of P and
// against RMSDs measured on the written file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "tools_test_util.h"

namespace hingefit_test {
namespace {

/// The RMSD figures of superpose's lines, one per model, in order.
std::vector<double> parse_rmsd_lines(const std::string& out, const std::vector<int>& atoms) {
  std::vector<double> rmsds;
  const std::vector<std::string> lines = split_lines(out);
  EXPECT_EQ(lines.size(), atoms.size());
  for (size_t m = 0; m < lines.size() && m < atoms.size(); m++) {
    const std::string head = "model " + std::to_string(m) + ": " + std::to_string(atoms[m]) + " atoms, RMSD = ";
    EXPECT_EQ(lines[m].rfind(head, 0), 0u) << lines[m];
    rmsds.push_back(std::stod(lines[m].substr(head.size())));
  }
  return rmsds;
}

/// Writes the file again with model m turned by its own rotation and shifted.
std::string write_moved_copy(const std::string& source, const std::string& path) {
  LoadedPdb copy(source);
  EXPECT_TRUE(copy.ok());
  for (INT m = 0; m < copy.n_models(); m++) {
    RotMatrix R;
    construct_rot_matrix(&R, 0.9f + 0.5f * m, 2.1f - 0.7f * m, 4.0f + 0.3f * m);
    Coordinates v;
    construct_shift_vector(&v, 5.0f, -3.0f - m, 12.0f);
    convert_pdb_model_coordinates(&copy.data().models[m], &R, &v);
  }
  FILE* fp = std::fopen(path.c_str(), "w");
  EXPECT_NE(fp, nullptr);
  EXPECT_TRUE(write_pdb_data(fp, &copy.data()));
  std::fclose(fp);
  return path;
}

TEST(ToolsSuperpose, RotatedCopyLandsBackOnTheOriginal) {
  struct Case {
    const char* file;
    std::vector<int> atoms;
  };
  const Case kCases[] = {
      {"4ake_A_ca.pdb", {214}}, {"2k39_nmr_truncated.pdb", {167, 167, 167}},  // each model with a rotation of its own
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string tmp = make_temp_dir();
    const std::string p_path = example_path(c.file);
    const std::string q_path = write_moved_copy(p_path, tmp + "/moved.pdb");
    const std::string out = tmp + "/back.pdb";
    CommandResult r = run_tools({"superpose", "--by-position", p_path, q_path, out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<double> rmsds = parse_rmsd_lines(r.out, c.atoms);

    LoadedPdb p(p_path);
    LoadedPdb back(out);
    ASSERT_TRUE(p.ok() && back.ok());
    ASSERT_EQ(back.n_models(), static_cast<INT>(c.atoms.size()));
    for (INT m = 0; m < back.n_models(); m++) {
      SCOPED_TRACE(m);
      // The single-precision residual of coordinates of tens of angstroms leaves a
      // few hundredths at most; the points themselves come back to within the
      // three-decimal rounding of the two files written on the way.
      EXPECT_LT(rmsds[static_cast<size_t>(m)], 0.05);
      EXPECT_LT(max_distance(back.model_points(m), p.model_points(m)), 0.003);
    }
  }
}

TEST(ToolsSuperpose, PrintedRmsdMatchesTheWrittenFile) {
  // Open and closed adenylate kinase: the RMSD measured directly, in double
  // precision, between P and the written Q must be the printed one (the collection's
  // own independent figure for the pair is 7.131).
  const std::string tmp = make_temp_dir();
  const std::string p_path = example_path("4ake_A_ca.pdb");
  const std::string out = tmp + "/closed_on_open.pdb";
  CommandResult r = run_tools({"superpose", "--by-position", p_path, example_path("1ake_A_ca.pdb"), out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<double> rmsds = parse_rmsd_lines(r.out, {214});
  ASSERT_EQ(rmsds.size(), 1u);
  EXPECT_NEAR(rmsds[0], 7.131, 0.001);

  LoadedPdb p(p_path);
  LoadedPdb moved(out);
  ASSERT_TRUE(p.ok() && moved.ok());
  const std::vector<Point> pp = p.model_points(0);
  const std::vector<Point> qq = moved.model_points(0);
  ASSERT_EQ(qq.size(), 214u);
  EXPECT_NEAR(direct_rmsd(pp, qq, 0, qq.size() - 1), rmsds[0], 0.001);
}

}  // namespace
}  // namespace hingefit_test
