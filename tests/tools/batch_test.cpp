// batch as a black box: each result line is compare's document for its pair, an
// ensemble expands to the pairs it should, shards run under GNU parallel merge into
// the single run's bytes, a run killed part-way resumes to the same bytes, and the
// refused calls and failed pairs give their messages and status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compare/compare_html.h"
#include "tools_test_util.h"

extern char** environ;

namespace hingefit_test {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// A result line without its "pair" member: the comparison document alone.
Json document_of(const std::string& line) {
  Json json = Json::parse(line);
  json.erase("pair");
  return json;
}

/// The shards' outputs joined in shard order and sorted by manifest line, as the
/// README tells users to merge them.
std::string merge_shards(const std::vector<std::string>& outputs) {
  std::vector<std::string> lines;
  for (const std::string& text : outputs) {
    for (const std::string& line : split_lines(text)) lines.push_back(line);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return Json::parse(a)["pair"]["line"].get<int>() < Json::parse(b)["pair"]["line"].get<int>();
  });
  std::string merged;
  for (const std::string& line : lines) merged += line + "\n";
  return merged;
}

/// Model m of a multi-model PDB file, as a file of its own (its MODEL..ENDMDL block).
void write_model_file(const std::string& source, int m, const std::string& path) {
  std::string text;
  int model = 0;
  bool inside = false;
  for (const std::string& line : split_lines(read_file(source))) {
    if (line.rfind("MODEL ", 0) == 0) inside = ++model == m;
    if (inside && (line.rfind("ATOM  ", 0) == 0 || line.rfind("HETATM", 0) == 0 || line.rfind("TER", 0) == 0)) {
      text += line + "\n";
    }
    if (line.rfind("ENDMDL", 0) == 0) inside = false;
  }
  text += "END\n";
  write_file(path, text);
}

/// A manifest of n pairs of real chains, cycling through open and closed forms,
/// receptor chains and domain-swapped pairs, some lines with options of their own,
/// with comments and blank lines between them.
std::string make_manifest(int n) {
  const std::vector<std::string> kPairs = {
      example_path("4ake_A_open.pdb") + " " + example_path("1ake_A_closed.pdb"),
      example_path("1ake_A_closed.cif") + " " + example_path("4ake_A_open.pdb") + " -k 3",
      example_path("3kg2_A_ca.pdb") + " " + example_path("3kg2_B_ca.pdb"),
      example_path("4ake_A_ca.pdb") + "\t" + example_path("1ake_A_ca.pdb") + " --min-region 10",
      example_path("1ewk_glu_closed-open.pdb") + ":A " + example_path("1ewk_glu_closed-open.pdb") + ":B",
      example_path("2k39_nmr_truncated.pdb") + " " + example_path("2k39_nmr_truncated.cif") + " --model 2",
      example_path("1a0q_icode.pdb") + " " + example_path("1a0q_icode.cif") + " --max-rmsd 0.5",
  };
  std::string text = "# pairs for the batch tests\n\n";
  for (int i = 0; i < n; i++) {
    text += kPairs[static_cast<size_t>(i) % kPairs.size()] + "\n";
    if (i % 50 == 49) text += "   # a comment after some blanks\n\n";
  }
  return text;
}

