// Tests of the Euler angles, the 16-bit and 8-bit codes of angles and points, the
// packed transform and the round-trip self-check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "io/database.h"
#include "support/run_command.h"
#include "support/streams.h"

using namespace hingefit;

namespace {

// Checks the conversions between Euler angles, rotation matrices and packed 16-bit and 8-bit codes
// against values worked apart from the library. Expected matrices come from a double-precision
// product of three rotations, expected codes from hand arithmetic, and each tolerance reflects how
// much rounding its path collects. The printed self-check report is captured as text, split into
// lines, parsed back into numbers and held against the same reference product. The tests share
// only constants and stateless helpers, so they do not depend on the order they run in.
constexpr double kPi = 3.141592653589793;
const float kPiF = (float)kPi;
// Doubling is exact in binary, so this is 2 * kPiF bit for bit. It lies slightly above the true
// 2pi, which is why it prints as 360.000010 degrees.
const float kTwoPiF = (float)(2.0 * kPi);

using hingefit_test::capture;

// A final newline does not add an empty last line, so a report of 19 terminated lines gives 19
// entries. Whether that last newline was there cannot be told from the result.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

/// Rz(phi)·Ry(theta)·Rz(psi) by plain double-precision matrix products.
void reference_matrix(double theta, double phi, double psi, double out[3][3]) {
  auto rz = [](double a, double m[3][3]) {
    double r[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) m[i][j] = r[i][j];
  };
  // The product is built as (Rz(phi) * Ry(theta)) * Rz(psi), so on a column vector the psi turn
  // acts first. The parameters come in another order: theta, phi, psi.
  double a[3][3], b[3][3], c[3][3], ab[3][3];
  rz(phi, a);
  double ry[3][3] = {{std::cos(theta), 0, std::sin(theta)}, {0, 1, 0}, {-std::sin(theta), 0, std::cos(theta)}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) b[i][j] = ry[i][j];
  rz(psi, c);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      // The local arrays start uninitialised, so each entry has to be zeroed before the terms are
      // added up.
      ab[i][j] = 0;
      for (int k = 0; k < 3; k++) ab[i][j] += a[i][k] * b[k][j];
    }
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      out[i][j] = 0;
      for (int k = 0; k < 3; k++) out[i][j] += ab[i][k] * c[k][j];
    }
}

// Angles in degrees, as they stand in a report line; the library's own triples are in radians.
struct Degrees {
  double theta, phi, psi;
};

/// Parses "<label>theta=..., phi=..., psi=...".
bool parse_angle_line(const std::string& line, const std::string& label, Degrees* d) {
  // An empty label matches at the start of any line, which is how the unlabelled angle lines of
  // the report are parsed.
  if (line.compare(0, label.size(), label) != 0) return false;
  // %lf skips leading blanks, so padded numbers such as "theta= 40.107045" are read too. All three
  // conversions must succeed; text after the third number is not looked at.
  return std::sscanf(line.c_str() + label.size(), "theta=%lf, phi=%lf, psi=%lf", &d->theta, &d->phi, &d->psi) == 3;
}

// Fails on an angle line, since a letter stops the first conversion, and on a row with fewer than
// three numbers.
bool parse_matrix_line(const std::string& line, double row[3]) {
  return std::sscanf(line.c_str(), " %lf %lf %lf", &row[0], &row[1], &row[2]) == 3;
}

// Stays in double so that the expected value adds no single-precision error of its own. A float
// argument keeps its rounding: 0.7f gives 40.1070450, while 0.7 would give 40.1070457.
double degrees_of(double radians) { return radians / kPi * 180.0; }

// The comparison is plain and knows nothing of full turns: 0 and 360 degrees count as different,
// so callers must expect the exact representative.
void expect_degrees(const Degrees& got, double theta, double phi, double psi, double tol) {
  EXPECT_NEAR(got.theta, theta, tol);
  EXPECT_NEAR(got.phi, phi, tol);
  EXPECT_NEAR(got.psi, psi, tol);
}

}  // namespace

