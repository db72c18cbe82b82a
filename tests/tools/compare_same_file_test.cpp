// compare with one file named on both sides: the file is read once, so two chains
// of a stream that can be read only once (a pipe) compare as they do from the file.
#include <gtest/gtest.h>

#include <string>

#include "tools_test_util.h"

namespace hingefit_test {
namespace {

/// Every occurrence of from replaced by to.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(CompareSameFile, TwoChainsOfOnePipeCompareAsFromTheFile) {
  const std::string path = data_path("3kg2_tetramer_ca.pdb");
  const CommandResult from_file = run_tools({"compare", path + ":A", path + ":B"});
  ASSERT_EQ(from_file.status, 0) << from_file.err;
  // Read twice, the pipe would be empty the second time and Q would have no atoms.
  const CommandResult from_pipe = run_tools({"compare", "/dev/stdin:A", "/dev/stdin:B"}, read_file(path));
  ASSERT_EQ(from_pipe.status, 0) << from_pipe.err;
  EXPECT_EQ(from_pipe.err, from_file.err);
  EXPECT_EQ(replace_all(from_pipe.out, "/dev/stdin", path), from_file.out);
  EXPECT_NE(from_file.out.find("chain 'B'"), std::string::npos);
}

}  // namespace
}  // namespace hingefit_test
