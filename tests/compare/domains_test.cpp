// Domains, their screw motions and hinges, and the rule that chooses k: a synthetic
// pair with known domain motions, noisy copies of real chains, and adenylate kinase.
#include "compare/domains.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "mtrand/mtrand.h"

namespace hingefit {
namespace {

constexpr double kPi = 3.14159265358979323846;

/// C-alpha coordinates of a PDB file, read here on their own (columns 31-54 of the
/// ATOM records), so that the tests do not lean on the reader.
std::vector<double> read_ca(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> xyz;
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "ATOM") != 0 || line.size() < 54 || line.compare(12, 4, " CA ") != 0) continue;
    for (int a = 0; a < 3; a++) xyz.push_back(std::atof(line.substr(30 + 8 * static_cast<size_t>(a), 8).c_str()));
  }
  return xyz;
}

std::string example(const char* name) { return std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name; }

/// One standard normal deviate from the project's generator (Box-Muller).
double gaussian() {
  const double u1 = genrand_res53();
  const double u2 = genrand_res53();
  return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * kPi * u2);
}

/// A screw motion: rotation by angle_deg about the unit axis through point, then
/// translation along the axis.
struct Screw {
  double axis[3];
  double point[3];
  double angle_deg;
  double translation;
};

void normalise(double v[3]) {
  const double s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int a = 0; a < 3; a++) v[a] /= s;
}

/// x moved by the screw (Rodrigues' formula about the axis through the point).
void apply_screw(const Screw& s, const double x[3], double out[3]) {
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

double angle_between_deg(const double a[3], const double b[3]) {
  const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  const double cr[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return std::atan2(std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]), dot) * 180.0 / kPi;
}

/// Distance of x from the line through point along the unit axis u.
double distance_from_axis(const double x[3], const double point[3], const double u_in[3]) {
  double u[3] = {u_in[0], u_in[1], u_in[2]};
  normalise(u);
  const double v[3] = {x[0] - point[0], x[1] - point[1], x[2] - point[2]};
  const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  double s = 0.0;
  for (int a = 0; a < 3; a++) s += (v[a] - dot * u[a]) * (v[a] - dot * u[a]);
  return std::sqrt(s);
}

