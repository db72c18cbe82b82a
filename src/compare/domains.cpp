// Domains of a multi-hinge cut, their screw motions and hinges, and the rule that
// chooses the number of hinges. Everything here is in double precision: the fits
// pool regions that lie far apart along the chain, and the angles compared with a
// threshold of a few degrees must not carry single-precision rounding.
#include "compare/domains.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <unordered_map>

#include "io/io_guards.h"
#include "rmsdh/rmsdh_guards.h"

namespace hingefit {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;

/// Sums over a set of pairs (p from P, q from Q) from which the best superposition
/// of the set, and the residual of any rigid motion applied to it, follow.
struct PairSums {
  double n = 0.0;
  double sp[3] = {0, 0, 0};
  double sq[3] = {0, 0, 0};
  double spp = 0.0;
  double sqq = 0.0;
  double sqp[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};  ///< sqp[a][b] = sum of q[a] p[b]
};

void add_sums(PairSums* p_to, const PairSums& from) {
  p_to->n += from.n;
  p_to->spp += from.spp;
  p_to->sqq += from.sqq;
  for (int a = 0; a < 3; a++) {
    p_to->sp[a] += from.sp[a];
    p_to->sq[a] += from.sq[a];
    for (int b = 0; b < 3; b++) p_to->sqp[a][b] += from.sqp[a][b];
  }
}

/// Sums of pairs first..last from prefix sums (prefix[t] holds pairs 0..t - 1).
PairSums range_sums(const std::vector<PairSums>& prefix, INT first, INT last) {
  const PairSums& hi = prefix[static_cast<size_t>(last) + 1];
  const PairSums& lo = prefix[static_cast<size_t>(first)];
  PairSums s;
  s.n = hi.n - lo.n;
  s.spp = hi.spp - lo.spp;
  s.sqq = hi.sqq - lo.sqq;
  for (int a = 0; a < 3; a++) {
    s.sp[a] = hi.sp[a] - lo.sp[a];
    s.sq[a] = hi.sq[a] - lo.sq[a];
    for (int b = 0; b < 3; b++) s.sqp[a][b] = hi.sqp[a][b] - lo.sqp[a][b];
  }
  return s;
}

BOOL make_prefix_sums(const double* p, const double* q, INT n, std::vector<PairSums>* p_prefix) {
  try {
    p_prefix->assign(static_cast<size_t>(n) + 1, PairSums());
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  for (INT t = 0; t < n; t++) {
    PairSums s = (*p_prefix)[static_cast<size_t>(t)];
    const double* pt = p + 3 * static_cast<size_t>(t);
    const double* qt = q + 3 * static_cast<size_t>(t);
    s.n += 1.0;
    for (int a = 0; a < 3; a++) {
      s.sp[a] += pt[a];
      s.sq[a] += qt[a];
      s.spp += pt[a] * pt[a];
      s.sqq += qt[a] * qt[a];
      for (int b = 0; b < 3; b++) s.sqp[a][b] += qt[a] * pt[b];
    }
    (*p_prefix)[static_cast<size_t>(t) + 1] = s;
  }
  return TRUE;
}

/// A rigid motion that carries Q's points onto P's: p ~ r q + t.
struct Fit {
  double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double t[3] = {0, 0, 0};
  double rss = 0.0;  ///< residual sum of squares of the set it was fitted to
};

/// Eigenvalues and eigenvectors of a symmetric 4 x 4 matrix by cyclic Jacobi
/// rotations: a is destroyed, its diagonal ends as the eigenvalues, v's columns the
/// eigenvectors. Jacobi is slow for large matrices but exact to rounding here, and
/// keeps near-equal eigenvalues (a set of collinear points) well apart.
void jacobi_eigen_4(double a[4][4], double v[4][4]) {
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) v[i][j] = i == j ? 1.0 : 0.0;
  for (int sweep = 0; sweep < 60; sweep++) {
    double off = 0.0;
    double diag = 0.0;
    for (int i = 0; i < 4; i++) {
      diag += a[i][i] * a[i][i];
      for (int j = i + 1; j < 4; j++) off += a[i][j] * a[i][j];
    }
    if (off <= 1e-30 * diag || off == 0.0) return;
    for (int i = 0; i < 3; i++) {
      for (int j = i + 1; j < 4; j++) {
        if (a[i][j] == 0.0) continue;
        const double theta = (a[j][j] - a[i][i]) / (2.0 * a[i][j]);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < 4; k++) {
          const double aki = a[k][i];
          const double akj = a[k][j];
          a[k][i] = c * aki - s * akj;
          a[k][j] = s * aki + c * akj;
        }
        for (int k = 0; k < 4; k++) {
          const double aik = a[i][k];
          const double ajk = a[j][k];
          a[i][k] = c * aik - s * ajk;
          a[j][k] = s * aik + c * ajk;
        }
        for (int k = 0; k < 4; k++) {
          const double vki = v[k][i];
          const double vkj = v[k][j];
          v[k][i] = c * vki - s * vkj;
          v[k][j] = s * vki + c * vkj;
        }
      }
    }
  }
}

