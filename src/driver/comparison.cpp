// The comparison run of the hingefit command (placeholder until the analyses exist).
#include "driver/driver.h"

namespace hingefit {

int run_comparison(pCoordinatesList, INT, pCoordinatesList, INT, INT, INT, FILE*) { return 0; }

}  // namespace hingefit
