// Optimal rotation and RMSD from pair statistics: hand-worked cases, the
// reflection repair, fragment bounds, and agreement with superpositions
// measured directly on the points in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "geometry/geometry.h"

namespace hingefit {
namespace {

CoordinatesList view_of(std::vector<Coordinates>& points) {
  return CoordinatesList{static_cast<INT>(points.size()), -1, points.data()};
}

RMSDRelations relations_of(const std::vector<Coordinates>& p, const std::vector<Coordinates>& q) {
  RMSDRelations r;
  init_rmsd_relations(&r);
  for (std::size_t k = 0; k < p.size(); k++) {
    Coordinates a = p[k];
    Coordinates b = q[k];
    add_pair_to_rmsd_relations(&a, &b, &r);
  }
  return r;
}

RotMatrix rot(const AtomRealType (&r)[9]) {
  RotMatrix R;
  for (INT i = 0; i < 3; i++)
    for (INT j = 0; j < 3; j++) R.r[i][j] = r[i * 3 + j];
  return R;
}

/// A random proper rotation in double precision, from a uniform unit quaternion.
void random_rotation(std::mt19937& gen, double (&m)[3][3]) {
  std::normal_distribution<double> normal;
  double q[4], norm = 0.0;
  for (double& x : q) {
    x = normal(gen);
    norm += x * x;
  }
  norm = std::sqrt(norm);
  for (double& x : q) x /= norm;
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) m[i][j] = r[i][j];
}

/// sqrt(mean |R (q - qc) - (p - pc)|^2) over the points, all in double precision,
/// with the centroids taken from the points themselves.
double direct_rmsd(const std::vector<Coordinates>& p, const std::vector<Coordinates>& q, const double (&R)[3][3]) {
  const std::size_t n = p.size();
  double pc[3] = {0, 0, 0}, qc[3] = {0, 0, 0};
  for (std::size_t k = 0; k < n; k++)
    for (int c = 0; c < 3; c++) {
      pc[c] += p[k].c[c];
      qc[c] += q[k].c[c];
    }
  for (int c = 0; c < 3; c++) {
    pc[c] /= static_cast<double>(n);
    qc[c] /= static_cast<double>(n);
  }
  double sum = 0.0;
  for (std::size_t k = 0; k < n; k++) {
    for (int i = 0; i < 3; i++) {
      double moved = 0.0;
      for (int j = 0; j < 3; j++) moved += R[i][j] * (q[k].c[j] - qc[j]);
      const double d = moved - (p[k].c[i] - pc[i]);
      sum += d * d;
    }
  }
  return std::sqrt(sum / static_cast<double>(n));
}

void widen(const RotMatrix& R, double (&out)[3][3]) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out[i][j] = R.r[i][j];
}

TEST(RotationDeterminant, Values) {
  struct Case {
    const char* name;
    AtomRealType r[9];
    AtomRealType det;
  };
  const Case kCases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1},
      {"diag(1, 1, -1)", {1, 0, 0, 0, 1, 0, 0, 0, -1}, -1},
      {"diag(2, 3, 4)", {2, 0, 0, 0, 3, 0, 0, 0, 4}, 24},
      {"permutation", {0, 1, 0, 0, 0, 1, 1, 0, 0}, 1},
      {"swap", {0, 1, 0, 1, 0, 0, 0, 0, 1}, -1},
      // 2(1*0 - 4*6) - 3(0*0 - 4*5) + 1(0*6 - 1*5) = -48 + 60 - 5 = 7
      {"general", {2, 3, 1, 0, 1, 4, 5, 6, 0}, 7},
      {"singular", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RotMatrix R = rot(c.r);
    EXPECT_EQ(determinant_of_rot_matrix(&R), c.det);
  }
}

TEST(RotationWorked, OnePairIsAPerfectFit) {
  RMSDRelations r = relations_of({{{1, 2, 3}}}, {{{4, 5, 6}}});
  Matrix H{0, 0, nullptr};
  ASSERT_TRUE(compute_H_from_rmsd_relations(&H, &r));
  ASSERT_EQ(H.m, 3);
  ASSERT_EQ(H.n, 3);
  for (INT k = 0; k < 9; k++) EXPECT_EQ(H.elements[k], 0.0f);
  RotMatrix R;
  ASSERT_TRUE(compute_R_from_H(&R, &H));
  for (INT i = 0; i < 3; i++)
    for (INT j = 0; j < 3; j++) EXPECT_EQ(R.r[i][j], i == j ? 1.0f : 0.0f);
  free_matrix(&H);

  AtomRealType mssd = -1.0f;
  ASSERT_TRUE(compute_MSSD_from_rmsd_relations(&mssd, &r));
  EXPECT_EQ(mssd, 0.0f);
  AtomRealType rmsd = -1.0f;
  RotMatrix R2;
  ASSERT_TRUE(compute_RMSD_from_rmsd_relations(&rmsd, &R2, &r));
  EXPECT_EQ(rmsd, 0.0f);
}

