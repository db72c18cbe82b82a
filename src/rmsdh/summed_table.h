// The multi-hinge programme over a range table formed elsewhere: the sum of many
// conformations' range tables, for a cut that all of them share.
#pragma once

#include "rmsdh/rmsdh.h"
#include "types.h"

namespace hingefit {

/// Allocates the table for n pairs and max_k hinges (1 <= max_k <= n - 1) and fills
/// its range table with scale * ranges[s * n + e] for s < e (0 elsewhere), row 0
/// and RMSDh(0), as init_RMSDh_DP_table does from prefix statistics; the programme
/// then runs unchanged (execute_RMSDh_DP_with_threads, execute_RMSDh_DP_min_region).
/// FALSE when storage cannot be had; the record may then hold part of it, which
/// free_RMSDh_DP_table releases.
BOOL init_RMSDh_DP_table_from_ranges(pRMSDh_DP_table prdt, const DOUBLE* ranges, INT n, INT max_k, DOUBLE scale);

}  // namespace hingefit
