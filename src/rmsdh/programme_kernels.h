// The kernel of the multi-hinge programme's rows, block by block, for the
// scheduling of programme_schedule.cpp. Internal to rmsdh.
#pragma once

#include "rmsdh/programme_rows.h"
#include "types.h"

namespace hingefit {

/// Cells per block: 256 bytes of a row of the range table, four cache lines.
constexpr INT kBlock = 64;
static_assert(kRowWidth % kBlock == 0, "packed rows end at a whole block");
/// Most rows of a group, which do each block together (see compute_block): each
/// strip of the range table is read from memory once for them all. 64 rows read it
/// half as often as 32, which one core measured faster with every kernel; more
/// gained little. The schedule gives many threads groups of half as many rows.
constexpr INT kGroup = 64;

inline INT block_count(INT n) { return (n + kBlock - 1) / kBlock; }

/// Block b (the cells b * kBlock .. (b + 1) * kBlock - 1) of the rows
/// k_first..k_last, at most kGroup of them; needs block b and the blocks before it
/// of row k_first - 1.
template <typename Prev>
void compute_block(const ProgrammeRows<Prev>& rows, INT k_first, INT k_last, INT b);

}  // namespace hingefit
