// Rigid fits of sets of pairs for the domain analysis, from their sums.
#include "compare/domain_fit.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace hingefit {

namespace {

constexpr double kDegrees = 180.0 / 3.14159265358979323846;

/// Centred cross sums c[a][b] = sum of q[a] p[b] - sq[a] sp[b] / n, and the spread
/// (sum of squared distances of both sets from their centroids).
void centred_sums(const DomainSums& s, double c[3][3], double* p_spread) {
  const double n = static_cast<double>(s.n);
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) c[a][b] = s.sqp[a][b] - s.sq[a] * s.sp[b] / n;
  double spread = s.spp + s.sqq;
  for (int a = 0; a < 3; a++) spread -= (s.sp[a] * s.sp[a] + s.sq[a] * s.sq[a]) / n;
  *p_spread = spread;
}

double det3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

double det4(const double k[4][4]) {
  double value = 0.0;
  for (int col = 0; col < 4; col++) {
    double minor[3][3];
    for (int i = 1; i < 4; i++) {
      int mj = 0;
      for (int j = 0; j < 4; j++) {
        if (j == col) continue;
        minor[i - 1][mj++] = k[i][j];
      }
    }
    value += ((col % 2 == 0) ? 1.0 : -1.0) * k[0][col] * det3(minor);
  }
  return value;
}

/// The largest eigenvalue of the key matrix, or -1 when Newton's method does not
/// settle (a nearly repeated largest eigenvalue slows it to linear steps).
double largest_key_eigenvalue(const double c[3][3], double upper) {
  const double xx = c[0][0], xy = c[0][1], xz = c[0][2];
  const double yx = c[1][0], yy = c[1][1], yz = c[1][2];
  const double zx = c[2][0], zy = c[2][1], zz = c[2][2];
  const double key[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                            {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                            {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                            {xy - yx, zx + xz, yz + zy, -xx - yy + zz}};
  double squares = 0.0;
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) squares += c[a][b] * c[a][b];
  // det(K - x I) = x^4 + c2 x^2 + c1 x + c0 (the key matrix has no trace).
  const double c2 = -2.0 * squares;
  const double c1 = -8.0 * det3(c);
  const double c0 = det4(key);
  // From above every root, Newton's steps fall monotonically onto the largest, in
  // a handful of steps for a simple root. A nearly repeated one (points on a line,
  // whose rotation about it is free) slows them to halving steps that end at the
  // square root of the rounding: a root that takes more than ten steps is left to
  // the caller's decomposition.
  constexpr int kSimpleRootSteps = 10;
  double x = upper;
  for (int step = 0; step < 60; step++) {
    const double x2 = x * x;
    const double value = (x2 + c2) * x2 + c1 * x + c0;
    const double slope = 4.0 * x2 * x + 2.0 * c2 * x + c1;
    const BOOL quick = step <= kSimpleRootSteps;
    if (!(slope > 0.0)) return value == 0.0 && quick ? x : -1.0;
    const double next = x - value / slope;
    // Rounding ends the fall: a step that no longer goes down has arrived.
    if (!(next < x)) return quick ? x : -1.0;
    if (x - next <= 1e-15 * std::max(1.0, std::fabs(upper))) return quick ? next : -1.0;
    x = next;
  }
  return -1.0;
}

}  // namespace

void add_domain_sums(DomainSums* p_to, const DomainSums& from) {
  p_to->n += from.n;
  p_to->spp += from.spp;
  p_to->sqq += from.sqq;
  for (int a = 0; a < 3; a++) {
    p_to->sp[a] += from.sp[a];
    p_to->sq[a] += from.sq[a];
    for (int b = 0; b < 3; b++) p_to->sqp[a][b] += from.sqp[a][b];
  }
}

