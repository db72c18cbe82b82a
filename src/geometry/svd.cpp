// Singular value decomposition A = U diag(w) V^T (Golub-Reinsch: Householder
// bidiagonalisation, accumulation of both transformations, implicit-shift QR),
// written once over plain storage and wrapped for Matrix/Vector records; plus
// the overflow-safe hypotenuse and the decomposition self-test.
#include <cmath>

#include "geometry/geometry.h"

namespace hingefit {

namespace {

/// The scratch vectors of one decomposition, released on every return.
struct ScratchVectors {
  Vector rv{0, nullptr};
  Vector u0{0, nullptr};
  Vector v0{0, nullptr};
  ~ScratchVectors() {
    free_vector(&rv);
    free_vector(&u0);
    free_vector(&v0);
  }
};

/// The square root of the Householder steps is taken in double precision.
AtomRealType sqrt_rounded(AtomRealType x) {
  return static_cast<AtomRealType>(std::sqrt(static_cast<double>(x)));
}

}  // namespace

AtomRealType pythagoras(AtomRealType a, AtomRealType b) {
  const AtomRealType aa = std::fabs(a);
  const AtomRealType bb = std::fabs(b);
  // Dividing by the larger magnitude keeps the square below 1, so no
  // intermediate overflows when the result itself is representable.
  if (aa > bb) {
    const AtomRealType t = bb / aa;
    const AtomRealType tt = t * t;
    return static_cast<AtomRealType>(static_cast<double>(aa) * std::sqrt(1.0 + static_cast<double>(tt)));
  }
  if (bb == 0.0f) return 0.0f;
  const AtomRealType t = aa / bb;
  const AtomRealType tt = t * t;
  return static_cast<AtomRealType>(static_cast<double>(bb) * std::sqrt(1.0 + static_cast<double>(tt)));
}

namespace {

/// The decomposition itself. M and N, when not 0, fix the shape at compile time:
/// the superposition code runs it millions of times on 3 x 3 input, and with the
/// loop bounds known the compiler unrolls and keeps the tiny matrices in registers.
/// The operations and their order are the same for every instantiation, so a
/// fixed-shape run gives the same factors to the bit as the general one.
template <INT M, INT N>
BOOL svd_kernel(AtomRealType* a, INT m_given, INT n_given, AtomRealType* w, AtomRealType* v, AtomRealType* rv,
                AtomRealType* u0, AtomRealType* v0) {
  const INT m = M > 0 ? M : m_given;
  const INT n = N > 0 ? N : n_given;

  // Position -1 of w and rv and column -1 of U and V: the split test walks past
  // position 0 only when anorm is NaN, and the steps after it then address
  // index l - 1 = -1. Those reads and writes land here instead of outside the
  // arrays; the values are garbage either way and the decomposition fails.
  AtomRealType w0 = 0.0f;
  AtomRealType rv0 = 0.0f;
  for (INT r = 0; r < m; r++) u0[r] = 0.0f;
  for (INT r = 0; r < n; r++) v0[r] = 0.0f;
  auto W = [&](INT i) -> AtomRealType& { return i < 0 ? w0 : w[i]; };
  auto RV = [&](INT i) -> AtomRealType& { return i < 0 ? rv0 : rv[i]; };
  auto U = [&](INT r, INT c) -> AtomRealType& { return c < 0 ? u0[r] : a[r * n + c]; };
  auto V = [&](INT r, INT c) -> AtomRealType& { return c < 0 ? v0[r] : v[r * n + c]; };
  // Plain accessors for the reduction and the accumulations, whose indices never go below 0.
  auto A = [&](INT r, INT c) -> AtomRealType& { return a[r * n + c]; };
  auto VV = [&](INT r, INT c) -> AtomRealType& { return v[r * n + c]; };

  AtomRealType g = 0.0f;
  AtomRealType scale = 0.0f;
  AtomRealType anorm = 0.0f;
  AtomRealType s = 0.0f;
  AtomRealType f = 0.0f;
  AtomRealType h = 0.0f;
  AtomRealType c = 0.0f;
  AtomRealType x = 0.0f;
  AtomRealType y = 0.0f;
  AtomRealType z = 0.0f;
  INT l = 0;

  // Householder reduction to upper bidiagonal form.
  for (INT i = 0; i < n; i++) {
    l = i + 1;
    rv[i] = scale * g;
    g = 0.0f;
    s = 0.0f;
    scale = 0.0f;
    for (INT k = i; k < m; k++) scale = scale + std::fabs(A(k, i));
    if (scale != 0.0f) {
      for (INT k = i; k < m; k++) {
        A(k, i) = A(k, i) / scale;
        s = s + A(k, i) * A(k, i);
      }
      f = A(i, i);
      g = f >= 0.0f ? -sqrt_rounded(s) : sqrt_rounded(s);
      h = f * g - s;
      A(i, i) = f - g;
      for (INT j = l; j < n; j++) {
        s = 0.0f;
        for (INT k = i; k < m; k++) s = s + A(k, i) * A(k, j);
        f = s / h;
        for (INT k = i; k < m; k++) A(k, j) = A(k, j) + f * A(k, i);
      }
      for (INT k = i; k < m; k++) A(k, i) = A(k, i) * scale;
    }
    w[i] = scale * g;

    g = 0.0f;
    s = 0.0f;
    scale = 0.0f;
    if (i != n - 1) {
      for (INT k = l; k < n; k++) scale = scale + std::fabs(A(i, k));
      if (scale != 0.0f) {
        for (INT k = l; k < n; k++) {
          A(i, k) = A(i, k) / scale;
          s = s + A(i, k) * A(i, k);
        }
        f = A(i, l);
        g = f >= 0.0f ? -sqrt_rounded(s) : sqrt_rounded(s);
        h = f * g - s;
        A(i, l) = f - g;
        for (INT k = l; k < n; k++) rv[k] = A(i, k) / h;
        for (INT j = l; j < m; j++) {
          s = 0.0f;
          for (INT k = l; k < n; k++) s = s + A(j, k) * A(i, k);
          for (INT k = l; k < n; k++) A(j, k) = A(j, k) + s * rv[k];
        }
        for (INT k = l; k < n; k++) A(i, k) = A(i, k) * scale;
      }
    }
    // An unordered comparison (NaN) takes the new sum.
    const AtomRealType size = std::fabs(w[i]) + std::fabs(rv[i]);
    anorm = anorm > size ? anorm : size;
  }

  // Accumulation of the right-hand transformations into V.
  VV(n - 1, n - 1) = 1.0f;
  g = rv[n - 1];
  l = n - 1;
  for (INT i = n - 2; i >= 0; i--) {
    if (g != 0.0f) {
      // Two divisions in this order: dividing a(i, l) by g first could underflow.
      for (INT j = l; j < n; j++) VV(j, i) = (A(i, j) / A(i, l)) / g;
      for (INT j = l; j < n; j++) {
        s = 0.0f;
        for (INT k = l; k < n; k++) s = s + A(i, k) * VV(k, j);
        for (INT k = l; k < n; k++) VV(k, j) = VV(k, j) + s * VV(k, i);
      }
    }
    for (INT j = l; j < n; j++) {
      VV(j, i) = 0.0f;
      VV(i, j) = 0.0f;
    }
    VV(i, i) = 1.0f;
    g = rv[i];
    l = i;
  }

  // Accumulation of the left-hand transformations, in place: a becomes U.
  for (INT i = n - 1; i >= 0; i--) {
    l = i + 1;
    g = w[i];
    for (INT j = l; j < n; j++) A(i, j) = 0.0f;
    // A subnormal w(i) has no finite reciprocal; scaling by infinity would fill U
    // with infinities and NaNs, so such a value counts as zero here.
    if (g != 0.0f && !std::isinf(1.0f / g)) {
      g = 1.0f / g;
      for (INT j = l; j < n; j++) {
        s = 0.0f;
        for (INT k = l; k < m; k++) s = s + A(k, i) * A(k, j);
        f = (s / A(i, i)) * g;
        for (INT k = i; k < m; k++) A(k, j) = A(k, j) + f * A(k, i);
      }
      for (INT j = i; j < m; j++) A(j, i) = A(j, i) * g;
    } else {
      for (INT j = i; j < m; j++) A(j, i) = 0.0f;
    }
    A(i, i) = A(i, i) + 1.0f;
  }

  // Diagonalisation of the bidiagonal form. A value is negligible when adding
  // it to anorm in single precision leaves anorm unchanged.
  auto negligible = [&](AtomRealType value) { return std::fabs(value) + anorm == anorm; };
  for (INT k = n - 1; k >= 0; k--) {
    for (INT iteration = 0;; iteration++) {
      BOOL flag = TRUE;
      INT nm = k - 1;
      for (l = k; l >= 0; l--) {
        nm = l - 1;
        if (negligible(RV(l))) {
          flag = FALSE;
          break;
        }
        if (negligible(W(nm))) break;
      }
      if (flag) {
        // w(nm) is negligible: chase rv(l) out of the matrix with rotations.
        c = 0.0f;
        s = 1.0f;
        for (INT i = l; i <= k; i++) {
          f = s * RV(i);
          RV(i) = c * RV(i);
          if (negligible(f)) break;
          g = W(i);
          h = pythagoras(f, g);
          W(i) = h;
          h = 1.0f / h;
          c = g * h;
          s = -f * h;
          for (INT j = 0; j < m; j++) {
            y = U(j, nm);
            z = U(j, i);
            U(j, nm) = y * c + z * s;
            U(j, i) = z * c - y * s;
          }
        }
      }
      z = W(k);
      if (l == k) {
        // Converged: make the value non-negative by flipping its column of V.
        if (z < 0.0f) {
          W(k) = -z;
          for (INT j = 0; j < n; j++) V(j, k) = -V(j, k);
        }
        break;
      }
      if (iteration == 31) return FALSE;

      // Shift from the bottom 2 x 2 minor. The quotient is formed in double
      // precision: 2 h y can underflow or lose the quotient in single precision.
      x = W(l);
      nm = k - 1;
      y = W(nm);
      g = RV(nm);
      h = RV(k);
      const AtomRealType numerator = (y - z) * (y + z) + (g - h) * (g + h);
      f = static_cast<AtomRealType>(static_cast<double>(numerator) /
                                    (2.0 * static_cast<double>(h) * static_cast<double>(y)));
      g = pythagoras(f, 1.0f);
      const AtomRealType signed_g = f > 0.0f ? g : -g;
      f = ((x - z) * (x + z) + h * ((y / (f + signed_g)) - h)) / x;

      // QR sweep with Givens rotations.
      c = 1.0f;
      s = 1.0f;
      for (INT j = l; j <= nm; j++) {
        const INT i = j + 1;
        g = RV(i);
        y = W(i);
        h = s * g;
        g = c * g;
        z = pythagoras(f, h);
        RV(j) = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y = y * c;
        for (INT jj = 0; jj < n; jj++) {
          x = V(jj, j);
          z = V(jj, i);
          V(jj, j) = x * c + z * s;
          V(jj, i) = z * c - x * s;
        }
        z = pythagoras(f, h);
        W(j) = z;
        if (z != 0.0f) {
          z = 1.0f / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (INT jj = 0; jj < m; jj++) {
          y = U(jj, j);
          z = U(jj, i);
          U(jj, j) = y * c + z * s;
          U(jj, i) = z * c - y * s;
        }
      }
      RV(l) = 0.0f;
      RV(k) = f;
      W(k) = x;
    }
  }
  return TRUE;
}

}  // namespace

BOOL compute_svd_in_place(AtomRealType* a, INT m, INT n, AtomRealType* w, AtomRealType* v, AtomRealType* rv,
                          AtomRealType* u0, AtomRealType* v0) {
  if (n <= 0 || n > m) return FALSE;
  if (m == 3 && n == 3) return svd_kernel<3, 3>(a, m, n, w, v, rv, u0, v0);
  return svd_kernel<0, 0>(a, m, n, w, v, rv, u0, v0);
}

BOOL svd(pMatrix input, pMatrix pU, pMatrix pV, pVector pW) {
  const INT m = input->m;
  const INT n = input->n;
  if (n > m || n <= 0 || input->elements == nullptr) return FALSE;

  // From here on every FALSE leaves the three outputs released.
  auto give_up = [&]() {
    free_matrix(pU);
    free_matrix(pV);
    free_vector(pW);
    return FALSE;
  };
  pV->elements = nullptr;
  pW->elements = nullptr;
  if (!malloc_matrix(pU, m, n)) return give_up();
  if (!malloc_matrix(pV, n, n)) return give_up();
  if (!malloc_vector(pW, n)) return give_up();
  ScratchVectors scratch;
  if (!malloc_vector(&scratch.rv, n) || !malloc_vector(&scratch.u0, m) || !malloc_vector(&scratch.v0, n)) {
    return give_up();
  }

  for (INT k = 0; k < m * n; k++) pU->elements[k] = input->elements[k];
  if (!compute_svd_in_place(pU->elements, m, n, pW->elements, pV->elements, scratch.rv.elements,
                            scratch.u0.elements, scratch.v0.elements)) {
    return give_up();
  }
  return TRUE;
}

void check_svd(FILE* in, FILE* out) {
  Matrix M{0, 0, nullptr};
  if (!fscan_matrix(in, &M)) {
    std::fprintf(out, "Error in matrix scanning\n");
    free_matrix(&M);  // a read that failed after the header leaves M allocated
    return;
  }
  std::fprintf(out, "M= ");
  fprint_matrix(out, &M);
  Matrix U{0, 0, nullptr};
  Matrix V{0, 0, nullptr};
  Vector w{0, nullptr};
  if (!svd(&M, &U, &V, &w)) {
    std::fprintf(out, "Error in svd routine.\n");
    free_matrix(&M);
    return;
  }
  std::fprintf(out, "U= ");
  fprint_matrix(out, &U);
  std::fprintf(out, "V= ");
  fprint_matrix(out, &V);
  std::fprintf(out, "w= ");
  fprint_vector(out, &w);
  free_matrix(&M);
  free_matrix(&U);
  free_matrix(&V);
  free_vector(&w);
}

}  // namespace hingefit
