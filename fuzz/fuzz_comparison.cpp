// Fuzz target: the three analyses of the comparison run on small coordinate lists
// made from the input bytes, with arbitrary start positions, lengths and hinge
// limits, and with NaN, infinities and huge values among the coordinates.
//
// Input layout: two bytes for the sizes of P and Q (0..40 points), four bytes
// for i, j, length and the hinge limit (a signed byte each; 0x7f and 0x80 stand
// for INT_MAX and INT_MIN), then the coordinates, P's then Q's. Each coordinate
// is a tag byte: below 0xf8 it is followed by four bytes of a float's bits;
// 0xf8..0xff stand for one of eight special values. Missing bytes read as zero.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_support.h"
#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"

using namespace hingefit;

namespace {

constexpr int kMaxPoints = 40;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
};

INT position_value(uint8_t b) {
  if (b == 0x7f) return INT_MAX;
  if (b == 0x80) return INT_MIN;
  return static_cast<int8_t>(b);
}

AtomRealType coordinate(Reader& r) {
  static const AtomRealType kSpecial[8] = {
      std::numeric_limits<AtomRealType>::quiet_NaN(), std::numeric_limits<AtomRealType>::infinity(),
      -std::numeric_limits<AtomRealType>::infinity(), FLT_MAX, -FLT_MAX, 1e38f, FLT_TRUE_MIN, -0.0f};
  const uint8_t tag = r.byte();
  if (tag >= 0xf8) return kSpecial[tag - 0xf8];
  uint32_t bits = 0;
  for (int k = 0; k < 4; k++) bits |= static_cast<uint32_t>(r.byte()) << (8 * k);
  AtomRealType value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

/// A list owning exactly n points, so that a read past its end is caught.
struct OwnedList {
  std::vector<Coordinates> points;
  CoordinatesList list{0, 0, nullptr};
  OwnedList(Reader& r, int n) : points(static_cast<size_t>(n)) {
    for (Coordinates& p : points)
      for (AtomRealType& c : p.c) c = coordinate(r);
    list.n = n;
    list.n_allocated = n;
    list.list = n > 0 ? points.data() : nullptr;
  }
};

/// Every coordinate of the fragment 0 or between 1e-3 and 1e4 in magnitude, as
/// in the fixed columns of a PDB file. Tiny values are left out: products of two
/// of them underflow, and the statistics of such points carry no digits to check.
/// (The one NaN they once gave, a subnormal singular value whose reciprocal
/// overflowed, is mended and kept as tests/data/hostile/fuzz_comparison-subnormal_nan.bin.)
bool fragment_is_ordinary(const CoordinatesList& l, INT start, INT length) {
  for (INT t = 0; t < length; t++)
    for (AtomRealType c : l.list[start + t].c) {
      const AtomRealType a = std::fabs(c);
      if (!(a < 1e4f) || (a != 0.0f && a < 1e-3f)) return false;
    }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // compute_RMSDh_k writes its two timing lines to standard output.
  hingefit_fuzz::silence_fd1();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader r{data, size};
  const int n_p = r.byte() % (kMaxPoints + 1);
  const int n_q = r.byte() % (kMaxPoints + 1);
  const INT i = position_value(r.byte());
  const INT j = position_value(r.byte());
  const INT length = position_value(r.byte());
  const INT max_k = position_value(r.byte());
  OwnedList P(r, n_p);
  OwnedList Q(r, n_q);

  AtomRealType rmsd = -1.0f;
  const BOOL rmsd_ok = compute_RMSD_of_substrings(&rmsd, &P.list, i, &Q.list, j, length);
  // The bounds are the contract: a fragment that leaves its list must be refused.
  const bool fits = i >= 0 && j >= 0 && length > 0 && static_cast<long long>(i) + length <= n_p &&
                    static_cast<long long>(j) + length <= n_q;
  if (rmsd_ok && !fits) __builtin_trap();
  // On coordinates of everyday size every RMSD that comes back is a real number:
  // the squared sums stay far inside single precision, so a NaN or a negative
  // value would be a fault of the computation, not of the input.
  const bool ordinary = fits && fragment_is_ordinary(P.list, i, length) && fragment_is_ordinary(Q.list, j, length);
  if (rmsd_ok && ordinary && !(rmsd >= 0.0f && std::isfinite(rmsd))) __builtin_trap();

  AtomRealType rmsdh = -1.0f;
  INT pos = -7;
  if (compute_RMSDh(&rmsdh, &pos, &P.list, i, &Q.list, j, length)) {
    if (!fits) __builtin_trap();
    // A hinge position, when one was found, lies inside the fragment.
    if (pos != -7 && (pos < 0 || pos > length - 2)) __builtin_trap();
    if (ordinary && !(rmsdh >= 0.0f && std::isfinite(rmsdh))) __builtin_trap();
  }
  if (compute_RMSDh_k(hingefit_fuzz::null_stream(), &P.list, i, &Q.list, j, length, max_k)) {
    if (!fits) __builtin_trap();
  }
  return 0;
}
