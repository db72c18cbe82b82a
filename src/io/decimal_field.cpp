// The exact reading of plain fixed-point numbers for the structure readers.
#include "io/decimal_field.h"

#include <cstdint>

namespace hingefit {

namespace {

/// Powers of ten that doubles hold exactly (every one up to 10^22 is; 15 digits
/// need no more than 10^15).
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
/// Below 2^53 every integer is a double: 15 decimal digits always are.
constexpr int kMaxDigits = 15;

}  // namespace

BOOL read_plain_decimal(const char* text, size_t length, double* p_value) {
  size_t k = 0;
  bool negative = false;
  if (k < length && (text[k] == '+' || text[k] == '-')) {
    negative = text[k] == '-';
    k++;
  }
  uint64_t digits = 0;
  int n_digits = 0;
  int n_decimals = 0;
  bool point = false;
  for (; k < length; k++) {
    const char c = text[k];
    if (c >= '0' && c <= '9') {
      if (++n_digits > kMaxDigits) return FALSE;
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      if (point) n_decimals++;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return FALSE;
    }
  }
  if (n_digits == 0) return FALSE;
  const double magnitude = static_cast<double>(digits) / kPowersOfTen[n_decimals];
  // -0.000 is the negative zero that strtod gives for it.
  *p_value = negative ? -magnitude : magnitude;
  return TRUE;
}

}  // namespace hingefit