TEST(RotationWorked, CorrelationMatrixHandWorked) {
  // p = (1, 0, 0), (3, 2, 0); q = (0, 1, 0), (0, 1, 4). Centroids (2, 1, 0) and (0, 1, 2);
  // centred p: (-1, -1, 0), (1, 1, 0); centred q: (0, 0, -2), (0, 0, 2).
  // H(a, b) = sum of qc[a] pc[b]: only row 2 is non-zero, (2 + 2, 2 + 2, 0).
  RMSDRelations r = relations_of({{{1, 0, 0}}, {{3, 2, 0}}}, {{{0, 1, 0}}, {{0, 1, 4}}});
  Matrix H{0, 0, nullptr};
  ASSERT_TRUE(compute_H_from_rmsd_relations(&H, &r));
  const AtomRealType kH[9] = {0, 0, 0, 0, 0, 0, 4, 4, 0};
  for (INT k = 0; k < 9; k++) EXPECT_EQ(H.elements[k], kH[k]) << k;
  free_matrix(&H);
}

TEST(RotationWorked, ReflectionIsRepaired) {
  // Q = -P: H = -diag(2, 2, 8), U = -I, V = I, so V U^T = -I is a reflection.
  // The first of the two smallest values (2, 2) is flipped: R = diag(1, -1, -1),
  // and E = 24 - 2 trace(R H) = 24 - 2 (-2 + 2 + 8) = 8.
  const std::vector<Coordinates> p = {{{1, 0, 0}}, {{-1, 0, 0}}, {{0, 1, 0}},
                                      {{0, -1, 0}}, {{0, 0, 2}},  {{0, 0, -2}}};
  std::vector<Coordinates> q = p;
  for (auto& x : q)
    for (auto& c : x.c) c = -c;
  RMSDRelations r = relations_of(p, q);

  Matrix H{0, 0, nullptr};
  ASSERT_TRUE(compute_H_from_rmsd_relations(&H, &r));
  const AtomRealType kH[9] = {-2, 0, 0, 0, -2, 0, 0, 0, -8};
  for (INT k = 0; k < 9; k++) EXPECT_EQ(H.elements[k], kH[k]) << k;
  RotMatrix R;
  ASSERT_TRUE(compute_R_from_H(&R, &H));
  for (INT k = 0; k < 9; k++) EXPECT_EQ(H.elements[k], kH[k]) << "H changed at " << k;
  free_matrix(&H);
  const AtomRealType kR[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (INT i = 0; i < 3; i++)
    for (INT j = 0; j < 3; j++) EXPECT_EQ(R.r[i][j], kR[i][j]) << i << j;

  AtomRealType mssd = 0.0f;
  ASSERT_TRUE(compute_MSSD_from_rmsd_relations(&mssd, &r));
  EXPECT_EQ(mssd, 8.0f);
  AtomRealType rmsd = 0.0f;
  RotMatrix R2;
  ASSERT_TRUE(compute_RMSD_from_rmsd_relations(&rmsd, &R2, &r));
  EXPECT_EQ(rmsd, static_cast<AtomRealType>(std::sqrt(static_cast<double>(8.0f / 6.0f))));
  EXPECT_NEAR(rmsd, 1.1547, 1e-4);
  for (INT i = 0; i < 3; i++)
    for (INT j = 0; j < 3; j++) EXPECT_EQ(R2.r[i][j], kR[i][j]);
}

TEST(RotationFailures, NoPairsAndBrokenInputs) {
  const AtomRealType kSentinel = 42.0f;
  RMSDRelations empty;
  init_rmsd_relations(&empty);
  AtomRealType out = kSentinel;
  EXPECT_FALSE(compute_MSSD_from_rmsd_relations(&out, &empty));
  EXPECT_EQ(out, kSentinel);
  RotMatrix R = rot({9, 9, 9, 9, 9, 9, 9, 9, 9});
  EXPECT_FALSE(compute_RMSD_from_rmsd_relations(&out, &R, &empty));
  EXPECT_EQ(out, kSentinel);
  EXPECT_EQ(R.r[0][0], 9.0f);

  // Without the count test, n = 0 makes H entirely NaN and the decomposition gives up.
  EXPECT_FALSE(compute_R_from_rmsd_relations(&R, &empty));
  for (INT i = 0; i < 3; i++)
    for (INT j = 0; j < 3; j++) EXPECT_EQ(R.r[i][j], 9.0f);

  // A correlation matrix of another shape is refused.
  Matrix H{0, 0, nullptr};
  ASSERT_TRUE(malloc_matrix(&H, 2, 2));
  for (INT k = 0; k < 4; k++) H.elements[k] = 1.0f;
  EXPECT_FALSE(compute_R_from_H(&R, &H));
  EXPECT_EQ(R.r[0][0], 9.0f);
  free_matrix(&H);
}

TEST(RotationFragments, Bounds) {
  std::vector<Coordinates> points = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 1}}, {{2, 1, 3}}};
  std::vector<Coordinates> other = {{{1, 2, 0}}, {{0, 0, 1}}, {{3, 1, 1}}, {{2, 2, 2}}};
  CoordinatesList P = view_of(points);  // 5 points
  CoordinatesList Q = view_of(other);   // 4 points
  struct Case {
    const char* name;
    INT i, j, length;
    BOOL ok;
  };
  const Case kCases[] = {
      {"length 0", 0, 0, 0, FALSE},
      {"negative length", 0, 0, -1, FALSE},
      {"P fragment ends at the end", 1, 0, 4, TRUE},
      {"Q fragment ends at the end", 0, 1, 3, TRUE},
      {"P fragment one past the end", 2, 0, 4, FALSE},
      {"Q fragment one past the end", 0, 1, 4, FALSE},
      {"i = -1", -1, 0, 2, FALSE},
      {"j = -1", 0, -1, 2, FALSE},
      {"start near the INT limit", std::numeric_limits<INT>::max(), 0, 2, FALSE},
      {"single pair", 4, 3, 1, TRUE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AtomRealType rmsd = -5.0f;
    EXPECT_EQ(compute_RMSD_of_substrings(&rmsd, &P, c.i, &Q, c.j, c.length), c.ok);
    if (!c.ok) {
      EXPECT_EQ(rmsd, -5.0f);
      continue;
    }
    EXPECT_GE(rmsd, 0.0f);
    // The same pairs gathered by hand give the same statistics and so the same figure.
    std::vector<Coordinates> p(points.begin() + c.i, points.begin() + c.i + c.length);
    std::vector<Coordinates> q(other.begin() + c.j, other.begin() + c.j + c.length);
    RMSDRelations r = relations_of(p, q);
    AtomRealType expected = -1.0f;
    RotMatrix R;
    ASSERT_TRUE(compute_RMSD_from_rmsd_relations(&expected, &R, &r));
    EXPECT_EQ(rmsd, expected);
  }
}

