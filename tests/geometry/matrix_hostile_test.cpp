// Reading matrices from hostile text: dimensions that do not fit an INT, a
// header of two billion rows without columns, and values beyond single
// precision. The inputs are fixtures in tests/data/hostile/.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "geometry/geometry.h"
#include "support/streams.h"

namespace hingefit {
namespace {

using hingefit_test::File;

File hostile_fixture(const char* name) {
  return File(std::fopen((std::string(HINGEFIT_TEST_DATA_DIR) + "/hostile/" + name).c_str(), "r"));
}

// "%d" wrapped 4294967298 to 2, and the two numbers that follow then made a
// perfectly good 2 x 1 matrix of a header that names four billion rows.
TEST(MatrixHostile, DimensionsBeyondIntAreRefused) {
  File in = hostile_fixture("fscan_matrix_rows_past_int.txt");
  ASSERT_TRUE(in);
  AtomRealType untouched = 0.0f;
  Matrix mat{11, 12, &untouched};
  EXPECT_FALSE(fscan_matrix(in.get(), &mat));
  // Refused like an unreadable header: the record is left as it was.
  EXPECT_EQ(mat.m, 11);
  EXPECT_EQ(mat.n, 12);
  EXPECT_EQ(mat.elements, &untouched);
}

// No element to read, however many rows: the read ends at once instead of
// walking INT_MAX empty rows (seconds in an instrumented build).
TEST(MatrixHostile, RowsWithoutColumns) {
  File in = hostile_fixture("fscan_matrix_rows_without_columns.txt");
  ASSERT_TRUE(in);
  Matrix mat{0, 0, nullptr};
  ASSERT_TRUE(fscan_matrix(in.get(), &mat));
  EXPECT_EQ(mat.m, INT_MAX);
  EXPECT_EQ(mat.n, 0);
  EXPECT_NE(mat.elements, nullptr);
  free_matrix(&mat);
}

// Converting a double beyond the float range is undefined in C++; the values
// come out as IEEE rounding makes them: FLT_MAX up to half a last place above
// it, an infinity beyond, and zero for what is too small.
TEST(MatrixHostile, ValuesBeyondSinglePrecision) {
  File in = hostile_fixture("fscan_matrix_values_past_float.txt");
  ASSERT_TRUE(in);
  Matrix mat{0, 0, nullptr};
  ASSERT_TRUE(fscan_matrix(in.get(), &mat));
  ASSERT_EQ(mat.m, 1);
  ASSERT_EQ(mat.n, 5);
  EXPECT_EQ(mat.elements[0], FLT_MAX);
  EXPECT_EQ(mat.elements[1], HUGE_VALF);
  EXPECT_EQ(mat.elements[2], -HUGE_VALF);
  EXPECT_EQ(mat.elements[3], 0.0f);
  // 3.4028236e38 lies above FLT_MAX + half a last place (3.40282357e38).
  EXPECT_EQ(mat.elements[4], -HUGE_VALF);
  free_matrix(&mat);
}

}  // namespace
}  // namespace hingefit
