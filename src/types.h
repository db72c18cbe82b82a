// Scalar types shared by every module of hingefit.
#pragma once

#include <cstdint>

namespace hingefit {

using INT = std::int32_t;    ///< signed 32-bit integer
using LONG = long;           ///< counts of the database level, data/model/chain numbers
using CHAR = char;           ///< 8-bit character (signed on the supported platforms)
using UCHAR = std::uint8_t;  ///< unsigned 8-bit
using USHORT = std::uint16_t;///< unsigned 16-bit
using BOOL = bool;           ///< one-byte truth value
using DOUBLE = double;
using FLOAT = float;

constexpr BOOL TRUE = true;
constexpr BOOL FALSE = false;

}  // namespace hingefit
