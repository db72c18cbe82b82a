// selftest: the three library self-tests run from the shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools_test_util.h"

namespace hingefit_test {
namespace {

TEST(ToolsSelftest, MtPrintsTheReferenceOutput) {
  CommandResult r = run_tools({"selftest", "mt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // First values of the published MT19937 reference output (init_by_array with
  // 0x123, 0x234, 0x345, 0x456).
  EXPECT_EQ(r.out.rfind("1000 outputs of genrand_int32()\n"
                        "1067595299  955945823  477289528 4107218783 4228976476 \n",
                        0),
            0u);
  EXPECT_NE(r.out.find("\n\n1000 outputs of genrand_real2()\n"
                       "0.76275443 0.99000644 0.98670464 0.10143112 0.27933125 \n"),
            std::string::npos);
  // A heading, 200 lines of five integers, an empty line, a heading and 200 lines
  // of five reals.
  const std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 403u);
  EXPECT_EQ(lines[201], "");
  EXPECT_EQ(lines[202], "1000 outputs of genrand_real2()");
  EXPECT_EQ(lines[402].size(), 5u * 11u);
}

TEST(ToolsSelftest, EulerRoundTrip) {
  CommandResult r = run_tools({"selftest", "euler", "0.7", "1.2", "2.5"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 19u);
  // 0.7, 1.2 and 2.5 radians are 40.107045, 68.754935 and 143.239449 degrees; the
  // single-precision angles print 68.754938 for the second.
  const std::string angles = "theta= 40.107045, phi= 68.754938, psi=143.239449";
  EXPECT_EQ(lines[0], "Original: " + angles);
  EXPECT_EQ(lines[4], "1st Pass: " + angles);
  EXPECT_EQ(lines[8], "2nd Pass: " + angles);
  EXPECT_EQ(lines[9].rfind("Short: ", 0), 0u);
  EXPECT_EQ(lines[14].rfind("Char: ", 0), 0u);
}

TEST(ToolsSelftest, EulerAnglesOutOfRangeOrNegative) {
  struct Case {
    std::vector<std::string> angles;
    size_t lines;
  };
  // Negative phi and psi down to -2 pi pass the range check; theta must lie in 0..pi.
  const Case kCases[] = {{{"-0.1", "1", "1"}, 1}, {{"1", "1", "7.0"}, 1}, {{"1", "-1.0", "-.5"}, 19}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.angles[0] + " " + c.angles[1] + " " + c.angles[2]);
    std::vector<std::string> args = {"selftest", "euler"};
    args.insert(args.end(), c.angles.begin(), c.angles.end());
    CommandResult r = run_tools(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count_lines(r.out), c.lines);
    if (c.lines == 1) {
      EXPECT_EQ(r.out, "Euler angles out of range and no check performed.\n");
    }
  }
}

TEST(ToolsSelftest, SvdOfMatricesOnStandardInput) {
  struct Case {
    const char* name;
    const char* in;
    const char* head;
    const char* w_line;
  };
  // diag(3, 1, 2) keeps its values in place: the decomposition does not sort them.
  const Case kCases[] = {
      {"identity", "2 x 2 matrix:\n1 0\n0 1\n", "M= 2 x 2 matrix:\n", "w= 2 vector:   1.000000   1.000000 \n"},
      {"diagonal", "3 x 3 matrix:\n3 0 0\n0 1 0\n0 0 2\n", "M= 3 x 3 matrix:\n",
       "w= 3 vector:   3.000000   1.000000   2.000000 \n"},
      {"one by one", "1 x 1 matrix:\n-2\n", "M= 1 x 1 matrix:\n", "w= 1 vector:   2.000000 \n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CommandResult r = run_tools({"selftest", "svd"}, c.in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(c.head, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nU= "), std::string::npos);
    EXPECT_NE(r.out.find("\nV= "), std::string::npos);
    const size_t w = r.out.find("w= ");
    ASSERT_NE(w, std::string::npos);
    EXPECT_EQ(r.out.substr(w), c.w_line);
  }
}

TEST(ToolsSelftest, SvdReportsUnreadableInputInItsOwnOutput) {
  for (const char* in : {"", "not a matrix\n", "2 x 2 matrix:\n1 0 0\n"}) {
    SCOPED_TRACE(in);
    CommandResult r = run_tools({"selftest", "svd"}, in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Error in matrix scanning\n");
  }
}

}  // namespace
}  // namespace hingefit_test