void rotation_from_quaternion(const double qt[4], double r[3][3]) {
  const double w = qt[0], x = qt[1], y = qt[2], z = qt[3];
  r[0][0] = w * w + x * x - y * y - z * z;
  r[0][1] = 2.0 * (x * y - w * z);
  r[0][2] = 2.0 * (x * z + w * y);
  r[1][0] = 2.0 * (x * y + w * z);
  r[1][1] = w * w - x * x + y * y - z * z;
  r[1][2] = 2.0 * (y * z - w * x);
  r[2][0] = 2.0 * (x * z - w * y);
  r[2][1] = 2.0 * (y * z + w * x);
  r[2][2] = w * w - x * x - y * y + z * z;
}

/// The best superposition of a set onto P by its sums (the unit quaternion of the
/// largest eigenvalue of the 4 x 4 key matrix of the centred cross sums), which is
/// always a proper rotation, whatever the shape of the set.
Fit fit_sums(const PairSums& s) {
  Fit fit;
  if (s.n <= 0.0) return fit;
  double c[3][3];  // centred sum of q[a] p[b]
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) c[a][b] = s.sqp[a][b] - s.sq[a] * s.sp[b] / s.n;
  const double xx = c[0][0], xy = c[0][1], xz = c[0][2];
  const double yx = c[1][0], yy = c[1][1], yz = c[1][2];
  const double zx = c[2][0], zy = c[2][1], zz = c[2][2];
  double key[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                      {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                      {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                      {xy - yx, zx + xz, yz + zy, -xx - yy + zz}};
  double v[4][4];
  jacobi_eigen_4(key, v);
  int best = 0;
  for (int i = 1; i < 4; i++)
    if (key[i][i] > key[best][best]) best = i;
  double qt[4] = {v[0][best], v[1][best], v[2][best], v[3][best]};
  const double norm = std::sqrt(qt[0] * qt[0] + qt[1] * qt[1] + qt[2] * qt[2] + qt[3] * qt[3]);
  for (double& x : qt) x /= norm;
  rotation_from_quaternion(qt, fit.r);
  for (int a = 0; a < 3; a++) {
    fit.t[a] = s.sp[a] / s.n;
    for (int b = 0; b < 3; b++) fit.t[a] -= fit.r[a][b] * s.sq[b] / s.n;
  }
  double spread = s.spp + s.sqq;
  for (int a = 0; a < 3; a++) spread -= (s.sp[a] * s.sp[a] + s.sq[a] * s.sq[a]) / s.n;
  fit.rss = std::max(0.0, spread - 2.0 * key[best][best]);
  return fit;
}

/// Residual sum of squares of a set of pairs under a given motion, from its sums.
double residual_under(const PairSums& s, const Fit& fit) {
  if (s.n <= 0.0) return 0.0;
  double p_rq = 0.0;  // sum of p . (r q)
  double r_sq[3];     // r (sum of q)
  for (int a = 0; a < 3; a++) {
    r_sq[a] = 0.0;
    for (int b = 0; b < 3; b++) {
      p_rq += fit.r[a][b] * s.sqp[b][a];
      r_sq[a] += fit.r[a][b] * s.sq[b];
    }
  }
  double value = s.spp + s.sqq - 2.0 * p_rq;
  for (int a = 0; a < 3; a++) value += s.n * fit.t[a] * fit.t[a] - 2.0 * fit.t[a] * s.sp[a] + 2.0 * fit.t[a] * r_sq[a];
  return std::max(0.0, value);
}

/// Angle in radians of the rotation r, from both its cosine and its sine so that
/// small angles keep their precision.
double rotation_angle(const double r[3][3]) {
  const double c = 0.5 * (r[0][0] + r[1][1] + r[2][2] - 1.0);
  const double sx = r[2][1] - r[1][2];
  const double sy = r[0][2] - r[2][0];
  const double sz = r[1][0] - r[0][1];
  return std::atan2(0.5 * std::sqrt(sx * sx + sy * sy + sz * sz), c);
}

/// Angle of the rotation that takes one fitted orientation to the other (a b^T).
double relative_angle(const Fit& a, const Fit& b) {
  double m[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = a.r[i][0] * b.r[j][0] + a.r[i][1] * b.r[j][1] + a.r[i][2] * b.r[j][2];
  return rotation_angle(m);
}

/// One region of a cut: its pairs and their sums.
struct CutRegion {
  INT first;
  INT last;
  PairSums sums;
};

/// A domain in the making: the regions that found it (together min_domain residues
/// or more) and the short ones that joined it.
struct Group {
  std::vector<INT> seeds;
  PairSums seed_sums;
  Fit seed_fit;
  std::vector<INT> members;
  PairSums sums;
  Fit fit;
};

/// How far apart two groups move: the angle of their relative rotation, and the
/// ratio of the displacement their relative motion causes to the deviation within
/// them (the root of the residual their union gains when fitted as one body over the
/// residual of the two fitted apart).
struct Separation {
  double angle = 0.0;
  double ratio = 0.0;
};

/// The separation of two groups from their fits and the fit of their union.
Separation separation_from(const Fit& fa, const Fit& fb, const Fit& both) {
  Separation s;
  s.angle = relative_angle(fa, fb);
  const double internal = fa.rss + fb.rss;
  const double external = std::max(0.0, both.rss - internal);
  s.ratio = internal > 0.0 ? std::sqrt(external / internal) : std::numeric_limits<double>::infinity();
  return s;
}

Separation separation_of(const PairSums& a, const Fit& fa, const PairSums& b, const Fit& fb) {
  PairSums both = a;
  add_sums(&both, b);
  return separation_from(fa, fb, fit_sums(both));
}

/// Fits of runs of consecutive pairs, kept over the cuts of one scan: the best cuts
/// for neighbouring k share most of their regions, and regions and runs of
/// neighbouring regions are all such runs.
struct RangeFits {
  const std::vector<PairSums>* prefix;
  std::unordered_map<std::uint64_t, Fit> fits;
};

const Fit& range_fit(RangeFits* p_cache, INT first, INT last) {
  const std::uint64_t key =
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(first)) << 32) | static_cast<std::uint32_t>(last);
  auto found = p_cache->fits.find(key);
  if (found != p_cache->fits.end()) return found->second;
  return p_cache->fits.emplace(key, fit_sums(range_sums(*p_cache->prefix, first, last))).first->second;
}

