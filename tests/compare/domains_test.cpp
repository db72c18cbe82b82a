// Domains, their screw motions and hinges, and the rule that chooses k, through the
// compare library's analysis: a synthetic pair with known domain motions, adenylate
// kinase and the two-lobe binding proteins, the fits against direct ones, the
// evidence's distributions against closed forms, the reference domain, rigidity and
// bending ranges.
#include "compare/domains.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "compare/domain_evidence.h"
#include "compare/domain_fit.h"
#include "domain_test_util.h"
#include "geometry/geometry.h"
#include "mtrand/mtrand.h"

namespace hingefit {
namespace {

using namespace domain_test;

/// One standard normal deviate from the project's generator (Box-Muller).
double gaussian() {
  const double u1 = genrand_res53();
  const double u2 = genrand_res53();
  return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * kPi * u2);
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

// Three domains along 320 positions: A (positions 1-80 and 171-240, the largest and
// so the reference), B (81-170) and C (241-320), each a blob of points 30 A across
// round its own centre, as large as domains of that many residues. B and C move by known screws against A; then all of
// Q is moved by one more rigid motion (so that nothing depends on the frames agreeing), and every coordinate gets
// Gaussian noise of 0.3 A.
/// The known motions of the three-domain pair.
const Screw kMotionB = {{0.3, 1.0, 0.2}, {10.0, 4.0, -2.0}, 30.0, 1.0};
const Screw kMotionC = {{-0.5, 0.2, 1.0}, {-6.0, 12.0, 5.0}, 50.0, -0.5};

void three_domains(std::vector<double>* p_p, std::vector<double>* p_q) {
  std::vector<double>& p = *p_p;
  std::vector<double>& q = *p_q;
  const INT n = 320;
  const Screw global = {{1.0, -1.0, 0.5}, {3.0, 3.0, 3.0}, 70.0, 4.0};
  const double centre_a[3] = {0, 0, 0}, centre_b[3] = {34, 8, 0}, centre_c[3] = {-10, 36, 6};
  init_genrand(4UL);
  p.assign(3 * n, 0.0);
  q.assign(3 * n, 0.0);
  for (INT t = 0; t < n; t++) {
    const int domain = t < 80 ? 0 : t < 170 ? 1 : t < 240 ? 0 : 2;
    const double* centre = domain == 0 ? centre_a : domain == 1 ? centre_b : centre_c;
    double x[3], moved[3], out[3];
    for (int a = 0; a < 3; a++) x[a] = centre[a] + 30.0 * (genrand_res53() - 0.5);
    if (domain == 1) {
      apply_screw(kMotionB, x, moved);
    } else if (domain == 2) {
      apply_screw(kMotionC, x, moved);
    } else {
      for (int a = 0; a < 3; a++) moved[a] = x[a];
    }
    apply_screw(global, moved, out);
    for (int a = 0; a < 3; a++) {
      p[3 * t + a] = x[a];
      q[3 * t + a] = out[a] + 0.3 * gaussian();
    }
  }
}

TEST(Domains, SyntheticThreeDomainsWithKnownScrews) {
  std::vector<double> p, q;
  three_domains(&p, &q);
  CompareResult analysis;
  std::string reason;
  ASSERT_TRUE(analyse_points(p, q, CompareChoice(), &analysis, &reason)) << reason;
  const DomainChoice& choice = analysis.analysis.domain_choice;
  const DomainResult& result = analysis.analysis.domains;
  EXPECT_EQ(choice.k, 3);
  EXPECT_FALSE(choice.continuous);
  // The noise the motions were measured against is the one added (0.3 A a
  // coordinate: 0.52 A an atom).
  EXPECT_NEAR(choice.noise, 0.3 * std::sqrt(3.0), 0.05);
  const std::vector<std::vector<std::pair<INT, INT>>> expected = {{{1, 80}, {171, 240}}, {{81, 170}}, {{241, 320}}};
  ASSERT_EQ(domain_ranges(result), expected);
  EXPECT_EQ(result.reference, 0);
  EXPECT_TRUE(result.domains[0].reference);
  EXPECT_EQ(result.domains[0].n_residues, 150);
  EXPECT_EQ(result.domains[0].motion.rotation_deg, 0.0);

  const Screw* known[3] = {nullptr, &kMotionB, &kMotionC};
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
    // The blobs meet at a sharp hinge: it can move by a few pairs at the most.
    EXPECT_LE(result.hinges[h].bending_first, sides[h][0]);
    EXPECT_GE(result.hinges[h].bending_last, sides[h][1]);
    EXPECT_LE(result.hinges[h].bending_last - result.hinges[h].bending_first, 6);
  }
  EXPECT_EQ(compare_bending_label(analysis, 0), std::to_string(result.hinges[0].bending_first + 1) + "-" +
                                                    std::to_string(result.hinges[0].bending_last + 1));
  for (BOOL rigid : result.region_rigid) EXPECT_TRUE(rigid);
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
  CompareResult analysis;
  std::string reason;
  ASSERT_TRUE(analyse_points(p, q, CompareChoice(), &analysis, &reason)) << reason;
  const DomainChoice& choice = analysis.analysis.domain_choice;
  const DomainResult& result = analysis.analysis.domains;
  EXPECT_EQ(choice.k, 4);
  EXPECT_FALSE(choice.continuous);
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
  for (size_t h = 0; h < 4; h++) {
    EXPECT_EQ(result.hinges[h].last_before + 1, boundaries[h]);
    // Each bending range holds its hinge and spans a few residues, not a domain.
    EXPECT_LE(result.hinges[h].bending_first + 1, boundaries[h]);
    EXPECT_GE(result.hinges[h].bending_last + 1, boundaries[h] + 1);
    EXPECT_LE(result.hinges[h].bending_last - result.hinges[h].bending_first, 12);
  }
}

// The two-lobe binding proteins, open against closed, as C-alpha chains: two domains
// that turn by about 52 degrees (LAO-binding protein, 2LAO/1LST) and about 35
// degrees (maltose-binding protein, 1OMP/1ANF) against each other.
TEST(Domains, TwoLobeBindingProteins) {
  struct Case {
    const char* p;
    const char* q;
    double degrees;
  };
  const Case cases[] = {{"2lao_lao_open_ca.pdb", "1lst_lao_closed_ca.pdb", 52.0},
                        {"1omp_mbp_open_ca.pdb", "1anf_mbp_closed_ca.pdb", 35.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    const std::vector<double> p = read_ca(data(c.p));
    const std::vector<double> q = read_ca(data(c.q));
    ASSERT_EQ(p.size(), q.size());
    CompareResult analysis;
    std::string reason;
    ASSERT_TRUE(analyse_points(p, q, CompareChoice(), &analysis, &reason)) << reason;
    const DomainResult& result = analysis.analysis.domains;
    ASSERT_EQ(result.domains.size(), 2u);
    const Domain& moving = result.domains[result.reference == 0 ? 1 : 0];
    EXPECT_NEAR(moving.motion.rotation_deg, c.degrees, 3.0);
    EXPECT_LT(analysis.analysis.domain_choice.log10_p, -10.0);
  }
}

// The level of the test decides which candidate cuts are taken: adenylate kinase's
// walk takes k = 2 (p = 10^-3.5 against no hinge), 3 and 4 in turn at 0.01 and at
// 0.001; at 0.0001 no first step passes, and no hinge is kept.
TEST(Domains, TheSignificanceLevelDecidesTheWalk) {
  const std::vector<double> p = read_ca(example("4ake_A_ca.pdb"));
  const std::vector<double> q = read_ca(example("1ake_A_ca.pdb"));
  struct Case {
    double level;
    INT k;
    INT against;
  };
  const Case cases[] = {{0.01, 4, 3}, {1e-3, 4, 3}, {1e-4, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    CompareChoice settings;
    settings.domains.significance = c.level;
    CompareResult analysis;
    std::string reason;
    ASSERT_TRUE(analyse_points(p, q, settings, &analysis, &reason)) << reason;
    const DomainChoice& choice = analysis.analysis.domain_choice;
    EXPECT_EQ(choice.k, c.k);
    EXPECT_EQ(choice.tested_against, c.against);
    if (c.k > 0) {
      EXPECT_LT(choice.log10_p, std::log10(c.level));
    }
  }
}

// A cut with more hinges than domains: domain B (positions 81-170) split into six
// pieces of 15, each shorter than a domain. Together they move as one and found it,
// and the boundaries between them are no hinges.
TEST(Domains, PiecesShorterThanADomainFoundOneTogether) {
  std::vector<double> p, q;
  three_domains(&p, &q);
  const INT cut[9] = {79, 94, 109, 124, 139, 154, 169, 239, 319};
  DomainResult result;
  std::string reason;
  ASSERT_TRUE(find_domains(p.data(), q.data(), 320, cut, 9, DomainSettings(), &result, &reason)) << reason;
  const std::vector<std::vector<std::pair<INT, INT>>> expected = {
      {{1, 80}, {171, 240}},
      {{81, 95}, {96, 110}, {111, 125}, {126, 140}, {141, 155}, {156, 170}},
      {{241, 320}}};
  EXPECT_EQ(domain_ranges(result), expected);
  ASSERT_EQ(result.hinges.size(), 3u);
  const INT boundaries[3] = {80, 170, 240};
  for (size_t h = 0; h < 3; h++) EXPECT_EQ(result.hinges[h].last_before + 1, boundaries[h]);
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
    settings.min_motion = 0.0;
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
  settings = DomainSettings();
  settings.min_motion = -1.0;
  EXPECT_FALSE(find_domains(p.data(), p.data(), 10, whole, 1, settings, &result, &reason));
  EXPECT_EQ(reason, "the least motion must be a number of at least 0");
  settings = DomainSettings();
  settings.noise = std::nan("");
  EXPECT_FALSE(find_domains(p.data(), p.data(), 10, whole, 1, settings, &result, &reason));
  EXPECT_EQ(reason, "the noise must be a number of at least 0 angstroms");
  settings = DomainSettings();
  settings.reference_pair = 10;
  EXPECT_FALSE(find_domains(p.data(), p.data(), 10, whole, 1, settings, &result, &reason));
  EXPECT_EQ(reason, "the reference residue is not one of the pairs");
  // Through the analysis: a label that names no paired residue.
  CompareChoice choice;
  choice.reference_residue = "11";
  CompareResult analysis;
  std::vector<double> line(3 * 10);
  for (size_t i = 0; i < line.size(); i++) line[i] = static_cast<double>(i);
  EXPECT_FALSE(analyse_points(line, line, choice, &analysis, &reason));
  EXPECT_EQ(reason, "reference residue '11' is not among the paired residues of P");
}


// The chi-square tail against closed forms (d = 2: exp(-x/2); d = 4:
// (1 + x/2) exp(-x/2); d = 6: (1 + x/2 + x^2/8) exp(-x/2)), far into the tail too.
TEST(DomainEvidence, ChiSquareTail) {
  struct Case {
    double x;
    INT d;
    double log_expected;
  };
  const Case cases[] = {{1.0, 2, -0.5},
                        {3.0, 4, std::log(2.5) - 1.5},
                        {10.0, 6, std::log(1.0 + 5.0 + 12.5) - 5.0},
                        {2000.0, 6, std::log(1.0 + 1000.0 + 500000.0) - 1000.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_NEAR(log_chi_square_tail_even(c.x, c.d), c.log_expected,
                1e-12 * std::max(1.0, std::fabs(c.log_expected)));
  }
  EXPECT_EQ(log_chi_square_tail_even(0.0, 6), 0.0);
}

// The p-value of one hinge at its best of the boundaries between regions of at
// least 5 of 200 pairs, worked by hand: at x = 30, f6(30) = 900 e^-15 / 16 and
// L = 2 log(0.975 / 0.025), so p = f6(30) ((30 - 6) L + 4) = 3.09e-3; it lies above the tail of one fixed position and below Bonferroni's
// 199 times that. Two hinges with the gain split between them count the pairs of
// distinct positions among as many as one hinge's multiplicity says.
TEST(DomainEvidence, HingePValue) {
  const double f6 = 900.0 * std::exp(-15.0) / 16.0;
  const double span = 2.0 * std::log(0.975 / 0.025);
  const double one = f6 * (24.0 * span + 4.0);
  EXPECT_NEAR(std::exp(log_hinge_p_value(30.0, 1, 200, 5)), one, 1e-12);
  EXPECT_NEAR(one, 3.09e-3, 1e-5);
  const double fixed = std::exp(log_chi_square_tail_even(30.0, 6));
  EXPECT_GT(one, fixed);
  EXPECT_LT(one, 199.0 * fixed);
  const double positions = one / fixed;  // about 90 independent tries at this level
  const double two = std::exp(log_chi_square_tail_even(60.0, 12)) * positions * (positions - 1.0) / 2.0;
  EXPECT_NEAR(std::exp(log_hinge_p_value(60.0, 2, 200, 5)), two, 1e-12);
  // A larger gain is stronger evidence; a longer chain offers more positions.
  EXPECT_LT(log_hinge_p_value(40.0, 1, 200, 5), log_hinge_p_value(30.0, 1, 200, 5));
  EXPECT_GT(log_hinge_p_value(30.0, 1, 2000, 5), log_hinge_p_value(30.0, 1, 200, 5));
  EXPECT_EQ(log_hinge_p_value(0.0, 1, 200, 5), 0.0);
}

/// Paired points of one set.
struct PointSet {
  std::vector<double> p;
  std::vector<double> q;
};

// The residual of the best superposition from the sums (Newton's method on the key
// matrix's characteristic polynomial) against the library's double-precision
// superposition of the same statistics, and the fitted motion applied to the points
// against that residual, for sets of every shape: a blob, a line, an exact copy, a
// mirror image (whose best proper rotation leaves a residual), two points.
TEST(DomainFit, ResidualFromSumsAgainstDirectFits) {
  init_genrand(11UL);
  auto blob = [](int n, double spread) {
    std::vector<double> x;
    for (int i = 0; i < 3 * n; i++) x.push_back(spread * (genrand_res53() - 0.5));
    return x;
  };
  std::vector<PointSet> sets;
  {
    PointSet s{blob(40, 20.0), {}};
    s.q = moved(s.p, global_motion());
    for (double& v : s.q) v += 0.5 * gaussian();
    sets.push_back(s);
  }
  {
    PointSet s;
    for (int t = 0; t < 12; t++)
      for (int a = 0; a < 3; a++) s.p.push_back(a == 0 ? 3.8 * t : 0.0);
    s.q = moved(s.p, global_motion());
    for (double& v : s.q) v += 0.05 * gaussian();
    sets.push_back(s);
  }
  {
    PointSet s{blob(30, 15.0), {}};
    s.q = moved(s.p, global_motion());
    sets.push_back(s);
  }
  {
    PointSet s{blob(25, 15.0), {}};
    s.q = s.p;
    for (size_t t = 0; t < s.q.size(); t += 3) s.q[t] = -s.q[t];
    sets.push_back(s);
  }
  sets.push_back(PointSet{{0, 0, 0, 3.8, 0, 0}, {1, 1, 1, 1, 4.8, 1}});
  for (size_t i = 0; i < sets.size(); i++) {
    SCOPED_TRACE(i);
    const PointSet& s = sets[i];
    const INT n = static_cast<INT>(s.p.size() / 3);
    std::vector<DomainSums> prefix;
    ASSERT_TRUE(make_domain_prefix_sums(s.p.data(), s.q.data(), n, &prefix));
    const DomainSums sums = domain_range_sums(prefix, 0, n - 1);
    DomainSums direct = sums;
    double mssd = 0.0;
    ASSERT_TRUE(compute_MSSD_from_rmsd_relations_double(&mssd, &direct));
    const DomainFit fit = fit_domain_sums(sums);
    double applied = 0.0;
    for (INT t = 0; t < n; t++)
      for (int a = 0; a < 3; a++) {
        double x = fit.t[a];
        for (int b = 0; b < 3; b++) x += fit.r[a][b] * s.q[3 * static_cast<size_t>(t) + static_cast<size_t>(b)];
        const double d = x - s.p[3 * static_cast<size_t>(t) + static_cast<size_t>(a)];
        applied += d * d;
      }
    const double scale = 1e-9 * (1.0 + sums.spp + sums.sqq);
    EXPECT_NEAR(domain_rss(sums), mssd, scale);
    EXPECT_NEAR(fit.rss, applied, scale);
    EXPECT_NEAR(fit.rss, domain_residual_under(sums, fit), scale);
  }
}

/// Two exact bodies: pairs 0..first_size - 1 in place, the rest turned by 30
/// degrees (no noise).
void two_bodies(INT first_size, INT second_size, std::vector<double>* p_p, std::vector<double>* p_q) {
  init_genrand(5UL);
  const Screw turn = {{0, 0, 1}, {5, -3, 0}, 30.0, 0.0};
  for (INT t = 0; t < first_size + second_size; t++) {
    double x[3];
    for (int a = 0; a < 3; a++) x[a] = 15.0 * (genrand_res53() - 0.5) + (t >= first_size ? 20.0 : 0.0);
    double m[3] = {x[0], x[1], x[2]};
    if (t >= first_size) apply_screw(turn, x, m);
    for (int a = 0; a < 3; a++) {
      p_p->push_back(x[a]);
      p_q->push_back(m[a]);
    }
  }
}

// The reference is the largest domain, but of two within a tenth of each other in
// size the one that comes first, so that trimming a few residues off one lobe does
// not flip it; a named residue's domain is the reference over both.
TEST(Domains, ReferenceDomain) {
  struct Case {
    const char* name;
    INT first;
    INT second;
    INT reference_pair;
    INT reference;
  };
  const Case cases[] = {{"second larger by more than a tenth", 60, 72, -1, 1},
                        {"second larger by less than a tenth", 66, 72, -1, 0},
                        {"first larger", 72, 66, -1, 0},
                        {"named residue in the smaller", 60, 72, 10, 0},
                        {"named residue in the second", 66, 72, 70, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> p, q;
    two_bodies(c.first, c.second, &p, &q);
    const INT n = c.first + c.second;
    const INT cut[2] = {c.first - 1, n - 1};
    DomainSettings settings;
    settings.reference_pair = c.reference_pair;
    DomainResult result;
    std::string reason;
    ASSERT_TRUE(find_domains(p.data(), q.data(), n, cut, 2, settings, &result, &reason)) << reason;
    ASSERT_EQ(result.domains.size(), 2u);
    EXPECT_EQ(result.reference, c.reference);
    EXPECT_TRUE(result.domains[static_cast<size_t>(c.reference)].reference);
    EXPECT_NEAR(result.domains[static_cast<size_t>(1 - c.reference)].motion.rotation_deg, 30.0, 1e-6);
  }
}

// A region that does not fit as one body (scrambled by 3 A) between two domains
// that turn by 30 degrees is reported as not rigid and merges neither: the two
// bodies stay two domains, and it joins one of them without moving its fit.
TEST(Domains, ARegionThatDoesNotFitMergesNothing) {
  init_genrand(9UL);
  const Screw turn = {{0, 0, 1}, {5, -3, 0}, 30.0, 0.0};
  std::vector<double> p, q;
  const INT n = 150;
  for (INT t = 0; t < n; t++) {
    double x[3];
    for (int a = 0; a < 3; a++) x[a] = 15.0 * (genrand_res53() - 0.5) + (t >= 85 ? 20.0 : t >= 60 ? 10.0 : 0.0);
    double m[3] = {x[0], x[1], x[2]};
    if (t >= 85) apply_screw(turn, x, m);
    for (int a = 0; a < 3; a++) {
      p.push_back(x[a]);
      q.push_back(m[a] + (t >= 60 && t < 85 ? 3.0 : 0.3) * gaussian());
    }
  }
  const INT cut[3] = {59, 84, n - 1};
  DomainResult result;
  std::string reason;
  ASSERT_TRUE(find_domains(p.data(), q.data(), n, cut, 3, DomainSettings(), &result, &reason)) << reason;
  ASSERT_EQ(result.region_rigid.size(), 3u);
  EXPECT_TRUE(result.region_rigid[0]);
  EXPECT_FALSE(result.region_rigid[1]);
  EXPECT_TRUE(result.region_rigid[2]);
  ASSERT_EQ(result.domains.size(), 2u);
  EXPECT_NE(result.region_domain[0], result.region_domain[2]);
  const Domain& moving = result.domains[static_cast<size_t>(result.region_domain[2])];
  EXPECT_NEAR(moving.motion.rotation_deg, 30.0, 1.0);
}

}  // namespace
}  // namespace hingefit
