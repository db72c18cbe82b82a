// Names as the plain report prints them: a control byte of a chain or file name
// escaped, so that it cannot break a line of the report; every other byte as it is.
#include <gtest/gtest.h>

#include <string>

#include "compare/compare_text.h"

namespace hingefit_test {
namespace {

struct NameCase {
  const char* what;
  std::string name, shown;
};

TEST(ReportText, NamesPrintWithTheirControlBytesEscaped) {
  const NameCase kCases[] = {
      {"one letter", "A", "A"},
      {"empty", "", ""},
      {"long, with blanks and punctuation", "AB C;'\"#</script>", "AB C;'\"#</script>"},
      {"a backslash stays as it is", "A\\n", "A\\n"},
      {"UTF-8 and bytes that are not", "caf\xc3\xa9\xff", "caf\xc3\xa9\xff"},
      {"newline", "A\nB", "A\\nB"},
      {"carriage return and tab", "\rA\t", "\\rA\\t"},
      {"NUL, escape, DEL and the edges of the range", std::string("\0\x1b\x7f\x1f \x7e", 6), "\\x00\\x1b\\x7f\\x1f ~"},
      {"vertical tab and form feed", "\x0b\x0c", "\\x0b\\x0c"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hingefit::escape_control_bytes(c.name), c.shown);
  }
}

}  // namespace
}  // namespace hingefit_test