/// Merges groups until every two are separated (they turn by at least the least
/// rotation and move apart by at least the least ratio), the least separated pair
/// first; the fits are the seeds' (use_all FALSE) or the whole groups'.
void merge_unseparated(std::vector<Group>* p_groups, const DomainSettings& settings, BOOL use_all) {
  std::vector<Group>& groups = *p_groups;
  const double limit = settings.min_rotation_deg / kDegrees;
  auto sums_of = [&](const Group& g) -> const PairSums& { return use_all ? g.sums : g.seed_sums; };
  auto fit_of = [&](const Group& g) -> const Fit& { return use_all ? g.fit : g.seed_fit; };
  size_t m = groups.size();
  std::vector<Separation> table(m * m);
  for (size_t a = 0; a < m; a++)
    for (size_t b = a + 1; b < m; b++)
      table[a * m + b] = separation_of(sums_of(groups[a]), fit_of(groups[a]), sums_of(groups[b]), fit_of(groups[b]));
  std::vector<BOOL> alive(m, TRUE);
  for (;;) {
    size_t best_a = m, best_b = m;
    double best = std::numeric_limits<double>::infinity();
    for (size_t a = 0; a < m; a++) {
      if (!alive[a]) continue;
      for (size_t b = a + 1; b < m; b++) {
        if (!alive[b]) continue;
        const Separation& s = table[a * m + b];
        if (s.angle >= limit && s.ratio >= settings.min_ratio) continue;
        if (s.ratio < best || best_a == m) {
          best = s.ratio;
          best_a = a;
          best_b = b;
        }
      }
    }
    if (best_a == m) break;
    Group& into = groups[best_a];
    Group& from = groups[best_b];
    into.seeds.insert(into.seeds.end(), from.seeds.begin(), from.seeds.end());
    std::sort(into.seeds.begin(), into.seeds.end());
    add_sums(&into.seed_sums, from.seed_sums);
    into.seed_fit = fit_sums(into.seed_sums);
    if (use_all) {
      into.members.insert(into.members.end(), from.members.begin(), from.members.end());
      add_sums(&into.sums, from.sums);
      into.fit = fit_sums(into.sums);
    }
    alive[best_b] = FALSE;
    for (size_t c = 0; c < m; c++) {
      if (!alive[c] || c == best_a) continue;
      const size_t lo = std::min(c, best_a), hi = std::max(c, best_a);
      table[lo * m + hi] =
          separation_of(sums_of(groups[lo]), fit_of(groups[lo]), sums_of(groups[hi]), fit_of(groups[hi]));
    }
  }
  std::vector<Group> kept;
  for (size_t a = 0; a < m; a++)
    if (alive[a]) kept.push_back(std::move(groups[a]));
  groups = std::move(kept);
}