TEST(EulerMatrix, ConstructMatchesZYZProduct) {
  // The third triple has theta 0, where phi and psi turn about the same axis, and the fourth a
  // negative phi, which has to work without being brought into range first.
  const float cases[][3] = {{0.7f, 1.2f, 2.5f}, {2.9f, 5.5f, 0.1f}, {0.0f, 1.0f, 0.5f}, {1.0f, -1.0f, 4.0f}};
  for (const auto& c : cases) {
    RotMatrix r;
    construct_rot_matrix(&r, c[0], c[1], c[2]);
    double ref[3][3];
    // The floats widen to double unchanged, so the reference starts from the same rounded angles
    // as the code under test.
    reference_matrix(c[0], c[1], c[2], ref);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_NEAR(r.r[i][j], ref[i][j], 1e-6) << i << "," << j;
    RotAngles a = {c[0], c[1], c[2]};
    RotMatrix r2;
    rot_angles_2_rot_matrix(&a, &r2);
    // Exact equality is meant here: both ways of passing the triple must yield the same floats,
    // not merely close ones.
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_EQ(r2.r[i][j], r.r[i][j]);
  }
}

TEST(EulerMatrix, AnglesRoundTrip) {
  // Angles inside the canonical ranges come back; phi and psi above pi take the
  // 2pi - acos branch (negative sine).
  const float cases[][3] = {{0.7f, 1.2f, 2.5f}, {1.0f, 4.0f, 5.0f}, {2.9f, 5.5f, 0.1f}, {0.2f, 3.5f, 1.0f}};
  for (const auto& c : cases) {
    RotMatrix r;
    RotAngles a;
    construct_rot_matrix(&r, c[0], c[1], c[2]);
    rot_matrix_2_rot_angles(&r, &a);
    // The tolerance is far wider than float rounding because acos is steep near its ends. For the
    // psi of 0.1, an error in the cosine grows by 1 / sin(0.1), about ten times.
    EXPECT_NEAR(a.theta, c[0], 2e-5);
    EXPECT_NEAR(a.phi, c[1], 2e-5);
    EXPECT_NEAR(a.psi, c[2], 2e-5);
  }
  // A negative phi comes back as phi + 2pi.
  RotMatrix r;
  RotAngles a;
  // cos(-1) equals cos(1), so only the negative sine tells the two apart; it selects 2pi - 1 =
  // 5.283185.
  construct_rot_matrix(&r, 0.3f, -1.0f, 0.5f);
  rot_matrix_2_rot_angles(&r, &a);
  EXPECT_NEAR(a.phi, 2.0 * kPi - 1.0, 2e-5);
}

TEST(EulerMatrix, DegenerateAngles) {
  // With theta at 0 or pi both z turns share one axis, and the matrix fixes only the sum or the
  // difference of phi and psi. The expected triples put all of it in phi and leave psi at 2pi.
  struct Case {
    const char* name;
    RotMatrix r;
    float theta, phi, psi;
  };
  RotMatrix about_z, flipped;
  construct_rot_matrix(&about_z, 0.0f, 1.0f, 0.5f);  // a single turn of 1.5 about z
  // Ry(pi) reverses the sense of the psi turn, so the matrix depends on phi - psi = 1.0 - 0.5 =
  // 0.5 alone.
  construct_rot_matrix(&flipped, kPiF, 1.0f, 0.5f);
  const Case cases[] = {
      {"identity", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 0.0f, kTwoPiF, kTwoPiF},
      {"about z: the whole turn goes to phi", about_z, 0.0f, 1.5f, kTwoPiF},
      {"theta pi: phi gets the difference", flipped, kPiF, 0.5f, kTwoPiF},
      // r[2][2] beyond 1 is clamped before the arc cosine.
      {"cosine above 1 clamped", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1.0000001f}}}, 0.0f, kTwoPiF, kTwoPiF},
      // cos(phi) = r00 / -1 = -1, sin(phi) = -r01 = 0, not positive: 2pi - pi.
      {"cosine below -1 clamped", {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1.0000001f}}}, kPiF, kPiF, kTwoPiF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RotMatrix r = c.r;
    RotAngles a;
    rot_matrix_2_rot_angles(&r, &a);
    EXPECT_NEAR(a.theta, c.theta, 1e-6);
    // phi is recovered from rounded matrix entries through an arc cosine, so it gets twice the
    // slack of the other two.
    EXPECT_NEAR(a.phi, c.phi, 2e-6);
    EXPECT_NEAR(a.psi, c.psi, 1e-6);
  }
  // The identity hits the values exactly: acos(1) = 0 and 2pi - 0.
  RotMatrix id;
  set_I_to_rot_matrix(&id);
  RotAngles a;
  rot_matrix_2_rot_angles(&id, &a);
  EXPECT_EQ(a.theta, 0.0f);
  // A zero sine is not positive, so it takes the 2pi - acos branch and a zero angle is reported as
  // a full turn, not as 0.
  EXPECT_EQ(a.phi, kTwoPiF);
  EXPECT_EQ(a.psi, kTwoPiF);
}

