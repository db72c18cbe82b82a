// Coordinates written in plain fixed-point form ("-12.345") read without strtod:
// the digits as an integer and one division by a power of ten. Both operands are
// exact in double precision and IEEE division rounds the exact quotient once, so
// the result is the correctly rounded value of the decimal text, which is what a
// correctly rounding strtod returns too, to the bit.
#pragma once

#include <cstddef>

#include "types.h"

namespace hingefit {

/// TRUE with the value in *p_value when text[0..length) is exactly an optional sign,
/// digits, and an optional point with more digits (at least one digit in all, at
/// most 15, so that the integer is exact). FALSE for every other form (exponents,
/// blanks, hexadecimal, infinities, longer numbers): the caller reads those as
/// before, so this only ever gives the value strtod would.
BOOL read_plain_decimal(const char* text, size_t length, double* p_value);

}  // namespace hingefit