/// Domain index of each region of the cut and the number of domains. Regions of at
/// least min_domain residues, and runs of shorter neighbours that move together and
/// hold as many, found domains; any two that are not separated (merge_unseparated)
/// are merged; every other region then joins the domain whose motion leaves it the
/// smallest residual. The domains are fitted again with those regions, and any two
/// that are now not separated are merged in turn, until every two are.
std::vector<INT> group_regions(const std::vector<CutRegion>& regions, const DomainSettings& settings, RangeFits* p_fits,
                               INT* p_n_domains) {
  const double limit = settings.min_rotation_deg / kDegrees;
  auto size_of = [&](size_t r) { return regions[r].last - regions[r].first + 1; };
  std::vector<Group> groups;
  std::vector<BOOL> seeded(regions.size(), FALSE);
  size_t r = 0;
  while (r < regions.size()) {
    Group g;
    g.seeds.push_back(static_cast<INT>(r));
    g.seed_sums = regions[r].sums;
    g.seed_fit = range_fit(p_fits, regions[r].first, regions[r].last);
    INT residues = size_of(r);
    size_t next = r + 1;
    if (residues < settings.min_domain) {
      // A run of short neighbours that move together founds a domain too, when it
      // holds enough residues: a cut with more hinges than domains may split one
      // domain into pieces that are each too short.
      while (next < regions.size() && size_of(next) < settings.min_domain) {
        const Fit& joined = range_fit(p_fits, regions[r].first, regions[next].last);
        const Separation sep =
            separation_from(g.seed_fit, range_fit(p_fits, regions[next].first, regions[next].last), joined);
        if (sep.angle >= limit && sep.ratio >= settings.min_ratio) break;
        g.seeds.push_back(static_cast<INT>(next));
        add_sums(&g.seed_sums, regions[next].sums);
        g.seed_fit = joined;
        residues += size_of(next);
        next++;
      }
    }
    if (residues >= settings.min_domain) {
      for (INT s : g.seeds) seeded[static_cast<size_t>(s)] = TRUE;
      groups.push_back(std::move(g));
    }
    r = next;
  }
  std::vector<INT> domain_of(regions.size(), 0);
  if (groups.size() <= 1) {
    *p_n_domains = 1;
    return domain_of;
  }
  for (;;) {
    merge_unseparated(&groups, settings, FALSE);
    for (Group& g : groups) {
      g.members = g.seeds;
      g.sums = g.seed_sums;
    }
    for (size_t r = 0; r < regions.size(); r++) {
      if (seeded[r]) continue;
      size_t best = 0;
      double best_rss = std::numeric_limits<double>::infinity();
      for (size_t g = 0; g < groups.size(); g++) {
        const double rss = residual_under(regions[r].sums, groups[g].seed_fit);
        if (rss < best_rss) {
          best_rss = rss;
          best = g;
        }
      }
      groups[best].members.push_back(static_cast<INT>(r));
      add_sums(&groups[best].sums, regions[r].sums);
    }
    for (Group& g : groups) g.fit = fit_sums(g.sums);
    const size_t before = groups.size();
    merge_unseparated(&groups, settings, TRUE);
    if (groups.size() == before) break;
  }
  // Number the domains in order of their first region along the chain.
  std::vector<INT> first_region(groups.size());
  for (size_t g = 0; g < groups.size(); g++)
    first_region[g] = *std::min_element(groups[g].members.begin(), groups[g].members.end());
  std::vector<size_t> order(groups.size());
  for (size_t g = 0; g < order.size(); g++) order[g] = g;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return first_region[a] < first_region[b]; });
  for (size_t d = 0; d < order.size(); d++)
    for (INT r : groups[order[d]].members) domain_of[static_cast<size_t>(r)] = static_cast<INT>(d);
  *p_n_domains = static_cast<INT>(groups.size());
  return domain_of;
}

std::vector<CutRegion> cut_regions(const std::vector<PairSums>& prefix, const INT* last_pairs, INT n_regions) {
  std::vector<CutRegion> regions(static_cast<size_t>(n_regions));
  for (INT r = 0; r < n_regions; r++) {
    CutRegion& region = regions[static_cast<size_t>(r)];
    region.first = r == 0 ? 0 : last_pairs[r - 1] + 1;
    region.last = last_pairs[r];
    region.sums = range_sums(prefix, region.first, region.last);
  }
  return regions;
}

void set_reason(std::string* p_reason, const char* text) {
  if (p_reason != nullptr) *p_reason = text;
}

BOOL settings_fit(const DomainSettings& settings, std::string* p_reason) {
  if (settings.min_domain < 1) {
    set_reason(p_reason, "the least domain size must be at least 1 residue");
    return FALSE;
  }
  if (!(settings.min_rotation_deg >= 0.0 && settings.min_rotation_deg <= 180.0)) {
    set_reason(p_reason, "the least rotation must lie between 0 and 180 degrees");
    return FALSE;
  }
  if (!(settings.min_ratio >= 0.0 && std::isfinite(settings.min_ratio))) {
    set_reason(p_reason, "the least motion ratio must be a number of at least 0");
    return FALSE;
  }
  if (!(settings.significance > 0.0 && settings.significance < 1.0)) {
    set_reason(p_reason, "the significance level must lie between 0 and 1");
    return FALSE;
  }
  return TRUE;
}

