// The README's example runs are run here as shown, so that the README cannot drift
// from what the commands print.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_command.h"

namespace hingefit_test {
namespace {

const std::string kRoot = std::string(HINGEFIT_EXAMPLES_DIR) + "/..";

struct Example {
  std::vector<std::string> args;  ///< the words after the program name
  std::vector<std::string> lines; ///< the lines shown below the command
};

std::vector<std::string> split_words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

/// The shown run of the program whose command line starts with prompt: the lines
/// after it up to the end of its code block.
Example find_example(const std::string& readme, const std::string& prompt) {
  Example example;
  size_t at = readme.find("\n" + prompt);
  if (at == std::string::npos) return example;
  at += 1;
  size_t eol = readme.find('\n', at);
  example.args = split_words(readme.substr(at + prompt.size(), eol - at - prompt.size()));
  size_t end = readme.find("\n```", eol);
  std::istringstream block(readme.substr(eol + 1, end - eol - 1));
  for (std::string line; std::getline(block, line);) example.lines.push_back(line);
  return example;
}

std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Readme, ComparisonCommandExampleRunsAsShown) {
  const Example example = find_example(read_file(kRoot + "/README.md"), "$ build/release/hingefit ");
  ASSERT_FALSE(example.args.empty()) << "no hingefit example in the README";
  const CommandResult r = run_command(HINGEFIT_BINARY, example.args, "", kRoot);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Every line as shown, but the processor times, which differ from run to run.
  std::string shown;
  for (const std::string& line : example.lines) shown += line + "\n";
  EXPECT_EQ(mask_timings(r.out), mask_timings(shown));
}

TEST(Readme, CompareExampleRunsAsShown) {
  const std::string dir = make_temp_dir();
  std::string readme = read_file(kRoot + "/README.md");
  const Example example = find_example(readme, "$ build/release/hingefit-tools compare ");
  ASSERT_FALSE(example.args.empty()) << "no compare example in the README";
  // The plot goes to a scratch folder instead of the build folder.
  std::vector<std::string> args{"compare"};
  for (size_t k = 0; k < example.args.size(); k++) {
    args.push_back(example.args[k]);
    if (example.args[k] == "--plot" && k + 1 < example.args.size()) args.push_back(dir + "/plot.svg"), k++;
  }
  const CommandResult r = run_command(HINGEFIT_TOOLS_BINARY, args, "", kRoot);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // The README leaves out rows of the table where it shows "...": the lines shown
  // must stand in the output in the same order.
  const std::vector<std::string> out = output_lines(r.out);
  size_t next = 0;
  for (const std::string& line : example.lines) {
    if (line.find("...") != std::string::npos) continue;
    while (next < out.size() && out[next] != line) next++;
    EXPECT_LT(next, out.size()) << "shown line not in the output (in order): " << line;
    if (next < out.size()) next++;
  }
  EXPECT_NE(read_file(dir + "/plot.svg").find("<svg"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(Readme, LayoutTableNamesEveryFolderOfSrc) {
  // The rows of the Layout table that name a folder or file under src/.
  const std::string readme = read_file(kRoot + "/README.md");
  const size_t start = readme.find("\n## Layout\n");
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("\n## ", start + 1);
  std::istringstream table(readme.substr(start, end - start));
  std::vector<std::string> named;
  for (std::string line; std::getline(table, line);) {
    if (line.rfind("| `src/", 0) != 0) continue;
    const size_t close = line.find('`', 3);
    std::string entry = line.substr(3, close - 3);
    if (!entry.empty() && entry.back() == '/') entry.pop_back();
    named.push_back(entry);
    EXPECT_TRUE(std::filesystem::exists(kRoot + "/" + entry)) << entry << " is in the table but not in the tree";
  }
  for (const auto& item : std::filesystem::directory_iterator(kRoot + "/src")) {
    if (!item.is_directory()) continue;
    const std::string folder = "src/" + item.path().filename().string();
    EXPECT_NE(std::find(named.begin(), named.end(), folder), named.end()) << folder << " is not in the table";
  }
}

TEST(Readme, AlignExampleRunsAsShown) {
  const Example example = find_example(read_file(kRoot + "/README.md"), "$ build/release/hingefit-tools align ");
  ASSERT_FALSE(example.args.empty()) << "no align example in the README";
  std::vector<std::string> args = {"align"};
  args.insert(args.end(), example.args.begin(), example.args.end());
  const CommandResult r = run_command(HINGEFIT_TOOLS_BINARY, args, "", kRoot);
  EXPECT_EQ(r.status, 0) << r.err;
  // The lines shown are the report's first; the alignment blocks follow.
  const std::vector<std::string> lines = output_lines(r.out);
  ASSERT_GE(lines.size(), example.lines.size());
  for (size_t i = 0; i < example.lines.size(); i++) EXPECT_EQ(lines[i], example.lines[i]) << "line " << i;
}

}  // namespace
}  // namespace hingefit_test
