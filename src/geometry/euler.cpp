// Euler angles (z-y-z) of rotation matrices, their 16-bit and 8-bit codes, points
// packed into a bounding box, and a self-check printing the round trips.
#include <cmath>
#include <cstdio>

#include "geometry/geometry.h"

namespace hingefit {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Scales of the angle codes; the top codes are 65534 and 254 so that pi (theta) and
// 2pi (phi, psi) land exactly on them.
constexpr double kShortThetaScale = 20860.120081168538;  // 65534 / pi
constexpr double kShortPhiScale = 10430.060040584269;    // 65534 / (2 pi)
constexpr double kCharThetaScale = 80.85071109068284;    // 254 / pi
constexpr double kCharPhiScale = 40.42535554534142;      // 254 / (2 pi)

/// Truncates toward zero to a wide integer. The codes keep only the low bits, so any
/// value that has no integer (NaN, beyond the range of long long) is given 0 instead
/// of the undefined conversion.
long long truncate_to_integer(double x) {
  // NaN is the one value unequal to itself. It needs its own test because both range comparisons
  // below are false for it.
  if (!(x == x)) return 0;
  // The limit sits just under 2^63, about 9.223e18, so whatever passes fits in a long long.
  if (x >= 9.2e18 || x <= -9.2e18) return 0;
  return (long long)x;
}

// The unsigned casts keep the low 16 bits, so a value outside 0..65535 wraps instead of
// saturating: 65537 becomes 1 and -1 becomes 65535.
USHORT short_code(double x) { return (USHORT)(unsigned long long)truncate_to_integer(x); }

UCHAR char_code(double x) { return (UCHAR)(unsigned long long)truncate_to_integer(x); }

/// Angle in 0..2pi from its cosine and sine; a sine of exactly 0 gives 2pi - acos(c),
/// so an angle of 0 comes out as 2pi.
AtomRealType angle_from_cos_sin(AtomRealType c, AtomRealType s) {
  double cd = (double)c;
  // Rounding in the caller's quotients can push a cosine slightly past 1, where acos would return
  // NaN.
  if (cd > 1.0) cd = 1.0;
  if (cd < -1.0) cd = -1.0;
  double a = std::acos(cd);
  // acos covers only 0..pi, so the sign of the sine picks the half turn: c = 0 with s = 1 gives
  // pi/2, with s = -1 gives 3pi/2.
  if (s > 0.0f) return (AtomRealType)a;
  return (AtomRealType)(kTwoPi - a);
}

// top must be the highest code of the matching scale: 254 of 254 gives pi, 127 of 254 gives pi/2.
AtomRealType decode_theta(AtomRealType code, AtomRealType top) {
  AtomRealType q = code / top;
  return (AtomRealType)((double)q * kPi);
}

// As decode_theta, but doubled to cover the full turn: 127 of 254 gives pi, 254 gives 2pi.
AtomRealType decode_phi(AtomRealType code, AtomRealType top) {
  double q = (double)(code / top);
  return (AtomRealType)((q + q) * kPi);
}

AtomRealType narrowed_sin(AtomRealType a) { return (AtomRealType)std::sin((double)a); }
AtomRealType narrowed_cos(AtomRealType a) { return (AtomRealType)std::cos((double)a); }

}  // namespace

// Angles are in radians and are not range-checked. The last column and last row hold the products
// that rot_matrix_2_rot_angles divides by sin(theta) to recover phi and psi.
void construct_rot_matrix(pRotMatrix pR, AtomRealType theta, AtomRealType phi, AtomRealType psi) {
  AtomRealType st = narrowed_sin(theta), ct = narrowed_cos(theta);
  AtomRealType sf = narrowed_sin(phi), cf = narrowed_cos(phi);
  AtomRealType ss = narrowed_sin(psi), cs = narrowed_cos(psi);
  // Rz(phi) · Ry(theta) · Rz(psi), each product formed left to right in single precision.
  pR->r[0][0] = (ct * cf) * cs - sf * ss;
  pR->r[0][1] = ((-ct) * cf) * ss - sf * cs;
  pR->r[0][2] = st * cf;
  pR->r[1][0] = (ct * sf) * cs + cf * ss;
  pR->r[1][1] = (sf * (-ct)) * ss + cf * cs;
  pR->r[1][2] = st * sf;
  pR->r[2][0] = (-st) * cs;
  pR->r[2][1] = st * ss;
  pR->r[2][2] = ct;
}

