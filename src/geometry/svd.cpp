// Singular value decomposition A = U diag(w) V^T (Golub-Reinsch: Householder
// bidiagonalisation, accumulation of both transformations, implicit-shift QR),
// written once over plain storage and wrapped for Matrix/Vector records; plus
// the overflow-safe hypotenuse and the decomposition self-test.
#include <cmath>

#include "geometry/geometry.h"

namespace hingefit {

namespace {

/// The square root of the Householder steps is taken in double precision.
template <typename T>
T sqrt_rounded(T x) {
  return static_cast<T>(std::sqrt(static_cast<double>(x)));
}

/// sqrt(a^2 + b^2) with the inner part in double precision. Dividing by the larger
/// magnitude keeps the square below 1, so no intermediate overflows when the result
/// itself is representable. Kept out of line and unspecialised: inlined with b = 1
/// the compiler may fold |f| |f| into f f, which changes the sign bit of a NaN
/// result and with it the text of a failed figure.
template <typename T>
__attribute__((noinline, noclone)) T hypotenuse(T a, T b) {
  const T aa = std::fabs(a);
  const T bb = std::fabs(b);
  if (aa > bb) {
    const T t = bb / aa;
    const T tt = t * t;
    return static_cast<T>(static_cast<double>(aa) * std::sqrt(1.0 + static_cast<double>(tt)));
  }
  if (bb == T(0)) return T(0);
  const T t = aa / bb;
  const T tt = t * t;
  return static_cast<T>(static_cast<double>(bb) * std::sqrt(1.0 + static_cast<double>(tt)));
}

}  // namespace

AtomRealType pythagoras(AtomRealType a, AtomRealType b) { return hypotenuse(a, b); }

namespace {

// The decomposition, in four phases over a small shared state: Householder
// reduction to upper bidiagonal form, accumulation of the right-hand and of the
// left-hand transformations, and diagonalisation by implicit-shift QR sweeps.
// One algorithm for both widths: T is float for every figure the commands pin and
// double for the precise analysis path, and every operation and its order are the
// same in both. M and N, when not 0, fix the shape at compile time: the
// superposition code runs the 3 x 3 case millions of times, and with the loop
// bounds known the compiler unrolls and keeps the tiny matrices in registers. The
// phases are inlined into one function per shape, so a fixed-shape run gives the
// same factors to the bit as the general one.

/// What the phases share: the working matrix (A on entry, U at the end), w, V, the
/// superdiagonal rv, the shape, and anorm, the scale of the negligibility tests.
template <typename T>
struct SvdState {
  T* a;
  T* w;
  T* v;
  T* rv;
  INT m;
  INT n;
  T anorm;
};

#define HINGEFIT_SVD_PHASE template <typename T, INT M, INT N> __attribute__((always_inline)) inline

HINGEFIT_SVD_PHASE void bidiagonalise(SvdState<T>& st) {
  const INT m = M > 0 ? M : st.m;
  const INT n = N > 0 ? N : st.n;
  T* a = st.a;
  T* w = st.w;
  T* rv = st.rv;
  auto A = [&](INT r, INT c) -> T& { return a[r * n + c]; };
  T g = T(0);
  T scale = T(0);
  T anorm = T(0);
  for (INT i = 0; i < n; i++) {
    const INT l = i + 1;
    rv[i] = scale * g;
    g = T(0);
    T s = T(0);
    scale = T(0);
    for (INT k = i; k < m; k++) scale = scale + std::fabs(A(k, i));
    if (scale != T(0)) {
      for (INT k = i; k < m; k++) {
        A(k, i) = A(k, i) / scale;
        s = s + A(k, i) * A(k, i);
      }
      T f = A(i, i);
      g = f >= T(0) ? -sqrt_rounded(s) : sqrt_rounded(s);
      const T h = f * g - s;
      A(i, i) = f - g;
      for (INT j = l; j < n; j++) {
        s = T(0);
        for (INT k = i; k < m; k++) s = s + A(k, i) * A(k, j);
        f = s / h;
        for (INT k = i; k < m; k++) A(k, j) = A(k, j) + f * A(k, i);
      }
      for (INT k = i; k < m; k++) A(k, i) = A(k, i) * scale;
    }
    w[i] = scale * g;

    g = T(0);
    s = T(0);
    scale = T(0);
    if (i != n - 1) {
      for (INT k = l; k < n; k++) scale = scale + std::fabs(A(i, k));
      if (scale != T(0)) {
        for (INT k = l; k < n; k++) {
          A(i, k) = A(i, k) / scale;
          s = s + A(i, k) * A(i, k);
        }
        const T f = A(i, l);
        g = f >= T(0) ? -sqrt_rounded(s) : sqrt_rounded(s);
        const T h = f * g - s;
        A(i, l) = f - g;
        for (INT k = l; k < n; k++) rv[k] = A(i, k) / h;
        for (INT j = l; j < m; j++) {
          s = T(0);
          for (INT k = l; k < n; k++) s = s + A(j, k) * A(i, k);
          for (INT k = l; k < n; k++) A(j, k) = A(j, k) + s * rv[k];
        }
        for (INT k = l; k < n; k++) A(i, k) = A(i, k) * scale;
      }
    }
    // An unordered comparison (NaN) takes the new sum.
    const T size = std::fabs(w[i]) + std::fabs(rv[i]);
    anorm = anorm > size ? anorm : size;
  }
  st.anorm = anorm;
}

/// V from the Householder vectors of the row steps, left in the rows of a.
HINGEFIT_SVD_PHASE void accumulate_right(SvdState<T>& st) {
  const INT n = N > 0 ? N : st.n;
  T* a = st.a;
  T* v = st.v;
  T* rv = st.rv;
  auto A = [&](INT r, INT c) -> T& { return a[r * n + c]; };
  auto V = [&](INT r, INT c) -> T& { return v[r * n + c]; };
  V(n - 1, n - 1) = T(1);
  T g = rv[n - 1];
  INT l = n - 1;
  for (INT i = n - 2; i >= 0; i--) {
    if (g != T(0)) {
      // Two divisions in this order: dividing a(i, l) by g first could underflow.
      for (INT j = l; j < n; j++) V(j, i) = (A(i, j) / A(i, l)) / g;
      for (INT j = l; j < n; j++) {
        T s = T(0);
        for (INT k = l; k < n; k++) s = s + A(i, k) * V(k, j);
        for (INT k = l; k < n; k++) V(k, j) = V(k, j) + s * V(k, i);
      }
    }
    for (INT j = l; j < n; j++) {
      V(j, i) = T(0);
      V(i, j) = T(0);
    }
    V(i, i) = T(1);
    g = rv[i];
    l = i;
  }
}

/// U in place, from the Householder vectors of the column steps, left in the columns of a.
HINGEFIT_SVD_PHASE void accumulate_left(SvdState<T>& st) {
  const INT m = M > 0 ? M : st.m;
  const INT n = N > 0 ? N : st.n;
  T* a = st.a;
  T* w = st.w;
  auto A = [&](INT r, INT c) -> T& { return a[r * n + c]; };
  for (INT i = n - 1; i >= 0; i--) {
    const INT l = i + 1;
    T g = w[i];
    for (INT j = l; j < n; j++) A(i, j) = T(0);
    // A subnormal w(i) has no finite reciprocal; scaling by infinity would fill U
    // with infinities and NaNs, so such a value counts as zero here.
    if (g != T(0) && !std::isinf(T(1) / g)) {
      g = T(1) / g;
      for (INT j = l; j < n; j++) {
        T s = T(0);
        for (INT k = l; k < m; k++) s = s + A(k, i) * A(k, j);
        const T f = (s / A(i, i)) * g;
        for (INT k = i; k < m; k++) A(k, j) = A(k, j) + f * A(k, i);
      }
      for (INT j = i; j < m; j++) A(j, i) = A(j, i) * g;
    } else {
      for (INT j = i; j < m; j++) A(j, i) = T(0);
    }
    A(i, i) = A(i, i) + T(1);
  }
}

/// The bidiagonal form to diagonal by implicit-shift QR sweeps with Givens
/// rotations, applied to U and V as it goes. FALSE when a value has not converged
/// after 31 sweeps.
HINGEFIT_SVD_PHASE BOOL diagonalise(SvdState<T>& st) {
  const INT m = M > 0 ? M : st.m;
  const INT n = N > 0 ? N : st.n;
  T* w = st.w;
  T* rv = st.rv;
  auto U = [&](INT r, INT c) -> T& { return st.a[r * n + c]; };
  auto V = [&](INT r, INT c) -> T& { return st.v[r * n + c]; };
  const T anorm = st.anorm;
  // A value is negligible when adding it to anorm leaves anorm unchanged. rv(0) is
  // 0, which is always negligible against a number, so the split test below stops
  // at position 0 at the latest.
  auto negligible = [&](T value) { return std::fabs(value) + anorm == anorm; };
  T c = T(0);
  T s = T(0);
  T f = T(0);
  T g = T(0);
  T h = T(0);
  T x = T(0);
  T y = T(0);
  T z = T(0);
  for (INT k = n - 1; k >= 0; k--) {
    for (INT iteration = 0;; iteration++) {
      BOOL flag = TRUE;
      INT l = k;
      INT nm = k - 1;
      for (; l >= 0; l--) {
        nm = l - 1;
        if (negligible(rv[l])) {
          flag = FALSE;
          break;
        }
        if (negligible(w[nm])) break;
      }
      if (flag) {
        // w(nm) is negligible: chase rv(l) out of the matrix with rotations.
        c = T(0);
        s = T(1);
        for (INT i = l; i <= k; i++) {
          f = s * rv[i];
          rv[i] = c * rv[i];
          if (negligible(f)) break;
          g = w[i];
          h = hypotenuse(f, g);
          w[i] = h;
          h = T(1) / h;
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
      z = w[k];
      if (l == k) {
        // Converged: make the value non-negative by flipping its column of V.
        if (z < T(0)) {
          w[k] = -z;
          for (INT j = 0; j < n; j++) V(j, k) = -V(j, k);
        }
        break;
      }
      if (iteration == 31) return FALSE;

      // Shift from the bottom 2 x 2 minor. The quotient is formed in double
      // precision: 2 h y can underflow or lose the quotient in single precision.
      x = w[l];
      nm = k - 1;
      y = w[nm];
      g = rv[nm];
      h = rv[k];
      const T numerator = (y - z) * (y + z) + (g - h) * (g + h);
      f = static_cast<T>(static_cast<double>(numerator) / (2.0 * static_cast<double>(h) * static_cast<double>(y)));
      g = hypotenuse(f, T(1));
      const T signed_g = f > T(0) ? g : -g;
      f = ((x - z) * (x + z) + h * ((y / (f + signed_g)) - h)) / x;

      // QR sweep with Givens rotations.
      c = T(1);
      s = T(1);
      for (INT j = l; j <= nm; j++) {
        const INT i = j + 1;
        g = rv[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = hypotenuse(f, h);
        rv[j] = z;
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
        z = hypotenuse(f, h);
        w[j] = z;
        if (z != T(0)) {
          z = T(1) / z;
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
      rv[l] = T(0);
      rv[k] = f;
      w[k] = x;
    }
  }
  return TRUE;
}

#undef HINGEFIT_SVD_PHASE

template <typename T, INT M, INT N>
BOOL svd_kernel(T* a, INT m, INT n, T* w, T* v, T* rv) {
  SvdState<T> st{a, w, v, rv, M > 0 ? M : m, N > 0 ? N : n, T(0)};
  bidiagonalise<T, M, N>(st);
  // With a NaN anorm no value is ever negligible: the split test would run past
  // position 0 and no sweep could converge. Such an input has no decomposition.
  if (std::isnan(st.anorm)) return FALSE;
  accumulate_right<T, M, N>(st);
  accumulate_left<T, M, N>(st);
  return diagonalise<T, M, N>(st);
}

template <typename T>
BOOL svd_in_place(T* a, INT m, INT n, T* w, T* v, T* rv) {
  if (n <= 0 || n > m) return FALSE;
  if (m == 3 && n == 3) return svd_kernel<T, 3, 3>(a, m, n, w, v, rv);
  return svd_kernel<T, 0, 0>(a, m, n, w, v, rv);
}

}  // namespace

BOOL compute_svd_in_place(AtomRealType* a, INT m, INT n, AtomRealType* w, AtomRealType* v, AtomRealType* rv) {
  return svd_in_place(a, m, n, w, v, rv);
}

BOOL compute_svd_in_place(DOUBLE* a, INT m, INT n, DOUBLE* w, DOUBLE* v, DOUBLE* rv) {
  return svd_in_place(a, m, n, w, v, rv);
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
  // The superdiagonal, the one scratch vector, released on every return.
  struct ScratchVector {
    Vector rv{0, nullptr};
    ~ScratchVector() { free_vector(&rv); }
  } scratch;
  if (!malloc_vector(&scratch.rv, n)) return give_up();

  for (INT k = 0; k < m * n; k++) pU->elements[k] = input->elements[k];
  if (!compute_svd_in_place(pU->elements, m, n, pW->elements, pV->elements, scratch.rv.elements)) return give_up();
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
