// Test helpers for the hinge analysis: points in general position, rigid motions, list
// views over test-owned storage, and an MSSD computed independently in double precision
// (Horn's quaternion method: the largest eigenvalue of a 4 x 4 symmetric matrix).
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "io/database.h"

namespace rmsdh_test {

using hingefit::Coordinates;
using hingefit::CoordinatesList;

/// Points with coordinates in [-scale, scale), reproducible from the seed.
inline std::vector<Coordinates> random_points(int n, std::uint32_t seed, double scale = 10.0) {
  std::mt19937 gen(seed);
  std::vector<Coordinates> points(static_cast<size_t>(n));
  for (Coordinates& p : points) {
    for (float& c : p.c) c = static_cast<float>((gen() / 4294967296.0 * 2.0 - 1.0) * scale);
  }
  return points;
}

/// The fewest pairs whose range table alone, the upper triangle of 4-byte MSSDs
/// (2 n^2 bytes), needs 5% more than the machine's physical memory: a multi-hinge run
/// of that many pairs must be refused before it touches any of it.
inline int pairs_beyond_memory() {
  const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  return static_cast<int>(std::ceil(std::sqrt(1.05 * physical / 2.0)));
}

/// A proper rotation about an axis (not necessarily unit) followed by a shift.
struct Motion {
  double r[3][3];
  double t[3];
};

inline Motion make_motion(double ax, double ay, double az, double angle, double tx, double ty, double tz) {
  double len = std::sqrt(ax * ax + ay * ay + az * az);
  double x = ax / len, y = ay / len, z = az / len;
  double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
  Motion m = {{{c + x * x * v, x * y * v - z * s, x * z * v + y * s},
               {y * x * v + z * s, c + y * y * v, y * z * v - x * s},
               {z * x * v - y * s, z * y * v + x * s, c + z * z * v}},
              {tx, ty, tz}};
  return m;
}

inline Coordinates apply_motion(const Motion& m, const Coordinates& p) {
  Coordinates out;
  for (int a = 0; a < 3; a++) {
    double sum = m.t[a];
    for (int b = 0; b < 3; b++) sum += m.r[a][b] * p.c[b];
    out.c[a] = static_cast<float>(sum);
  }
  return out;
}

/// Q made from P by applying motions[s] to the pairs first[s] .. first[s + 1] - 1.
inline std::vector<Coordinates> piecewise_moved(const std::vector<Coordinates>& p, const std::vector<int>& first,
                                                const std::vector<Motion>& motions) {
  std::vector<Coordinates> q(p.size());
  for (size_t s = 0; s < motions.size(); s++) {
    int end = (s + 1 < first.size()) ? first[s + 1] : static_cast<int>(p.size());
    for (int t = first[s]; t < end; t++) q[t] = apply_motion(motions[s], p[t]);
  }
  return q;
}

/// The points of chain 0 of model 0 of an example file (examples/NAME), in file
/// order; empty when the file cannot be read.
inline std::vector<Coordinates> read_example_chain(const std::string& name) {
  std::vector<Coordinates> out;
  hingefit::PDBDatabase db;
  hingefit::init_pdb_database(&db);
  const std::string path = std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name;
  if (hingefit::read_pdb_file(path.c_str(), &db) && db.n_data > 0 && db.data[0].n_models > 0 &&
      db.data[0].models[0].n_chains > 0) {
    const CoordinatesList& cl = db.data[0].models[0].chains[0].coordinates_list;
    out.assign(cl.list, cl.list + cl.n);
  }
  hingefit::free_pdb_database(&db);
  return out;
}

/// A list record viewing test-owned storage; never released through the library.
inline CoordinatesList list_view(std::vector<Coordinates>& points) {
  return CoordinatesList{static_cast<hingefit::INT>(points.size()), -1, points.data()};
}

namespace detail {

/// Largest eigenvalue of a symmetric 4 x 4 matrix by cyclic Jacobi rotations.
inline double largest_eigenvalue(double a[4][4]) {
  for (int sweep = 0; sweep < 100; sweep++) {
    double off = 0.0;
    for (int p = 0; p < 4; p++)
      for (int q = p + 1; q < 4; q++) off += a[p][q] * a[p][q];
    if (off < 1e-30) break;
    for (int p = 0; p < 4; p++) {
      for (int q = p + 1; q < 4; q++) {
        if (a[p][q] == 0.0) continue;
        double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < 4; k++) {  // columns p, q
          double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 4; k++) {  // rows p, q
          double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
      }
    }
  }
  double best = a[0][0];
  for (int k = 1; k < 4; k++) best = std::fmax(best, a[k][k]);
  return best;
}

}  // namespace detail

/// MSSD of the pairs (p[t], q[t]), t < n, over all proper rigid motions of the q points,
/// computed from the centred points in double precision.
inline double reference_mssd(const Coordinates* p, const Coordinates* q, int n) {
  double pc[3] = {0, 0, 0}, qc[3] = {0, 0, 0};
  for (int t = 0; t < n; t++)
    for (int a = 0; a < 3; a++) {
      pc[a] += p[t].c[a];
      qc[a] += q[t].c[a];
    }
  for (int a = 0; a < 3; a++) {
    pc[a] /= n;
    qc[a] /= n;
  }
  double s[3][3] = {}, norms = 0.0;
  for (int t = 0; t < n; t++) {
    double x[3], y[3];
    for (int a = 0; a < 3; a++) {
      x[a] = p[t].c[a] - pc[a];
      y[a] = q[t].c[a] - qc[a];
      norms += x[a] * x[a] + y[a] * y[a];
    }
    for (int a = 0; a < 3; a++)
      for (int b = 0; b < 3; b++) s[a][b] += y[a] * x[b];
  }
  double nm[4][4] = {
      {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
      {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
      {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
      {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]}};
  double e = norms - 2.0 * detail::largest_eigenvalue(nm);
  return e > 0.0 ? e : 0.0;
}

}  // namespace rmsdh_test