void rot_angles_2_rot_matrix(pRotAngles pA, pRotMatrix pR) { construct_rot_matrix(pR, pA->theta, pA->phi, pA->psi); }

void rot_matrix_2_rot_angles(pRotMatrix pR, pRotAngles pA) {
  AtomRealType ct = pR->r[2][2];
  // An entry rounded past 1 in magnitude would make the square root's argument negative and turn
  // the angles into NaN.
  if (ct > 1.0f) ct = 1.0f;
  if (ct < -1.0f) ct = -1.0f;
  AtomRealType ct2 = ct * ct;
  AtomRealType st = (AtomRealType)std::sqrt(1.0 - (double)ct2);
  AtomRealType cf, sf, cs, ss;
  // st is a square root, so never negative, which matches theta in 0..pi; dividing by it keeps the
  // signs that place phi and psi in their half turn.
  if (st != 0.0f) {
    cf = pR->r[0][2] / st;
    sf = pR->r[1][2] / st;
    cs = -pR->r[2][0] / st;
    ss = pR->r[2][1] / st;
  } else {
    // Gimbal lock: only phi + psi (or phi - psi) is determined; give it all to phi.
    cf = pR->r[0][0] / ct;
    sf = -pR->r[0][1];
    // angle_from_cos_sin turns this pair into psi = 2pi, the same rotation as 0.
    cs = 1.0f;
    ss = 0.0f;
  }
  pA->theta = (AtomRealType)std::acos((double)ct);
  pA->phi = angle_from_cos_sin(cf, sf);
  pA->psi = angle_from_cos_sin(cs, ss);
}

// Adding 0.5 before the truncation rounds to the nearest code for angles that are not negative:
// theta = pi/2 gives 32767, phi = 2pi gives 65534.
void rot_angles_2_short_rot_angles(pRotAngles pA, pShortRotAngles pS) {
  pS->theta = short_code((double)pA->theta * kShortThetaScale + 0.5);
  pS->phi = short_code((double)pA->phi * kShortPhiScale + 0.5);
  pS->psi = short_code((double)pA->psi * kShortPhiScale + 0.5);
}

// The divisor must stay equal to the top code behind the kShort scales, or angles would come back
// stretched.
void short_rot_angles_2_rot_angles(pShortRotAngles pS, pRotAngles pA) {
  pA->theta = decode_theta((AtomRealType)pS->theta, 65534.0f);
  pA->phi = decode_phi((AtomRealType)pS->phi, 65534.0f);
  pA->psi = decode_phi((AtomRealType)pS->psi, 65534.0f);
}

void rot_angles_2_char_rot_angles(pRotAngles pA, pCharRotAngles pC) {
  pC->theta = char_code((double)pA->theta * kCharThetaScale + 0.5);
  pC->phi = char_code((double)pA->phi * kCharPhiScale + 0.5);
  pC->psi = char_code((double)pA->psi * kCharPhiScale + 0.5);
}

void char_rot_angles_2_rot_angles(pCharRotAngles pC, pRotAngles pA) {
  pA->theta = decode_theta((AtomRealType)pC->theta, 254.0f);
  pA->phi = decode_phi((AtomRealType)pC->phi, 254.0f);
  pA->psi = decode_phi((AtomRealType)pC->psi, 254.0f);
}

// The identity matrix packs as 0, 65534, 65534, since zero phi and psi are read back as 2pi.
void rot_matrix_2_short_rot_angles(pRotMatrix pR, pShortRotAngles pS) {
  RotAngles a;
  rot_matrix_2_rot_angles(pR, &a);
  rot_angles_2_short_rot_angles(&a, pS);
}

