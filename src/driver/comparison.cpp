// The comparison run of the hingefit command: the RMSD of the two fragments, the
// one-hinge RMSDh with its position, and the multi-hinge report.
#include <cstdio>

#include "driver/driver.h"
#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"

namespace hingefit {

/// Runs the three analyses in order, writing results to ofp and messages to standard
/// error. Returns 1 when any of them fails, 0 otherwise.
int run_comparison(pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length, INT n_hinges, FILE* ofp) {
  AtomRealType rmsd;
  if (!compute_RMSD_of_substrings(&rmsd, pP, i, pQ, j, length)) {
    std::fprintf(stderr, "Error in computing RMSD\n");
    return 1;
  }
  std::fprintf(ofp, "RMSD = %f\n", static_cast<double>(rmsd));
  if (n_hinges > 0) {
    AtomRealType rmsdh;
    // Fragments of fewer than three pairs have no hinge to find and leave pos as it
    // is, so the line then names the first cut, 1/2.
    INT pos = 0;
    if (!compute_RMSDh(&rmsdh, &pos, pP, i, pQ, j, length)) {
      std::fprintf(stderr, "Error in computing RMSDh\n");
      return 1;
    }
    std::fprintf(ofp, "RMSDh = %f, hinge_position = %d/%d\n", static_cast<double>(rmsdh), pos + 1, pos + 2);
    if (!compute_RMSDh_k(ofp, pP, i, pQ, j, length, n_hinges)) {
      // The report is missing (a table too large for memory, an allocation that
      // failed): the run has not done what was asked.
      std::fprintf(stderr, "Error in computing RMSDh(%d)\n", n_hinges);
      return 1;
    }
  }
  return 0;
}

}  // namespace hingefit
