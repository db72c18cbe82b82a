// The multi-hinge run: builds and traces the dynamic-programming table of a fragment,
// times both steps in process time, and writes the report of RMSDh(k) and the regions.
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "rmsdh/rmsdh.h"
#include "rmsdh/rmsdh_guards.h"
#include "rmsdh/threads.h"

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
BOOL compute_RMSDh_DP_table(pRMSDh_DP_table prdt, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length,
                            INT max_k) {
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

namespace {

/// Appends what printf's "%d" makes of value.
void append_int(std::string* p_text, INT value) {
  char digits[16];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
  p_text->append(digits, r.ptr);
}

/// Appends what printf's "%f" makes of value. std::to_chars in fixed notation with six
/// decimals rounds the exact binary value to nearest, ties to even, as glibc's printf
/// does, and spells infinities and NaNs (with their signs) alike, in a fraction of
/// the time: a report of thousands of lines is the last thing a run waits for.
void append_fixed6(std::string* p_text, double value) {
  char digits[400];  // the largest double has 309 digits before the point
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
  p_text->append(digits, r.ptr);
}

/// The report: RMSDh(k) for k = 0..max_k, then the max_k + 1 regions of the traced
/// cut, formed in memory and written at once.
void fprint_rmsdh_report(FILE* fp, INT max_k, const AtomRealType* rmsdh, const RigidRegion* regions) {
  std::string text;
  text.reserve(64 * (static_cast<size_t>(max_k) + 1) + 64);
  text += "- RMSDh values -\n";
  for (INT k = 0; k <= max_k; k++) {
    text += " RMSDh(";
    append_int(&text, k);
    text += ") = ";
    append_fixed6(&text, static_cast<double>(rmsdh[k]));
    text += '\n';
  }
  text += "- Rigid Regions and Their RMSDs -\n";
  for (INT r = 0; r <= max_k; r++) {
    // An empty line before every eighth region keeps long reports readable.
    if (r > 0 && r % 8 == 0) text += '\n';
    text += " RMSD[";
    append_int(&text, regions[r].first + 1);
    text += "..";
    append_int(&text, regions[r].last + 1);
    text += "] = ";
    append_fixed6(&text, static_cast<double>(regions[r].rmsd));
    text += '\n';
  }
  text += "-\n";
  // A failed write stays in the stream's error flag, which the command checks.
  std::fwrite(text.data(), 1, text.size(), fp);
}

}  // namespace

/// Writes RMSDh(k) for k = 0..max_k and the regions of the traced cut with their RMSDs.
void fprint_RMSDh_DP_info(FILE* fp, pRMSDh_DP_table prdt) {
  const INT n = prdt->n;
  const INT max_k = prdt->max_k;
  std::vector<RigidRegion> regions(static_cast<size_t>(max_k) + 1);
  for (INT r = 0; r <= max_k; r++) {
    RigidRegion& region = regions[static_cast<size_t>(r)];
    region.first = (r == 0) ? 0 : prdt->result_array[r - 1] + 1;
    region.last = prdt->result_array[r];
    const AtomRealType mssd =
        prdt->mssd_table
            .elements[static_cast<size_t>(region.first) * static_cast<size_t>(n) + static_cast<size_t>(region.last)];
    region.rmsd = compute_RMSD_from_MSSD(mssd, region.last - region.first + 1);
  }
  fprint_rmsdh_report(fp, max_k, prdt->rmsdh_k_array, regions.data());
}

/// The whole multi-hinge run: table and timing lines, the report on fp, release.
/// FALSE, with nothing written, when the table cannot be built.
BOOL compute_RMSDh_k(FILE* fp, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length, INT max_k) {
  return compute_RMSDh_k_after(fp, pP, i, pQ, j, length, max_k, nullptr, nullptr, nullptr);
}

BOOL compute_RMSDh_k_after(FILE* fp, pCoordinatesList pP, INT i, pCoordinatesList pQ, INT j, INT length, INT max_k,
                           BOOL (*before_output)(void*), void* context, BOOL* p_stopped) {
  if (p_stopped != nullptr) *p_stopped = FALSE;
  DOUBLE user_time_stamp = user_clock();
  DOUBLE system_time_stamp = sys_clock();
  if (length <= 0 || max_k <= 0) return FALSE;
  // A fragment longer than its lists fails before its list is reserved, which a
  // huge length would otherwise request.
  if (!fragment_fits(pP, i, pQ, j, length)) return FALSE;
  RigidRegions rr;
  {
    RMSDRelationsList rrl{0, nullptr};
    RelationsListGuard guard{&rrl};
    if (!allocate_rmsd_relations_list(&rrl, length)) return FALSE;
    if (!compute_RMSD_relations_list(&rrl, pP, i, pQ, j, length)) return FALSE;
    if (!compute_rigid_regions(&rr, &rrl, max_k, 1)) return FALSE;
  }
  RigidRegionsGuard rr_guard{&rr};
  if (before_output != nullptr && !before_output(context)) {
    if (p_stopped != nullptr) *p_stopped = TRUE;
    return FALSE;
  }

  DOUBLE user_time = user_clock() - user_time_stamp;
  DOUBLE system_time = sys_clock() - system_time_stamp;
  std::printf("Computed RMSDh DP table in %.10lf sec (system time: %.10lf sec)\n", user_time, system_time);

  user_time_stamp = user_clock();
  system_time_stamp = sys_clock();
  // The report needs no motions: only the storage of the trace can fail now.
  std::vector<RigidRegion> regions(static_cast<size_t>(max_k) + 1);
  const BOOL traced = trace_rigid_regions(regions.data(), &rr, max_k);
  user_time = user_clock() - user_time_stamp;
  system_time = sys_clock() - system_time_stamp;
  std::printf("Traversed RMSDh DP table in %.10lf sec (system time: %.10lf sec)\n", user_time, system_time);
  // The timing lines must be out before any of the report reaches another stream.
  std::fflush(stdout);
  if (!traced) return FALSE;
  // The table is done with. Giving back the storage of a large one takes about as
  // long as the report takes to write, so a helper does it meanwhile (on one CPU
  // the caller does it first). A small one (n = 1,000: a few huge pages) is given
  // back in a few tens of microseconds, less than handing it to a helper and
  // waiting for it costs: the caller does it.
  struct Release {
    pRMSDhLeanTable table;
    BackgroundWork job;
    void operator()() { free_lean_RMSDh_table(table); }
    /// Also when an exception (no memory for the report) leaves the run.
    ~Release() { finish_background_work(&job); }
  } release{&rr.table, {}};
  constexpr double kReleasedBeside = 16.0 * 1024 * 1024;
  if (lean_RMSDh_table_bytes(length, max_k) >= kReleasedBeside) {
    start_background_work(&release.job, release);
  } else {
    release();
  }
  fprint_rmsdh_report(fp, max_k, rr.rmsdh, regions.data());
  return TRUE;
}

}  // namespace hingefit