void rot_matrix_2_char_rot_angles(pRotMatrix pR, pCharRotAngles pC) {
  RotAngles a;
  rot_matrix_2_rot_angles(pR, &a);
  rot_angles_2_char_rot_angles(&a, pC);
}

// Rebuilding from angles yields a proper rotation for any codes, up to rounding; packing costs
// accuracy of the angles, not orthogonality.
void short_rot_angles_2_rot_matrix(pShortRotAngles pS, pRotMatrix pR) {
  RotAngles a;
  short_rot_angles_2_rot_angles(pS, &a);
  rot_angles_2_rot_matrix(&a, pR);
}

void char_rot_angles_2_rot_matrix(pCharRotAngles pC, pRotMatrix pR) {
  RotAngles a;
  char_rot_angles_2_rot_angles(pC, &a);
  rot_angles_2_rot_matrix(&a, pR);
}

// On FALSE pcci is left untouched. A single point gives a range of 0 on each axis, which the
// encoders below handle.
BOOL compute_compact_coordinates_info(pCompactCoordinatesInfo pcci, pCoordinatesList pcl) {
  if (pcl == nullptr || pcl->n <= 0 || pcl->list == nullptr) return FALSE;
  AtomRealType lo[3], hi[3];
  for (INT d = 0; d < 3; d++) lo[d] = hi[d] = pcl->list[0].c[d];
  for (INT k = 1; k < pcl->n; k++) {
    for (INT d = 0; d < 3; d++) {
      AtomRealType x = pcl->list[k].c[d];
      if (x < lo[d]) lo[d] = x;
      if (x > hi[d]) hi[d] = x;
    }
  }
  for (INT d = 0; d < 3; d++) {
    pcci->min[d] = lo[d];
    pcci->max[d] = hi[d];
    pcci->range[d] = hi[d] - lo[d];
  }
  return TRUE;
}

// The point should lie inside the box, since codes wrap outside it. With min 10 and range 20, x =
// 15 gives 0.25 * 65534 = 16383.5, and adding 0.5 makes code 16384.
void coordinates_2_short_coordinates(pCoordinates pc, pShortCoordinates psc, pCompactCoordinatesInfo pcci) {
  for (INT i = 0; i < 3; i++) {
    // A flat axis would divide by zero; code 0 decodes to min, the only value on that axis.
    if (pcci->range[i] == 0.0f) {
      psc->c[i] = 0;
      continue;
    }
    AtomRealType t = ((pc->c[i] - pcci->min[i]) / pcci->range[i]) * 65534.0f;
    psc->c[i] = short_code((double)t + 0.5);
  }
}

// With 254 steps per axis, a box 50 wide is resolved to about 0.2, so a decoded value is off by up
// to about 0.1.
void coordinates_2_char_coordinates(pCoordinates pc, pCharCoordinates pcc, pCompactCoordinatesInfo pcci) {
  for (INT i = 0; i < 3; i++) {
    if (pcci->range[i] == 0.0f) {
      pcc->c[i] = 0;
      continue;
    }
    AtomRealType t = ((pc->c[i] - pcci->min[i]) / pcci->range[i]) * 254.0f;
    pcc->c[i] = char_code((double)t + 0.5);
  }
}

// Needs the same box that packed the point. A range of 0 needs no special case: the product
// vanishes and min remains.
void short_coordinates_2_coordinates(pShortCoordinates psc, pCoordinates pc, pCompactCoordinatesInfo pcci) {
  for (INT i = 0; i < 3; i++) {
    AtomRealType q = (AtomRealType)psc->c[i] / 65534.0f;
    pc->c[i] = q * pcci->range[i] + pcci->min[i];
  }
}

