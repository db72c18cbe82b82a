// The grouping of a cut's regions into domains.
#include "compare/domain_grouping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hingefit {

namespace {

constexpr double kDegrees = 180.0 / 3.14159265358979323846;

/// A domain in the making: the regions its fit stands on (rigid ones) and those that
/// only joined it.
struct Group {
  std::vector<INT> body;     ///< regions the fit is made from
  std::vector<INT> members;  ///< every region of the group
  DomainSums sums{};         ///< of the body
  std::vector<double> q_moments = std::vector<double>(9, 0.0);
  DomainFit fit;
};

/// How far apart two groups move: their relative rotation, and the RMS displacement
/// of the smaller one's atoms between its own fit and the other's over the noise.
struct Separation {
  double angle = 0.0;
  double motion = 0.0;
};

Separation separation_of(const Group& a, const Group& b, double noise) {
  Separation s;
  s.angle = domain_relative_angle(a.fit, b.fit);
  const Group& small = a.sums.n <= b.sums.n ? a : b;
  const Group& large = a.sums.n <= b.sums.n ? b : a;
  const double moved = domain_rms_displacement(small.sums, small.q_moments, large.fit, small.fit);
  s.motion = noise > 0.0 ? moved / noise : std::numeric_limits<double>::infinity();
  return s;
}

/// The largest RMSD of a rigid body; without noise, the rounding of coordinates
/// stored to a thousandth of an angstrom (or in single precision) still passes.
double rigid_limit(double noise) { return kRigidRegionFactor * noise + 5e-4; }

BOOL separated(const Separation& s, const DomainSettings& settings) {
  return s.angle * kDegrees >= settings.min_rotation_deg && s.motion >= settings.min_motion;
}

void absorb(Group* p_into, const Group& from) {
  p_into->body.insert(p_into->body.end(), from.body.begin(), from.body.end());
  p_into->members.insert(p_into->members.end(), from.members.begin(), from.members.end());
  add_domain_sums(&p_into->sums, from.sums);
  add_q_moments(&p_into->q_moments, from.q_moments);
  p_into->fit = fit_domain_sums(p_into->sums);
}

/// Merges groups until every two are separated, the least separated pair first,
/// each merge judged again against the merged group's own fit.
void merge_unseparated(std::vector<Group>* p_groups, const DomainSettings& settings, double noise) {
  std::vector<Group>& groups = *p_groups;
  const size_t m = groups.size();
  std::vector<Separation> table(m * m);
  for (size_t a = 0; a < m; a++)
    for (size_t b = a + 1; b < m; b++) table[a * m + b] = separation_of(groups[a], groups[b], noise);
  std::vector<BOOL> alive(m, TRUE);
  for (;;) {
    size_t best_a = m, best_b = m;
    double best = std::numeric_limits<double>::infinity();
    for (size_t a = 0; a < m; a++) {
      if (!alive[a]) continue;
      for (size_t b = a + 1; b < m; b++) {
        if (!alive[b]) continue;
        const Separation& s = table[a * m + b];
        if (separated(s, settings)) continue;
        // The smaller of the two measures against its own threshold decides the order.
        const double angle_part = settings.min_rotation_deg > 0.0 ? s.angle * kDegrees / settings.min_rotation_deg
                                                                   : std::numeric_limits<double>::infinity();
        const double motion_part =
            settings.min_motion > 0.0 ? s.motion / settings.min_motion : std::numeric_limits<double>::infinity();
        const double score = std::min(angle_part, motion_part);
        if (score < best || best_a == m) {
          best = score;
          best_a = a;
          best_b = b;
        }
      }
    }
    if (best_a == m) break;
    absorb(&groups[best_a], groups[best_b]);
    alive[best_b] = FALSE;
    for (size_t c = 0; c < m; c++) {
      if (!alive[c] || c == best_a) continue;
      const size_t lo = std::min(c, best_a), hi = std::max(c, best_a);
      table[lo * m + hi] = separation_of(groups[lo], groups[hi], noise);
    }
  }
  std::vector<Group> kept;
  for (size_t a = 0; a < m; a++)
    if (alive[a]) kept.push_back(std::move(groups[a]));
  groups = std::move(kept);
}

/// Merges each group that is one stretch of the chain between two other groups and
/// turns part of the way from one to the other into the one it turns less against.
void merge_bending_stretches(std::vector<Group>* p_groups, const DomainSettings& settings, size_t n_regions) {
  std::vector<Group>& groups = *p_groups;
  for (BOOL merged = TRUE; merged && groups.size() > 2;) {
    merged = FALSE;
    std::vector<INT> owner(n_regions, -1);
    for (size_t g = 0; g < groups.size(); g++)
      for (INT r : groups[g].members) owner[static_cast<size_t>(r)] = static_cast<INT>(g);
    for (size_t g = 0; g < groups.size() && !merged; g++) {
      const auto [lo, hi] = std::minmax_element(groups[g].members.begin(), groups[g].members.end());
      const INT first = *lo;
      const INT last = *hi;
      if (static_cast<size_t>(last - first + 1) != groups[g].members.size()) continue;  // not one stretch
      if (first == 0 || static_cast<size_t>(last) + 1 >= n_regions) continue;
      const INT a = owner[static_cast<size_t>(first) - 1];
      const INT b = owner[static_cast<size_t>(last) + 1];
      if (a < 0 || b < 0 || a == b) continue;
      const double to_a = domain_relative_angle(groups[g].fit, groups[static_cast<size_t>(a)].fit) * kDegrees;
      const double to_b = domain_relative_angle(groups[g].fit, groups[static_cast<size_t>(b)].fit) * kDegrees;
      const double across =
          domain_relative_angle(groups[static_cast<size_t>(a)].fit, groups[static_cast<size_t>(b)].fit) * kDegrees;
      if (to_a + to_b > across + settings.min_rotation_deg) continue;
      const size_t into = static_cast<size_t>(to_a <= to_b ? a : b);
      Group& target = groups[into];
      target.members.insert(target.members.end(), groups[g].members.begin(), groups[g].members.end());
      // The stretch's motion is the hinge's: it joins without moving the body's fit.
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(g));
      merged = TRUE;
    }
  }
}

}  // namespace