BOOL make_domain_prefix_sums(const double* p, const double* q, INT n, std::vector<DomainSums>* p_prefix) {
  try {
    p_prefix->resize(static_cast<size_t>(n) + 1);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  DomainSums s;
  init_rmsd_relations_double(&s);
  (*p_prefix)[0] = s;
  for (INT t = 0; t < n; t++) {
    add_pair_to_rmsd_relations_double(p + 3 * static_cast<size_t>(t), q + 3 * static_cast<size_t>(t), &s);
    (*p_prefix)[static_cast<size_t>(t) + 1] = s;
  }
  return TRUE;
}

DomainSums domain_range_sums(const std::vector<DomainSums>& prefix, INT first, INT last) {
  DomainSums hi = prefix[static_cast<size_t>(last) + 1];
  DomainSums lo = prefix[static_cast<size_t>(first)];
  DomainSums s;
  subtract_rmsd_relations_double(&hi, &lo, &s);
  return s;
}

double domain_rss(const DomainSums& s) {
  if (s.n <= 0) return 0.0;
  double c[3][3];
  double spread = 0.0;
  centred_sums(s, c, &spread);
  const double lambda = largest_key_eigenvalue(c, 0.5 * spread);
  if (lambda < 0.0) return fit_domain_sums(s).rss;
  return std::max(0.0, spread - 2.0 * lambda);
}

DomainFit fit_domain_sums(const DomainSums& s) {
  DomainFit fit;
  if (s.n <= 0) return fit;
  const double n = static_cast<double>(s.n);
  double c[3][3];
  double spread = 0.0;
  centred_sums(s, c, &spread);
  const double h[9] = {c[0][0], c[0][1], c[0][2], c[1][0], c[1][1], c[1][2], c[2][0], c[2][1], c[2][2]};
  // A decomposition that does not converge leaves the identity: the residual below
  // is then that of the shift alone, an honest upper bound.
  compute_R_from_H_double(fit.r, h);
  for (int a = 0; a < 3; a++) {
    fit.t[a] = s.sp[a] / n;
    for (int b = 0; b < 3; b++) fit.t[a] -= fit.r[a][b] * s.sq[b] / n;
  }
  const double lambda = largest_key_eigenvalue(c, 0.5 * spread);
  fit.rss = lambda >= 0.0 ? std::max(0.0, spread - 2.0 * lambda) : domain_residual_under(s, fit);
  return fit;
}

double domain_residual_under(const DomainSums& s, const DomainFit& fit) {
  if (s.n <= 0) return 0.0;
  double p_rq = 0.0;  // sum of p . (r q)
  double r_sq[3];     // r (sum of q)
  for (int a = 0; a < 3; a++) {
    r_sq[a] = 0.0;
    for (int b = 0; b < 3; b++) {
      p_rq += fit.r[a][b] * s.sqp[b][a];
      r_sq[a] += fit.r[a][b] * s.sq[b];
    }
  }
  const double n = static_cast<double>(s.n);
  double value = s.spp + s.sqq - 2.0 * p_rq;
  for (int a = 0; a < 3; a++) value += n * fit.t[a] * fit.t[a] - 2.0 * fit.t[a] * s.sp[a] + 2.0 * fit.t[a] * r_sq[a];
  return std::max(0.0, value);
}

double domain_rotation_angle(const double r[3][3]) {
  // From both the cosine and the sine, so that small angles keep their precision.
  const double c = 0.5 * (r[0][0] + r[1][1] + r[2][2] - 1.0);
  const double sx = r[2][1] - r[1][2];
  const double sy = r[0][2] - r[2][0];
  const double sz = r[1][0] - r[0][1];
  return std::atan2(0.5 * std::sqrt(sx * sx + sy * sy + sz * sz), c);
}

double domain_relative_angle(const DomainFit& a, const DomainFit& b) {
  double m[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = a.r[i][0] * b.r[j][0] + a.r[i][1] * b.r[j][1] + a.r[i][2] * b.r[j][2];
  return domain_rotation_angle(m);
}

BOOL make_q_moment_prefix(const double* q, INT n, std::vector<double>* p_prefix) {
  try {
    p_prefix->assign(9 * (static_cast<size_t>(n) + 1), 0.0);
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
  std::vector<double>& m = *p_prefix;
  for (INT t = 0; t < n; t++) {
    const double* qt = q + 3 * static_cast<size_t>(t);
    const size_t from = 9 * static_cast<size_t>(t);
    for (int a = 0; a < 3; a++)
      for (int b = 0; b < 3; b++) m[from + 9 + 3 * a + b] = m[from + 3 * a + b] + qt[a] * qt[b];
  }
  return TRUE;
}

std::vector<double> q_moments_of_range(const std::vector<double>& prefix, INT first, INT last) {
  std::vector<double> m(9);
  for (size_t i = 0; i < 9; i++)
    m[i] = prefix[9 * (static_cast<size_t>(last) + 1) + i] - prefix[9 * static_cast<size_t>(first) + i];
  return m;
}

void add_q_moments(std::vector<double>* p_to, const std::vector<double>& from) {
  for (size_t i = 0; i < 9; i++) (*p_to)[i] += from[i];
}

double domain_rms_displacement(const DomainSums& s, const std::vector<double>& q_moments, const DomainFit& a,
                               const DomainFit& b) {
  if (s.n <= 0) return 0.0;
  // a(q) - b(q) = m q + u: sum of |m q + u|^2 = trace(m^T m Q) + 2 u . m sq + n |u|^2.
  double m[3][3];
  double u[3];
  for (int i = 0; i < 3; i++) {
    u[i] = a.t[i] - b.t[i];
    for (int j = 0; j < 3; j++) m[i][j] = a.r[i][j] - b.r[i][j];
  }
  double total = 0.0;
  for (int j = 0; j < 3; j++) {
    for (int l = 0; l < 3; l++) {
      double mtm = 0.0;
      for (int i = 0; i < 3; i++) mtm += m[i][j] * m[i][l];
      total += mtm * q_moments[static_cast<size_t>(3 * l + j)];
    }
  }
  for (int i = 0; i < 3; i++) {
    double msq = 0.0;
    for (int j = 0; j < 3; j++) msq += m[i][j] * s.sq[j];
    total += 2.0 * u[i] * msq + static_cast<double>(s.n) * u[i] * u[i];
  }
  return std::sqrt(std::max(0.0, total) / static_cast<double>(s.n));
}

const DomainFit& domain_range_fit(DomainRangeFits* p_cache, INT first, INT last) {
  const std::uint64_t key =
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(first)) << 32) | static_cast<std::uint32_t>(last);
  auto found = p_cache->fits.find(key);
  if (found != p_cache->fits.end()) return found->second;
  return p_cache->fits.emplace(key, fit_domain_sums(domain_range_sums(*p_cache->prefix, first, last)))
      .first->second;
}

void set_domain_screw(const double r[3][3], const double t[3], const double centre[3], DomainMotion* p_motion) {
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

}  // namespace hingefit