void char_coordinates_2_coordinates(pCharCoordinates pcc, pCoordinates pc, pCompactCoordinatesInfo pcci) {
  for (INT i = 0; i < 3; i++) {
    AtomRealType q = (AtomRealType)pcc->c[i] / 254.0f;
    pc->c[i] = q * pcci->range[i] + pcci->min[i];
  }
}

// The rotation and shift are decoded again on each call, sines and cosines included; for many
// points under one motion, decode once and call convert_coordinates directly.
void convert_coordinates_with_short_info(pCoordinates pc, pShortRotAngles psra, pShortCoordinates psv,
                                         pCompactCoordinatesInfo pcci) {
  RotMatrix R;
  Coordinates v;
  short_rot_angles_2_rot_matrix(psra, &R);
  // The shift vector is packed in the same box as the points.
  short_coordinates_2_coordinates(psv, &v, pcci);
  convert_coordinates(pc, &R, &v);
}

void convert_coordinates_with_char_info(pCoordinates pc, pCharRotAngles pcra, pCharCoordinates pcv,
                                        pCompactCoordinatesInfo pcci) {
  RotMatrix R;
  Coordinates v;
  char_rot_angles_2_rot_matrix(pcra, &R);
  char_coordinates_2_coordinates(pcv, &v, pcci);
  convert_coordinates(pc, &R, &v);
}

// Angles are stored in radians and printed in degrees.
void fprint_rot_angles(FILE* fp, pRotAngles pA) {
  std::fprintf(fp, "theta=%10lf, phi=%10lf, psi=%10lf\n", (double)pA->theta / kPi * 180.0,
               (double)pA->phi / kPi * 180.0, (double)pA->psi / kPi * 180.0);
}

void check_euler_angles_and_rotation(FILE* fp, AtomRealType theta, AtomRealType phi, AtomRealType psi) {
  double t = (double)theta, f = (double)phi, s = (double)psi;
  if (t < 0.0 || t > kPi || f > kTwoPi || f < -kTwoPi || s > kTwoPi || s < -kTwoPi) {
    std::fprintf(fp, "Euler angles out of range and no check performed.\n");
    return;
  }
  RotAngles a0 = {theta, phi, psi};
  RotAngles a;
  RotMatrix r;

  std::fprintf(fp, "Original: ");
  fprint_rot_angles(fp, &a0);
  rot_angles_2_rot_matrix(&a0, &r);
  fprint_rot_matrix(fp, &r);

  // The angles may differ from the originals while the matrices agree: theta 0, phi 30, psi 40
  // degrees reads back as phi 70, psi 360.
  rot_matrix_2_rot_angles(&r, &a);
  std::fprintf(fp, "1st Pass: ");
  fprint_rot_angles(fp, &a);
  rot_angles_2_rot_matrix(&a, &r);
  fprint_rot_matrix(fp, &r);

  rot_matrix_2_rot_angles(&r, &a);
  std::fprintf(fp, "2nd Pass: ");
  fprint_rot_angles(fp, &a);

  // The packed forms start from the angles passed in, not from those read back.
  ShortRotAngles sa;
  rot_angles_2_short_rot_angles(&a0, &sa);
  short_rot_angles_2_rot_angles(&sa, &a);
  std::fprintf(fp, "Short: ");
  fprint_rot_angles(fp, &a);
  short_rot_angles_2_rot_matrix(&sa, &r);
  fprint_rot_matrix(fp, &r);
  // Reading the angles back from the rebuilt matrix separates the loss of the matrix trip from
  // that of the packing printed above.
  rot_matrix_2_rot_angles(&r, &a);
  fprint_rot_angles(fp, &a);

  CharRotAngles ca;
  rot_angles_2_char_rot_angles(&a0, &ca);
  char_rot_angles_2_rot_angles(&ca, &a);
  std::fprintf(fp, "Char: ");
  fprint_rot_angles(fp, &a);
  char_rot_angles_2_rot_matrix(&ca, &r);
  fprint_rot_matrix(fp, &r);
  rot_matrix_2_rot_angles(&r, &a);
  fprint_rot_angles(fp, &a);
}

}  // namespace hingefit
