// The rule's decision whether a gain's p-value reaches the level, settled mostly by
// bounds of the tail: the same answer as the value itself, on a dense grid of gains
// either side of their degrees of freedom, where bounds that were off by more than
// the value's rounding would answer otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compare/domain_evidence.h"

namespace hingefit {
namespace {

TEST(HingePValueBounds, DecisionIsTheValueSetAgainstTheLevelNearTheDegreesOfFreedom) {
  const INT addeds[] = {1, 2, 3, 7, 50, 400, 2000};
  const double inf = std::numeric_limits<double>::infinity();
  int decided = 0;
  for (INT frames : {1, 2}) {
    for (INT added : addeds) {
      const double d = 6.0 * frames * added;
      // From a twentieth of the degrees of freedom to twenty times them.
      for (int step = 0; step <= 40; step++) {
        const double x = std::max(8.5, d * std::pow(20.0, (step - 20) / 20.0));
        const double value = log_hinge_p_value(x, added, 3000, 5, frames);
        const double levels[] = {std::log(0.01), value, std::nextafter(value, inf), std::nextafter(value, -inf),
                                 value * (1.0 - 1e-12), value * (1.0 + 1e-12), value - 0.5, value + 0.5};
        for (double level : levels) {
          if (!(level < 0.0)) continue;
          SCOPED_TRACE(testing::Message() << "x " << x << " added " << added << " frames " << frames << " level "
                                          << level << " value " << value);
          ASSERT_EQ(log_hinge_p_value_at_least(level, x, added, 3000, 5, frames), value >= level ? TRUE : FALSE);
          decided++;
        }
      }
    }
  }
  EXPECT_GT(decided, 500);
}

}  // namespace
}  // namespace hingefit
