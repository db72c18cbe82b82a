// What the domain tests share: C-alpha chains read on their own, screw motions,
// seeded noise, and the compare library's analysis of two point sets (the path the
// command and the Python module run).
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compare/compare.h"

namespace hingefit {
namespace domain_test {

constexpr double kPi = 3.14159265358979323846;

/// C-alpha coordinates of one model of a PDB file (columns 31-54 of its ATOM
/// records; model 0: every CA record, for files without models), read here on their
/// own so that the tests do not lean on the reader.
inline std::vector<double> read_ca(const std::string& path, int model = 0) {
  std::ifstream in(path);
  std::vector<double> xyz;
  std::string line;
  int current = 0;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "MODEL") == 0) current++;
    if (model > 0 && current != model) continue;
    if (line.compare(0, 4, "ATOM") != 0 || line.size() < 54 || line.compare(12, 4, " CA ") != 0) continue;
    for (int a = 0; a < 3; a++) xyz.push_back(std::atof(line.substr(30 + 8 * static_cast<size_t>(a), 8).c_str()));
  }
  return xyz;
}

/// B-factors of the CA records (columns 61-66), in the same order as read_ca.
inline std::vector<double> read_ca_b(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> b;
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "ATOM") != 0 || line.size() < 66 || line.compare(12, 4, " CA ") != 0) continue;
    b.push_back(std::atof(line.substr(60, 6).c_str()));
  }
  return b;
}

inline std::string example(const char* name) { return std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name; }
inline std::string data(const char* name) { return std::string(HINGEFIT_TEST_DATA_DIR) + "/" + name; }

/// An ideal alpha helix of n C-alpha atoms: 1.5 A rise and 100 degrees a residue
/// on a radius of 2.3 A.
inline std::vector<double> ideal_helix(int n) {
  std::vector<double> x;
  for (int t = 0; t < n; t++) {
    const double phi = t * 100.0 * kPi / 180.0;
    x.push_back(2.3 * std::cos(phi));
    x.push_back(2.3 * std::sin(phi));
    x.push_back(1.5 * t);
  }
  return x;
}

/// A screw motion: rotation by angle_deg about the axis through point, then
/// translation along the axis.
struct Screw {
  double axis[3];
  double point[3];
  double angle_deg;
  double translation;
};

inline void normalise(double v[3]) {
  const double s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int a = 0; a < 3; a++) v[a] /= s;
}

/// x moved by the screw (Rodrigues' formula about the axis through the point).
inline void apply_screw(const Screw& s, const double x[3], double out[3]) {
  double u[3] = {s.axis[0], s.axis[1], s.axis[2]};
  normalise(u);
  const double th = s.angle_deg * kPi / 180.0;
  const double v[3] = {x[0] - s.point[0], x[1] - s.point[1], x[2] - s.point[2]};
  const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  const double cr[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  for (int a = 0; a < 3; a++)
    out[a] = s.point[a] + v[a] * std::cos(th) + cr[a] * std::sin(th) + u[a] * dot * (1.0 - std::cos(th)) +
             s.translation * u[a];
}

/// Every point of x moved by the same screw.
inline std::vector<double> moved(const std::vector<double>& x, const Screw& s) {
  std::vector<double> out(x.size());
  for (size_t t = 0; t < x.size() / 3; t++) apply_screw(s, &x[3 * t], &out[3 * t]);
  return out;
}

/// The whole rigid motion every Q in these tests gets on top of its own, so that
/// nothing depends on the two frames agreeing.
inline const Screw& global_motion() {
  static const Screw s = {{1.0, -1.0, 0.5}, {3.0, 3.0, 3.0}, 70.0, 4.0};
  return s;
}

/// The compare library's analysis of point t of p paired with point t of q (point t
/// is residue t + 1 of a blank chain), in double precision on n_threads threads,
/// as the Python module's compare runs it.
inline BOOL analyse_points(const std::vector<double>& p, const std::vector<double>& q, const CompareChoice& choice,
                           CompareResult* p_result, std::string* p_reason, INT n_threads = 1) {
  auto points = [](const std::vector<double>& x) {
    std::vector<Coordinates> out(x.size() / 3);
    for (size_t t = 0; t < out.size(); t++)
      for (int a = 0; a < 3; a++) out[t].c[a] = static_cast<AtomRealType>(x[3 * t + a]);
    return out;
  };
  Failure failure;
  if (run_compare_points(points(p), points(q), choice, n_threads, p_result, &failure)) return TRUE;
  *p_reason = failure.message;
  return FALSE;
}

/// 1-based residue ranges of each domain of the result, in its order.
inline std::vector<std::vector<std::pair<INT, INT>>> domain_ranges(const DomainResult& r) {
  std::vector<std::vector<std::pair<INT, INT>>> out;
  for (const Domain& d : r.domains) {
    std::vector<std::pair<INT, INT>> ranges;
    for (INT g : d.regions) {
      const INT first = g == 0 ? 0 : r.last_pairs[static_cast<size_t>(g) - 1] + 1;
      ranges.emplace_back(first + 1, r.last_pairs[static_cast<size_t>(g)] + 1);
    }
    out.push_back(ranges);
  }
  return out;
}

/// Runs body(replicate) for replicates 0..count - 1 over the machine's cores (each
/// replicate seeds its own generator, so the outcome does not depend on the
/// threads); body writes only its own replicate's slot.
template <typename Body>
void for_replicates(int count, Body body) {
  const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < cores; w++) {
    threads.emplace_back([&, w]() {
      for (int r = static_cast<int>(w); r < count; r += static_cast<int>(cores)) body(r);
    });
  }
  for (std::thread& t : threads) t.join();
}

/// Upper end of the one-sided 95% Clopper-Pearson interval of a rate seen in
/// `hits` of `n` trials, by bisection on the binomial tail.
inline double upper_95(int hits, int n) {
  auto tail = [&](double p) {  // P(X <= hits)
    double term = std::pow(1.0 - p, n);
    double sum = term;
    for (int i = 1; i <= hits; i++) {
      term *= (n - i + 1.0) / i * p / (1.0 - p);
      sum += term;
    }
    return sum;
  };
  double lo = static_cast<double>(hits) / n, hi = 1.0;
  for (int it = 0; it < 100; it++) {
    const double mid = 0.5 * (lo + hi);
    (tail(mid) > 0.05 ? lo : hi) = mid;
  }
  return hi;
}

}  // namespace domain_test
}  // namespace hingefit