/// The screw motion of a rigid motion x' = r x + t (Chasles): the angle and axis
/// from the rotation's quaternion, the translation along the axis, and the point of
/// the axis nearest centre.
void set_screw(const double r[3][3], const double t[3], const double centre[3], DomainMotion* p_motion) {
  DomainMotion& m = *p_motion;
  for (int a = 0; a < 3; a++) {
    m.shift[a] = t[a];
    for (int b = 0; b < 3; b++) m.rotation[a][b] = r[a][b];
  }
  // Quaternion by the largest of its four squared components (stable near 180 degrees).
  const double tr = r[0][0] + r[1][1] + r[2][2];
  double qt[4];
  if (tr >= r[0][0] && tr >= r[1][1] && tr >= r[2][2]) {
    const double w = 0.5 * std::sqrt(std::max(0.0, 1.0 + tr));
    qt[0] = w;
    qt[1] = (r[2][1] - r[1][2]) / (4.0 * w);
    qt[2] = (r[0][2] - r[2][0]) / (4.0 * w);
    qt[3] = (r[1][0] - r[0][1]) / (4.0 * w);
  } else {
    int i = 0;
    if (r[1][1] > r[i][i]) i = 1;
    if (r[2][2] > r[i][i]) i = 2;
    const int j = (i + 1) % 3;
    const int k = (i + 2) % 3;
    const double x = 0.5 * std::sqrt(std::max(0.0, 1.0 + r[i][i] - r[j][j] - r[k][k]));
    qt[1 + i] = x;
    qt[1 + j] = (r[j][i] + r[i][j]) / (4.0 * x);
    qt[1 + k] = (r[k][i] + r[i][k]) / (4.0 * x);
    qt[0] = (r[k][j] - r[j][k]) / (4.0 * x);
  }
  if (qt[0] < 0.0)
    for (double& x : qt) x = -x;
  const double s = std::sqrt(qt[1] * qt[1] + qt[2] * qt[2] + qt[3] * qt[3]);
  const double angle = 2.0 * std::atan2(s, qt[0]);
  m.rotation_deg = angle * kDegrees;
  if (s < 1e-12) {
    // No rotation: the motion is a translation and has no axis of its own.
    m.has_axis = FALSE;
    m.translation = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (int a = 0; a < 3; a++) {
      m.direction[a] = m.translation > 0.0 ? t[a] / m.translation : 0.0;
      m.point[a] = centre[a];
    }
    return;
  }
  m.has_axis = TRUE;
  double u[3] = {qt[1] / s, qt[2] / s, qt[3] / s};
  const double d = u[0] * t[0] + u[1] * t[1] + u[2] * t[2];
  double tp[3];  // the part of t across the axis, which the rotation about the axis produces
  for (int a = 0; a < 3; a++) tp[a] = t[a] - d * u[a];
  const double u_x_tp[3] = {u[1] * tp[2] - u[2] * tp[1], u[2] * tp[0] - u[0] * tp[2], u[0] * tp[1] - u[1] * tp[0]};
  // The axis point nearest the origin: c = (tp + cot(angle / 2) u x tp) / 2 solves
  // (I - r) c = tp with c across the axis.
  const double cot_half = std::cos(0.5 * angle) / std::sin(0.5 * angle);
  double c[3];
  for (int a = 0; a < 3; a++) c[a] = 0.5 * (tp[a] + cot_half * u_x_tp[a]);
  const double along = (centre[0] - c[0]) * u[0] + (centre[1] - c[1]) * u[1] + (centre[2] - c[2]) * u[2];
  for (int a = 0; a < 3; a++) {
    m.direction[a] = u[a];
    m.point[a] = c[a] + along * u[a];
  }
  m.translation = d;
}

/// Regularised incomplete beta I_x(a, b) by its continued fraction (modified Lentz),
/// as a logarithm; the fraction converges quickly for x < (a + 1) / (a + b + 2).
double log_incomplete_beta_fraction(double a, double b, double x) {
  const double tiny = 1e-300;
  double c = 1.0;
  double d = 1.0 - (a + b) * x / (a + 1.0);
  if (std::fabs(d) < tiny) d = tiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= 10000; m++) {
    const double m2 = 2.0 * m;
    double aa = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    h *= d * c;
    aa = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
    d = 1.0 + aa * d;
    if (std::fabs(d) < tiny) d = tiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1.0 / d;
    const double del = d * c;
    h *= del;
    if (std::fabs(del - 1.0) < 1e-15) break;
  }
  const double front = std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x);
  return front + std::log(h) - std::log(a);
}

double log_incomplete_beta(double a, double b, double x) {
  if (x <= 0.0) return -std::numeric_limits<double>::infinity();
  if (x >= 1.0) return 0.0;
  if (x < (a + 1.0) / (a + b + 2.0)) return log_incomplete_beta_fraction(a, b, x);
  return std::log1p(-std::exp(log_incomplete_beta_fraction(b, a, 1.0 - x)));
}

