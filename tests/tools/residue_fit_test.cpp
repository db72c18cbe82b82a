// fit-regions and superpose on files as downloaded: residues paired as compare pairs
// them, compare's k, regions and RMSDs, and whole residues (every atom, alternate
// locations included) moved by their region's motion, checked on the written file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "compare_test_util.h"

namespace hingefit_test {
namespace {

/// Every ATOM and HETATM record of a PDB file, in file order: the residue it belongs
/// to (chain column, number, insertion code), whether it is a C-alpha, and its point.
struct FileAtom {
  char chain;
  ResidueKey residue;
  bool ca;
  Point point;
};

std::vector<FileAtom> file_atoms(const std::string& path) {
  std::vector<FileAtom> out;
  for (const std::string& line : split_lines(read_file(path))) {
    if (!is_atom_line(line)) continue;
    out.push_back({chain_of(line), {residue_no_of(line), icode_of(line)}, line.compare(12, 4, " CA ") == 0,
                   Point{std::stod(line.substr(30, 8)), std::stod(line.substr(38, 8)), std::stod(line.substr(46, 8))}});
  }
  return out;
}

/// The RMSD of pairs first..last (from 0) of two point lists, as they stand.
double rmsd_as_placed(const std::vector<Point>& a, const std::vector<Point>& b, size_t first, size_t last) {
  double sum = 0.0;
  for (size_t t = first; t <= last; t++) sum += distance(a[t], b[t]) * distance(a[t], b[t]);
  return std::sqrt(sum / static_cast<double>(last - first + 1));
}

std::vector<Point> ca_points(const std::string& path, char chain) {
  std::vector<Point> out;
  for (const auto& r : ca_residues_in_order(path, chain)) out.push_back(r.second);
  return out;
}

std::string fixed(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", x);
  return text;
}

/// Each atom of moved lies as far from its residue's C-alpha as in original: the
/// residue moved as one body. Atoms of residues in moving (or all with an empty map)
/// must have moved that way; the others must not have moved at all.
void expect_residues_moved_whole(const std::vector<FileAtom>& original, const std::vector<FileAtom>& moved,
                                 const std::map<ResidueKey, bool>& moving) {
  ASSERT_EQ(moved.size(), original.size());
  std::map<std::pair<char, ResidueKey>, size_t> ca;
  for (size_t i = 0; i < original.size(); i++) {
    if (original[i].ca && ca.count({original[i].chain, original[i].residue}) == 0)
      ca[{original[i].chain, original[i].residue}] = i;
  }
  for (size_t i = 0; i < original.size(); i++) {
    const bool moves = moving.empty() || moving.count(original[i].residue) != 0;
    const auto c = ca.find({original[i].chain, original[i].residue});
    if (!moves) {
      EXPECT_LT(distance(moved[i].point, original[i].point), 1e-6) << i;
    } else if (c != ca.end()) {
      EXPECT_NEAR(distance(moved[i].point, moved[c->second].point),
                  distance(original[i].point, original[c->second].point), 2e-3)
          << i;
    }
  }
}

TEST(ToolsResidueFit, FitRegionsGivesComparesRegionsOnFilesAsDownloaded) {
  // 1,656 atoms of 4AKE against 1,661 of 1AKE (an arginine of 1AKE has alternate
  // locations): paired by atom position, everything after the arginine is out of step.
  const std::string tmp = make_temp_dir();
  const std::string p = example_path("4ake_A_open.pdb");
  const std::string q = example_path("1ake_A_closed.pdb");
  const struct {
    const char* name;
    std::vector<std::string> options;
  } kCases[] = {{"compare's own choice of k", {}}, {"-k 2", {"-k", "2"}}, {"--max-rmsd 1.5", {"--max-rmsd", "1.5"}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> compare = {"compare", "--json", tmp + "/r.json"};
    std::vector<std::string> fit = {"fit-regions"};
    compare.insert(compare.end(), c.options.begin(), c.options.end());
    fit.insert(fit.end(), c.options.begin(), c.options.end());
    compare.insert(compare.end(), {p, q});
    fit.insert(fit.end(), {p, q, tmp + "/out.pdb"});
    ASSERT_EQ(run_tools(compare).status, 0);
    const CommandResult r = run_tools(fit);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const nlohmann::json doc = nlohmann::json::parse(read_file(tmp + "/r.json"));

    std::string expected = "P: " + p + ":A, model 1: 214 residues with atom CA\n" + "Q: " + q +
                           ":A, model 1: 214 residues with atom CA\n" +
                           "Paired: 214 residues by residue number and insertion code\n";
    const int k = doc["choice"]["k"].get<int>();
    expected += "k = " + std::to_string(k) + " (" + doc["choice"]["reason"].get<std::string>() + ")\n";
    expected += "RMSDh(" + std::to_string(k) + ") = " + fixed(doc["choice"]["rmsdh"].get<float>()) + "\n";
    for (const nlohmann::json& region : doc["regions"]) {
      expected += "region " + std::to_string(region["region"].get<int>()) + ": P " +
                  region["p_residues"]["label"].get<std::string>() + ", Q " +
                  region["q_residues"]["label"].get<std::string>() + ", " + std::to_string(region["n_pairs"].get<int>()) +
                  " pairs, RMSD = " + fixed(region["rmsd"].get<float>()) + "\n";
    }
    EXPECT_EQ(r.out, expected);

    // Each region of the written Q lies on P as closely as the region's RMSD says,
    // measured directly on the C-alpha atoms (the pairs are residues 1..214 of both).
    const std::vector<Point> p_ca = ca_points(p, 'A');
    const std::vector<Point> out_ca = ca_points(tmp + "/out.pdb", 'A');
    ASSERT_EQ(out_ca.size(), 214u);
    for (const nlohmann::json& region : doc["regions"]) {
      const size_t first = region["positions"]["first"].get<size_t>() - 1;
      const size_t last = region["positions"]["last"].get<size_t>() - 1;
      EXPECT_NEAR(rmsd_as_placed(p_ca, out_ca, first, last), region["rmsd"].get<double>(), 2e-3);
    }
    // Every atom of a paired residue moved with it; water and ligands stayed.
    std::map<ResidueKey, bool> paired;
    for (int n = 1; n <= 214; n++) paired[{n, ' '}] = true;
    std::vector<FileAtom> original = file_atoms(q), moved = file_atoms(tmp + "/out.pdb");
    for (size_t i = 0; i < original.size(); i++) {
      if (original[i].chain != 'A' || original[i].residue.first > 214) original[i].residue.first += 100000;
    }
    for (size_t i = 0; i < moved.size() && i < original.size(); i++) moved[i].residue = original[i].residue;
    expect_residues_moved_whole(original, moved, paired);
  }
}

TEST(ToolsResidueFit, FitRegionsPairsBySequenceAndNamesChainsAndModels) {
  // Six residues of Q missing and the rest renumbered: paired by sequence, labels as
  // compare's; P's chain and both models named as compare names them.
  const std::string tmp = make_temp_dir();
  const std::string p = example_path("4ake_A_ca.pdb");
  const std::string q = data_path("1ake_A_ca_del6.pdb");
  ASSERT_EQ(run_tools({"compare", "--pair", "sequence", "-k", "4", "--json", tmp + "/r.json", p, q}).status, 0);
  const CommandResult r =
      run_tools({"fit-regions", "--pair", "sequence", "-k", "4", "--model", "1", p + ":A", q, tmp + "/out.pdb"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 10u) << r.out;
  EXPECT_EQ(lines[1], "Q: " + q + ":A, model 1: 208 residues with atom CA");
  EXPECT_EQ(lines[2], "Paired: 208 residues by sequence alignment");
  EXPECT_EQ(lines[3], "k = 4 (asked for with -k 4)");
  const nlohmann::json doc = nlohmann::json::parse(read_file(tmp + "/r.json"));
  for (size_t n = 0; n < 5; n++) {
    const nlohmann::json& region = doc["regions"][n];
    EXPECT_EQ(lines[5 + n], "region " + std::to_string(n + 1) + ": P " + region["p_residues"]["label"].get<std::string>() +
                                ", Q " + region["q_residues"]["label"].get<std::string>() + ", " +
                                std::to_string(region["n_pairs"].get<int>()) +
                                " pairs, RMSD = " + fixed(region["rmsd"].get<float>()));
  }
}

TEST(ToolsResidueFit, SuperposeMovesTheWholeModelByComparesFit) {
  const std::string tmp = make_temp_dir();
  const std::string p = example_path("4ake_A_open.pdb");
  const std::string q = example_path("1ake_A_closed.pdb");
  const CommandResult r = run_tools({"superpose", p, q, tmp + "/out.pdb"});
  ASSERT_EQ(r.status, 0) << r.err;
  const CommandResult k0 = run_tools({"compare", "-k", "0", p, q});
  ASSERT_EQ(k0.status, 0);
  const std::string rmsd_line = "\nRMSD = " + fixed(7.1307) + "\n";
  EXPECT_NE(k0.out.find(rmsd_line), std::string::npos) << k0.out;
  EXPECT_EQ(r.out, "P: " + p + ":A, model 1: 214 residues with atom CA\nQ: " + q +
                       ":A, model 1: 214 residues with atom CA\nPaired: 214 residues by residue number and insertion "
                       "code" + rmsd_line);
  // The printed RMSD is that of the written C-alpha atoms on P's, measured directly.
  const std::vector<Point> p_ca = ca_points(p, 'A');
  const std::vector<Point> out_ca = ca_points(tmp + "/out.pdb", 'A');
  ASSERT_EQ(out_ca.size(), 214u);
  EXPECT_NEAR(rmsd_as_placed(p_ca, out_ca, 0, 213), 7.1307, 2e-3);
  // One rigid motion of everything: every atom keeps its distance to its residue's
  // C-alpha, and the C-alphas their distances to one another.
  expect_residues_moved_whole(file_atoms(q), file_atoms(tmp + "/out.pdb"), {});
  const std::vector<Point> q_ca = ca_points(q, 'A');
  for (size_t t = 1; t < 214; t++) EXPECT_NEAR(distance(out_ca[t], out_ca[0]), distance(q_ca[t], q_ca[0]), 2e-3);
}

}  // namespace
}  // namespace hingefit_test
