// The error of both precisions of the analysis, over the distance of the chains from
// the origin and their length: hingefit_accuracy [examples folder]. Each pair is moved
// by an offset on every axis (rounded to the three decimals a PDB file holds) and
// analysed with k <= 20 in single and in double precision; the figures are compared
// with direct double-precision fits of the same points.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "io/database.h"
#include "rmsdh/rmsdh.h"

namespace hingefit {
namespace {

constexpr INT kMaxK = 20;

std::vector<Coordinates> read_chain(const std::string& path) {
  PDBDatabase db;
  init_pdb_database(&db);
  std::vector<Coordinates> points;
  if (read_pdb_file(path.c_str(), &db) && db.n_data > 0 && db.data[0].n_models > 0 &&
      db.data[0].models[0].n_chains > 0) {
    const CoordinatesList& list = db.data[0].models[0].chains[0].coordinates_list;
    points.assign(list.list, list.list + list.n);
  }
  free_pdb_database(&db);
  return points;
}

/// A chain of n positions in 3.8 A steps and its partner bent at four hinges, 0.4 A of noise.
void make_pair(INT n, std::vector<Coordinates>* p, std::vector<Coordinates>* q) {
  std::mt19937 gen(7u);
  std::normal_distribution<double> normal(0.0, 1.0);
  double at[3] = {0, 0, 0}, dir[3] = {1, 0, 0};
  p->resize(static_cast<size_t>(n));
  q->resize(static_cast<size_t>(n));
  for (INT t = 0; t < n; t++) {
    double d[3];
    for (int a = 0; a < 3; a++) d[a] = dir[a] + 0.8 * normal(gen) - 0.002 * at[a];
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; a++) {
      dir[a] = d[a] / len;
      at[a] += 3.8 * dir[a];
    }
    // Piece t * 5 / n turned about z by 0.2 rad per piece.
    const double angle = 0.2 * static_cast<double>(t * 5 / n);
    const double c = std::cos(angle), s = std::sin(angle);
    const double moved[3] = {c * at[0] - s * at[1], s * at[0] + c * at[1], at[2]};
    for (int a = 0; a < 3; a++) {
      (*p)[static_cast<size_t>(t)].c[a] = static_cast<float>(at[a]);
      (*q)[static_cast<size_t>(t)].c[a] = static_cast<float>(moved[a] + 0.4 * normal(gen));
    }
  }
}

/// The points moved by offset on every axis, kept to three decimals as in a PDB file.
std::vector<Coordinates> moved(const std::vector<Coordinates>& points, double offset) {
  std::vector<Coordinates> out(points);
  for (Coordinates& c : out) {
    for (float& x : c.c) x = static_cast<float>(std::round((static_cast<double>(x) + offset) * 1000.0) / 1000.0);
  }
  return out;
}

double direct_mssd(const std::vector<Coordinates>& p, const std::vector<Coordinates>& q, INT first, INT last) {
  DOUBLE mssd = 0.0;
  superpose_points_in_double(&mssd, nullptr, nullptr, &p[static_cast<size_t>(first)], &q[static_cast<size_t>(first)],
                             last - first + 1);
  return mssd;
}

struct Errors {
  double rmsd = 0.0;      ///< |RMSD - direct fit|
  double rmsdh = 0.0;     ///< max over k of |RMSDh(k) - cost of the best cut|
  double regions = 0.0;   ///< max over the regions of every cut of |RMSD - direct fit|
  double excess = 0.0;    ///< max over k of (true cost of the cut taken - best) / best
};

/// The analysis in one precision, measured against the direct fits; best[k] is the
/// direct-fit cost of the best cut with k hinges.
Errors measure(std::vector<Coordinates>& p, std::vector<Coordinates>& q, AnalysisPrecision precision,
               std::vector<double>* best) {
  const INT n = static_cast<INT>(p.size());
  CoordinatesList lp{n, -1, p.data()}, lq{n, -1, q.data()};
  RigidRegions rr;
  Errors e;
  if (!compute_rigid_regions_of_fragment(&rr, &lp, 0, &lq, 0, n, kMaxK, 1, precision)) return e;
  e.rmsd = std::fabs(rr.rmsd - std::sqrt(direct_mssd(p, q, 0, n - 1) / n));
  std::vector<double> cost(kMaxK + 1, 0.0);
  for (INT k = 0; k <= kMaxK; k++) {
    std::vector<RigidRegion> regions(static_cast<size_t>(k) + 1);
    trace_rigid_regions(regions.data(), &rr, k);
    for (const RigidRegion& r : regions) {
      const double mssd = direct_mssd(p, q, r.first, r.last);
      cost[static_cast<size_t>(k)] += mssd;
      e.regions = std::fmax(e.regions, std::fabs(r.rmsd - std::sqrt(mssd / (r.last - r.first + 1))));
    }
  }
  if (best->empty()) *best = cost;
  for (INT k = 0; k <= kMaxK; k++) {
    const double b = (*best)[static_cast<size_t>(k)];
    e.rmsdh = std::fmax(e.rmsdh, std::fabs(rr.rmsdh[k] - std::sqrt(b / n)));
    if (b > 0.0) e.excess = std::fmax(e.excess, (cost[static_cast<size_t>(k)] - b) / b);
  }
  free_rigid_regions(&rr);
  return e;
}

}  // namespace
}  // namespace hingefit

int main(int argc, char** argv) {
  using namespace hingefit;
  const std::string examples = argc > 1 ? argv[1] : "examples";
  struct Pair {
    const char* name;
    std::vector<Coordinates> p, q;
  };
  std::vector<Pair> pairs;
  pairs.push_back({"adenylate kinase 4ake/1ake CA, 214", read_chain(examples + "/4ake_A_ca.pdb"),
                   read_chain(examples + "/1ake_A_ca.pdb")});
  pairs.push_back({"3kg2 A/B CA, 779", read_chain(examples + "/3kg2_A_ca.pdb"), read_chain(examples + "/3kg2_B_ca.pdb")});
  Pair synthetic{"synthetic, 2,000", {}, {}};
  make_pair(2000, &synthetic.p, &synthetic.q);
  pairs.push_back(synthetic);
  std::printf("| pair, positions | offset A | precision | RMSD error A | RMSDh(k) error A | region RMSD error A | cut cost above best |\n");
  std::printf("| --- | ---: | --- | ---: | ---: | ---: | ---: |\n");
  for (Pair& pair : pairs) {
    if (pair.p.empty() || pair.p.size() != pair.q.size()) {
      std::fprintf(stderr, "cannot read %s\n", pair.name);
      return 1;
    }
    for (double offset : {0.0, 100.0, 1000.0, 3000.0}) {
      std::vector<Coordinates> p = moved(pair.p, offset), q = moved(pair.q, offset);
      std::vector<double> best;
      // The double path first: its cuts are the best ones (the tests check that
      // against an independent programme), and the single path is measured on them.
      const Errors d = measure(p, q, AnalysisPrecision::kDouble, &best);
      const Errors s = measure(p, q, AnalysisPrecision::kSingle, &best);
      for (const auto& [name, e] : {std::pair<const char*, Errors>{"single", s}, {"double", d}}) {
        std::printf("| %s | %.0f | %s | %.1e | %.1e | %.1e | %.1e |\n", pair.name, offset, name, e.rmsd, e.rmsdh,
                    e.regions, e.excess);
      }
    }
  }
  return 0;
}
