// The double-precision analysis against computations written here: the adenylate
// kinase C-alpha pair moved far from the origin, rotated and reversed gives the same
// cuts and figures; a chain against itself gives zeros; the chosen cut is the optimum
// of an independent programme on long chains and far-off synthetic pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "io/database.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/rmsdh_reference.h"

namespace hingefit {
namespace {

using rmsdh_test::apply_motion;
using rmsdh_test::make_motion;
using rmsdh_test::Motion;
using rmsdh_test::reference_mssd;


/// Every point moved by the motion in double precision and rounded once, as a file
/// written with the moved coordinates would hold them (to the float's digits).
std::vector<Coordinates> moved(const std::vector<Coordinates>& points, const Motion& m) {
  std::vector<Coordinates> out;
  for (const Coordinates& p : points) out.push_back(apply_motion(m, p));
  return out;
}

/// The regions' analysis of two whole lists, with its regions for every k <= k_max.
struct Analysis {
  RigidRegions rr;
  bool ok = false;
  std::vector<std::vector<RigidRegion>> cuts;  ///< cuts[k]: the k + 1 regions
  Analysis(std::vector<Coordinates>& p, std::vector<Coordinates>& q, INT max_k, AnalysisPrecision precision) {
    CoordinatesList lp{static_cast<INT>(p.size()), -1, p.data()};
    CoordinatesList lq{static_cast<INT>(q.size()), -1, q.data()};
    ok = compute_rigid_regions_of_fragment(&rr, &lp, 0, &lq, 0, lp.n, max_k, 1, precision);
    for (INT k = 0; ok && k <= max_k; k++) {
      cuts.emplace_back(static_cast<size_t>(k) + 1);
      ok = fit_rigid_regions(cuts.back().data(), &rr, k);
    }
  }
  ~Analysis() { free_rigid_regions(&rr); }
};

/// The MSSD of pairs first..last by the test's own fit (Horn's quaternion method in
/// double precision, from the points).
double direct_mssd(const std::vector<Coordinates>& p, const std::vector<Coordinates>& q, INT first, INT last) {
  return reference_mssd(&p[static_cast<size_t>(first)], &q[static_cast<size_t>(first)], last - first + 1);
}

TEST(DoublePrecision, AdenylateKinaseIsInvariantUnderRigidMovesRotationAndReversal) {
  const std::vector<Coordinates> p0 = rmsdh_test::read_example_chain("4ake_A_ca.pdb");
  const std::vector<Coordinates> q0 = rmsdh_test::read_example_chain("1ake_A_ca.pdb");
  ASSERT_EQ(p0.size(), 214u);
  ASSERT_EQ(q0.size(), 214u);
  const INT n = 214;
  const INT max_k = 20;
  const Motion none = make_motion(0, 0, 1, 0.0, 0, 0, 0);
  const Motion turn = make_motion(1, -2, 0.5, 2.1, 0, 0, 0);
  struct Case {
    const char* name;
    double offset;  ///< added to every coordinate of both chains
    bool rotate;    ///< both chains turned by one rotation, about the origin
    bool reverse;   ///< the residue order of both chains reversed
  };
  const Case kCases[] = {
      {"as read", 0, false, false},      {"moved 300 A", 300, false, false},    {"moved 1,000 A", 1000, false, false},
      {"moved 3,000 A", 3000, false, false}, {"rotated", 0, true, false},        {"rotated, moved 1,000 A", 1000, true, false},
      {"reversed", 0, false, true},      {"reversed, moved 3,000 A", 3000, false, true},
  };
  std::vector<std::vector<RigidRegion>> base_cuts;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Motion m = c.rotate ? turn : none;
    for (int a = 0; a < 3; a++) m.t[a] = c.offset;
    std::vector<Coordinates> p = moved(p0, m);
    std::vector<Coordinates> q = moved(q0, m);
    if (c.reverse) {
      std::reverse(p.begin(), p.end());
      std::reverse(q.begin(), q.end());
    }
    Analysis an(p, q, max_k, AnalysisPrecision::kDouble);
    ASSERT_TRUE(an.ok);
    EXPECT_NEAR(an.rr.rmsd, std::sqrt(direct_mssd(p, q, 0, n - 1) / n), 1e-5);
    for (INT k = 0; k <= max_k; k++) {
      SCOPED_TRACE("k = " + std::to_string(k));
      const std::vector<RigidRegion>& cut = an.cuts[static_cast<size_t>(k)];
      double pooled = 0.0;
      for (const RigidRegion& region : cut) {
        const double mssd = direct_mssd(p, q, region.first, region.last);
        pooled += mssd;
        EXPECT_NEAR(region.rmsd, std::sqrt(mssd / (region.last - region.first + 1)), 1e-5);
      }
      EXPECT_NEAR(an.rr.rmsdh[k], std::sqrt(pooled / n), 1e-5);
      if (&c == &kCases[0]) continue;
      // The same cut as the chains as read: for reversed chains, mirrored.
      const std::vector<RigidRegion>& base = base_cuts[static_cast<size_t>(k)];
      for (INT r = 0; r <= k; r++) {
        const RigidRegion& region = cut[static_cast<size_t>(r)];
        const RigidRegion& same = base[static_cast<size_t>(c.reverse ? k - r : r)];
        EXPECT_EQ(region.first, c.reverse ? n - 1 - same.last : same.first) << "region " << r;
        EXPECT_EQ(region.last, c.reverse ? n - 1 - same.first : same.last) << "region " << r;
      }
    }
    if (&c == &kCases[0]) base_cuts = an.cuts;
  }
}

TEST(DoublePrecision, ALongChainAgainstItselfGivesZeros) {
  // The longest real chain here: the 779 C-alpha atoms of chain A of the AMPA
  // receptor tetramer 3kg2, as downloaded (some 100 A from the origin).
  std::vector<Coordinates> p = rmsdh_test::read_example_chain("3kg2_A_ca.pdb");
  ASSERT_EQ(p.size(), 779u);
  std::vector<Coordinates> q = p;
  const INT max_k = static_cast<INT>(p.size()) - 1;
  RigidRegions rr;
  CoordinatesList lp{max_k + 1, -1, p.data()}, lq{max_k + 1, -1, q.data()};
  ASSERT_TRUE(compute_rigid_regions_of_fragment(&rr, &lp, 0, &lq, 0, lp.n, max_k, 1, AnalysisPrecision::kDouble));
  EXPECT_LT(rr.rmsd, 1e-5f);
  AtomRealType worst = 0.0f;
  for (INT k = 0; k <= max_k; k++) worst = std::max(worst, rr.rmsdh[k]);
  EXPECT_LT(worst, 1e-5f);
  std::vector<RigidRegion> regions(41);
  ASSERT_TRUE(fit_rigid_regions(regions.data(), &rr, 40));
  for (const RigidRegion& region : regions) EXPECT_LT(region.rmsd, 1e-5f);
  free_rigid_regions(&rr);
}

// ---------------------------------------------------------------------------
// An independent programme: range MSSDs from long-double prefix sums of centred
// points by Horn's quaternion method, and the exact recurrence in double precision.
// ---------------------------------------------------------------------------

struct LongSums {
  long double n = 0, p[3] = {0, 0, 0}, q[3] = {0, 0, 0}, pp = 0, qq = 0, qp[3][3] = {};
};

/// MSSD from the sums of a range: Gp + Gq - 2 lambda, lambda the largest eigenvalue
/// of Horn's key matrix (the Jacobi rotations of the test helpers), whose symmetric
/// eigenproblem stays well conditioned when that eigenvalue is nearly double.
double key_matrix_mssd(const LongSums& s) {
  double m[3][3];
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) m[a][b] = static_cast<double>(s.qp[a][b] - s.q[a] * s.p[b] / s.n);
  long double g = s.pp + s.qq;
  for (int a = 0; a < 3; a++) g -= (s.p[a] * s.p[a] + s.q[a] * s.q[a]) / s.n;
  double k[4][4] = {{m[0][0] + m[1][1] + m[2][2], m[1][2] - m[2][1], m[2][0] - m[0][2], m[0][1] - m[1][0]},
                    {m[1][2] - m[2][1], m[0][0] - m[1][1] - m[2][2], m[0][1] + m[1][0], m[2][0] + m[0][2]},
                    {m[2][0] - m[0][2], m[0][1] + m[1][0], -m[0][0] + m[1][1] - m[2][2], m[1][2] + m[2][1]},
                    {m[0][1] - m[1][0], m[2][0] + m[0][2], m[1][2] + m[2][1], -m[0][0] - m[1][1] + m[2][2]}};
  const double e = static_cast<double>(g) - 2.0 * rmsdh_test::detail::largest_eigenvalue(k);
  return e > 0.0 ? e : 0.0;
}

