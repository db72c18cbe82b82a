// The kept outputs of both commands on the example structures (tests/data/golden/):
// every case of cases.txt run as a black box, its standard output, standard error,
// exit status and written files compared byte for byte with the kept ones.
// HINGEFIT_GOLDEN_WRITE=1 in the environment writes them instead, for a change of
// output that is meant.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace hingefit_test {
namespace {

struct GoldenCase {
  std::string name;
  int status = 0;
  std::string program;
  std::vector<std::string> words;
};

/// Its name, for the test's name and messages (not the bytes of the record).
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

std::string golden_dir() { return std::string(HINGEFIT_TEST_DATA_DIR) + "/golden"; }

/// The folder the cases run in: paths in cases.txt are relative to it.
std::string project_root() { return std::string(HINGEFIT_EXAMPLES_DIR) + "/.."; }

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::vector<GoldenCase> read_cases() {
  std::vector<GoldenCase> cases;
  std::ifstream in(golden_dir() + "/cases.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    GoldenCase c;
    words >> c.name >> c.status >> c.program;
    std::string word;
    while (words >> word) c.words.push_back(word);
    cases.push_back(c);
  }
  return cases;
}

void replace_all(std::string* text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

/// The text as kept: the folders that differ from run to run named by their marks.
/// The longer path goes first, in case one folder lies inside the other.
std::string masked(std::string text, const std::string& root, const std::string& out) {
  std::vector<std::pair<std::string, std::string>> marks = {{real_path(out), "@OUT"}, {out, "@OUT"},
                                                            {real_path(root), "@ROOT"}};
  std::sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [from, to] : marks) replace_all(&text, from, to);
  return text;
}

bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

class GoldenOutputs : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenOutputs, AreByteIdentical) {
  const GoldenCase& c = GetParam();
  const std::string out_dir = make_temp_dir();
  std::vector<std::string> args;
  std::vector<std::string> out_files;
  for (const std::string& word : c.words) {
    if (word.rfind("@OUT/", 0) == 0) {
      out_files.push_back(word.substr(5));
      args.push_back(out_dir + "/" + word.substr(5));
    } else {
      args.push_back(word);
    }
  }
  const std::string program = c.program == "hingefit" ? HINGEFIT_BINARY : HINGEFIT_TOOLS_BINARY;
  const CommandResult run = run_command(program, args, "", project_root());

  const std::string root = project_root();
  std::vector<std::pair<std::string, std::string>> outputs = {{c.name + ".out", masked(mask_timings(run.out), root, out_dir)}};
  if (!run.err.empty()) outputs.push_back({c.name + ".err", masked(run.err, root, out_dir)});
  for (const std::string& file : out_files) {
    const std::string path = out_dir + "/" + file;
    if (file_exists(path)) outputs.push_back({c.name + "." + file, masked(read_file(path), root, out_dir)});
  }

  const char* write = std::getenv("HINGEFIT_GOLDEN_WRITE");
  if (write != nullptr && std::string(write) == "1") {
    for (const auto& [name, text] : outputs) write_file(golden_dir() + "/" + name, text);
    std::filesystem::remove_all(out_dir);
    GTEST_SKIP() << "written";
  }
  EXPECT_EQ(run.status, c.status) << run.err;
  for (const auto& [name, text] : outputs) {
    SCOPED_TRACE(name);
    const std::string kept = golden_dir() + "/" + name;
    ASSERT_TRUE(file_exists(kept)) << "no kept output " << kept;
    EXPECT_EQ(text, read_file(kept));
  }
  // Nothing kept may be missing from the run: an output that is no longer written
  // or a message that is no longer given is a change too.
  if (run.err.empty()) {
    EXPECT_FALSE(file_exists(golden_dir() + "/" + c.name + ".err"));
  }
  for (const std::string& file : out_files) {
    if (!file_exists(out_dir + "/" + file)) {
      EXPECT_FALSE(file_exists(golden_dir() + "/" + c.name + "." + file)) << file;
    }
  }
  std::filesystem::remove_all(out_dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenOutputs, ::testing::ValuesIn(read_cases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

TEST(GoldenCases, AreRead) {
  // An unreadable list would leave the suite above without a single case.
  EXPECT_FALSE(read_cases().empty());
}

}  // namespace
}  // namespace hingefit_test
