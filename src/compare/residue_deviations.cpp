// Per-residue deviations of a comparison: every pair's distance after the fit of all
// pairs and after the fit of its own domain, from fits made directly from the paired
// points in double precision.
#include "compare/residue_deviations.h"

#include <cmath>
#include <new>

#include "compare/compare.h"

namespace hingefit {

namespace {

/// The best superposition of Q's points onto P's for the pairs listed (pair
/// indices), centroids first so that the distance from the origin costs no digits.
BOOL fit_listed_pairs(const std::vector<double>& p, const std::vector<double>& q, const std::vector<INT>& pairs,
                      PairFit* p_fit) {
  if (pairs.empty()) return FALSE;
  double pc[3] = {0, 0, 0};
  double qc[3] = {0, 0, 0};
  for (INT t : pairs) {
    for (size_t a = 0; a < 3; a++) {
      pc[a] += p[3 * static_cast<size_t>(t) + a];
      qc[a] += q[3 * static_cast<size_t>(t) + a];
    }
  }
  const double n = static_cast<double>(pairs.size());
  for (size_t a = 0; a < 3; a++) {
    pc[a] /= n;
    qc[a] /= n;
  }
  // h[a][b] = sum of (q - qc)[a] (p - pc)[b]: the correlation the rotation routine takes.
  DOUBLE h[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (INT t : pairs) {
    const double* pt = &p[3 * static_cast<size_t>(t)];
    const double* qt = &q[3 * static_cast<size_t>(t)];
    for (size_t a = 0; a < 3; a++)
      for (size_t b = 0; b < 3; b++) h[a * 3 + b] += (qt[a] - qc[a]) * (pt[b] - pc[b]);
  }
  PairFit fit;
  if (!compute_R_from_H_double(fit.rotation, h)) return FALSE;
  // x' = R (x - qc) + pc.
  for (size_t a = 0; a < 3; a++) {
    fit.shift[a] = pc[a];
    for (size_t b = 0; b < 3; b++) fit.shift[a] -= fit.rotation[a][b] * qc[b];
  }
  // The residual from the moved points themselves, as the profile measures them.
  double sum = 0.0;
  for (INT t : pairs) {
    double moved[3];
    apply_pair_fit(fit, &q[3 * static_cast<size_t>(t)], moved);
    for (size_t a = 0; a < 3; a++) {
      const double d = moved[a] - p[3 * static_cast<size_t>(t) + a];
      sum += d * d;
    }
  }
  fit.rmsd = std::sqrt(sum / n);
  *p_fit = fit;
  return TRUE;
}

double moved_distance(const PairFit& fit, const double* p, const double* q) {
  double moved[3];
  apply_pair_fit(fit, q, moved);
  const double dx = moved[0] - p[0];
  const double dy = moved[1] - p[1];
  const double dz = moved[2] - p[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

void apply_pair_fit(const PairFit& fit, const double x[3], double moved[3]) {
  for (size_t a = 0; a < 3; a++) {
    moved[a] = fit.shift[a];
    for (size_t b = 0; b < 3; b++) moved[a] += fit.rotation[a][b] * x[b];
  }
}

BOOL compute_residue_deviations(const CompareResult& result, std::vector<ResidueDeviation>* p_residues,
                                PairFit* p_global_fit, std::vector<PairFit>* p_domain_fits, std::string* p_reason) {
  const CompareAnalysis& an = result.analysis;
  const ComparePairing& pairing = result.pairing;
  const DomainResult& domains = an.domains;
  const size_t n = pairing.p_index.size();
  if (n == 0 || an.regions.empty() || domains.region_domain.size() != an.regions.size()) {
    *p_reason = "no pairs or no domains for the residue deviations";
    return FALSE;
  }
  try {
    std::vector<double> p(3 * n);
    std::vector<double> q(3 * n);
    for (size_t t = 0; t < n; t++) {
      const Coordinates& pc = result.p.residues[static_cast<size_t>(pairing.p_index[t])].position;
      const Coordinates& qc = result.q.residues[static_cast<size_t>(pairing.q_index[t])].position;
      for (size_t a = 0; a < 3; a++) {
        p[3 * t + a] = static_cast<double>(pc.c[a]);
        q[3 * t + a] = static_cast<double>(qc.c[a]);
      }
    }
    // A pair's domain is its region's. Every region has one: a region too short to
    // found a domain has joined the domain that fits it best, so a stretch between two
    // domains (a hinge loop) is measured after the fit of the domain it was given to.
    std::vector<INT> pair_domain(n, 0);
    for (size_t r = 0; r < an.regions.size(); r++) {
      for (INT t = an.regions[r].first; t <= an.regions[r].last; t++) {
        pair_domain[static_cast<size_t>(t)] = domains.region_domain[r];
      }
    }
    std::vector<INT> all(n);
    std::vector<std::vector<INT>> members(domains.domains.size());
    for (size_t t = 0; t < n; t++) {
      all[t] = static_cast<INT>(t);
      members[static_cast<size_t>(pair_domain[t])].push_back(static_cast<INT>(t));
    }
    PairFit global_fit;
    std::vector<PairFit> domain_fits(members.size());
    BOOL fitted = fit_listed_pairs(p, q, all, &global_fit);
    for (size_t d = 0; d < members.size() && fitted; d++) fitted = fit_listed_pairs(p, q, members[d], &domain_fits[d]);
    if (!fitted) {
      *p_reason = "cannot fit the pairs for the residue deviations";
      return FALSE;
    }
    std::vector<ResidueDeviation> residues(n);
    for (size_t t = 0; t < n; t++) {
      ResidueDeviation& r = residues[t];
      r.label = compare_residue_label(result.p.residues[static_cast<size_t>(pairing.p_index[t])]);
      r.domain = pair_domain[t];
      r.d_global = moved_distance(global_fit, &p[3 * t], &q[3 * t]);
      r.d_domain = moved_distance(domain_fits[static_cast<size_t>(r.domain)], &p[3 * t], &q[3 * t]);
    }
    *p_residues = std::move(residues);
    *p_global_fit = global_fit;
    *p_domain_fits = std::move(domain_fits);
  } catch (const std::bad_alloc&) {
    *p_reason = format_text("too little memory for the deviations of %zu pairs", n);
    return FALSE;
  }
  return TRUE;
}

}  // namespace hingefit