TEST(EulerCodes, AngleCodes) {
  // Each row gives one triple with its 16-bit and 8-bit codes. The top codes 65534 and 254 are
  // even, so the middle of a range has a code of its own, 32767 or 127.
  struct Case {
    const char* name;
    RotAngles a;
    ShortRotAngles s;
    CharRotAngles c;
  };
  // theta spreads its codes over pi, phi and psi over 2pi, so the same angle gets about twice the
  // code in theta: 1.0 would be 20860 there but is 10430 in phi.
  const Case cases[] = {
      {"top codes", {kPiF, kTwoPiF, kTwoPiF}, {65534, 65534, 65534}, {254, 254, 254}},
      {"zero", {0.0f, 0.0f, 0.0f}, {0, 0, 0}, {0, 0, 0}},
      // 1.0 · 10430.06 + 0.5 = 10430.56; 1.0 · 40.43 + 0.5 = 40.93.
      {"phi and psi 1", {(float)(kPi / 2.0), 1.0f, 1.0f}, {32767, 10430, 10430}, {127, 40, 40}},
      // -10429.56 truncates to -10429, low 16 bits 55107; -39.93 to -39, low 8 bits 217.
      {"negative wraps", {0.0f, -1.0f, -1.0f}, {0, 55107, 55107}, {0, 217, 217}},
      // 0.7 · 20860.12 + 0.5 = 14602.58, 1.2 · 10430.06 + 0.5 = 12516.57, 2.5 · ... = 26075.65;
      // 0.7 · 80.85 + 0.5 = 57.10, 1.2 · 40.43 + 0.5 = 49.01, 2.5 · 40.43 + 0.5 = 101.56.
      {"ordinary", {0.7f, 1.2f, 2.5f}, {14602, 12516, 26075}, {57, 49, 101}},
      // 7 · 10430.06 = 73010.9 -> 73010 - 65536 = 7474; 7 · 40.43 = 283.5 -> 283 - 256 = 27.
      {"beyond the range, not clamped", {0.0f, 7.0f, 0.0f}, {0, 7474, 0}, {0, 27, 0}},
      {"not a number", {NAN, 0.0f, 0.0f}, {0, 0, 0}, {0, 0, 0}},
      // Beyond the range of a wide integer there are no low bits to keep; we store 0.
      {"huge", {1e30f, -1e30f, 0.0f}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RotAngles a = c.a;
    ShortRotAngles s;
    CharRotAngles ch;
    rot_angles_2_short_rot_angles(&a, &s);
    rot_angles_2_char_rot_angles(&a, &ch);
    EXPECT_EQ(s.theta, c.s.theta);
    EXPECT_EQ(s.phi, c.s.phi);
    EXPECT_EQ(s.psi, c.s.psi);
    EXPECT_EQ(ch.theta, c.c.theta);
    EXPECT_EQ(ch.phi, c.c.phi);
    EXPECT_EQ(ch.psi, c.c.psi);
  }
}

TEST(EulerCodes, AngleDecoding) {
  // Half the top code means a different angle in each field: psi 32767 is half of 2pi, so pi,
  // while the theta code 127 further down is half of pi.
  ShortRotAngles s = {65534, 65534, 32767};
  RotAngles a;
  short_rot_angles_2_rot_angles(&s, &a);
  EXPECT_EQ(a.theta, kPiF);
  EXPECT_EQ(a.phi, kTwoPiF);
  EXPECT_EQ(a.psi, kPiF);
  CharRotAngles c = {127, 0, 254};
  char_rot_angles_2_rot_angles(&c, &a);
  EXPECT_EQ(a.theta, (float)(kPi / 2.0));
  EXPECT_EQ(a.phi, 0.0f);
  EXPECT_EQ(a.psi, kTwoPiF);

  // Matrix to codes and codes to matrix.
  RotMatrix r, back;
  construct_rot_matrix(&r, 0.7f, 1.2f, 2.5f);
  // This path first recovers the angles from the matrix. The scaled values 14602.58, 12516.57 and
  // 26075.65 lie well away from whole numbers, so the small error of that step cannot tip a code
  // over.
  rot_matrix_2_short_rot_angles(&r, &s);
  EXPECT_EQ(s.theta, 14602);
  EXPECT_EQ(s.phi, 12516);
  EXPECT_EQ(s.psi, 26075);
  rot_matrix_2_char_rot_angles(&r, &c);
  EXPECT_EQ(c.theta, 57);
  EXPECT_EQ(c.phi, 49);
  EXPECT_EQ(c.psi, 101);
  short_rot_angles_2_rot_matrix(&s, &back);
  double ref[3][3];
  // The reference takes the decoded angles, not the original ones: 14602 decodes to 0.699996, and
  // that 4e-6 short of 0.7 already exceeds the tolerance.
  reference_matrix(14602.0 / 65534.0 * kPi, 2.0 * 12516.0 / 65534.0 * kPi, 2.0 * 26075.0 / 65534.0 * kPi, ref);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(back.r[i][j], ref[i][j], 1e-6);
  char_rot_angles_2_rot_matrix(&c, &back);
  // With 8 bits the gap is much larger: 57 decodes to 0.7050 instead of 0.7.
  reference_matrix(57.0 / 254.0 * kPi, 2.0 * 49.0 / 254.0 * kPi, 2.0 * 101.0 / 254.0 * kPi, ref);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(back.r[i][j], ref[i][j], 1e-6);
}

TEST(EulerCodes, PointCodesInABox) {
  // x in [-1, 1], y flat (range 0), z in [2, 12].
  CompactCoordinatesInfo box = {{-1.0f, 5.0f, 2.0f}, {1.0f, 5.0f, 12.0f}, {2.0f, 0.0f, 10.0f}};
  struct Case {
    const char* name;
    Coordinates p;
    ShortCoordinates s;
    CharCoordinates c;
  };
  // A code is the fraction of the range above min, scaled to the top code: z = 7 gives (7 - 2) /
  // 10 * 65534 = 32767. An axis of range 0 has no such fraction and must give code 0.
  const Case cases[] = {
      {"low corner", {{-1.0f, 5.0f, 2.0f}}, {{0, 0, 0}}, {{0, 0, 0}}},
      {"high corner", {{1.0f, 5.0f, 12.0f}}, {{65534, 0, 65534}}, {{254, 0, 254}}},
      {"middle; flat axis ignores the value", {{0.0f, 99.0f, 7.0f}}, {{32767, 0, 32767}}, {{127, 0, 127}}},
      // x = 3 is two ranges above min: 131068 -> 65532 and 508 -> 252 in the low bits.
      {"outside, not clamped", {{3.0f, 5.0f, 2.0f}}, {{65532, 0, 0}}, {{252, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Coordinates p = c.p;
    ShortCoordinates s;
    CharCoordinates ch;
    coordinates_2_short_coordinates(&p, &s, &box);
    coordinates_2_char_coordinates(&p, &ch, &box);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(s.c[i], c.s.c[i]) << i;
      EXPECT_EQ(ch.c[i], c.c.c[i]) << i;
    }
  }
  // Decoding: code 0 is min exactly, the top code min + range, the flat axis min.
  ShortCoordinates top = {{65534, 12345, 65534}};
  Coordinates p;
  short_coordinates_2_coordinates(&top, &p, &box);
  // Codes above 0 are scaled by the range and may round, hence the comparison within a few units
  // in the last place. Where nothing is added to min, the result must be exact.
  EXPECT_FLOAT_EQ(p.c[0], 1.0f);
  EXPECT_EQ(p.c[1], 5.0f);
  EXPECT_FLOAT_EQ(p.c[2], 12.0f);
  CharCoordinates low = {{0, 0, 127}};
  char_coordinates_2_coordinates(&low, &p, &box);
  EXPECT_EQ(p.c[0], -1.0f);
  EXPECT_EQ(p.c[1], 5.0f);
  EXPECT_FLOAT_EQ(p.c[2], 7.0f);
}

TEST(EulerCodes, CompactInfo) {
  // The extremes of each axis come from different points, so min and max are not points of the
  // list. All z values agree, which gives a range of 0.
  std::vector<Coordinates> pts = {{{1.0f, -2.0f, 3.0f}}, {{-4.0f, 5.0f, 3.0f}}, {{0.5f, 0.0f, 3.0f}}};
  CoordinatesList l = {3, -1, pts.data()};
  CompactCoordinatesInfo info;
  ASSERT_TRUE(compute_compact_coordinates_info(&info, &l));
  const float want_min[3] = {-4.0f, -2.0f, 3.0f}, want_max[3] = {1.0f, 5.0f, 3.0f}, want_range[3] = {5.0f, 7.0f, 0.0f};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(info.min[i], want_min[i]);
    EXPECT_EQ(info.max[i], want_max[i]);
    EXPECT_EQ(info.range[i], want_range[i]);
  }
  // Without points there are no extremes: the call must return false, and the 9 in min[0] shows
  // that it was not overwritten on the way.
  CompactCoordinatesInfo untouched = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
  CoordinatesList empty = {0, 0, nullptr};
  EXPECT_FALSE(compute_compact_coordinates_info(&untouched, &empty));
  EXPECT_FALSE(compute_compact_coordinates_info(&untouched, nullptr));
  EXPECT_EQ(untouched.min[0], 9.0f);
}

TEST(EulerCodes, PointCodesRoundTripOnARealChain) {
  PDBDatabase db;
  init_pdb_database(&db);
  ASSERT_TRUE(read_pdb_file(HINGEFIT_EXAMPLES_DIR "/4ake_A_ca.pdb", &db));
  ASSERT_GE(db.n_data, 1);
  // Points into the database, so the database may be released only after the last use of l.
  pCoordinatesList l = &db.data[0].models[0].chains[0].coordinates_list;
  ASSERT_EQ(l->n, 214);
  CompactCoordinatesInfo info;
  ASSERT_TRUE(compute_compact_coordinates_info(&info, l));
  // On a flat axis every value would decode to min and the error checks below would prove little;
  // a real extent makes them count.
  for (int i = 0; i < 3; i++) EXPECT_GT(info.range[i], 10.0f);
  double worst_short[3] = {0, 0, 0}, worst_char[3] = {0, 0, 0};
  for (INT k = 0; k < l->n; k++) {
    ShortCoordinates s;
    CharCoordinates c;
    Coordinates back_s, back_c;
    coordinates_2_short_coordinates(&l->list[k], &s, &info);
    coordinates_2_char_coordinates(&l->list[k], &c, &info);
    short_coordinates_2_coordinates(&s, &back_s, &info);
    char_coordinates_2_coordinates(&c, &back_c, &info);
    for (int i = 0; i < 3; i++) {
      // The box was computed from these same points, so none lies outside it and no code may pass
      // the top one.
      EXPECT_LE(s.c[i], 65534);
      EXPECT_LE(c.c[i], 254);
      worst_short[i] = std::fmax(worst_short[i], std::fabs((double)back_s.c[i] - l->list[k].c[i]));
      worst_char[i] = std::fmax(worst_char[i], std::fabs((double)back_c.c[i] - l->list[k].c[i]));
    }
  }
  for (int i = 0; i < 3; i++) {
    // range / 65534 is one code step. Rounding to the nearest code costs at most half a step; the
    // other half leaves room for float arithmetic.
    EXPECT_LE(worst_short[i], info.range[i] / 65534.0) << i;
    EXPECT_LE(worst_char[i], info.range[i] / 254.0) << i;
  }
  free_pdb_database(&db);
}

TEST(EulerCodes, PackedTransformShiftsThenRotates) {
  // Box [-1, 1] per axis; the shift codes (top, middle, 0) decode to (1, 0, -1).
  CompactCoordinatesInfo box = {{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}};
  // theta 0, phi pi, psi 0: a half turn about z, (x, y, z) -> (-x, -y, z).
  // (1, 2, 3) + (1, 0, -1) = (2, 2, 2), turned to (-2, -2, 2).
  ShortRotAngles sr = {0, 32767, 0};
  ShortCoordinates sv = {{65534, 32767, 0}};
  Coordinates p = {{1.0f, 2.0f, 3.0f}};
  // Rotating first would give (-1, -2, 3) + (1, 0, -1) = (0, -2, 2), so the x value tells the two
  // orders apart.
  convert_coordinates_with_short_info(&p, &sr, &sv, &box);
  EXPECT_NEAR(p.c[0], -2.0f, 1e-5);
  EXPECT_NEAR(p.c[1], -2.0f, 1e-5);
  // A turn about z leaves z alone, so it can be held to a tighter tolerance than x and y, which
  // pick up the rounding of pi.
  EXPECT_NEAR(p.c[2], 2.0f, 1e-6);

  // 127 is half of 254, so these codes stand for the same half turn and the same shift as the
  // 16-bit ones, and the result must agree.
  CharRotAngles cr = {0, 127, 0};
  CharCoordinates cv = {{254, 127, 0}};
  Coordinates q = {{1.0f, 2.0f, 3.0f}};
  convert_coordinates_with_char_info(&q, &cr, &cv, &box);
  EXPECT_NEAR(q.c[0], -2.0f, 1e-5);
  EXPECT_NEAR(q.c[1], -2.0f, 1e-5);
  EXPECT_NEAR(q.c[2], 2.0f, 1e-6);
}

TEST(EulerPrint, AngleLineInDegrees) {
  // Degrees of the single-precision angles, worked in double outside the code:
  // (float)(pi/2) -> 90.0000025, 1 rad -> 57.2957795, (float)(2pi) -> 360.0000100.
  RotAngles a = {(float)(kPi / 2.0), 1.0f, kTwoPiF};
  EXPECT_EQ(capture([&](FILE* fp) { fprint_rot_angles(fp, &a); }),
            "theta= 90.000003, phi= 57.295780, psi=360.000010\n");
  // Printing does not bring an angle into [0, 360): -1 rad appears as -57.295780, which just fills
  // the ten-character field.
  RotAngles z = {0.0f, -1.0f, 0.0f};
  EXPECT_EQ(capture([&](FILE* fp) { fprint_rot_angles(fp, &z); }),
            "theta=  0.000000, phi=-57.295780, psi=  0.000000\n");
}

TEST(EulerCheck, RoundTripReport) {
  const float theta = 0.7f, phi = 1.2f, psi = 2.5f;
  std::string text = capture([&](FILE* fp) { check_euler_angles_and_rotation(fp, theta, phi, psi); });
  std::vector<std::string> lines = split_lines(text);
  // Seven angle lines and twelve matrix rows make 19. The fixed indices below rely on this count,
  // so a mismatch has to end the test here.
  ASSERT_EQ(lines.size(), 19u) << text;
  ASSERT_EQ(text.back(), '\n');

  // Angle lines: index and label; the rest are matrix rows.
  const struct {
    size_t index;
    const char* label;
  } angle_lines[] = {{0, "Original: "}, {4, "1st Pass: "}, {8, "2nd Pass: "}, {9, "Short: "},
                     {13, ""},          {14, "Char: "},    {18, ""}};
  // Indexed by report line; only the slots of angle lines are filled, and rows below likewise only
  // at matrix lines.
  Degrees d[19];
  for (const auto& al : angle_lines) {
    SCOPED_TRACE(lines[al.index]);
    ASSERT_TRUE(parse_angle_line(lines[al.index], al.label, &d[al.index]));
  }
  double rows[19][3];
  for (size_t i : {1, 2, 3, 5, 6, 7, 10, 11, 12, 15, 16, 17}) {
    SCOPED_TRACE(lines[i]);
    ASSERT_EQ(lines[i][0], ' ');
    ASSERT_TRUE(parse_matrix_line(lines[i], rows[i]));
  }

  // The triple itself, in degrees, on the three pass lines.
  const double t = degrees_of(theta), f = degrees_of(phi), s = degrees_of(psi);
  expect_degrees(d[0], t, f, s, 1e-6);
  // The first line prints its input directly and is off by print rounding only. The pass lines
  // went through a matrix and an arc cosine, so they get 2e-3 degrees, about 3.5e-5 rad.
  expect_degrees(d[4], t, f, s, 2e-3);
  expect_degrees(d[8], t, f, s, 2e-3);

  // Both printed matrices are Rz(phi)·Ry(theta)·Rz(psi) of the triple.
  double ref[3][3];
  reference_matrix(theta, phi, psi, ref);
  for (size_t base : {1, 5})
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_NEAR(rows[base + i][j], ref[i][j], 2e-6) << base << " " << i << j;

  // Decoded codes: 16-bit (14602, 12516, 26075), 8-bit (57, 49, 101).
  const double st = 14602.0 / 65534.0 * 180.0, sf = 2.0 * 12516.0 / 65534.0 * 180.0,
               ss = 2.0 * 26075.0 / 65534.0 * 180.0;
  // 14602 decodes to 40.106815 degrees against the original 40.107045. The tolerance is smaller
  // than that gap, so printing the original angle here would fail.
  expect_degrees(d[9], st, sf, ss, 1e-4);
  // The unlabelled line repeats the decoded triple after a trip through the matrix, hence the
  // wider tolerance.
  expect_degrees(d[13], st, sf, ss, 2e-3);
  reference_matrix(st / 180.0 * kPi, sf / 180.0 * kPi, ss / 180.0 * kPi, ref);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(rows[10 + i][j], ref[i][j], 2e-6);

  const double ct = 57.0 / 254.0 * 180.0, cf = 2.0 * 49.0 / 254.0 * 180.0, cs = 2.0 * 101.0 / 254.0 * 180.0;
  expect_degrees(d[14], ct, cf, cs, 1e-4);
  expect_degrees(d[18], ct, cf, cs, 2e-3);
  reference_matrix(ct / 180.0 * kPi, cf / 180.0 * kPi, cs / 180.0 * kPi, ref);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(rows[15 + i][j], ref[i][j], 2e-6);

  // The first line exactly, degrees worked outside the code:
  // 0.7f = 0.699999988 rad -> 40.1070450, 1.2f -> 68.7549381, 2.5f -> 143.2394488.
  EXPECT_EQ(lines[0], "Original: theta= 40.107045, phi= 68.754938, psi=143.239449");
}

TEST(EulerCheck, NegativePhiPassesTheCheck) {
  std::string text = capture([](FILE* fp) { check_euler_angles_and_rotation(fp, 0.3f, -1.0f, 0.5f); });
  std::vector<std::string> lines = split_lines(text);
  ASSERT_EQ(lines.size(), 19u);
  Degrees orig, first;
  ASSERT_TRUE(parse_angle_line(lines[0], "Original: ", &orig));
  ASSERT_TRUE(parse_angle_line(lines[4], "1st Pass: ", &first));
  // The first line shows phi as it was passed in, -57.29578; after the trip through the matrix it
  // reads 302.70422, the same direction.
  EXPECT_NEAR(orig.phi, -degrees_of(1.0), 1e-6);
  EXPECT_NEAR(first.phi, 360.0 - degrees_of(1.0), 2e-3);
  // The codes wrap: -1.0 encodes as 55107 and 217.
  Degrees shrt, chr;
  ASSERT_TRUE(parse_angle_line(lines[9], "Short: ", &shrt));
  ASSERT_TRUE(parse_angle_line(lines[14], "Char: ", &chr));
  // Decoding goes by the stored code alone, so the expected phi follows from 55107 and 217: about
  // 302.72 and 307.56 degrees.
  EXPECT_NEAR(shrt.phi, 2.0 * 55107.0 / 65534.0 * 180.0, 1e-4);
  EXPECT_NEAR(chr.phi, 2.0 * 217.0 / 254.0 * 180.0, 1e-4);
}

TEST(EulerCheck, OutOfRange) {
  // Each triple breaks one limit and keeps the other two: theta must lie in [0, pi], phi and psi
  // within 2pi = 6.2832 on either side of 0.
  const float cases[][3] = {{-0.1f, 1.0f, 1.0f}, {0.5f, 1.0f, 7.0f},  {3.2f, 0.0f, 0.0f},
                            {0.5f, 6.3f, 0.0f},  {0.5f, -6.3f, 0.0f}, {0.5f, 0.0f, -6.3f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2]);
    // The whole output is compared, so no part of the report may come before or after the message.
    EXPECT_EQ(capture([&](FILE* fp) { check_euler_angles_and_rotation(fp, c[0], c[1], c[2]); }),
              "Euler angles out of range and no check performed.\n");
  }
}

namespace hingefit {
namespace {

// The whole self-check text for (0.7, 1.2, 2.5), pinned: the tests above check its
// lines against independent computations; this one keeps every digit of the layout
// from drifting. The degrees of the first lines are 0.7, 1.2 and 2.5 rad; the Short
// and Char lines decode the codes 14602/12516/26075 and 57/49/101 of those angles.
TEST(EulerCheck, WholeTextForTheWorkedAngles) {
  const std::string expected = hingefit_test::read_file(std::string(HINGEFIT_TEST_DATA_DIR) +
                                                        "/euler_check_0.7_1.2_2.5.txt");
  // Ends the test when no text was read, so the comparison below is not made against an empty
  // string.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(capture([](FILE* fp) { check_euler_angles_and_rotation(fp, 0.7f, 1.2f, 2.5f); }), expected);
}

}  // namespace
}  // namespace hingefit
