// The comparison run of the hingefit command: the RMSD of the two fragments, the
// one-hinge RMSDh with its position, and the multi-hinge report.
#include <cstdio>

#include "driver/driver.h"
#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/threads.h"

namespace hingefit {

namespace {

/// The one-hinge search of the run, done on a helper while the multi-hinge table is
/// built, and its line, written once both are through.
struct OneHingeSearch {
  pCoordinatesList pP;
  INT i;
  pCoordinatesList pQ;
  INT j;
  INT length;
  FILE* ofp;
  AtomRealType rmsdh = 0.0f;
  // Fragments of fewer than three pairs have no hinge to find and leave pos as it
  // is, so the line then names the first cut, 1/2.
  INT pos = 0;
  BOOL found = FALSE;
  BOOL written = FALSE;
  BackgroundWork job;

  OneHingeSearch(pCoordinatesList p, INT p_start, pCoordinatesList q, INT q_start, INT n, FILE* out)
      : pP(p), i(p_start), pQ(q), j(q_start), length(n), ofp(out) {}
  OneHingeSearch(const OneHingeSearch&) = delete;
  OneHingeSearch& operator=(const OneHingeSearch&) = delete;
  /// A search still running when an exception leaves the run is waited for.
  ~OneHingeSearch() { finish_background_work(&job); }

  void operator()() { found = compute_RMSDh(&rmsdh, &pos, pP, i, pQ, j, length); }

  /// Waits for the search and writes its line, or its error, once; FALSE on the error.
  BOOL write_line() {
    if (written) return found;
    written = TRUE;
    finish_background_work(&job);
    if (!found) {
      std::fprintf(stderr, "Error in computing RMSDh\n");
      return FALSE;
    }
    std::fprintf(ofp, "RMSDh = %f, hinge_position = %d/%d\n", static_cast<double>(rmsdh), pos + 1, pos + 2);
    return TRUE;
  }
};

}  // namespace

/// Runs the three analyses, writing results to ofp and messages to standard error,
/// in the order of the analyses: the one-hinge line (or its error, which ends the
/// run) before anything of the multi-hinge run. Returns 1 when any of them fails, 0
/// otherwise.
int run_comparison(pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length, INT n_hinges, FILE* ofp) {
  AtomRealType rmsd;
  if (!compute_RMSD_of_substrings(&rmsd, pP, i, pQ, j, length)) {
    std::fprintf(stderr, "Error in computing RMSD\n");
    return 1;
  }
  std::fprintf(ofp, "RMSD = %f\n", static_cast<double>(rmsd));
  if (n_hinges > 0) {
    // The one-hinge search is short and serial where the table is long and shared
    // out over the threads: it runs beside the table's own serial start (its
    // storage, the memory check) instead of before it, on a helper that the table
    // then finds waiting. A table of one thread would gain less than a helper costs
    // to start (and to end with the process): the search then runs first.
    OneHingeSearch search(pP, i, pQ, j, length, ofp);
    if (range_table_thread_count(0, length) >= 2) {
      start_background_work(&search.job, search);
    } else {
      search();
    }
    BOOL stopped = FALSE;
    const BOOL done = compute_RMSDh_k_after(
        ofp, pP, i, pQ, j, length, n_hinges, [](void* p) { return static_cast<OneHingeSearch*>(p)->write_line(); },
        &search, &stopped);
    if (stopped) return 1;
    if (!done) {
      // The table failed, before its output or after its timing lines: the
      // one-hinge line (or error) first, where it has not been written.
      if (!search.write_line()) return 1;
      // The report is missing (a table too large for memory, an allocation that
      // failed): the run has not done what was asked.
      std::fprintf(stderr, "Error in computing RMSDh(%d)\n", n_hinges);
      return 1;
    }
  }
  return 0;
}

}  // namespace hingefit
