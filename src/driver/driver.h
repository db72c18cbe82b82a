// The hingefit command: option scanning, input loading and the comparison run.
#pragma once

#include <cstdio>

#include "io/database.h"
#include "types.h"

namespace hingefit {

/// Writes the nine-line usage text.
void help(FILE* fp, const char* program_name);
/// Runs the whole command and returns its exit status (0 or 1).
int run_hingefit(int argc, char** argv);
/// The comparison of two selected fragments, after the length line: RMSD, the
/// one-hinge line and the multi-hinge report on ofp. Returns the exit status: 1 when
/// any analysis fails.
int run_comparison(pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length, INT n_hinges, FILE* ofp);

}  // namespace hingefit