/// Correlation of the residuals of neighbouring pairs within the regions of a cut,
/// each region under its own fit: sum of e(t) . e(t + 1) over sum of e(t) . e(t).
double neighbour_correlation(const double* p, const double* q, const std::vector<CutRegion>& regions) {
  double num = 0.0;
  double den = 0.0;
  for (const CutRegion& region : regions) {
    const Fit fit = fit_sums(region.sums);
    double prev[3] = {0, 0, 0};
    for (INT t = region.first; t <= region.last; t++) {
      const double* pt = p + 3 * static_cast<size_t>(t);
      const double* qt = q + 3 * static_cast<size_t>(t);
      double e[3];
      for (int a = 0; a < 3; a++)
        e[a] = pt[a] - (fit.r[a][0] * qt[0] + fit.r[a][1] * qt[1] + fit.r[a][2] * qt[2] + fit.t[a]);
      den += e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
      if (t > region.first) num += e[0] * prev[0] + e[1] * prev[1] + e[2] * prev[2];
      for (int a = 0; a < 3; a++) prev[a] = e[a];
    }
  }
  return den > 0.0 ? num / den : 0.0;
}

}  // namespace

double log_f_distribution_tail(double f, double d1, double d2) {
  if (!(f > 0.0)) return 0.0;
  if (std::isinf(f)) return -std::numeric_limits<double>::infinity();
  return log_incomplete_beta(0.5 * d2, 0.5 * d1, d2 / (d2 + d1 * f));
}

BOOL find_domains(const double* p, const double* q, INT n, const INT* last_pairs, INT n_regions,
                  const DomainSettings& settings, DomainResult* p_result, std::string* p_reason) {
  if (p == nullptr || q == nullptr || last_pairs == nullptr || p_result == nullptr || n < 1 || n_regions < 1) {
    set_reason(p_reason, "no pairs or no regions to group");
    return FALSE;
  }
  if (!settings_fit(settings, p_reason)) return FALSE;
  for (INT r = 0; r < n_regions; r++) {
    const INT before = r == 0 ? -1 : last_pairs[r - 1];
    if (last_pairs[r] <= before || last_pairs[r] >= n || (r == n_regions - 1 && last_pairs[r] != n - 1)) {
      set_reason(p_reason, "the regions do not cover the pairs in order");
      return FALSE;
    }
  }
  std::vector<PairSums> prefix;
  if (!make_prefix_sums(p, q, n, &prefix)) {
    set_reason(p_reason, "too little memory for the sums of the pairs");
    return FALSE;
  }
  const std::vector<CutRegion> regions = cut_regions(prefix, last_pairs, n_regions);
  INT n_domains = 0;
  DomainResult result;
  result.last_pairs.assign(last_pairs, last_pairs + n_regions);
  RangeFits range_fits{&prefix, {}};
  result.region_domain = group_regions(regions, settings, &range_fits, &n_domains);
  result.domains.resize(static_cast<size_t>(n_domains));
  std::vector<PairSums> sums(static_cast<size_t>(n_domains));
  for (INT r = 0; r < n_regions; r++) {
    const size_t d = static_cast<size_t>(result.region_domain[static_cast<size_t>(r)]);
    result.domains[d].regions.push_back(r);
    result.domains[d].n_residues += regions[static_cast<size_t>(r)].last - regions[static_cast<size_t>(r)].first + 1;
    add_sums(&sums[d], regions[static_cast<size_t>(r)].sums);
  }
  // The reference is the largest domain, the first along the chain among equals.
  result.reference = 0;
  for (INT d = 1; d < n_domains; d++)
    if (result.domains[static_cast<size_t>(d)].n_residues >
        result.domains[static_cast<size_t>(result.reference)].n_residues)
      result.reference = d;
  std::vector<Fit> fits(static_cast<size_t>(n_domains));
  for (size_t d = 0; d < fits.size(); d++) {
    fits[d] = fit_sums(sums[d]);
    result.domains[d].rmsd = std::sqrt(fits[d].rss / sums[d].n);
  }
  const Fit& ref = fits[static_cast<size_t>(result.reference)];
  for (size_t d = 0; d < fits.size(); d++) {
    Domain& domain = result.domains[d];
    domain.reference = static_cast<INT>(d) == result.reference;
    // Fit D carries the domain from Q onto P and fit R the reference; Q superposed by
    // the reference is R(q), so the domain moves from P to there by R D^-1:
    // x' = (Rr Rd^T) x + (tr - Rr Rd^T td).
    double r[3][3];
    double t[3];
    for (int a = 0; a < 3; a++)
      for (int b = 0; b < 3; b++)
        r[a][b] = ref.r[a][0] * fits[d].r[b][0] + ref.r[a][1] * fits[d].r[b][1] + ref.r[a][2] * fits[d].r[b][2];
    for (int a = 0; a < 3; a++)
      t[a] = ref.t[a] - (r[a][0] * fits[d].t[0] + r[a][1] * fits[d].t[1] + r[a][2] * fits[d].t[2]);
    if (domain.reference) {
      // Exactly no motion, rather than the rounding of R R^T.
      for (int a = 0; a < 3; a++) {
        t[a] = 0.0;
        for (int b = 0; b < 3; b++) r[a][b] = a == b ? 1.0 : 0.0;
      }
    }
    const double centre[3] = {sums[d].sp[0] / sums[d].n, sums[d].sp[1] / sums[d].n, sums[d].sp[2] / sums[d].n};
    set_screw(r, t, centre, &domain.motion);
  }
  for (INT r = 0; r + 1 < n_regions; r++) {
    const INT before = result.region_domain[static_cast<size_t>(r)];
    const INT after = result.region_domain[static_cast<size_t>(r) + 1];
    if (before == after) continue;
    DomainHinge hinge;
    hinge.region = r;
    hinge.domain_before = before;
    hinge.domain_after = after;
    hinge.last_before = last_pairs[r];
    hinge.first_after = last_pairs[r] + 1;
    result.hinges.push_back(hinge);
  }
  *p_result = std::move(result);
  return TRUE;
}

