// The numeric settings of a comparison, each written once: its default lies in its
// range, a value just outside the range is refused by the library's check under the
// setting's own name, and a value on the edge passes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "compare/compare.h"
#include "compare/compare_settings.h"

namespace hingefit_test {
namespace {

using namespace hingefit;

TEST(CompareSettings, RangesAndDefaultsHoldForEverySetting) {
  ASSERT_EQ(compare_settings().size(), 7u);
  for (const CompareSetting& setting : compare_settings()) {
    SCOPED_TRACE(setting.option);
    EXPECT_EQ(find_compare_setting(setting.option), &setting);
    EXPECT_TRUE(compare_setting_fits(setting, setting.get(CompareChoice())));
    std::string reason;
    EXPECT_TRUE(check_compare_settings(CompareChoice(), &reason)) << reason;
    // Just below the range: one less for a whole number, the bound itself where it
    // is open, the next double down otherwise.
    const double below = setting.integer ? setting.low - 1.0
                         : setting.low_open ? setting.low
                                            : std::nextafter(setting.low, -HUGE_VAL);
    CompareChoice choice;
    setting.set(&choice, below);
    ASSERT_FALSE(check_compare_settings(choice, &reason));
    EXPECT_EQ(reason.rfind(std::string("bad ") + setting.what + " ", 0), 0u) << reason;
    if (!setting.low_open) {
      setting.set(&choice, setting.low);
      EXPECT_TRUE(check_compare_settings(choice, &reason)) << reason;
    }
    setting.set(&choice, std::nan(""));
    EXPECT_FALSE(setting.integer ? FALSE : check_compare_settings(choice, &reason));
    // --help states the default the choice starts from.
    EXPECT_NE(compare_setting_help(setting).find("(default " + compare_setting_default_text(setting)),
              std::string::npos);
  }
  // The library's words, as the command and the Python module report them.
  CompareChoice choice;
  choice.domains.min_rotation_deg = 200.0;
  std::string reason;
  EXPECT_FALSE(check_compare_settings(choice, &reason));
  EXPECT_EQ(reason, "bad least rotation 200 (0 to 180 degrees)");
  EXPECT_EQ(compare_setting_help(*find_compare_setting("--min-domain")), "least residues of a domain (default 20)");
}

}  // namespace
}  // namespace hingefit_test