/// Residue ranges (1-based, inclusive) of each domain, in the result's order.
std::vector<std::vector<std::pair<INT, INT>>> domain_ranges(const DomainResult& r) {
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

// Three domains along 320 positions: A (positions 1-80 and 171-240, the largest and
// so the reference), B (81-170) and C (241-320), each a blob of points 30 A across
// round its own centre, as large as domains of that many residues. B and C move by known screws against A; then all of
// Q is moved by one more rigid motion (so that nothing depends on the frames agreeing), and every coordinate gets
// Gaussian noise of 0.3 A.
TEST(Domains, SyntheticThreeDomainsWithKnownScrews) {
  const INT n = 320;
  const Screw b_motion = {{0.3, 1.0, 0.2}, {10.0, 4.0, -2.0}, 30.0, 1.0};
  const Screw c_motion = {{-0.5, 0.2, 1.0}, {-6.0, 12.0, 5.0}, 50.0, -0.5};
  const Screw global = {{1.0, -1.0, 0.5}, {3.0, 3.0, 3.0}, 70.0, 4.0};
  const double centre_a[3] = {0, 0, 0}, centre_b[3] = {34, 8, 0}, centre_c[3] = {-10, 36, 6};
  init_genrand(4UL);
  std::vector<double> p(3 * n), q(3 * n);
  for (INT t = 0; t < n; t++) {
    const int domain = t < 80 ? 0 : t < 170 ? 1 : t < 240 ? 0 : 2;
    const double* centre = domain == 0 ? centre_a : domain == 1 ? centre_b : centre_c;
    double x[3], moved[3], out[3];
    for (int a = 0; a < 3; a++) x[a] = centre[a] + 30.0 * (genrand_res53() - 0.5);
    if (domain == 1) {
      apply_screw(b_motion, x, moved);
    } else if (domain == 2) {
      apply_screw(c_motion, x, moved);
    } else {
      for (int a = 0; a < 3; a++) moved[a] = x[a];
    }
    apply_screw(global, moved, out);
    for (int a = 0; a < 3; a++) {
      p[3 * t + a] = x[a];
      q[3 * t + a] = out[a] + 0.3 * gaussian();
    }
  }
  DomainChoice choice;
  DomainResult result;
  std::string reason;
  ASSERT_TRUE(analyse_domains(p.data(), q.data(), n, 1, DomainSettings(), &choice, &result, &reason)) << reason;
  EXPECT_EQ(choice.k, 3);
  const std::vector<std::vector<std::pair<INT, INT>>> expected = {{{1, 80}, {171, 240}}, {{81, 170}}, {{241, 320}}};
  ASSERT_EQ(domain_ranges(result), expected);
  EXPECT_EQ(result.reference, 0);
  EXPECT_TRUE(result.domains[0].reference);
  EXPECT_EQ(result.domains[0].n_residues, 150);
  EXPECT_EQ(result.domains[0].motion.rotation_deg, 0.0);

  const Screw* known[3] = {nullptr, &b_motion, &c_motion};
  for (int d = 1; d < 3; d++) {
    SCOPED_TRACE(d == 1 ? "domain B" : "domain C");
    const DomainMotion& m = result.domains[static_cast<size_t>(d)].motion;
    ASSERT_TRUE(m.has_axis);
    EXPECT_NEAR(m.rotation_deg, known[d]->angle_deg, 0.5);
    EXPECT_LT(angle_between_deg(m.direction, known[d]->axis), 2.0);
    EXPECT_NEAR(m.translation, known[d]->translation, 0.2);
    EXPECT_LT(distance_from_axis(m.point, known[d]->point, known[d]->axis), 0.5);
    EXPECT_NEAR(m.direction[0] * m.direction[0] + m.direction[1] * m.direction[1] + m.direction[2] * m.direction[2],
                1.0, 1e-12);
  }
  // Hinges: every boundary of the cut lies between two domains.
  ASSERT_EQ(result.hinges.size(), 3u);
  const INT sides[3][4] = {{79, 80, 0, 1}, {169, 170, 1, 0}, {239, 240, 0, 2}};
  for (size_t h = 0; h < 3; h++) {
    EXPECT_EQ(result.hinges[h].last_before, sides[h][0]);
    EXPECT_EQ(result.hinges[h].first_after, sides[h][1]);
    EXPECT_EQ(result.hinges[h].domain_before, sides[h][2]);
    EXPECT_EQ(result.hinges[h].domain_after, sides[h][3]);
  }
}

// A real chain against a copy of itself with Gaussian noise and nothing else: one
// domain, no hinge. 3kg2 chain A (779 C-alpha atoms) stands in for the long chains.
TEST(Domains, NoisyCopiesOfRealChainsHaveOneDomain) {
  struct Case {
    const char* file;
    double sigma;
  };
  const Case cases[] = {{"4ake_A_ca.pdb", 0.3}, {"4ake_A_ca.pdb", 0.6}, {"4ake_A_ca.pdb", 1.0},
                        {"1ake_A_ca.pdb", 0.3}, {"1ake_A_ca.pdb", 0.6}, {"1ake_A_ca.pdb", 1.0},
                        {"3kg2_A_ca.pdb", 0.3}, {"3kg2_A_ca.pdb", 0.6}, {"3kg2_A_ca.pdb", 1.0}};
  for (const Case& c : cases) {
    for (unsigned long seed = 1; seed <= 2; seed++) {
      SCOPED_TRACE(std::string(c.file) + " sigma " + std::to_string(c.sigma) + " seed " + std::to_string(seed));
      const std::vector<double> p = read_ca(example(c.file));
      ASSERT_FALSE(p.empty());
      std::vector<double> q = p;
      init_genrand(seed);
      for (double& x : q) x += c.sigma * gaussian();
      DomainChoice choice;
      DomainResult result;
      std::string reason;
      ASSERT_TRUE(analyse_domains(p.data(), q.data(), static_cast<INT>(p.size() / 3), 1, DomainSettings(), &choice,
                                  &result, &reason))
          << reason;
      EXPECT_EQ(choice.k, 0);
      EXPECT_EQ(result.domains.size(), 1u);
      EXPECT_TRUE(result.hinges.empty());
    }
  }
}

/// Rotation angle in degrees between the superpositions of two sets of positions
/// of 4ake onto 1ake, by the project's single-precision superposition: an
/// independent check of the double-precision fits.
double relative_rotation_by_superposition(const std::vector<double>& p, const std::vector<double>& q,
                                          const std::vector<std::pair<INT, INT>>& a,
                                          const std::vector<std::pair<INT, INT>>& b) {
  RotMatrix r[2];
  const std::vector<std::pair<INT, INT>>* sets[2] = {&a, &b};
  for (int s = 0; s < 2; s++) {
    std::vector<Coordinates> ps, qs;
    for (auto [first, last] : *sets[s]) {
      for (INT t = first - 1; t < last; t++) {
        Coordinates cp, cq;
        for (int c = 0; c < 3; c++) {
          cp.c[c] = static_cast<AtomRealType>(p[3 * static_cast<size_t>(t) + static_cast<size_t>(c)]);
          cq.c[c] = static_cast<AtomRealType>(q[3 * static_cast<size_t>(t) + static_cast<size_t>(c)]);
        }
        ps.push_back(cp);
        qs.push_back(cq);
      }
    }
    RMSDRelations rel;
    init_rmsd_relations(&rel);
    for (size_t t = 0; t < ps.size(); t++) add_pair_to_rmsd_relations(&ps[t], &qs[t], &rel);
    Coordinates shift;
    EXPECT_TRUE(compute_R_and_v_from_rmsd_relations(&r[s], &shift, &rel));
  }
  double trace = 0.0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) trace += static_cast<double>(r[0].r[i][j]) * static_cast<double>(r[1].r[i][j]);
  return std::acos(std::max(-1.0, std::min(1.0, 0.5 * (trace - 1.0)))) * 180.0 / kPi;
}