namespace {

/// RMSDh(k) and the cut of k hinges, from either kind of table.
AtomRealType table_rmsdh(pRMSDh_DP_table table, INT k) { return table->rmsdh_k_array[k]; }
AtomRealType table_rmsdh(pRMSDhLeanTable table, INT k) { return table->rmsdh[k]; }
BOOL trace_table(pRMSDh_DP_table table, INT min_region, INT k, INT* last_pairs) {
  return min_region == 1 ? traverse_RMSDh_DP_table_for_k(table, k, last_pairs)
                         : traverse_RMSDh_DP_table_min_region(table, min_region, k, last_pairs);
}
BOOL trace_table(pRMSDhLeanTable table, INT /*min_region: the table's own*/, INT k, INT* last_pairs) {
  return trace_lean_RMSDh_table(table, k, last_pairs);
}

/// choose_domain_hinges on either kind of table.
template <typename Table>
BOOL choose_hinges_from(const double* p, const double* q, INT n, Table* table, INT max_k, INT min_region,
                        const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason) {
  // With no hinge to place the table may be empty; it is read only for k >= 1.
  if (p == nullptr || q == nullptr || p_choice == nullptr || n < 1 || max_k < 0 || min_region < 1 ||
      (max_k > 0 && (table == nullptr || table->n != n))) {
    set_reason(p_reason, "no table of the pairs to choose from");
    return FALSE;
  }
  if (!settings_fit(settings, p_reason)) return FALSE;
  std::vector<PairSums> prefix;
  std::vector<INT> last_pairs;
  try {
    last_pairs.resize(static_cast<size_t>(max_k) + 1);
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, "too little memory for the cuts");
    return FALSE;
  }
  if (!make_prefix_sums(p, q, n, &prefix)) {
    set_reason(p_reason, "too little memory for the sums of the pairs");
    return FALSE;
  }
  DomainChoice choice;
  RangeFits fits{&prefix, {}};
  double current_rss = fit_sums(prefix[static_cast<size_t>(n)]).rss;
  const double coordinates = 3.0 * n;
  // Each hinge could have been put at any of the n - 1 boundaries between pairs:
  // the best of that many tries lowers the residual further than one chosen in
  // advance would, and multiplying the p-value by n - 1 for each (Bonferroni)
  // keeps the chance that noise alone is taken for a hinge below the level.
  const double log_positions = n > 2 ? std::log(static_cast<double>(n - 1)) : 0.0;
  const double log_level = std::log(settings.significance);
  for (INT k = 1; k <= max_k; k++) {
    // The test can take this cut only if even the most it could show passes: the
    // table's RMSDh(k) (the residual of this very cut, in single precision, so
    // lowered by a tenth for safety) without the correction for correlation, which
    // only weakens it. Most cuts of many hinges fail here, before the far dearer
    // grouping into domains.
    {
      const double d1 = 6.0 * (k - choice.k);
      const double d2 = coordinates - 6.0 * (k + 1);
      if (d2 < 1.0) break;
      const double best_rss =
          0.9 * n * static_cast<double>(table_rmsdh(table, k)) * static_cast<double>(table_rmsdh(table, k));
      const double f =
          best_rss > 0.0 ? ((current_rss - best_rss) / d1) / (best_rss / d2) : std::numeric_limits<double>::infinity();
      if (log_f_distribution_tail(f, d1, d2) + (k - choice.k) * log_positions >= log_level) continue;
    }
    const BOOL traced = trace_table(table, min_region, k, last_pairs.data());
    if (!traced) {
      set_reason(p_reason, "the table holds no cut for that many hinges");
      return FALSE;
    }
    const std::vector<CutRegion> regions = cut_regions(prefix, last_pairs.data(), k + 1);
    INT n_domains = 0;
    const std::vector<INT> domain_of = group_regions(regions, settings, &fits, &n_domains);
    // A cut with a boundary inside a domain has hinges that are none: its k says
    // more than the structure does, and a smaller k says the same.
    if (n_domains < 2) continue;
    BOOL clean = TRUE;
    for (size_t r = 0; r + 1 < domain_of.size() && clean; r++) clean = domain_of[r] != domain_of[r + 1];
    if (!clean) continue;
    choice.n_candidates++;
    const double d1 = 6.0 * (k - choice.k);
    const double d2 = coordinates - 6.0 * (k + 1);
    if (d2 < 1.0) continue;
    double rss = 0.0;
    for (const CutRegion& region : regions) rss += range_fit(&fits, region.first, region.last).rss;
    double f = 0.0;
    if (rss <= 0.0) {
      f = current_rss > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else {
      f = ((current_rss - rss) / d1) / (rss / d2);
    }
    // The test counts every coordinate as an independent error, which holds for
    // noise; in real structures neighbouring C-alpha atoms deviate together (a
    // loop shifts as a whole), and a rigid motion fitted to such smooth deviations
    // removes more of them than of independent ones. With neighbour correlation rho
    // the variance of such sums grows by (1 + rho) / (1 - rho); the statistic and
    // its denominator's degrees of freedom shrink by that factor.
    const double rho = std::min(0.95, std::max(0.0, neighbour_correlation(p, q, regions)));
    const double inflation = (1.0 + rho) / (1.0 - rho);
    f /= inflation;
    const double log_p = log_f_distribution_tail(f, d1, std::max(1.0, d2 / inflation)) + (k - choice.k) * log_positions;
    if (log_p < log_level) {
      choice.tested_against = choice.k;
      choice.k = k;
      choice.f_statistic = f;
      choice.log10_p = std::min(0.0, log_p / std::log(10.0));
      current_rss = rss;
    }
  }
  *p_choice = choice;
  return TRUE;
}

}  // namespace