TEST(RotationFragments, OneStringAndWholeLists) {
  std::vector<Coordinates> points = {{{0.5f, 8.25f, -3}}, {{1.75f, 6, 2.5f}}, {{4, 4.5f, 1}},
                                     {{6.5f, 3, -1.25f}}, {{7, 0.5f, 2}},     {{9.5f, -1, 3.75f}}};
  CoordinatesList P = view_of(points);
  // A fragment against itself: 0 only up to the rounding of the single-precision sums.
  AtomRealType self = -1.0f;
  ASSERT_TRUE(compute_RMSD_of_substrings_in_one_string(&self, &P, 1, 1, 5));
  EXPECT_GE(self, 0.0f);
  EXPECT_LT(self, 0.01f);
  // Overlapping fragments of one list are the same as taking them from two lists.
  AtomRealType one = -1.0f, two = -1.0f;
  ASSERT_TRUE(compute_RMSD_of_substrings_in_one_string(&one, &P, 0, 2, 4));
  ASSERT_TRUE(compute_RMSD_of_substrings(&two, &P, 0, &P, 2, 4));
  EXPECT_EQ(one, two);
  EXPECT_GT(one, 0.1f);
  EXPECT_FALSE(compute_RMSD_of_substrings_in_one_string(&one, &P, 3, 0, 4));

  // Whole lists: the fragment that covers both.
  std::vector<Coordinates> shifted = points;
  std::rotate(shifted.begin(), shifted.begin() + 1, shifted.end());
  CoordinatesList Q = view_of(shifted);
  AtomRealType whole = -1.0f, fragment = -1.0f;
  ASSERT_TRUE(compute_RMSD(&whole, &P, &Q));
  ASSERT_TRUE(compute_RMSD_of_substrings(&fragment, &P, 0, &Q, 0, 6));
  EXPECT_EQ(whole, fragment);

  // Lists of different lengths, or empty ones, leave the output as it was.
  CoordinatesList shorter{5, -1, shifted.data()};
  CoordinatesList none{0, -1, nullptr};
  AtomRealType untouched = 3.5f;
  EXPECT_FALSE(compute_RMSD(&untouched, &P, &shorter));
  EXPECT_FALSE(compute_RMSD(&untouched, &none, &none));
  EXPECT_EQ(untouched, 3.5f);
}