/// The least total MSSD over all cuts into k + 1 regions, for every k <= max_k.
std::vector<double> reference_optima(const std::vector<Coordinates>& p, const std::vector<Coordinates>& q, INT max_k) {
  const INT n = static_cast<INT>(p.size());
  long double pc[3] = {0, 0, 0}, qc[3] = {0, 0, 0};
  for (INT t = 0; t < n; t++)
    for (int a = 0; a < 3; a++) {
      pc[a] += p[static_cast<size_t>(t)].c[a];
      qc[a] += q[static_cast<size_t>(t)].c[a];
    }
  for (int a = 0; a < 3; a++) {
    pc[a] /= n;
    qc[a] /= n;
  }
  std::vector<LongSums> prefix(static_cast<size_t>(n) + 1);
  for (INT t = 0; t < n; t++) {
    LongSums s = prefix[static_cast<size_t>(t)];
    long double x[3], y[3];
    for (int a = 0; a < 3; a++) {
      x[a] = p[static_cast<size_t>(t)].c[a] - pc[a];
      y[a] = q[static_cast<size_t>(t)].c[a] - qc[a];
    }
    s.n += 1;
    for (int a = 0; a < 3; a++) {
      s.p[a] += x[a];
      s.q[a] += y[a];
      s.pp += x[a] * x[a];
      s.qq += y[a] * y[a];
      for (int b = 0; b < 3; b++) s.qp[a][b] += y[a] * x[b];
    }
    prefix[static_cast<size_t>(t) + 1] = s;
  }
  // mssd[s][e] for the pairs s..e.
  std::vector<double> mssd(static_cast<size_t>(n) * n, 0.0);
  for (INT s = 0; s < n; s++) {
    for (INT e = s + 1; e < n; e++) {
      const LongSums& hi = prefix[static_cast<size_t>(e) + 1];
      const LongSums& lo = prefix[static_cast<size_t>(s)];
      LongSums d;
      d.n = hi.n - lo.n;
      d.pp = hi.pp - lo.pp;
      d.qq = hi.qq - lo.qq;
      for (int a = 0; a < 3; a++) {
        d.p[a] = hi.p[a] - lo.p[a];
        d.q[a] = hi.q[a] - lo.q[a];
        for (int b = 0; b < 3; b++) d.qp[a][b] = hi.qp[a][b] - lo.qp[a][b];
      }
      mssd[static_cast<size_t>(s) * n + e] = key_matrix_mssd(d);
    }
  }
  std::vector<double> row(mssd.begin(), mssd.begin() + n), next(static_cast<size_t>(n));
  std::vector<double> optima{row[static_cast<size_t>(n) - 1]};
  for (INT k = 1; k <= max_k; k++) {
    for (INT e = k; e < n; e++) {
      double best = INFINITY;
      for (INT j = k; j <= e; j++) best = std::min(best, row[static_cast<size_t>(j) - 1] + mssd[static_cast<size_t>(j) * n + e]);
      next[static_cast<size_t>(e)] = best;
    }
    row.swap(next);
    optima.push_back(row[static_cast<size_t>(n) - 1]);
  }
  return optima;
}