// Adenylate kinase, open (4AKE) against closed (1AKE): the CORE in three segments,
// the NMP-binding domain and the LID, with the hinges between them.
TEST(Domains, AdenylateKinaseOpenAgainstClosed) {
  const std::vector<double> p = read_ca(example("4ake_A_ca.pdb"));
  const std::vector<double> q = read_ca(example("1ake_A_ca.pdb"));
  ASSERT_EQ(p.size(), 3u * 214u);
  ASSERT_EQ(q.size(), p.size());
  DomainChoice choice;
  DomainResult result;
  std::string reason;
  ASSERT_TRUE(analyse_domains(p.data(), q.data(), 214, 1, DomainSettings(), &choice, &result, &reason)) << reason;
  EXPECT_EQ(choice.k, 4);
  const std::vector<std::pair<INT, INT>> core = {{1, 29}, {68, 114}, {161, 214}};
  const std::vector<std::pair<INT, INT>> nmp = {{30, 67}};
  const std::vector<std::pair<INT, INT>> lid = {{115, 160}};
  const std::vector<std::vector<std::pair<INT, INT>>> expected = {core, nmp, lid};
  ASSERT_EQ(domain_ranges(result), expected);
  EXPECT_EQ(result.reference, 0);
  EXPECT_EQ(result.domains[0].n_residues, 130);
  // The angles against the CORE as the single-precision superposition gives them.
  EXPECT_NEAR(result.domains[1].motion.rotation_deg, relative_rotation_by_superposition(p, q, core, nmp), 0.05);
  EXPECT_NEAR(result.domains[2].motion.rotation_deg, relative_rotation_by_superposition(p, q, core, lid), 0.05);
  EXPECT_GT(result.domains[1].motion.rotation_deg, 40.0);
  EXPECT_GT(result.domains[2].motion.rotation_deg, 40.0);
  ASSERT_EQ(result.hinges.size(), 4u);
  const INT boundaries[4] = {29, 67, 114, 160};  // last residue before each hinge, 1-based
  for (size_t h = 0; h < 4; h++) EXPECT_EQ(result.hinges[h].last_before + 1, boundaries[h]);
}

