// The multi-hinge run: builds and traces the dynamic-programming table of a fragment,
// times both steps in process time, and writes the report of RMSDh(k) and the regions.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>

#include "guards.h"
#include "rmsdh/rmsdh.h"

namespace hingefit {

namespace {

/// Builds the prefix list and the complete table; on FALSE the table holds no storage.
BOOL build_RMSDh_DP_table(pRMSDh_DP_table prdt, pRMSDRelationsList prrl, pCoordinatesList pP, INT i,
                          pCoordinatesList pQ, INT j, INT length, INT max_k) {
  // A fragment longer than its lists fails before its list is reserved, which a
  // huge length would otherwise request.
  if (!fragment_fits(pP, i, pQ, j, length)) return FALSE;
  if (!allocate_rmsd_relations_list(prrl, length)) return FALSE;
  if (!compute_RMSD_relations_list(prrl, pP, i, pQ, j, length)) return FALSE;
  // From here on the table record holds storage (or nulls) that must be released
  // when a later step fails.
  if (!init_RMSDh_DP_table(prdt, prrl, max_k) || !execute_RMSDh_DP(prdt)) {
    if (prdt != nullptr) free_RMSDh_DP_table(prdt);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

/// Processor time spent by the process in user mode, in seconds.
DOUBLE user_clock() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<DOUBLE>(usage.ru_utime.tv_sec) + static_cast<DOUBLE>(usage.ru_utime.tv_usec) * 1e-06;
}

/// Processor time spent by the process in system mode, in seconds.
DOUBLE sys_clock() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<DOUBLE>(usage.ru_stime.tv_sec) + static_cast<DOUBLE>(usage.ru_stime.tv_usec) * 1e-06;
}

/// Builds, runs and traces the table of P[i + t] against Q[j + t] into *prdt and
/// writes the two timing lines on standard output. FALSE, with no output and the
/// table holding no storage, when length <= 0, max_k is outside 1..length - 1, the fragment
/// does not fit, storage cannot be had or a range MSSD fails.
BOOL compute_RMSDh_DP_table(pRMSDh_DP_table prdt, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j,
                            INT length, INT max_k) {
  DOUBLE user_time_stamp = user_clock();
  DOUBLE system_time_stamp = sys_clock();
  if (length <= 0) return FALSE;
  RMSDRelationsList rrl{0, nullptr};
  RelationsListGuard guard{&rrl};
  if (!build_RMSDh_DP_table(prdt, &rrl, pP, i, pQ, j, length, max_k)) return FALSE;

  DOUBLE user_time = user_clock() - user_time_stamp;
  DOUBLE system_time = sys_clock() - system_time_stamp;
  std::printf("Computed RMSDh DP table in %.10lf sec (system time: %.10lf sec)\n", user_time, system_time);

  user_time_stamp = user_clock();
  system_time_stamp = sys_clock();
  traverse_RMSDh_DP_table(prdt);
  user_time = user_clock() - user_time_stamp;
  system_time = sys_clock() - system_time_stamp;
  std::printf("Traversed RMSDh DP table in %.10lf sec (system time: %.10lf sec)\n", user_time, system_time);
  // The timing lines must be out before any of the report reaches another stream.
  std::fflush(stdout);
  return TRUE;
}

/// Writes RMSDh(k) for k = 0..max_k and the regions of the traced cut with their RMSDs.
void fprint_RMSDh_DP_info(FILE* fp, pRMSDh_DP_table prdt) {
  const INT n = prdt->n;
  const INT max_k = prdt->max_k;
  std::fprintf(fp, "- RMSDh values -\n");
  for (INT k = 0; k <= max_k; k++) {
    std::fprintf(fp, " RMSDh(%d) = %f\n", k, static_cast<double>(prdt->rmsdh_k_array[k]));
  }
  std::fprintf(fp, "- Rigid Regions and Their RMSDs -\n");
  for (INT r = 0; r <= max_k; r++) {
    INT first = (r == 0) ? 0 : prdt->result_array[r - 1] + 1;
    INT last = prdt->result_array[r];
    AtomRealType mssd = prdt->mssd_table.elements[static_cast<size_t>(first) * static_cast<size_t>(n) +
                                                  static_cast<size_t>(last)];
    AtomRealType mean = mssd / static_cast<AtomRealType>(last - first + 1);
    AtomRealType rmsd = static_cast<AtomRealType>(std::sqrt(static_cast<double>(mean)));
    // An empty line before every eighth region keeps long reports readable.
    if (r > 0 && r % 8 == 0) std::fprintf(fp, "\n");
    std::fprintf(fp, " RMSD[%d..%d] = %f\n", first + 1, last + 1, static_cast<double>(rmsd));
  }
  std::fprintf(fp, "-\n");
}

/// The whole multi-hinge run: table and timing lines, the report on fp, release.
/// FALSE, with nothing written, when the table cannot be built.
BOOL compute_RMSDh_k(FILE* fp, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length, INT max_k) {
  RMSDh_DP_table rdt;
  if (!compute_RMSDh_DP_table(&rdt, pP, i, pQ, j, length, max_k)) return FALSE;
  fprint_RMSDh_DP_info(fp, &rdt);
  free_RMSDh_DP_table(&rdt);
  return TRUE;
}

}  // namespace hingefit