BOOL choose_domain_hinges(const double* p, const double* q, INT n, pRMSDh_DP_table table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason) {
  return choose_hinges_from(p, q, n, table, max_k, min_region, settings, p_choice, p_reason);
}

BOOL choose_domain_hinges(const double* p, const double* q, INT n, pRMSDhLeanTable table, INT max_k, INT min_region,
                          const DomainSettings& settings, DomainChoice* p_choice, std::string* p_reason) {
  return choose_hinges_from(p, q, n, table, max_k, min_region, settings, p_choice, p_reason);
}

BOOL analyse_domains(const double* p, const double* q, INT n, INT min_region, const DomainSettings& settings,
                     DomainChoice* p_choice, DomainResult* p_result, std::string* p_reason) {
  if (p == nullptr || q == nullptr || p_choice == nullptr || p_result == nullptr || n < 2) {
    set_reason(p_reason, "at least 2 pairs are needed");
    return FALSE;
  }
  const INT max_k = max_hinges_for_min_region(n, min_region);
  if (max_k < 0) {
    set_reason(p_reason, "the least region size exceeds the pairs");
    return FALSE;
  }
  CoordinatesListGuard p_list;
  CoordinatesListGuard q_list;
  if (!init_coordinates_list(&p_list.list, n) || !init_coordinates_list(&q_list.list, n)) {
    set_reason(p_reason, "too little memory for the pairs");
    return FALSE;
  }
  // The programme runs in the single precision of the rest of the analysis.
  for (INT t = 0; t < n; t++) {
    for (int a = 0; a < 3; a++) {
      p_list.list.list[t].c[a] = static_cast<AtomRealType>(p[3 * static_cast<size_t>(t) + static_cast<size_t>(a)]);
      q_list.list.list[t].c[a] = static_cast<AtomRealType>(q[3 * static_cast<size_t>(t) + static_cast<size_t>(a)]);
    }
  }
  p_list.list.n = n;
  q_list.list.n = n;
  RelationsListGuard relations;
  if (!allocate_rmsd_relations_list(&relations.list, n) ||
      !compute_RMSD_relations_list(&relations.list, &p_list.list, 0, &q_list.list, 0, n)) {
    set_reason(p_reason, "cannot compute the statistics of the pairs");
    return FALSE;
  }
  RigidRegionsGuard rigid;
  if (!compute_rigid_regions(&rigid.regions, &relations.list, max_k, min_region)) {
    set_reason(p_reason, "cannot compute the RMSDh table of the pairs");
    return FALSE;
  }
  DomainChoice choice;
  if (!choose_domain_hinges(p, q, n, &rigid.regions.table, max_k, min_region, settings, &choice, p_reason)) {
    return FALSE;
  }
  std::vector<RigidRegion> cut(static_cast<size_t>(choice.k) + 1);
  if (!trace_rigid_regions(cut.data(), &rigid.regions, choice.k)) {
    set_reason(p_reason, "the table holds no cut for that many hinges");
    return FALSE;
  }
  std::vector<INT> last_pairs;
  for (const RigidRegion& region : cut) last_pairs.push_back(region.last);
  DomainResult result;
  if (!find_domains(p, q, n, last_pairs.data(), choice.k + 1, settings, &result, p_reason)) return FALSE;
  *p_choice = choice;
  *p_result = std::move(result);
  return TRUE;
}

}  // namespace hingefit
