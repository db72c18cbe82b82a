// compare: the multi-hinge analysis of the paired atoms, the choice of the number of
// hinges, and the rigid regions of the chosen cut with the motion of each.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "compare/compare.h"
#include "io/io_guards.h"
#include "rmsdh/rmsdh_guards.h"
#include "rmsdh/memory_limit.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/threads.h"

namespace hingefit {

namespace {

/// The paired atoms of one side as a list of its own, in pair order.
BOOL fill_pair_list(const CompareSide& side, const std::vector<INT>& index, pCoordinatesList pcl) {
  const INT n = static_cast<INT>(index.size());
  if (!init_coordinates_list(pcl, n)) return FALSE;
  for (INT t = 0; t < n; t++) pcl->list[t] = side.residues[static_cast<size_t>(index[static_cast<size_t>(t)])].position;
  pcl->n = n;
  return TRUE;
}

/// The paired atoms of one side in double precision, 3 values a pair, for the
/// domain analysis.
void fill_pair_points(const CompareSide& side, const std::vector<INT>& index, std::vector<double>* p_points) {
  p_points->resize(3 * index.size());
  for (size_t t = 0; t < index.size(); t++) {
    const Coordinates& c = side.residues[static_cast<size_t>(index[t])].position;
    for (size_t a = 0; a < 3; a++) (*p_points)[3 * t + a] = static_cast<double>(c.c[a]);
  }
}

/// Smallest k whose RMSDh(k) is at most the limit, or -1.
INT smallest_k_within(const std::vector<AtomRealType>& rmsdh, double limit) {
  for (size_t k = 0; k < rmsdh.size(); k++) {
    if (rmsdh[k] <= static_cast<AtomRealType>(limit)) return static_cast<INT>(k);
  }
  return -1;
}

/// The pair whose P residue the label names: the whole label ("A52A"), or without
/// its chain ("52A", "52") for a residue of P's chain. -1 when none does.
INT pair_of_residue_label(const CompareResult& result, const std::string& label) {
  const std::vector<INT>& index = result.pairing.p_index;
  for (size_t t = 0; t < index.size(); t++) {
    const CompareResidue& r = result.p.residues[static_cast<size_t>(index[t])];
    std::string number = std::to_string(r.residue_no);
    if (r.insertion_code != ' ') number += r.insertion_code;
    if (label == compare_residue_label(r) || label == number) return static_cast<INT>(t);
  }
  return -1;
}

/// The analysis after the table: the domains of the chosen cut, the bending ranges
/// from the passes, the per-residue deviations.
BOOL finish_compare_analysis(CompareResult& result, const BendingPasses& passes, const std::vector<double>& p_points,
                             const std::vector<double>& q_points, std::string* p_reason) {
  CompareAnalysis* an = &result.analysis;
  const INT n = an->n;
  std::vector<INT> last_pairs;
  for (const CompareRegion& region : an->regions) last_pairs.push_back(region.last);
  std::string why;
  if (!find_domains(p_points.data(), q_points.data(), n, last_pairs.data(), an->k + 1, result.choice.domains,
                    &an->domains, &why)) {
    *p_reason = "cannot group the regions into domains: " + why;
    return FALSE;
  }
  // How far each hinge can move within the noise, from the same table's exact
  // programme run once forwards and once backwards.
  const double tolerance = bending_tolerance(an->domains.coordinate_variance, an->domains.long_run);
  if (an->k > 0 && !an->domains.hinges.empty()) apply_bending_passes(passes, tolerance, &an->domains);
  return compute_residue_deviations(result, &an->residues, &an->global_fit, &an->domain_fits, p_reason);
}

}  // namespace

BOOL parse_analysis_precision(const char* word, AnalysisPrecision* p_precision) {
  if (word == nullptr) return FALSE;
  for (AnalysisPrecision precision : {AnalysisPrecision::kSingle, AnalysisPrecision::kDouble}) {
    if (std::strcmp(word, analysis_precision_name(precision)) == 0) {
      *p_precision = precision;
      return TRUE;
    }
  }
  return FALSE;
}

std::string describe_RMSDh_table_failure(INT n, INT max_k) {
  // The lean table that the rigid-regions call asks for: more than the machine has is
  // refused before any allocation; an allocation that fails leaves ENOMEM.
  const double bytes = lean_RMSDh_table_bytes(n, max_k);
  if (errno == ENOMEM || !memory_request_fits(bytes)) {
    // Left for the caller, which tells a failure of memory by it.
    errno = ENOMEM;
    return format_text("out of memory for the RMSDh table of %d pairs (%.0f MB)", n, bytes / 1.0e6);
  }
  return format_text("cannot compute the RMSDh table of %d pairs", n);
}

BOOL run_compare_analysis(CompareResult* result, std::string* p_reason, INT n_threads,
                          const std::atomic<bool>* p_cancel) {
  CompareAnalysis* an = &result->analysis;
  const ComparePairing& pairing = result->pairing;
  const INT n = static_cast<INT>(pairing.p_index.size());
  const INT L = result->choice.min_region;
  an->n = n;
  if (n < 2) {
    *p_reason = format_text("only %d residue%s paired; at least 2 are needed", n, n == 1 ? "" : "s");
    // Numbered apart (a construct, another numbering scheme), the residues may still
    // pair by their sequences.
    if (pairing.requested == ComparePairMethod::kNumber) *p_reason += " (--pair sequence pairs them by sequence)";
    return FALSE;
  }
  if (!result->choice.reference_residue.empty()) {
    const INT pair = pair_of_residue_label(*result, result->choice.reference_residue);
    if (pair < 0) {
      *p_reason = format_text("reference residue '%s' is not among the paired residues of P",
                              result->choice.reference_residue.c_str());
      return FALSE;
    }
    result->choice.domains.reference_pair = pair;
  }
  an->max_k = max_hinges_for_min_region(n, L);
  if (an->max_k < 0) {
    *p_reason = format_text("--min-region %d exceeds the %d paired residues", L, n);
    return FALSE;
  }

  CoordinatesListGuard p_list;
  CoordinatesListGuard q_list;
  if (!fill_pair_list(result->p, pairing.p_index, &p_list.list) ||
      !fill_pair_list(result->q, pairing.q_index, &q_list.list)) {
    *p_reason = format_text("too little memory for %d pairs", n);
    errno = ENOMEM;  // for the caller, which tells a failure of memory by it
    return FALSE;
  }
  std::vector<double> p_points;
  std::vector<double> q_points;
  try {
    fill_pair_points(result->p, pairing.p_index, &p_points);
    fill_pair_points(result->q, pairing.q_index, &q_points);
  } catch (const std::bad_alloc&) {
    *p_reason = format_text("too little memory for %d pairs", n);
    errno = ENOMEM;  // for the caller, which tells a failure of memory by it
    return FALSE;
  }
  const long long requested = result->choice.requested_k;
  const BOOL by_rule = requested < 0 && !result->choice.by_max_rmsd;
  an->domain_choice = DomainChoice();
  // In single precision the RMSD is the comparison command's figure, so that both
  // print the same; in double precision it comes from a direct fit of all pairs.
  RigidRegionsGuard rigid;
  // The rule reads the table and not RMSDh(k): it runs beside the sums of the
  // traced cuts that give those.
  struct Rule {
    CompareResult* result = nullptr;
    const RigidRegionsGuard* rigid = nullptr;
    const std::vector<double>* p_points = nullptr;
    const std::vector<double>* q_points = nullptr;
    BOOL chosen = FALSE;
    std::string why;
  } rule;
  rule.result = result;
  rule.rigid = &rigid;
  rule.p_points = &p_points;
  rule.q_points = &q_points;
  TableBesideWork choose;
  choose.work = &rule;
  choose.call = [](void* work, INT threads) {
    Rule& r = *static_cast<Rule*>(work);
    CompareAnalysis* a = &r.result->analysis;
    r.chosen = choose_domain_hinges(r.p_points->data(), r.q_points->data(), a->n, &r.rigid->regions.table, a->max_k,
                                    r.result->choice.min_region, r.result->choice.domains, &a->domain_choice, &r.why,
                                    threads);
  };
  // errno tells a failed allocation (ENOMEM) from a range that cannot be computed.
  errno = 0;
  if (!compute_rigid_regions_of_fragment_with_threads(&rigid.regions, &p_list.list, 0, &q_list.list, 0, n, an->max_k,
                                                      L, result->choice.precision, n_threads, p_cancel,
                                                      by_rule ? &choose : nullptr)) {
    *p_reason = p_cancel != nullptr && p_cancel->load() ? std::string("interrupted")
                                                        : describe_RMSDh_table_failure(n, an->max_k);
    return FALSE;
  }
  an->rmsd = rigid.regions.rmsd;
  an->rmsdh.assign(rigid.regions.rmsdh, rigid.regions.rmsdh + an->max_k + 1);

  if (requested >= 0) {
    an->k = requested <= an->max_k ? static_cast<INT>(requested) : an->max_k;
    an->rule = requested <= an->max_k ? CompareRule::kRequested : CompareRule::kRequestedLowered;
  } else if (result->choice.by_max_rmsd) {
    const INT k = smallest_k_within(an->rmsdh, result->choice.max_rmsd);
    an->k = k >= 0 ? k : an->max_k;
    an->rule = k >= 0 ? CompareRule::kMaxRMSD : CompareRule::kMaxRMSDUnreached;
  } else {
    if (!rule.chosen) {
      *p_reason = "cannot choose k: " + rule.why;
      return FALSE;
    }
    an->k = an->domain_choice.k;
    an->rule = CompareRule::kAuto;
  }
  an->regions.assign(static_cast<size_t>(an->k) + 1, CompareRegion{});
  if (!fit_rigid_regions(an->regions.data(), &rigid.regions, an->k)) {
    an->regions.clear();
    *p_reason = format_text("cannot trace the regions for %d hinges", an->k);
    return FALSE;
  }
  // The table's last use: the bending ranges' passes over it. What follows reads
  // only the paired points, so the table (a hundred megabytes and more for a long
  // chain, some milliseconds to give back) is released beside it on a thread of its own.
  BendingPasses passes;
  if (an->k > 0 && !compute_bending_passes(&rigid.regions.table, an->k, &passes, n_threads)) {
    *p_reason = format_text("too little memory for the bending ranges of %d pairs", n);
    return FALSE;
  }
  BOOL done = FALSE;
  BOOL out_of_memory = FALSE;
  std::atomic<INT> next{0};
  auto work = [&]() {
    for (INT unit = next.fetch_add(1); unit < 2; unit = next.fetch_add(1)) {
      if (unit == 1) {
        free_rigid_regions(&rigid.regions);
        continue;
      }
      try {
        done = finish_compare_analysis(*result, passes, p_points, q_points, p_reason);
      } catch (const std::bad_alloc&) {
        out_of_memory = TRUE;
      }
    }
  };
  run_on_threads(thread_count(n_threads, 2.0, 1.0, 2), work);
  if (out_of_memory) throw std::bad_alloc();
  return done;
}

std::string compare_choice_reason(const CompareResult& result) {
  const CompareAnalysis& an = result.analysis;
  const CompareChoice& choice = result.choice;
  char text[512];
  std::string regions;
  if (choice.min_region > 1) {
    std::snprintf(text, sizeof text, " with regions of at least %d residues", choice.min_region);
    regions = text;
  }
  switch (an.rule) {
    case CompareRule::kRequested:
      std::snprintf(text, sizeof text, "asked for with -k %lld", choice.requested_k);
      break;
    case CompareRule::kRequestedLowered:
      std::snprintf(text, sizeof text, "-k %lld lowered to the largest k%s", choice.requested_k, regions.c_str());
      break;
    case CompareRule::kMaxRMSD:
      if (an.k == 0) {
        std::snprintf(text, sizeof text, "RMSD %f is already within --max-rmsd %g", static_cast<double>(an.rmsdh[0]),
                      choice.max_rmsd);
      } else {
        std::snprintf(text, sizeof text, "the smallest k with RMSDh(k) <= %g (RMSDh(%d) = %f)", choice.max_rmsd,
                      an.k - 1, static_cast<double>(an.rmsdh[static_cast<size_t>(an.k) - 1]));
      }
      break;
    case CompareRule::kMaxRMSDUnreached:
      std::snprintf(text, sizeof text, "no k%s reaches RMSDh(k) <= %g: the largest k", regions.c_str(),
                    choice.max_rmsd);
      break;
    case CompareRule::kAuto: {
      const DomainSettings& d = choice.domains;
      char domains[200];
      std::snprintf(domains, sizeof domains,
                    "domains of at least %d residues turning by at least %g degrees and moving by at least %g "
                    "times the noise",
                    d.min_domain, d.min_rotation_deg, d.min_motion);
      if (an.k == 0) {
        std::snprintf(text, sizeof text, "no cut into %s lowers RMSDh beyond noise (level %g)", domains,
                      d.significance);
      } else {
        std::snprintf(text, sizeof text,
                      "the last cut into %s to lower RMSDh beyond noise (F = %.2f against k = %d, p = 10^%.1f)",
                      domains, an.domain_choice.f_statistic, an.domain_choice.tested_against, an.domain_choice.log10_p);
      }
      break;
    }
  }
  return text;
}

std::string compare_bending_label(const CompareResult& result, size_t h) {
  const std::vector<DomainHinge>& hinges = result.analysis.domains.hinges;
  if (h >= hinges.size() || hinges[h].bending_first < 0) return "";
  const std::vector<INT>& index = result.pairing.p_index;
  const CompareResidue& first = result.p.residues[static_cast<size_t>(index[static_cast<size_t>(hinges[h].bending_first)])];
  const CompareResidue& last = result.p.residues[static_cast<size_t>(index[static_cast<size_t>(hinges[h].bending_last)])];
  return compare_range_label(first, last);
}

BOOL compare_pair_bends(const CompareResult& result, INT t) {
  for (const DomainHinge& hinge : result.analysis.domains.hinges)
    if (hinge.bending_first >= 0 && t >= hinge.bending_first && t <= hinge.bending_last) return TRUE;
  return FALSE;
}

}  // namespace hingefit