/// A protein-like chain of n positions (3.8 A steps) and its partner bent at four
/// hinges with 0.4 A of noise, both moved to `offset` on every axis.
void make_synthetic_pair(INT n, unsigned seed, double offset, std::vector<Coordinates>* p_out,
                         std::vector<Coordinates>* q_out) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<Coordinates> p(static_cast<size_t>(n));
  double at[3] = {0, 0, 0}, dir[3] = {1, 0, 0};
  for (INT t = 0; t < n; t++) {
    // A step of 3.8 A that turns by a random amount, kept within a globule.
    double d[3];
    for (int a = 0; a < 3; a++) d[a] = dir[a] + 0.8 * normal(gen) - 0.002 * at[a];
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; a++) {
      dir[a] = d[a] / len;
      at[a] += 3.8 * dir[a];
      p[static_cast<size_t>(t)].c[a] = static_cast<float>(at[a]);
    }
  }
  const Motion motions[5] = {make_motion(0, 0, 1, 0.0, 0, 0, 0), make_motion(1, 2, 3, 0.3, 2, -1, 1),
                             make_motion(-2, 1, 0.5, 0.5, -3, 1, 2), make_motion(0.3, -1, 2, 0.2, 1, 3, -1),
                             make_motion(1, 1, -1, 0.4, -2, 0, 3)};
  std::vector<Coordinates> q(static_cast<size_t>(n));
  for (INT t = 0; t < n; t++) {
    const Coordinates bent = apply_motion(motions[t * 5 / n], p[static_cast<size_t>(t)]);
    for (int a = 0; a < 3; a++) q[static_cast<size_t>(t)].c[a] = bent.c[a] + static_cast<float>(0.4 * normal(gen));
  }
  for (INT t = 0; t < n; t++) {
    for (int a = 0; a < 3; a++) {
      p[static_cast<size_t>(t)].c[a] = static_cast<float>(p[static_cast<size_t>(t)].c[a] + offset);
      q[static_cast<size_t>(t)].c[a] = static_cast<float>(q[static_cast<size_t>(t)].c[a] + offset);
    }
  }
  *p_out = p;
  *q_out = q;
}

