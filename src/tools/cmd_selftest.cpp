// selftest: the decomposition, Euler-angle and generator self-tests of the library.
#include <cstring>

#include "geometry/geometry.h"
#include "mtrand/mtrand.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

// The first word picks the test and the rest are its values. Status 0 says that the test was run;
// its outcome has to be read from what it prints.
int run_selftest(const ToolCommand& command, const ToolArgs& args) {
  const char* test = args.positional[0];
  // The command entry asks for at least one word, so this unsigned subtraction cannot wrap. "euler
  // 1 2 3" gives 3.
  const size_t n_values = args.positional.size() - 1;
  if (std::strcmp(test, "svd") == 0 || std::strcmp(test, "mt") == 0) {
    if (n_values != 0) return tool_error(&command, "%s takes no arguments", test);
    // Only "svd" and "mt" get here, so the first letter tells them apart; another name starting
    // with s would need a full comparison.
    if (test[0] == 's') {
      check_svd(stdin, stdout);
    } else {
      mt_rand19937_main();
    }
    return 0;
  }
  if (std::strcmp(test, "euler") == 0) {
    if (n_values != 3) return tool_error(&command, "euler needs three angles THETA PHI PSI");
    // All three angles are parsed before the test starts, so a bad one prints no partial output.
    double angles[3];
    for (size_t i = 0; i < 3; i++) {
      const char* word = args.positional[1 + i];
      if (!parse_real_word(word, &angles[i])) return tool_error(&command, "bad angle '%s'", word);
    }
    check_euler_angles_and_rotation(stdout, static_cast<AtomRealType>(angles[0]), static_cast<AtomRealType>(angles[1]),
                                    static_cast<AtomRealType>(angles[2]));
    return 0;
  }
  return tool_error(&command, "unknown self-test '%s'", test);
}

// The upper limit of 4 is the test's name and three angles. It also lets "svd 1" through, which is
// why run_selftest counts the values for each test itself.
const ToolCommand kSelftestCommand = {
    "selftest",
    "selftest svd | selftest euler THETA PHI PSI | selftest mt",
    "Runs one of the library's self-tests and prints its output.",
    "  svd                    reads a matrix from standard input (a line \"M x N matrix:\"\n"
    "                         then M rows of N numbers) and prints it with its factors\n"
    "                         U, V and w, or the self-test's own error line\n"
    "  euler THETA PHI PSI    round trip of the Euler angles (radians) through the\n"
    "                         rotation matrix and the 16-bit and 8-bit codes\n"
    "  mt                     the reference output of the MT19937 generator\n",
    nullptr,
    0,
    1,
    4,
    run_selftest,
};

}  // namespace

const ToolCommand* selftest_tool_command() { return &kSelftestCommand; }

}  // namespace hingefit