TEST(RotationProperties, RotatedAndShiftedCopyIsRecovered) {
  std::mt19937 gen(1234567u);
  std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
  std::uniform_int_distribution<int> count(3, 40);
  for (int trial = 0; trial < 300; trial++) {
    SCOPED_TRACE(trial);
    const int n = count(gen);
    double M[3][3];
    random_rotation(gen, M);
    const double shift[3] = {coordinate(gen), coordinate(gen), coordinate(gen)};
    std::vector<Coordinates> p(n), q(n);
    for (int k = 0; k < n; k++) {
      for (auto& c : p[k].c) c = coordinate(gen);
      for (int i = 0; i < 3; i++) {
        double x = shift[i];
        for (int j = 0; j < 3; j++) x += M[i][j] * p[k].c[j];
        q[k].c[i] = static_cast<AtomRealType>(x);
      }
    }
    RMSDRelations r = relations_of(p, q);
    RotMatrix R;
    AtomRealType rmsd = -1.0f;
    ASSERT_TRUE(compute_RMSD_from_rmsd_relations(&rmsd, &R, &r));
    // q = M p + t, so the rotation taking Q onto P is M^T.
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_NEAR(R.r[i][j], M[j][i], 2e-5) << i << j;
    // Zero up to the cancellation in spp + sqq - (|sp|^2 + |sq|^2) / n.
    EXPECT_GE(rmsd, 0.0f);
    EXPECT_LT(rmsd, 0.02f);
    AtomRealType mssd = -1.0f;
    ASSERT_TRUE(compute_MSSD_from_rmsd_relations(&mssd, &r));
    EXPECT_GE(mssd, 0.0f);
    EXPECT_LT(mssd, 0.02f * 0.02f * n);
  }
}

TEST(RotationProperties, RMSDFromStatisticsMatchesTheSuperposedPoints) {
  std::mt19937 gen(98765u);
  std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
  std::uniform_real_distribution<float> noise(-2.0f, 2.0f);
  std::uniform_int_distribution<int> count(1, 50);
  for (int trial = 0; trial < 300; trial++) {
    SCOPED_TRACE(trial);
    const int n = count(gen);
    const int kind = trial % 3;  // unrelated points, a noisy rotated copy, a noisy mirror image
    double M[3][3];
    random_rotation(gen, M);
    if (kind == 2)
      for (auto& row : M) row[2] = -row[2];
    std::vector<Coordinates> p(n), q(n);
    for (int k = 0; k < n; k++) {
      for (auto& c : p[k].c) c = coordinate(gen);
      for (int i = 0; i < 3; i++) {
        if (kind == 0) {
          q[k].c[i] = coordinate(gen);
          continue;
        }
        double x = 0.0;
        for (int j = 0; j < 3; j++) x += M[i][j] * p[k].c[j];
        q[k].c[i] = static_cast<AtomRealType>(x + noise(gen));
      }
    }
    RMSDRelations r = relations_of(p, q);
    RotMatrix R;
    AtomRealType rmsd = -1.0f;
    ASSERT_TRUE(compute_RMSD_from_rmsd_relations(&rmsd, &R, &r));

    double Rd[3][3];
    widen(R, Rd);
    // R is a proper rotation, also when the best orthogonal fit is a reflection.
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        double dot = 0.0;
        for (int k = 0; k < 3; k++) dot += Rd[k][i] * Rd[k][j];
        EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-5);
      }
    EXPECT_NEAR(determinant_of_rot_matrix(&R), 1.0f, 1e-5f);

    // The figure from the sums is the RMSD of the points moved by R about
    // their centroids. The residual is a difference of sums of size
    // spp + sqq, so single-precision rounding is relative to that size.
    const double direct = direct_rmsd(p, q, Rd);
    const double scale = (static_cast<double>(r.spp) + r.sqq) / n;
    const double tolerance_sq = 2e-6 * scale;
    EXPECT_NEAR(static_cast<double>(rmsd) * rmsd, direct * direct, tolerance_sq) << "direct " << direct;

    // And R is the best rotation: small turns about each axis make the fit worse.
    if (n >= 3) {
      for (int axis = 0; axis < 3; axis++) {
        for (double angle : {-0.01, 0.01}) {
          double T[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
          const int a = (axis + 1) % 3, b = (axis + 2) % 3;
          T[a][a] = T[b][b] = std::cos(angle);
          T[a][b] = -std::sin(angle);
          T[b][a] = std::sin(angle);
          double turned[3][3];
          for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
              turned[i][j] = 0.0;
              for (int k = 0; k < 3; k++) turned[i][j] += T[i][k] * Rd[k][j];
            }
          EXPECT_GE(direct_rmsd(p, q, turned), direct - 1e-6) << "axis " << axis << " angle " << angle;
        }
      }
    }
  }
}

}  // namespace
}  // namespace hingefit