TEST(DoublePrecision, TheChosenCutIsTheOptimumOfAnIndependentProgramme) {
  struct Pair {
    std::string name;
    std::vector<Coordinates> p, q;
  };
  std::vector<Pair> pairs;
  // The longest real pair here: chains A and B of 3kg2, 779 C-alpha atoms each.
  pairs.push_back({"3kg2 A/B", rmsdh_test::read_example_chain("3kg2_A_ca.pdb"), rmsdh_test::read_example_chain("3kg2_B_ca.pdb")});
  ASSERT_EQ(pairs[0].p.size(), 779u);
  // Its domains are copies to the last digit of the file (RMSDh(40) is 0.003 A), so
  // with many hinges the costs are differences of rounding; and a synthetic pair of
  // 2,000 positions 1,000 A from the origin.
  Pair pair{"synthetic 2,000 at 1,000 A", {}, {}};
  make_synthetic_pair(2000, 1u, 1000.0, &pair.p, &pair.q);
  pairs.push_back(pair);
  const INT max_k = 40;
  for (Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    const std::vector<double> optima = reference_optima(pair.p, pair.q, max_k);
    Analysis an(pair.p, pair.q, max_k, AnalysisPrecision::kDouble);
    ASSERT_TRUE(an.ok);
    for (INT k = 0; k <= max_k; k++) {
      double cost = 0.0;
      for (const RigidRegion& region : an.cuts[static_cast<size_t>(k)]) {
        cost += direct_mssd(pair.p, pair.q, region.first, region.last);
      }
      EXPECT_LE(cost, optima[static_cast<size_t>(k)] * (1.0 + 1e-6)) << "k = " << k;
      EXPECT_GE(cost, optima[static_cast<size_t>(k)] * (1.0 - 1e-6)) << "k = " << k;
    }
  }
}

}  // namespace
}  // namespace hingefit
