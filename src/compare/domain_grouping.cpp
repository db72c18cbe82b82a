// The grouping of a cut's regions into domains.
#include "compare/domain_grouping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hingefit {

namespace {

constexpr double kDegrees = 180.0 / 3.14159265358979323846;

/// A group's body in one conformation: the sums and second moments of its body's
/// pairs there, and their fit.
struct FrameBody {
  DomainSums sums{};
  std::vector<double> q_moments = std::vector<double>(9, 0.0);
  DomainFit fit;
};

/// A domain in the making: the regions its fit stands on (rigid ones) and those that
/// only joined it.
struct Group {
  std::vector<INT> body;     ///< regions the fit is made from
  std::vector<INT> members;  ///< every region of the group
  std::vector<FrameBody> frames;  ///< the body in each conformation
};

/// How far apart two groups move: their relative rotation, and the RMS displacement
/// of the smaller one's atoms between its own fit and the other's over the noise.
struct Separation {
  double angle = 0.0;
  double motion = 0.0;
};

/// Root mean square of per-conformation values; one value is itself.
double quadratic_mean(const std::vector<double>& values) {
  if (values.size() == 1) return values[0];
  double sum = 0.0;
  for (double v : values) sum += v * v;
  return std::sqrt(sum / static_cast<double>(values.size()));
}

/// How far the smaller of two groups' atoms move, in each conformation, when
/// superposed by the larger one's motion rather than by their own.
std::vector<double> relative_displacements(const Group& a, const Group& b) {
  const BOOL a_small = a.frames[0].sums.n <= b.frames[0].sums.n;
  const Group& small = a_small ? a : b;
  const Group& large = a_small ? b : a;
  std::vector<double> moved(a.frames.size());
  for (size_t f = 0; f < moved.size(); f++) {
    const FrameBody& sb = small.frames[f];
    moved[f] = domain_rms_displacement(sb.sums, sb.q_moments, large.frames[f].fit, sb.fit);
  }
  return moved;
}

/// How far two groups turn against each other in the ensemble: their relative angle
/// in the conformation where the relative motion displaces the atoms most. That is
/// the motion's extent, which a mean over the conformations would dilute with those
/// that have not moved (the reference among them), while the largest angle of any
/// conformation grows with their number through the noise of small turns.
double pooled_angle(const Group& a, const Group& b) {
  const std::vector<double> moved = relative_displacements(a, b);
  size_t widest = 0;
  for (size_t f = 1; f < moved.size(); f++) {
    if (moved[f] > moved[widest]) widest = f;
  }
  return domain_relative_angle(a.frames[widest].fit, b.frames[widest].fit);
}

Separation separation_of(const Group& a, const Group& b, double noise) {
  Separation s;
  s.angle = pooled_angle(a, b);
  const std::vector<double> moved = relative_displacements(a, b);
  s.motion = noise > 0.0 ? quadratic_mean(moved) / noise : std::numeric_limits<double>::infinity();
  return s;
}

/// Root mean square deviation of a group's body over all its pairs in every
/// conformation, each under its own fit.
double pooled_rmsd(const Group& g) {
  double rss = 0.0;
  double count = 0.0;
  for (const FrameBody& b : g.frames) {
    rss += b.fit.rss;
    count += static_cast<double>(b.sums.n);
  }
  return std::sqrt(rss / count);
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
  for (size_t f = 0; f < p_into->frames.size(); f++) {
    FrameBody& into = p_into->frames[f];
    add_domain_sums(&into.sums, from.frames[f].sums);
    add_q_moments(&into.q_moments, from.frames[f].q_moments);
    into.fit = fit_domain_sums(into.sums);
  }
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
      // The largest angles keep the triangle inequality, so the test reads the same.
      const double to_a = pooled_angle(groups[g], groups[static_cast<size_t>(a)]) * kDegrees;
      const double to_b = pooled_angle(groups[g], groups[static_cast<size_t>(b)]) * kDegrees;
      const double across = pooled_angle(groups[static_cast<size_t>(a)], groups[static_cast<size_t>(b)]) * kDegrees;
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

DomainGrouping group_domain_regions(const DomainGroupingInput& input, const DomainSettings& settings) {
  DomainGrouping out;
  const std::vector<std::vector<DomainFrameRegion>>& frames = *input.frames;
  const std::vector<DomainFrameRegion>& regions = frames[0];
  const size_t m = regions.size();
  const size_t n_frames = frames.size();
  out.domain_of.assign(m, 0);
  out.rigid.assign(m, TRUE);
  auto size_of = [&](size_t r) { return regions[r].region.last - regions[r].region.first + 1; };
  auto single = [&](size_t r) {
    Group g;
    g.body.push_back(static_cast<INT>(r));
    g.members.push_back(static_cast<INT>(r));
    g.frames.resize(n_frames);
    for (size_t f = 0; f < n_frames; f++) {
      const DomainFrameRegion& region = frames[f][r];
      g.frames[f].sums = region.region.sums;
      g.frames[f].q_moments = region.q_moments;
      g.frames[f].fit = region.region.fit;
    }
    return g;
  };
  for (size_t r = 0; r < m; r++) out.rigid[r] = pooled_rmsd(single(r)) <= rigid_limit(input.noise);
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
        if (pooled_rmsd(joined) > rigid_limit(input.noise)) break;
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
      Group fresh;
      fresh.frames.resize(n_frames);
      for (FrameBody& b : fresh.frames) init_rmsd_relations_double(&b.sums);
      for (INT s : body) {
        const Group piece = single(static_cast<size_t>(s));
        fresh.body.push_back(s);
        fresh.members.push_back(s);
        for (size_t f = 0; f < n_frames; f++) {
          add_domain_sums(&fresh.frames[f].sums, piece.frames[f].sums);
          add_q_moments(&fresh.frames[f].q_moments, piece.frames[f].q_moments);
        }
      }
      g = std::move(fresh);
    }
    std::vector<std::vector<DomainFit>> seed_fits;  // [group][frame]
    for (const Group& g : groups) {
      std::vector<DomainFit> fits(n_frames);
      for (size_t f = 0; f < n_frames; f++) fits[f] = fit_domain_sums(g.frames[f].sums);
      seed_fits.push_back(std::move(fits));
    }
    for (size_t r = 0; r < m; r++) {
      if (founding[r]) continue;
      size_t best = 0;
      double best_rss = std::numeric_limits<double>::infinity();
      for (size_t g = 0; g < groups.size(); g++) {
        double rss = 0.0;
        for (size_t f = 0; f < n_frames; f++) rss += domain_residual_under(frames[f][r].region.sums, seed_fits[g][f]);
        if (rss < best_rss) {
          best_rss = rss;
          best = g;
        }
      }
      groups[best].members.push_back(static_cast<INT>(r));
      if (out.rigid[r]) {
        groups[best].body.push_back(static_cast<INT>(r));
        for (size_t f = 0; f < n_frames; f++) {
          add_domain_sums(&groups[best].frames[f].sums, frames[f][r].region.sums);
          add_q_moments(&groups[best].frames[f].q_moments, frames[f][r].q_moments);
        }
      }
    }
    for (Group& g : groups)
      for (FrameBody& b : g.frames) b.fit = fit_domain_sums(b.sums);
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
