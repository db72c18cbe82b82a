// hingefit-tools ensemble run as a command: its outputs against each other and
// against hand-made models, its frame selection, and the calls it refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools_test_util.h"

namespace hingefit_test {
namespace {

const std::string kModels = data_path("adk_models_stride8.pdb");

TEST(EnsembleCommand, OutputsAgreeWithEachOther) {
  const std::string dir = make_temp_dir();
  const std::string json = dir + "/e.json", csv = dir + "/e.csv", svg = dir + "/e.svg", report = dir + "/e.txt",
                    html = dir + "/e.html";
  const CommandResult r = run_tools(
      {"ensemble", kModels, "--json", json, "--csv", csv, "--plot", svg, "--html", html, "-o", report, "-j", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // no progress line off a terminal
  const std::string text = read_file(report);
  EXPECT_EQ(text.rfind("Ensemble of 13 frames, 214 residues; reference: frame 0\n", 0), 0u) << text;
  const nlohmann::json doc = nlohmann::json::parse(read_file(json));
  ASSERT_EQ(doc["frames"].size(), 13u);
  ASSERT_EQ(doc["residues"].size(), 214u);
  EXPECT_EQ(doc["residues"][0]["residue"], "X1");
  ASSERT_GE(doc["domains"].size(), 2u);
  // The CSV row of each frame holds the document's figures, two columns a domain.
  const std::vector<std::string> rows = split_lines(read_file(csv));
  ASSERT_EQ(rows.size(), 14u);
  std::string header = "frame,rmsd,rmsdh";
  for (size_t d = 1; d <= doc["domains"].size(); d++)
    header += ",D" + std::to_string(d) + "_rotation_deg,D" + std::to_string(d) + "_translation";
  EXPECT_EQ(rows[0], header);
  for (size_t f = 0; f < 13; f++) {
    const nlohmann::json& frame = doc["frames"][f];
    char want[128];
    std::snprintf(want, sizeof want, "%lld,%.6f,%.6f,", frame["frame"].get<long long>(), frame["rmsd"].get<double>(),
                  frame["rmsdh"].get<double>());
    EXPECT_EQ(rows[f + 1].rfind(want, 0), 0u) << rows[f + 1];
    EXPECT_EQ(frame["frame"].get<long long>(), static_cast<long long>(f));
  }
  const std::string plot = read_file(svg);
  EXPECT_EQ(plot.rfind("<svg ", 0), 0u);
  EXPECT_NE(plot.find("</svg>"), std::string::npos);
  // The page's slider runs over every frame (fewer than it keeps at most), each
  // with its figures.
  const std::string page = read_file(html);
  const std::string open_tag = "<script type=\"application/json\" id=\"ensemble-data\">";
  const size_t at = page.find(open_tag);
  ASSERT_NE(at, std::string::npos);
  const size_t from = at + open_tag.size();
  const nlohmann::json data = nlohmann::json::parse(page.substr(from, page.find("</script>", from) - from));
  ASSERT_EQ(data["kept"].size(), 13u);
  EXPECT_EQ(data["kept"][12]["frame"], 12);
  EXPECT_EQ(data["kept"][12]["points"].size(), 214u);
  EXPECT_EQ(data["frames"][12]["rmsd"].get<double>(), doc["frames"][12]["rmsd"].get<double>());
  // Standard output, without -o, is the same report.
  const CommandResult again = run_tools({"ensemble", kModels});
  EXPECT_EQ(again.out, text);
}

TEST(EnsembleCommand, FramesStrideAndReference) {
  const CommandResult r = run_tools({"ensemble", kModels, "--frames", "2:11", "--stride", "3", "--reference", "5",
                                     "-k", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = split_lines(r.out);
  EXPECT_EQ(lines[0], "Ensemble of 3 frames, 214 residues; reference: frame 5");
  // The last three lines are the frames 2, 5 and 8 of the file.
  ASSERT_GE(lines.size(), 3u);
  const size_t n = lines.size();
  EXPECT_EQ(lines[n - 3].substr(0, 8), "       2");
  EXPECT_EQ(lines[n - 2].substr(0, 30), "       5     0.0000     0.0000");
  EXPECT_EQ(lines[n - 1].substr(0, 8), "       8");
  EXPECT_NE(r.out.find("Hinges: 2 (asked for)"), std::string::npos);
}

TEST(EnsembleCommand, MmcifAndListsOfFiles) {
  // The same models as mmCIF and as PDB give the same report.
  const CommandResult cif = run_tools({"ensemble", example_path("2k39_nmr_truncated.cif")});
  const CommandResult pdb = run_tools({"ensemble", example_path("2k39_nmr_truncated.pdb")});
  ASSERT_EQ(cif.status, 0) << cif.err;
  ASSERT_EQ(pdb.status, 0) << pdb.err;
  EXPECT_EQ(cif.out, pdb.out);
  EXPECT_EQ(split_lines(cif.out)[0], "Ensemble of 3 frames, 10 residues; reference: frame 0");
  // Files one after the other: their models numbered on from the first file's.
  const CommandResult both =
      run_tools({"ensemble", example_path("2k39_nmr_truncated.pdb"), example_path("2k39_nmr_truncated.cif")});
  ASSERT_EQ(both.status, 0) << both.err;
  const std::vector<std::string> lines = split_lines(both.out);
  EXPECT_EQ(lines[0], "Ensemble of 6 frames, 10 residues; reference: frame 0");
  // Frame 3 is frame 0 again, read from the other file.
  EXPECT_EQ(lines[lines.size() - 3].substr(0, 30), "       3     0.0000     0.0000");
}

TEST(EnsembleCommand, RefusedCalls) {
  const std::string dir = make_temp_dir();
  // A second model without residue 3.
  const std::string gap = dir + "/gap.pdb";
  std::string models;
  for (int m = 1; m <= 2; m++) {
    models += "MODEL        " + std::to_string(m) + "\n";
    for (int i = 1; i <= 4; i++) {
      if (m == 2 && i == 3) continue;
      char line[96];
      std::snprintf(line, sizeof line, "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00           C\n", i, i,
                    1.5 * i, 0.3 * i * i, 0.1 * m);
      models += line;
    }
    models += "ENDMDL\n";
  }
  write_file(gap, models);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case kCases[] = {
      {"no file", {"ensemble"}, "hingefit-tools: ensemble: missing arguments"},
      {"bad reference", {"ensemble", kModels, "--reference", "first"},
       "hingefit-tools: ensemble: --reference takes a frame number (from 0) or 'mean', not 'first'\n"},
      {"reference not taken", {"ensemble", kModels, "--reference", "40"},
       "hingefit-tools: ensemble: frame 40 is not among the frames taken\n"},
      {"backwards frames", {"ensemble", kModels, "--frames", "5:2"},
       "hingefit-tools: ensemble: --frames takes A:B with 0 <= A < B (either may be left out), not '5:2'\n"},
      {"stride 0", {"ensemble", kModels, "--stride", "0"},
       "hingefit-tools: ensemble: --stride takes a whole number from 1, not '0'\n"},
      {"trajectory without topology", {"ensemble", dir + "/run.xtc"}, "hingefit-tools: ensemble: "},
      {"topology without trajectory", {"ensemble", kModels, "--topology", kModels},
       "hingefit-tools: ensemble: --topology goes with a GROMACS trajectory (XTC or TRR)\n"},
      {"missing residue", {"ensemble", gap},
       "hingefit-tools: ensemble: model 2 of '" + gap + "' has no residue 3\n"},
      {"output over the input", {"ensemble", kModels, "--json", kModels}, "hingefit-tools: ensemble: "},
      {"missing file", {"ensemble", dir + "/none.pdb"}, "hingefit-tools: ensemble: cannot open"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = run_tools(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
}

TEST(EnsembleCommand, TrajectoryReaderIsLoadedOnlyFromWhereTheProgramIs) {
  // The GROMACS reader is a module beside the program (a build folder) or in its
  // installed folder; a copy of the program elsewhere reads models as before and
  // says why it reads no trajectory, and with the module beside it reads one.
  const std::string tools = HINGEFIT_TOOLS_BINARY;
  const std::string module = tools.substr(0, tools.find_last_of('/') + 1) + "hingefit_gromacs.so";
  const std::string dir = make_temp_dir();
  const std::string copy = dir + "/hingefit-tools";
  write_file(copy, read_file(tools));
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  const std::vector<std::string> trajectory = {"ensemble", data_path("adk_oplsaa_ca.xtc"), "--topology",
                                               data_path("adk_oplsaa_ca.gro"), "-k", "1"};
  const CommandResult models = run_command(copy, {"ensemble", kModels, "-k", "1"});
  EXPECT_EQ(models.status, 0) << models.err;
  const CommandResult lone = run_command(copy, trajectory);
  EXPECT_EQ(lone.status, 1);
  EXPECT_EQ(lone.out, "");
  const bool built_with_reader = access(module.c_str(), R_OK) == 0;
  const std::string reason = built_with_reader ? "this build's GROMACS trajectory reader does not load"
                                               : "this build reads no GROMACS trajectory";
  EXPECT_NE(lone.err.find(reason), std::string::npos) << lone.err;
  if (!built_with_reader) return;
  write_file(dir + "/hingefit_gromacs.so", read_file(module));
  const CommandResult beside = run_command(copy, trajectory);
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(mask_timings(beside.out), mask_timings(run_tools(trajectory).out));
}

}  // namespace
}  // namespace hingefit_test
