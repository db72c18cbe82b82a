// Writes two PDB files of n C-alpha-like positions for the end-to-end benchmark:
// P is a compact random chain (steps of 3.8 A inside a sphere of protein-like
// density), Q is P bent at a few hinges (each downstream part turned about its
// hinge point), moved as a whole and blurred with noise. A fixed seed makes the
// same pair on every machine: the generator is MT19937 and the noise is drawn by
// hand rather than through a library distribution whose algorithm may differ.
//
// usage: hingefit_make_pair n p.pdb q.pdb [n_hinges [seed]]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace {

struct Point {
  double x, y, z;
};

/// Uniform in [0, 1) from 32 bits of the generator.
double uniform(std::mt19937& gen) { return static_cast<double>(gen()) / 4294967296.0; }

/// Standard normal by Box-Muller.
double normal(std::mt19937& gen) {
  double u = 1.0 - uniform(gen);  // (0, 1]: log stays finite
  double v = uniform(gen);
  return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
}

Point random_unit(std::mt19937& gen) {
  double z = 2.0 * uniform(gen) - 1.0;
  double phi = 2.0 * std::numbers::pi * uniform(gen);
  double r = std::sqrt(1.0 - z * z);
  return Point{r * std::cos(phi), r * std::sin(phi), z};
}

/// Rotation about a unit axis by an angle (Rodrigues), as a 3 x 3 matrix.
struct Rotation {
  double r[3][3];
};

Rotation axis_angle(Point a, double angle) {
  double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
  return Rotation{{{c + a.x * a.x * v, a.x * a.y * v - a.z * s, a.x * a.z * v + a.y * s},
                   {a.y * a.x * v + a.z * s, c + a.y * a.y * v, a.y * a.z * v - a.x * s},
                   {a.z * a.x * v - a.y * s, a.z * a.y * v + a.x * s, c + a.z * a.z * v}}};
}

Point rotate(const Rotation& m, Point p) {
  return Point{m.r[0][0] * p.x + m.r[0][1] * p.y + m.r[0][2] * p.z,
               m.r[1][0] * p.x + m.r[1][1] * p.y + m.r[1][2] * p.z,
               m.r[2][0] * p.x + m.r[2][1] * p.y + m.r[2][2] * p.z};
}

/// Compact chain: each step of 3.8 A in a random direction, retried while it would
/// leave a sphere holding about 130 cubic angstroms per position.
std::vector<Point> make_chain(int n, std::mt19937& gen) {
  const double step = 3.8;
  const double radius = std::cbrt(3.0 * 130.0 * n / (4.0 * std::numbers::pi)) + step;
  std::vector<Point> chain(static_cast<size_t>(n));
  Point at{0.0, 0.0, 0.0};
  for (int t = 0; t < n; t++) {
    if (t > 0) {
      Point next = at;
      for (int attempt = 0; attempt < 100; attempt++) {
        Point d = random_unit(gen);
        next = Point{at.x + step * d.x, at.y + step * d.y, at.z + step * d.z};
        if (next.x * next.x + next.y * next.y + next.z * next.z <= radius * radius) break;
      }
      at = next;
    }
    chain[static_cast<size_t>(t)] = at;
  }
  return chain;
}

/// Every part after a hinge is turned about the hinge point by 10 to 30 degrees;
/// the turns of earlier hinges carry the later parts along.
std::vector<Point> bend(const std::vector<Point>& p, int n_hinges, std::mt19937& gen) {
  std::vector<Point> q = p;
  const int n = static_cast<int>(p.size());
  for (int h = 1; h <= n_hinges; h++) {
    int pos = static_cast<int>(static_cast<long long>(n) * h / (n_hinges + 1));
    pos += static_cast<int>(uniform(gen) * n / (4.0 * (n_hinges + 1)));
    if (pos <= 0 || pos >= n) continue;
    Rotation turn = axis_angle(random_unit(gen), (10.0 + 20.0 * uniform(gen)) * std::numbers::pi / 180.0);
    Point pivot = q[static_cast<size_t>(pos)];
    for (int t = pos; t < n; t++) {
      Point d{q[t].x - pivot.x, q[t].y - pivot.y, q[t].z - pivot.z};
      Point r = rotate(turn, d);
      q[t] = Point{pivot.x + r.x, pivot.y + r.y, pivot.z + r.z};
    }
  }
  Rotation whole = axis_angle(random_unit(gen), 2.0 * std::numbers::pi * uniform(gen));
  Point shift{20.0 * uniform(gen) - 10.0, 20.0 * uniform(gen) - 10.0, 20.0 * uniform(gen) - 10.0};
  for (Point& t : q) {
    Point r = rotate(whole, t);
    t = Point{r.x + shift.x + 0.4 * normal(gen), r.y + shift.y + 0.4 * normal(gen), r.z + shift.z + 0.4 * normal(gen)};
  }
  return q;
}

bool write_pdb(const char* name, const std::vector<Point>& points) {
  FILE* fp = std::fopen(name, "w");
  if (fp == nullptr) return false;
  for (size_t t = 0; t < points.size(); t++) {
    // Serial and residue numbers wrap like those of a real file past their columns.
    std::fprintf(fp, "ATOM  %5d  CA  ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00           C  \n",
                 static_cast<int>((t + 1) % 100000), static_cast<int>((t + 1) % 10000), points[t].x, points[t].y,
                 points[t].z);
  }
  std::fprintf(fp, "TER\nEND\n");
  return std::fclose(fp) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s n p.pdb q.pdb [n_hinges [seed]]\n", argv[0]);
    return 1;
  }
  const int n = std::atoi(argv[1]);
  const int n_hinges = argc > 4 ? std::atoi(argv[4]) : 4;
  const unsigned seed = argc > 5 ? static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)) : 20240611u;
  if (n <= 0 || n_hinges < 0) {
    std::fprintf(stderr, "n must be positive and n_hinges not negative\n");
    return 1;
  }
  std::mt19937 gen(seed);
  std::vector<Point> p = make_chain(n, gen);
  std::vector<Point> q = bend(p, n_hinges, gen);
  if (!write_pdb(argv[2], p) || !write_pdb(argv[3], q)) {
    std::fprintf(stderr, "cannot write the PDB files\n");
    return 1;
  }
  return 0;
}