// The level of the test decides which candidate cuts are taken: adenylate kinase
// has two (k = 2, the LID alone, and k = 4); a stricter level skips the first and
// tests k = 4 against no hinge, a far stricter one keeps no hinge at all.
TEST(Domains, TheSignificanceLevelDecidesTheWalk) {
  const std::vector<double> p = read_ca(example("4ake_A_ca.pdb"));
  const std::vector<double> q = read_ca(example("1ake_A_ca.pdb"));
  struct Case {
    double level;
    INT k;
    INT against;
  };
  const Case cases[] = {{0.01, 4, 2}, {1e-10, 4, 0}, {1e-100, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    DomainSettings settings;
    settings.significance = c.level;
    DomainChoice choice;
    DomainResult result;
    std::string reason;
    ASSERT_TRUE(analyse_domains(p.data(), q.data(), 214, 1, settings, &choice, &result, &reason)) << reason;
    EXPECT_EQ(choice.n_candidates, 2);
    EXPECT_EQ(choice.k, c.k);
    EXPECT_EQ(choice.tested_against, c.against);
    if (c.k > 0) {
      EXPECT_LT(choice.log10_p, std::log10(c.level));
    }
  }
}

// The best cut with six hinges splits the NMP-binding domain into two pieces, each
// shorter than a domain: together they still found it, and the boundary between
// them is no hinge.
TEST(Domains, AdenylateKinaseCutWithMoreHingesThanDomains) {
  const std::vector<double> p = read_ca(example("4ake_A_ca.pdb"));
  const std::vector<double> q = read_ca(example("1ake_A_ca.pdb"));
  const INT cut[7] = {28, 47, 59, 78, 114, 159, 213};  // the regions 1-29, 30-48, ..., 161-214
  DomainResult result;
  std::string reason;
  ASSERT_TRUE(find_domains(p.data(), q.data(), 214, cut, 7, DomainSettings(), &result, &reason)) << reason;
  const std::vector<std::vector<std::pair<INT, INT>>> expected = {
      {{1, 29}, {61, 79}, {80, 115}, {161, 214}}, {{30, 48}, {49, 60}}, {{116, 160}}};
  EXPECT_EQ(domain_ranges(result), expected);
  ASSERT_EQ(result.hinges.size(), 4u);
  const INT boundaries[4] = {29, 60, 115, 160};
  for (size_t h = 0; h < 4; h++) EXPECT_EQ(result.hinges[h].last_before + 1, boundaries[h]);
}

// The screw of a motion built by hand, from a two-region cut without noise: the
// relative motion is the one applied, whatever the second domain's orientation.
TEST(Domains, ScrewOfAnExactMotionAndHalfTurn) {
  struct Case {
    const char* name;
    Screw screw;
  };
  const Case cases[] = {
      {"20 degrees", {{0, 0, 1}, {5, -3, 0}, 20.0, 2.0}},
      {"half turn", {{1, 1, 0}, {0, 4, 4}, 180.0, -1.5}},
      {"pure translation along the axis", {{0, 1, 0}, {0, 0, 0}, 0.0, 3.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const INT n = 80;
    init_genrand(7);
    std::vector<double> p(3 * n), q(3 * n);
    for (INT t = 0; t < n; t++) {
      double x[3];
      for (int a = 0; a < 3; a++) x[a] = 15.0 * (genrand_res53() - 0.5) + (t >= 50 ? 20.0 : 0.0);
      double moved[3] = {x[0], x[1], x[2]};
      if (t >= 50) apply_screw(c.screw, x, moved);
      for (int a = 0; a < 3; a++) {
        p[3 * t + a] = x[a];
        q[3 * t + a] = moved[a];
      }
    }
    const INT cut[2] = {49, 79};
    DomainSettings settings;
    settings.min_rotation_deg = 0.0;  // keep the translation-only case apart
    settings.min_ratio = 0.0;
    DomainResult result;
    std::string reason;
    ASSERT_TRUE(find_domains(p.data(), q.data(), n, cut, 2, settings, &result, &reason)) << reason;
    ASSERT_EQ(result.domains.size(), 2u);
    EXPECT_EQ(result.reference, 0);
    const DomainMotion& m = result.domains[1].motion;
    EXPECT_NEAR(m.rotation_deg, c.screw.angle_deg, 1e-6);
    EXPECT_NEAR(result.domains[1].rmsd, 0.0, 1e-6);
    if (c.screw.angle_deg > 0.0) {
      ASSERT_TRUE(m.has_axis);
      double axis[3] = {c.screw.axis[0], c.screw.axis[1], c.screw.axis[2]};
      normalise(axis);
      // At a half turn the axis has no sense of its own: either direction is right.
      const double off = angle_between_deg(m.direction, axis);
      EXPECT_LT(c.screw.angle_deg == 180.0 ? std::min(off, 180.0 - off) : off, 1e-5);
      const double sign = m.direction[0] * axis[0] + m.direction[1] * axis[1] + m.direction[2] * axis[2] > 0 ? 1 : -1;
      EXPECT_NEAR(m.translation * sign, c.screw.translation, 1e-6);
      EXPECT_LT(distance_from_axis(m.point, c.screw.point, axis), 1e-6);
    } else {
      EXPECT_FALSE(m.has_axis);
      EXPECT_NEAR(m.translation, 3.0, 1e-6);
      EXPECT_NEAR(m.direction[1], 1.0, 1e-9);
    }
    // Applying the reported rigid motion to P's second domain gives Q's (same frame).
    for (INT t = 50; t < n; t++) {
      for (int a = 0; a < 3; a++) {
        double x = m.shift[a];
        for (int b = 0; b < 3; b++) x += m.rotation[a][b] * p[3 * t + b];
        EXPECT_NEAR(x, q[3 * t + a], 1e-6);
      }
    }
  }
}

TEST(Domains, RefusedInputs) {
  const std::vector<double> p(3 * 10, 1.0);
  DomainResult result;
  DomainSettings settings;
  std::string reason;
  const INT short_cut[2] = {4, 8};
  EXPECT_FALSE(find_domains(p.data(), p.data(), 10, short_cut, 2, settings, &result, &reason));
  EXPECT_EQ(reason, "the regions do not cover the pairs in order");
  const INT backwards[2] = {6, 4};
  EXPECT_FALSE(find_domains(p.data(), p.data(), 10, backwards, 2, settings, &result, &reason));
  settings.min_rotation_deg = 200.0;
  const INT whole[1] = {9};
  EXPECT_FALSE(find_domains(p.data(), p.data(), 10, whole, 1, settings, &result, &reason));
  EXPECT_EQ(reason, "the least rotation must lie between 0 and 180 degrees");
  DomainChoice choice;
  EXPECT_FALSE(analyse_domains(p.data(), p.data(), 1, 1, DomainSettings(), &choice, &result, &reason));
}

// The F distribution's upper tail against closed forms: with d1 = 2 it is
// (1 + 2 f / d2)^(-d2 / 2); with d2 = 2 it is 1 - (d1 f / (d1 f + 2))^(d1 / 2).
TEST(Domains, FDistributionTail) {
  struct Case {
    double f, d1, d2;
  };
  const Case cases[] = {{0.5, 2, 10}, {3.0, 2, 10}, {40.0, 2, 600}, {1.0, 6, 2}, {25.0, 6, 2}, {0.2, 12, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.f) + " " + std::to_string(c.d1) + " " + std::to_string(c.d2));
    const double expected = c.d1 == 2 ? std::pow(1.0 + 2.0 * c.f / c.d2, -c.d2 / 2.0)
                                      : 1.0 - std::pow(c.d1 * c.f / (c.d1 * c.f + 2.0), c.d1 / 2.0);
    EXPECT_NEAR(log_f_distribution_tail(c.f, c.d1, c.d2), std::log(expected), 1e-9);
  }
  EXPECT_EQ(log_f_distribution_tail(0.0, 6, 100), 0.0);
  // Far in the tail the logarithm keeps its size where the value itself underflows.
  EXPECT_NEAR(log_f_distribution_tail(1e6, 2, 600), -300.0 * std::log1p(2e6 / 600.0), 1e-6);
}

}  // namespace
}  // namespace hingefit
