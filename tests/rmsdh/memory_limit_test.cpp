// The guard for very large tables: requests are compared with the machine's
// physical memory as the system reports it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "rmsdh/rmsdh.h"

namespace {

using hingefit::memory_request_fits;

double physical_bytes() {
  return static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

TEST(MemoryLimit, ComparesWithPhysicalMemory) {
  const double physical = physical_bytes();
  ASSERT_GT(physical, 0.0) << "the system reports no memory size";
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  EXPECT_TRUE(memory_request_fits(1.0));
  EXPECT_TRUE(memory_request_fits(physical / 2));
  EXPECT_TRUE(memory_request_fits(physical));  // "at most": the whole memory still fits
  EXPECT_FALSE(memory_request_fits(physical + page));
  EXPECT_FALSE(memory_request_fits(2 * physical));
  EXPECT_FALSE(memory_request_fits(1e30));
  EXPECT_FALSE(memory_request_fits(std::numeric_limits<double>::infinity()));
}

TEST(MemoryLimit, EdgeRequests) {
  EXPECT_TRUE(memory_request_fits(0.0));
  EXPECT_TRUE(memory_request_fits(-1.0));  // asks for nothing
  EXPECT_FALSE(memory_request_fits(std::numeric_limits<double>::quiet_NaN()));
}

// The case the guard is for: a fragment whose n x n tables pass the INT limit of
// malloc_matrix (n * n < 2^31) but whose three tables (two of floats, one of
// INT, each n x n with the default hinge limit) need more than the machine has.
TEST(MemoryLimit, ThreeTablesOfALongFragment) {
  const double physical = physical_bytes();
  auto three_tables = [](double n) { return 3.0 * n * n * 4.0; };
  // The largest n whose tables fit, found from the figure itself.
  const double n_fit = std::floor(std::sqrt(physical / 12.0));
  EXPECT_TRUE(memory_request_fits(three_tables(n_fit)));
  EXPECT_FALSE(memory_request_fits(three_tables(n_fit + 2)));
  // 46,340 is the last n with n * n below 2^31: its tables take about 25.8 GB,
  // so on a machine of 24 GB it is refused by the guard, not by the INT limit.
  if (physical < three_tables(46340)) {
    EXPECT_FALSE(memory_request_fits(three_tables(46340)));
  }
}

}  // namespace
