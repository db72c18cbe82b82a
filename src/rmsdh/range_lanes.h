// The MSSDs of many ranges of one fragment at once: the range statistics, the
// correlation matrix, its 3 x 3 decomposition, the rotation and the residual of
// consecutive ranges s..e evaluated side by side in the lanes of vector registers,
// each lane doing exactly the operations, in exactly the order, of the scalar
// range_MSSD_query. A lane that the scalar code treats specially is done again by
// the scalar code, so every value is the scalar one to the bit.
#pragma once

#include <vector>

#include "rmsdh/rmsdh.h"
#include "types.h"

namespace hingefit {

/// The prefix list of a fragment field by field: column f holds field f of
/// list[0..n - 1], so that the statistics of consecutive ranges load contiguously.
struct PrefixColumns {
  INT n = 0;
  /// sp[3], spp, sq[3], sqq, sqp[3][3] in that order: 17 columns of n values.
  std::vector<AtomRealType> columns[17];
};

/// Fills *p_columns from the prefix list; FALSE when storage cannot be had.
BOOL make_prefix_columns(PrefixColumns* p_columns, pRMSDRelationsList prrl);

/// The compensated double-precision prefix list field by field: the leading parts
/// (list) and the parts their rounding left out (low), in the field order above.
struct PrefixColumnsDouble {
  INT n = 0;
  std::vector<DOUBLE> high[17];
  std::vector<DOUBLE> low[17];
};

/// Fills *p_columns from the double-precision prefix list; FALSE when storage cannot be had.
BOOL make_prefix_columns_double(PrefixColumnsDouble* p_columns, pRMSDRelationsListDouble prrl);

/// out[t] = MSSD of the pairs s..e_first + t for t = 0..count - 1 (e_first > s), as
/// range_MSSD_query gives it, with the widest vector kernel in use. FALSE when a
/// range query fails (the scalar code's failures: no convergence, for one).
BOOL compute_range_MSSD_row(AtomRealType* out, INT s, INT e_first, INT count, const PrefixColumns& columns,
                            pRMSDRelationsList prrl);

/// out[t] = MSSD of the pairs s_first + t..e for t = 0..count - 1 (0 < s_first and
/// s_first + count - 1 < e: ranges of two pairs or more), as range_MSSD_query gives
/// it: the column of ranges that end together, with the widest vector kernel in use.
/// FALSE when a range query fails.
BOOL compute_range_MSSD_column(AtomRealType* out, INT s_first, INT e, INT count, const PrefixColumns& columns,
                               pRMSDRelationsList prrl);

/// The same from double-precision statistics: out[t] = the MSSD found in double by
/// range_MSSD_query_double, rounded to single precision (8 lanes with AVX-512, 4
/// with AVX2).
BOOL compute_range_MSSD_row_double(AtomRealType* out, INT s, INT e_first, INT count,
                                   const PrefixColumnsDouble& columns, pRMSDRelationsListDouble prrl);

}  // namespace hingefit
