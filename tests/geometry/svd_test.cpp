// Singular value decomposition: hand-worked factors, the shapes it refuses,
// failure without leaks, factor properties over random matrices, the
// hypotenuse and the self-test text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "support/streams.h"

namespace hingefit {
namespace {

using hingefit_test::capture;
using hingefit_test::text_stream;

/// Input matrix and its three factors, released together.
struct Decomposition {
  Matrix a{0, 0, nullptr};
  Matrix u{0, 0, nullptr};
  Matrix v{0, 0, nullptr};
  Vector w{0, nullptr};
  Decomposition(INT m, INT n, const std::vector<AtomRealType>& values) {
    EXPECT_TRUE(malloc_matrix(&a, m, n));
    std::copy(values.begin(), values.end(), a.elements);
  }
  ~Decomposition() {
    free_matrix(&a);
    free_matrix(&u);
    free_matrix(&v);
    free_vector(&w);
  }
  BOOL run() { return svd(&a, &u, &v, &w); }
};

TEST(SVDPythagoras, Values) {
  struct Case {
    AtomRealType a, b, expected;
  };
  const Case kCases[] = {
      {3, 4, 5},         {4, 3, 5},       {0, 0, 0},        {-3, 0, 3},
      {0, -4, 4},        {-5, -12, 13},   {1, 0, 1},
      // Near the single-precision maximum the squares would overflow; the result does not.
      {3e38f, 4e37f, static_cast<AtomRealType>(std::hypot(3e38, static_cast<double>(4e37f)))},
      {FLT_MAX / 2, FLT_MAX / 2, static_cast<AtomRealType>(std::hypot(FLT_MAX / 2.0, FLT_MAX / 2.0))},
      // And tiny values do not underflow to 0.
      {3e-40f, 4e-40f, static_cast<AtomRealType>(std::hypot(static_cast<double>(3e-40f), static_cast<double>(4e-40f)))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    const AtomRealType got = pythagoras(c.a, c.b);
    EXPECT_TRUE(std::isfinite(got));
    EXPECT_NEAR(got, c.expected, 1e-6f * c.expected);
  }
}

TEST(SVDWorked, HandWorkedFactors) {
  const AtomRealType kI[] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const AtomRealType kMinusI[] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
  struct Case {
    const char* name;
    INT m, n;
    std::vector<AtomRealType> a, u, v, w;
  };
  const Case kCases[] = {
      // The sign of a 1 x 1 matrix ends in U.
      {"1 x 1 of -2", 1, 1, {-2}, {-1}, {1}, {2}},
      {"1 x 1 of 0", 1, 1, {0}, {1}, {1}, {0}},
      {"3 x 3 zero", 3, 3, std::vector<AtomRealType>(9, 0.0f), {kI, kI + 9}, {kI, kI + 9}, {0, 0, 0}},
      // The Householder values come out negative and are turned positive by
      // flipping columns of V; the values stay unsorted.
      {"diag(3, 1, 2)", 3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2}, {kMinusI, kMinusI + 9}, {kMinusI, kMinusI + 9}, {3, 1, 2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Decomposition d(c.m, c.n, c.a);
    ASSERT_TRUE(d.run());
    ASSERT_EQ(d.u.m, c.m);
    ASSERT_EQ(d.u.n, c.n);
    ASSERT_EQ(d.v.m, c.n);
    ASSERT_EQ(d.v.n, c.n);
    ASSERT_EQ(d.w.n, c.n);
    for (INT k = 0; k < c.m * c.n; k++) EXPECT_EQ(d.u.elements[k], c.u[k]) << "U " << k;
    for (INT k = 0; k < c.n * c.n; k++) EXPECT_EQ(d.v.elements[k], c.v[k]) << "V " << k;
    for (INT k = 0; k < c.n; k++) EXPECT_EQ(d.w.elements[k], c.w[k]) << "w " << k;
  }
}

TEST(SVDWorked, ThreeByTwoKeepsTheSmallerValueFirst) {
  // Singular values of [[1, 2], [3, 4], [5, 6]]: the square roots of the
  // eigenvalues of A^T A = [[35, 44], [44, 56]], (91 -+ sqrt(91^2 - 4 * 24)) / 2.
  const double small = std::sqrt((91.0 - std::sqrt(91.0 * 91.0 - 96.0)) / 2.0);  // 0.5143
  const double large = std::sqrt((91.0 + std::sqrt(91.0 * 91.0 - 96.0)) / 2.0);  // 9.5255
  Decomposition d(3, 2, {1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(d.run());
  EXPECT_NEAR(d.w.elements[0], small, 1e-5);
  EXPECT_NEAR(d.w.elements[1], large, 1e-5);
}

TEST(SVDRefused, ShapesAndInputs) {
  struct Case {
    const char* name;
    INT m, n;
    BOOL null_elements;
  };
  const Case kCases[] = {
      {"3 x 4: more columns than rows", 3, 4, FALSE},
      {"3 x 0: no columns", 3, 0, FALSE},
      {"0 x 0", 0, 0, FALSE},
      {"3 x 3 without elements", 3, 3, TRUE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<AtomRealType> storage(12, 1.0f);
    Matrix a{c.m, c.n, c.null_elements ? nullptr : storage.data()};
    // Outputs are not touched when the shape is refused.
    AtomRealType mark = 0.0f;
    Matrix u{-7, -7, &mark};
    Matrix v{-8, -8, &mark};
    Vector w{-9, &mark};
    EXPECT_FALSE(svd(&a, &u, &v, &w));
    EXPECT_EQ(u.m, -7);
    EXPECT_EQ(u.elements, &mark);
    EXPECT_EQ(v.m, -8);
    EXPECT_EQ(v.elements, &mark);
    EXPECT_EQ(w.n, -9);
    EXPECT_EQ(w.elements, &mark);
  }
}

TEST(SVDRefused, NoConvergenceReleasesEverything) {
  // A NaN anorm: no value could ever be negligible and no sweep converge, so the
  // decomposition gives up before diagonalising. The sanitizer build checks that
  // nothing is read out of bounds and nothing leaks.
  const AtomRealType nan = std::numeric_limits<AtomRealType>::quiet_NaN();
  const std::vector<AtomRealType> kInputs[] = {std::vector<AtomRealType>(9, nan),
                                              {1, 2, 3, 4, nan, 6, 7, 8, 9, 1, 1, 1}};
  for (const auto& values : kInputs) {
    const INT n = 3;
    const INT m = static_cast<INT>(values.size()) / n;
    SCOPED_TRACE(m);
    Decomposition d(m, n, values);
    EXPECT_FALSE(d.run());
    EXPECT_EQ(d.u.elements, nullptr);
    EXPECT_EQ(d.v.elements, nullptr);
    EXPECT_EQ(d.w.elements, nullptr);
    EXPECT_EQ(d.u.m, 0);
    EXPECT_EQ(d.w.n, 0);
  }
}

/// Random test matrices: general ones, and ones with a repeated column, a
/// zero row or a wide range of magnitudes, which take the other branches.
std::vector<AtomRealType> random_matrix(std::mt19937& gen, INT m, INT n, INT kind) {
  std::uniform_real_distribution<float> uniform(-10.0f, 10.0f);
  std::vector<AtomRealType> a(m * n);
  for (auto& x : a) x = uniform(gen);
  if (kind == 1 && n > 1) {
    for (INT i = 0; i < m; i++) a[i * n + n - 1] = a[i * n];
  } else if (kind == 2) {
    for (INT j = 0; j < n; j++) a[(m - 1) * n + j] = 0.0f;
  } else if (kind == 3) {
    std::uniform_int_distribution<int> exponent(-12, 12);
    for (auto& x : a) x = std::ldexp(x, exponent(gen));
  }
  return a;
}

TEST(SVDProperties, RandomMatricesFactorise) {
  std::mt19937 gen(20240611u);
  std::uniform_int_distribution<int> dim(1, 6);
  for (int trial = 0; trial < 400; trial++) {
    const INT m = dim(gen);
    const INT n = std::uniform_int_distribution<int>(1, m)(gen);
    const INT kind = trial % 4;
    const std::vector<AtomRealType> values = random_matrix(gen, m, n, kind);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ": " << m << " x " << n << " kind " << kind);
    Decomposition d(m, n, values);
    ASSERT_TRUE(d.run());
    EXPECT_TRUE(std::equal(values.begin(), values.end(), d.a.elements)) << "input changed";

    double largest = 0.0;
    for (AtomRealType x : values) largest = std::max(largest, std::fabs(static_cast<double>(x)));
    const double tolerance = 1e-5 * std::max(largest, 1e-30);
    for (INT k = 0; k < n; k++) EXPECT_GE(d.w.elements[k], 0.0f);
    // U diag(w) V^T = A, in double precision from the single-precision factors.
    for (INT i = 0; i < m; i++) {
      for (INT j = 0; j < n; j++) {
        double sum = 0.0;
        for (INT k = 0; k < n; k++) {
          sum += static_cast<double>(d.u.elements[i * n + k]) * d.w.elements[k] * d.v.elements[j * n + k];
        }
        EXPECT_NEAR(sum, values[i * n + j], tolerance) << "(" << i << ", " << j << ")";
      }
    }
    // V^T V = I; U^T U = I as well, except where a zero value leaves a column of U empty.
    for (INT i = 0; i < n; i++) {
      for (INT j = 0; j < n; j++) {
        double vv = 0.0;
        double uu = 0.0;
        for (INT k = 0; k < n; k++) vv += static_cast<double>(d.v.elements[k * n + i]) * d.v.elements[k * n + j];
        for (INT k = 0; k < m; k++) uu += static_cast<double>(d.u.elements[k * n + i]) * d.u.elements[k * n + j];
        EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, 1e-5) << "V^T V (" << i << ", " << j << ")";
        if (kind == 0) {
          EXPECT_NEAR(uu, i == j ? 1.0 : 0.0, 1e-5) << "U^T U (" << i << ", " << j << ")";
        }
      }
    }
  }
}

TEST(SVDProperties, KernelOnPlainStorageMatchesTheRecords) {
  std::mt19937 gen(7u);
  for (int trial = 0; trial < 50; trial++) {
    const std::vector<AtomRealType> values = random_matrix(gen, 3, 3, trial % 4);
    Decomposition d(3, 3, values);
    ASSERT_TRUE(d.run());
    AtomRealType a[9], w[3], v[9], rv[3];
    std::copy(values.begin(), values.end(), a);
    ASSERT_TRUE(compute_svd_in_place(a, 3, 3, w, v, rv));
    // Bit for bit: the records are only a wrapper around the same steps.
    EXPECT_TRUE(std::equal(a, a + 9, d.u.elements));
    EXPECT_TRUE(std::equal(v, v + 9, d.v.elements));
    EXPECT_TRUE(std::equal(w, w + 3, d.w.elements));
  }
}

TEST(SVDDouble, TheSameAlgorithmInDoublePrecision) {
  // The worked cases give the same factors in double precision, to the bit.
  const double kMinusI[] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
  double a[9] = {3, 0, 0, 0, 1, 0, 0, 0, 2}, w[3], v[9], rv[3];
  ASSERT_TRUE(compute_svd_in_place(a, 3, 3, w, v, rv));
  EXPECT_TRUE(std::equal(a, a + 9, kMinusI));
  EXPECT_TRUE(std::equal(v, v + 9, kMinusI));
  EXPECT_EQ(std::vector<double>(w, w + 3), (std::vector<double>{3, 1, 2}));
  double nan_input[9] = {1, 2, 3, 4, std::numeric_limits<double>::quiet_NaN(), 6, 7, 8, 9};
  EXPECT_FALSE(compute_svd_in_place(nan_input, 3, 3, w, v, rv));

  // Random matrices: the double factors reproduce the input to double precision,
  // and the singular values agree with the float kernel's to single precision (as
  // sets: where a value is zero, rounding decides where the unsorted values stand).
  std::mt19937 gen(11u);
  for (int trial = 0; trial < 200; trial++) {
    SCOPED_TRACE(trial);
    const INT n = 1 + trial % 3;
    const INT m = n + trial % 2;
    const std::vector<AtomRealType> values = random_matrix(gen, m, n, trial % 3);
    std::vector<double> ad(values.begin(), values.end()), wd(n), vd(n * n), rvd(n);
    std::vector<AtomRealType> af(values), wf(n), vf(n * n), rvf(n);
    ASSERT_TRUE(compute_svd_in_place(ad.data(), m, n, wd.data(), vd.data(), rvd.data()));
    ASSERT_TRUE(compute_svd_in_place(af.data(), m, n, wf.data(), vf.data(), rvf.data()));
    double scale = 0.0;
    for (AtomRealType x : values) scale = std::fmax(scale, std::fabs(x));
    for (INT i = 0; i < m; i++) {
      for (INT j = 0; j < n; j++) {
        double sum = 0.0;
        for (INT k = 0; k < n; k++) sum += ad[i * n + k] * wd[k] * vd[j * n + k];
        EXPECT_NEAR(sum, values[i * n + j], 1e-13 * (1.0 + scale));
      }
    }
    std::vector<double> sorted_f(wf.begin(), wf.end());
    std::sort(wd.begin(), wd.end());
    std::sort(sorted_f.begin(), sorted_f.end());
    for (INT k = 0; k < n; k++) EXPECT_NEAR(wd[k], sorted_f[k], 1e-5 * (1.0 + scale)) << "w " << k;
  }
}

TEST(SVDSelfTest, IdentityText) {
  auto in = text_stream("2 x 2 matrix:\n1 0\n0 1\n");
  // Worked by hand through the steps: both Householder values are -1, the left
  // accumulation negates U's columns (turning the zero below the diagonal into
  // -0), and convergence negates both columns of V.
  EXPECT_EQ(capture([&](FILE* out) { check_svd(in.get(), out); }),
            "M= 2 x 2 matrix:\n"
            "  1.000000   0.000000 \n"
            "  0.000000   1.000000 \n"
            "U= 2 x 2 matrix:\n"
            " -1.000000   0.000000 \n"
            " -0.000000  -1.000000 \n"
            "V= 2 x 2 matrix:\n"
            " -1.000000  -0.000000 \n"
            " -0.000000  -1.000000 \n"
            "w= 2 vector:   1.000000   1.000000 \n");
}

TEST(SVDSelfTest, Messages) {
  struct Case {
    const char* name;
    const char* input;
    const char* output;
  };
  const Case kCases[] = {
      {"bad header", "two by two\n", "Error in matrix scanning\n"},
      {"missing element", "2 x 2 matrix:\n1 0 0\n", "Error in matrix scanning\n"},
      {"more columns than rows", "1 x 2 matrix:\n1 2\n",
       "M= 1 x 2 matrix:\n  1.000000   2.000000 \nError in svd routine.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto in = text_stream(c.input);
    EXPECT_EQ(capture([&](FILE* out) { check_svd(in.get(), out); }), c.output);
  }
}

}  // namespace
}  // namespace hingefit
