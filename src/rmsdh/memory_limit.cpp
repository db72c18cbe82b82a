// A guard for very large tables. With Linux overcommit a request far beyond the
// machine's memory can still be granted, and the process is killed only later,
// when it touches the pages; a caller that asks first can refuse cleanly instead.
#include <unistd.h>

#include <cmath>

#include "rmsdh/rmsdh.h"

namespace hingefit {

BOOL memory_request_fits(double bytes) {
  // A NaN request fits nothing; a negative one asks for nothing.
  if (std::isnan(bytes)) return FALSE;
  if (bytes <= 0.0) return TRUE;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  // Without a figure to compare with, the allocation itself has the last word.
  if (pages <= 0 || page_size <= 0) return TRUE;
  const double physical = static_cast<double>(pages) * static_cast<double>(page_size);
  return bytes <= physical ? TRUE : FALSE;
}

}  // namespace hingefit