TEST(Batch, ManifestLinesAreComparesDocumentsInOrder) {
  const std::string dir = make_temp_dir();
  const std::string p = example_path("4ake_A_open.pdb");
  const std::string q = example_path("1ake_A_closed.pdb");
  struct Case {
    const char* name;
    std::vector<std::string> line_options;  ///< on the manifest line
    std::vector<std::string> compare_options;
  };
  // The run gives -k 2 to every pair; a line's own options override it.
  const Case kCases[] = {
      {"run's option", {}, {"-k", "2"}},
      {"line's k", {"-k", "5"}, {"-k", "5"}},
      {"line's limit over the run's k", {"--max-rmsd", "1.5"}, {"--max-rmsd", "1.5"}},
      {"line's region length", {"--min-region", "20"}, {"-k", "2", "--min-region", "20"}},
      {"named chains, other atom", {"-a", "N"}, {"-k", "2", "--atom", "N"}},
  };
  std::string manifest;
  for (const Case& c : kCases) {
    manifest += p + " " + q;
    for (const std::string& word : c.line_options) manifest += " " + word;
    manifest += "\n";
  }
  write_file(dir + "/m.txt", manifest);
  const CommandResult r = run_tools({"batch", "-k", "2", "-j", "3", dir + "/m.txt", "-o", dir + "/out.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = split_lines(read_file(dir + "/out.jsonl"));
  ASSERT_EQ(lines.size(), std::size(kCases));
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(kCases[i].name);
    std::vector<std::string> args = {"compare", p, q, "--json", dir + "/one.json"};
    args.insert(args.end(), kCases[i].compare_options.begin(), kCases[i].compare_options.end());
    const CommandResult one = run_tools(args);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(document_of(lines[i]), Json::parse(read_file(dir + "/one.json")));
    const Json pair = Json::parse(lines[i])["pair"];
    EXPECT_EQ(pair, (Json{{"line", i + 1}, {"p", p}, {"q", q}, {"p_model", 1}, {"q_model", 1}}));
  }
}

TEST(Batch, EnsembleLinesEqualCompareOnTheModels) {
  // compare on the two models gives each line's document; the ensemble's models
  // written to files of their own are an independent way to the same comparison,
  // whose figures the line must have too.
  const std::string dir = make_temp_dir();
  const std::string ensemble = example_path("2k39_nmr_truncated.pdb");
  for (int m = 1; m <= 3; m++) write_model_file(ensemble, m, dir + "/model" + std::to_string(m) + ".pdb");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::pair<int, int>> models;
  };
  const Case kCases[] = {
      {"against model 1", {}, {{1, 2}, {1, 3}}},
      {"against model 2", {"--reference", "2"}, {{2, 1}, {2, 3}}},
      {"all pairs: n(n-1)/2", {"--all-pairs"}, {{1, 2}, {1, 3}, {2, 3}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"batch", "--ensemble", ensemble, "-k", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CommandResult r = run_tools(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), c.models.size());
    for (size_t i = 0; i < lines.size(); i++) {
      const auto [pm, qm] = c.models[i];
      const Json pair = Json::parse(lines[i])["pair"];
      EXPECT_EQ(pair, (Json{{"line", i + 1}, {"p", ensemble}, {"q", ensemble}, {"p_model", pm}, {"q_model", qm}}));
      const std::string p_file = dir + "/model" + std::to_string(pm) + ".pdb";
      const std::string q_file = dir + "/model" + std::to_string(qm) + ".pdb";
      // compare on the two models of the ensemble file itself: the very document.
      const CommandResult same = run_tools({"compare", "-k", "1", "--p-model", std::to_string(pm), "--q-model",
                                            std::to_string(qm), ensemble, ensemble, "--json", dir + "/same.json"});
      ASSERT_EQ(same.status, 0) << same.err;
      EXPECT_EQ(document_of(lines[i]), Json::parse(read_file(dir + "/same.json")));
      const CommandResult one = run_tools({"compare", "-k", "1", p_file, q_file, "--json", dir + "/one.json"});
      ASSERT_EQ(one.status, 0) << one.err;
      Json expected = Json::parse(read_file(dir + "/one.json"));
      Json got = document_of(lines[i]);
      // Only where the atoms came from differs.
      EXPECT_EQ(got["inputs"]["P"]["model"], pm);
      EXPECT_EQ(got["inputs"]["Q"]["model"], qm);
      for (const char* side : {"P", "Q"}) {
        for (const char* key : {"path", "model"}) {
          got["inputs"][side].erase(key);
          expected["inputs"][side].erase(key);
        }
      }
      EXPECT_EQ(got, expected);
    }
  }
}

TEST(Batch, ManifestLinesNameEachSidesModel) {
  const std::string dir = make_temp_dir();
  const std::string ensemble = example_path("2k39_nmr_truncated.pdb");
  write_file(dir + "/m.txt", ensemble + " " + ensemble + " --p-model 2 --q-model 3\n" + ensemble + " " + ensemble +
                                 " --model 3\n");
  const CommandResult r = run_tools({"batch", "--q-model", "1", dir + "/m.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 2u);
  // The line's --model sets both sides over the run's --q-model.
  const int models[][2] = {{2, 3}, {3, 3}};
  for (size_t i = 0; i < lines.size(); i++) {
    const Json pair = Json::parse(lines[i])["pair"];
    EXPECT_EQ(pair["p_model"], models[i][0]);
    EXPECT_EQ(pair["q_model"], models[i][1]);
    const CommandResult one = run_tools({"compare", "--p-model", std::to_string(models[i][0]), "--q-model",
                                         std::to_string(models[i][1]), ensemble, ensemble, "--json", dir + "/one.json"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(document_of(lines[i]), Json::parse(read_file(dir + "/one.json")));
  }
}

TEST(Batch, AllChainsComparesEveryPairOfChains) {
  // The four chains of the AMPA receptor tetramer, C-alpha atoms only.
  const std::string tetramer = std::string(HINGEFIT_TEST_DATA_DIR) + "/3kg2_tetramer_ca.pdb";
  const CommandResult r = run_tools({"batch", "--all-chains", tetramer, "-k", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = split_lines(r.out);
  const char* kPairs[][2] = {{"A", "B"}, {"A", "C"}, {"A", "D"}, {"B", "C"}, {"B", "D"}, {"C", "D"}};
  ASSERT_EQ(lines.size(), std::size(kPairs));
  for (size_t i = 0; i < lines.size(); i++) {
    const Json json = Json::parse(lines[i]);
    EXPECT_EQ(json["pair"]["p"], tetramer + ":" + kPairs[i][0]);
    EXPECT_EQ(json["pair"]["q"], tetramer + ":" + kPairs[i][1]);
    EXPECT_EQ(json["inputs"]["P"]["chain_id"], kPairs[i][0]);
    EXPECT_EQ(json["inputs"]["Q"]["chain_id"], kPairs[i][1]);
  }
}

TEST(Batch, ShardsUnderGnuParallelMergeIntoTheSingleRun) {
  if (access("/usr/bin/parallel", X_OK) != 0) GTEST_SKIP() << "GNU parallel is not installed (scripts/install-deps.sh)";
  const std::string dir = make_temp_dir();
  write_file(dir + "/m.txt", make_manifest(300));
  const CommandResult single =
      run_tools({"batch", dir + "/m.txt", "-j", "2", "-o", dir + "/all.jsonl", "--summary", dir + "/all.tsv"});
  ASSERT_EQ(single.status, 0) << single.err;
  const std::string all = read_file(dir + "/all.jsonl");
  ASSERT_EQ(split_lines(all).size(), 300u);
  const CommandResult r = run_command(
      "/usr/bin/parallel", {"--will-cite", "-j", "4", HINGEFIT_TOOLS_BINARY, "batch", "-j", "1", "--shard", "{}/4", "-o",
                            dir + "/shard-{}.jsonl", dir + "/m.txt", ":::", "0", "1", "2", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> outputs;
  for (int s = 0; s < 4; s++) outputs.push_back(read_file(dir + "/shard-" + std::to_string(s) + ".jsonl"));
  // Shard s holds the pairs s, s + 4, ...: 75 each.
  for (const std::string& text : outputs) EXPECT_EQ(split_lines(text).size(), 75u);
  EXPECT_EQ(merge_shards(outputs), all);
  const std::vector<std::string> rows = split_lines(read_file(dir + "/all.tsv"));
  ASSERT_EQ(rows.size(), 301u);
  EXPECT_EQ(rows[0], "line\tp\tq\tp_model\tq_model\tn_paired\trmsd\tk\trmsdh_k\tn_domains\terror");
}

/// Starts the command with its outputs thrown away and returns its process id.
pid_t spawn_tools(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  const std::string program = HINGEFIT_TOOLS_BINARY;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

TEST(Batch, KilledRunResumesToTheSameBytes) {
  const std::string dir = make_temp_dir();
  // Long chains, one pair at a time: slow enough to be killed part-way. Sixty pairs
  // leave the kill, which comes after the fifth line, far from the end.
  constexpr int kPairs = 60;
  std::string manifest;
  for (int i = 0; i < kPairs; i++) {
    manifest += example_path(i % 2 ? "3kg2_A_ca.pdb" : "3kg2_B_ca.pdb") + " " +
                example_path(i % 2 ? "3kg2_B_ca.pdb" : "3kg2_A_ca.pdb") + "\n";
  }
  write_file(dir + "/m.txt", manifest);
  const CommandResult whole =
      run_tools({"batch", dir + "/m.txt", "-o", dir + "/whole.jsonl", "--summary", dir + "/whole.tsv"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string expected = read_file(dir + "/whole.jsonl");

  const std::string out = dir + "/killed.jsonl";
  const pid_t pid = spawn_tools({"batch", "-j", "2", dir + "/m.txt", "-o", out});
  ASSERT_GT(pid, 0);
  // Killed once a few lines are out, wherever it stands then.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (split_lines(read_file(out)).size() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  const size_t kept = split_lines(read_file(out)).size();
  EXPECT_GE(kept, 5u);
  EXPECT_LT(kept, static_cast<size_t>(kPairs)) << "the run ended before it was killed";

  const CommandResult resumed =
      run_tools({"batch", "-j", "4", dir + "/m.txt", "-o", out, "--resume", "--summary", dir + "/resumed.tsv"});
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(read_file(out), expected);
  EXPECT_EQ(read_file(dir + "/resumed.tsv"), read_file(dir + "/whole.tsv"));

  // A line cut off in the middle, as a kill during the write leaves it, is dropped
  // and redone; so is everything after a cut at any point of the file.
  for (size_t cut : {expected.size() / 3, expected.find('\n') + 1, expected.size() - 2}) {
    SCOPED_TRACE(cut);
    write_file(out, expected.substr(0, cut));
    const CommandResult again = run_tools({"batch", dir + "/m.txt", "-o", out, "--resume"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(out), expected);
  }
}

TEST(Batch, FailedPairsAreLinesAndTheRunGoesOn) {
  const std::string dir = make_temp_dir();
  const std::string good = example_path("4ake_A_open.pdb") + " " + example_path("1ake_A_closed.pdb");
  write_file(dir + "/m.txt", good + "\n" + dir + "/missing.pdb " + example_path("1ake_A_closed.pdb") + "\n" +
                                 example_path("4ake_A_open.pdb") + ":Z " + example_path("1ake_A_closed.pdb") + "\n" +
                                 good + " --min-region 300\n" + good + "\n");
  const CommandResult r = run_tools({"batch", dir + "/m.txt", "-o", dir + "/out.jsonl", "--summary", dir + "/s.tsv"});
  EXPECT_EQ(r.status, 1);
  // Each failure is told in its line, not on standard error, which has the count alone.
  EXPECT_EQ(r.err, "hingefit-tools: batch: 3 of 5 pairs failed\n");
  const std::vector<std::string> lines = split_lines(read_file(dir + "/out.jsonl"));
  ASSERT_EQ(lines.size(), 5u);
  const std::string errors[] = {
      "",
      "cannot open '" + dir + "/missing.pdb': No such file or directory",
      "no chain 'Z' in model 1 of '" + example_path("4ake_A_open.pdb") + "' (its chains: 'A')",
      "--min-region 300 exceeds the 214 paired residues",
      "",
  };
  for (size_t i = 0; i < lines.size(); i++) {
    SCOPED_TRACE(lines[i].substr(0, 200));
    const Json json = Json::parse(lines[i]);
    EXPECT_EQ(json["pair"]["line"], i + 1);
    if (errors[i].empty()) {
      EXPECT_FALSE(json.contains("error"));
    } else {
      // The pair and its error, nothing else.
      EXPECT_EQ(json.size(), 2u);
      EXPECT_EQ(json["error"], errors[i]);
    }
  }
  EXPECT_EQ(document_of(lines[0]), document_of(lines[4]));
  const std::vector<std::string> rows = split_lines(read_file(dir + "/s.tsv"));
  ASSERT_EQ(rows.size(), 6u);
  // The figures of the README's adenylate kinase report: k = 4, three domains.
  EXPECT_EQ(rows[1].substr(rows[1].find("\t214\t")), "\t214\t7.130700\t4\t1.188088\t3\t");
  EXPECT_EQ(rows[2].substr(rows[2].find("\t1\t1\t")), "\t1\t1\t\t\t\t\t\t" + errors[1]);
}

TEST(Batch, RefusedCallsSayWhy) {
  const std::string dir = make_temp_dir();
  const std::string pair = example_path("4ake_A_ca.pdb") + " " + example_path("1ake_A_ca.pdb");
  write_file(dir + "/m.txt", pair + "\n");
  write_file(dir + "/other.txt", pair + "\n" + pair + "\n");
  write_file(dir + "/bad_option.txt", "\n" + pair + " --bogus\n");
  write_file(dir + "/one_spec.txt", "# one\n" + example_path("4ake_A_ca.pdb") + "\n");
  write_file(dir + "/bad_value.txt", pair + " -k x\n");
  write_file(dir + "/no_file.txt", ":A " + example_path("1ake_A_ca.pdb") + "\n");
  ASSERT_EQ(run_tools({"batch", dir + "/other.txt", "--shard", "1/2", "-o", dir + "/shard1.jsonl"}).status, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string usage = "hingefit-tools: batch: give one of MANIFEST, --ensemble FILE or --all-chains FILE\n";
  const Case kCases[] = {
      {"no pairs", {}, usage},
      {"two sources", {dir + "/m.txt", "--all-chains", dir + "/m.txt"}, usage},
      {"shard out of range", {dir + "/m.txt", "--shard", "4/4"}, "hingefit-tools: batch: bad shard '4/4' (I/N with 0 <= I < N)\n"},
      {"shard without count", {dir + "/m.txt", "--shard", "1"}, "hingefit-tools: batch: bad shard '1' (I/N with 0 <= I < N)\n"},
      {"no jobs", {dir + "/m.txt", "-j", "0"}, "hingefit-tools: batch: bad number of jobs '0'\n"},
      {"resume to standard output", {dir + "/m.txt", "--resume"}, "hingefit-tools: batch: --resume needs the output file (-o FILE)\n"},
      {"reference without ensemble", {dir + "/m.txt", "--reference", "2"}, "hingefit-tools: batch: --reference and --all-pairs go with --ensemble\n"},
      {"missing manifest", {dir + "/none.txt"}, "hingefit-tools: batch: cannot open '" + dir + "/none.txt': No such file or directory\n"},
      {"unknown option on a line", {dir + "/bad_option.txt"},
       "hingefit-tools: batch: unknown option '--bogus'\nhingefit-tools: batch: in line 2 of '" + dir + "/bad_option.txt'\n"},
      {"one structure on a line", {dir + "/one_spec.txt"},
       "hingefit-tools: batch: a line names two structures, FILE[:CHAIN] FILE[:CHAIN], then options\n"
       "hingefit-tools: batch: in line 2 of '" + dir + "/one_spec.txt'\n"},
      {"bad value on a line", {dir + "/bad_value.txt"},
       "hingefit-tools: batch: bad number of hinges 'x'\nhingefit-tools: batch: in line 1 of '" + dir + "/bad_value.txt'\n"},
      {"a chain without a file", {dir + "/no_file.txt"},
       "hingefit-tools: batch: no file name in ':A'\nhingefit-tools: batch: in line 1 of '" + dir + "/no_file.txt'\n"},
      {"ensemble of one model", {"--ensemble", example_path("4ake_A_ca.pdb")},
       "hingefit-tools: batch: '" + example_path("4ake_A_ca.pdb") + "' holds 1 model; an ensemble needs at least 2\n"},
      {"reference beyond the models", {"--ensemble", example_path("2k39_nmr_truncated.pdb"), "--reference", "4"},
       "hingefit-tools: batch: '" + example_path("2k39_nmr_truncated.pdb") + "' has no model 4 (it has 3)\n"},
      {"one chain", {"--all-chains", example_path("4ake_A_ca.pdb")},
       "hingefit-tools: batch: model 1 of '" + example_path("4ake_A_ca.pdb") + "' holds 1 amino-acid chain; at least 2 are needed\n"},
      {"output over the manifest", {dir + "/m.txt", "-o", dir + "/m.txt"},
       "hingefit-tools: batch: output '" + dir + "/m.txt' would replace the input '" + dir + "/m.txt'\n"},
      {"summary over a structure", {dir + "/m.txt", "--summary", example_path("1ake_A_ca.pdb")},
       "hingefit-tools: batch: output '" + example_path("1ake_A_ca.pdb") + "' would replace the input '" +
           example_path("1ake_A_ca.pdb") + "'\n"},
      {"model with an ensemble", {"--ensemble", example_path("2k39_nmr_truncated.pdb"), "--model", "2"},
       "hingefit-tools: batch: --model does not go with --ensemble, whose pairs name their models\n"},
      {"summary in no folder", {dir + "/m.txt", "-o", dir + "/kept.jsonl", "--summary", dir + "/none/s.tsv"},
       "hingefit-tools: batch: cannot open '" + dir + "/none/s.tsv' for writing: No such file or directory\n"},
      {"resume another run's output", {dir + "/other.txt", "--shard", "0/2", "-o", dir + "/shard1.jsonl", "--resume"},
       "hingefit-tools: batch: the output holds a result for line 2 that this run does not have (another manifest, shard or option?)\n"},
  };
  write_file(dir + "/kept.jsonl", "kept\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"batch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = run_tools(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Refused before any output is touched.
  EXPECT_EQ(read_file(dir + "/kept.jsonl"), "kept\n");
}

TEST(Batch, HtmlIndexPacksEveryPairsSection) {
  const std::string dir = make_temp_dir();
  const std::string adk = example_path("4ake_A_open.pdb") + " " + example_path("1ake_A_closed.pdb");
  write_file(dir + "/m.txt", adk + "\n" + dir + "/missing.pdb " + example_path("1ake_A_ca.pdb") + "\n" + adk +
                                 " -k 2\n");
  const CommandResult r = run_tools({"batch", dir + "/m.txt", "-o", dir + "/out.jsonl", "--html", dir + "/index.html"});
  if (!compare_html_available()) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hingefit-tools: batch: this build has no HTML reports (its 3D viewer could not be installed "
                     "when it was built)\n");
    GTEST_SKIP() << "built without the 3D viewer";
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "hingefit-tools: batch: 1 of 3 pairs failed\n");
  const std::string page = read_file(dir + "/index.html");
  const std::vector<std::string> lines = split_lines(read_file(dir + "/out.jsonl"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(page.find("<h1>hingefit-tools batch: 3 pairs</h1>"), std::string::npos);
  // A packed section for each pair that worked, whose documents are the JSON Lines'
  // and not repeated in the page; the failed pair's error in its row.
  EXPECT_EQ(page.find("class=\"hingefit-result\""), std::string::npos);
  size_t packed = 0;
  for (size_t at = page.find("class=\"hingefit-packed\""); at != std::string::npos;
       at = page.find("class=\"hingefit-packed\"", at + 1)) {
    packed++;
  }
  EXPECT_EQ(packed, 2u);
  for (size_t i : {0u, 2u}) EXPECT_TRUE(document_of(lines[i]).contains("residues")) << i;
  EXPECT_NE(page.find("cannot open &apos;" + dir + "/missing.pdb&apos;: No such file or directory"), std::string::npos);
  // A resumed run has no atoms for the pairs done before it.
  const CommandResult resumed = run_tools({"batch", dir + "/m.txt", "-o", dir + "/out.jsonl", "--resume", "--html",
                                           dir + "/again.html"});
  EXPECT_EQ(resumed.status, 1);
  EXPECT_EQ(resumed.err, "hingefit-tools: batch: --html does not go with --resume\n");
}

/// What the command writes to its terminal: standard error (and output) on a
/// pseudo-terminal, read until the command ends.
std::string run_on_terminal(const std::vector<std::string>& args, int* p_status) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv;
    const std::string program = HINGEFIT_TOOLS_BINARY;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(master);
  waitpid(pid, p_status, 0);
  return text;
}

TEST(Batch, ProgressLineOnATerminalOnly) {
  const std::string dir = make_temp_dir();
  const std::string pair = example_path("4ake_A_ca.pdb") + " " + example_path("1ake_A_ca.pdb");
  write_file(dir + "/m.txt", pair + "\n" + pair + "\n" + pair + "\n");
  int status = -1;
  const std::string shown = run_on_terminal({"batch", dir + "/m.txt", "-o", dir + "/out.jsonl"}, &status);
  EXPECT_EQ(status, 0);
  // Redrawn in place; the last drawing has every pair done and ends the line (which
  // the terminal shows as "\r\n").
  EXPECT_EQ(shown.rfind('\r', 0), 0u) << shown;
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n");
  const std::string drawn = shown.substr(0, shown.size() - 2);
  const std::string last = drawn.substr(drawn.rfind('\r') + 1);
  EXPECT_EQ(last.rfind("3/3 pairs, ", 0), 0u) << shown;
  EXPECT_NE(last.find(" pairs/s, 0s left"), std::string::npos) << shown;
  EXPECT_EQ(split_lines(read_file(dir + "/out.jsonl")).size(), 3u);
  // Result lines on the terminal get no progress line drawn over them.
  const std::string lines = run_on_terminal({"batch", dir + "/m.txt"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines.find("pairs/s"), std::string::npos);
  EXPECT_EQ(lines.rfind("{\"pair\":{\"line\":1,", 0), 0u) << lines.substr(0, 100);
  // Not a terminal: nothing (the other tests check standard error is empty).
}

TEST(Batch, ReadmeExamplesRunAsShown) {
  const std::string root = std::string(HINGEFIT_EXAMPLES_DIR) + "/..";
  const std::string readme = read_manual(root);
  // The job-array script is shown whole, as the Slurm test submits it.
  const std::string script = read_file(root + "/scripts/batch-array.sbatch");
  ASSERT_FALSE(script.empty());
  EXPECT_NE(readme.find("```bash\n" + script + "```\n"), std::string::npos);

  // Each batch run shown is run from the root with out/ in a folder of its own, and
  // its summary compared with the table below it (the columns shown: all, or the
  // line and those from p_model on, as `cut -f 1,4-` gives them).
  const std::string dir = make_temp_dir();
  const std::string prompt = "\nbuild/release/hingefit-tools batch ";
  int runs = 0;
  for (size_t at = readme.find(prompt); at != std::string::npos; at = readme.find(prompt, at + 1)) {
    const size_t eol = readme.find('\n', at + 1);
    std::vector<std::string> args = {"batch"};
    std::string summary;
    std::istringstream words(readme.substr(at + prompt.size(), eol - at - prompt.size()));
    for (std::string w; words >> w;) {
      if (w.rfind("out/", 0) == 0) w = dir + "/" + w.substr(4);
      if (!args.empty() && args.back() == "--summary") summary = w;
      args.push_back(w);
    }
    SCOPED_TRACE(readme.substr(at + 1, eol - at - 1));
    const CommandResult r = run_command(HINGEFIT_TOOLS_BINARY, args, "", root);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t block = readme.find("```\nline\t", eol);
    ASSERT_NE(block, std::string::npos);
    const std::string shown = readme.substr(block + 4, readme.find("```", block + 4) - block - 4);
    std::string got;
    for (const std::string& row : split_lines(read_file(summary))) {
      if (shown.rfind("line\tp_model", 0) == 0) {
        const size_t first_tab = row.find('\t');
        size_t third_tab = row.find('\t', row.find('\t', first_tab + 1) + 1);
        got += row.substr(0, first_tab) + row.substr(third_tab) + "\n";
      } else {
        got += row + "\n";
      }
    }
    EXPECT_EQ(got, shown);
    runs++;
  }
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace hingefit_test