DomainGrouping group_domain_regions(const std::vector<DomainCutRegion>& regions, const DomainSettings& settings,
                                    const DomainGroupingInput& input) {
  DomainGrouping out;
  const size_t m = regions.size();
  out.domain_of.assign(m, 0);
  out.rigid.assign(m, TRUE);
  auto size_of = [&](size_t r) { return regions[r].last - regions[r].first + 1; };
  auto moments_of = [&](size_t r) { return q_moments_of_range(*input.q_moments, regions[r].first, regions[r].last); };
  for (size_t r = 0; r < m; r++) {
    const double rmsd = std::sqrt(regions[r].fit.rss / std::max<INT>(1, size_of(r)));
    out.rigid[r] = rmsd <= rigid_limit(input.noise);
  }
  auto single = [&](size_t r) {
    Group g;
    g.body.push_back(static_cast<INT>(r));
    g.members.push_back(static_cast<INT>(r));
    g.sums = regions[r].sums;
    g.q_moments = moments_of(r);
    g.fit = regions[r].fit;
    return g;
  };
  std::vector<Group> groups;
  std::vector<BOOL> founding(m, FALSE);
  size_t r = 0;
  while (r < m) {
    if (!out.rigid[r]) {
      r++;
      continue;
    }
    Group g = single(r);
    INT residues = size_of(r);
    size_t next = r + 1;
    if (residues < settings.min_domain) {
      // A run of short rigid neighbours that move together founds a domain too, when
      // it holds enough residues: a cut with more hinges than domains may split one
      // domain into pieces that are each too short.
      // The pieces move together when their union fits as one body within the
      // noise: short pieces' own fits follow their noise too closely to be
      // compared with each other.
      while (next < m && out.rigid[next] && size_of(next) < settings.min_domain) {
        const Group piece = single(next);
        Group joined = g;
        absorb(&joined, piece);
        if (std::sqrt(joined.fit.rss / joined.sums.n) > rigid_limit(input.noise)) break;
        g = std::move(joined);
        residues += size_of(next);
        next++;
      }
    }
    if (residues >= settings.min_domain) {
      for (INT s : g.members) founding[static_cast<size_t>(s)] = TRUE;
      groups.push_back(std::move(g));
    }
    r = next;
  }
  if (groups.size() <= 1) {
    out.n_domains = 1;
    return out;
  }
  for (;;) {
    merge_unseparated(&groups, settings, input.noise);
    if (groups.size() <= 1) break;
    // Every other region joins the group whose motion fits it best; a rigid one
    // becomes part of its body.
    for (Group& g : groups) {
      std::vector<INT> body;
      for (INT s : g.body)
        if (founding[static_cast<size_t>(s)]) body.push_back(s);
      g.body = body;
      g.members = body;
      init_rmsd_relations_double(&g.sums);
      std::fill(g.q_moments.begin(), g.q_moments.end(), 0.0);
      for (INT s : body) {
        add_domain_sums(&g.sums, regions[static_cast<size_t>(s)].sums);
        add_q_moments(&g.q_moments, moments_of(static_cast<size_t>(s)));
      }
    }
    std::vector<DomainFit> seed_fits;
    for (const Group& g : groups) seed_fits.push_back(fit_domain_sums(g.sums));
    for (size_t r = 0; r < m; r++) {
      if (founding[r]) continue;
      size_t best = 0;
      double best_rss = std::numeric_limits<double>::infinity();
      for (size_t g = 0; g < groups.size(); g++) {
        const double rss = domain_residual_under(regions[r].sums, seed_fits[g]);
        if (rss < best_rss) {
          best_rss = rss;
          best = g;
        }
      }
      groups[best].members.push_back(static_cast<INT>(r));
      if (out.rigid[r]) {
        groups[best].body.push_back(static_cast<INT>(r));
        add_domain_sums(&groups[best].sums, regions[r].sums);
        add_q_moments(&groups[best].q_moments, moments_of(r));
      }
    }
    for (Group& g : groups) g.fit = fit_domain_sums(g.sums);
    const size_t before = groups.size();
    merge_unseparated(&groups, settings, input.noise);
    if (groups.size() == before) break;
  }
  if (groups.size() <= 1) {
    out.n_domains = 1;
    return out;
  }
  merge_bending_stretches(&groups, settings, m);
  if (groups.size() <= 1) {
    out.n_domains = 1;
    return out;
  }
  // Number the domains in order of their first region along the chain.
  std::vector<INT> first_region(groups.size());
  for (size_t g = 0; g < groups.size(); g++)
    first_region[g] = *std::min_element(groups[g].members.begin(), groups[g].members.end());
  std::vector<size_t> order(groups.size());
  for (size_t g = 0; g < order.size(); g++) order[g] = g;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return first_region[a] < first_region[b]; });
  for (size_t d = 0; d < order.size(); d++)
    for (INT s : groups[order[d]].members) out.domain_of[static_cast<size_t>(s)] = static_cast<INT>(d);
  out.n_domains = static_cast<INT>(groups.size());
  return out;
}

}  // namespace hingefit
