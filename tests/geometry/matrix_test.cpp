// Matrices and vectors: allocation limits, the exact text formats, reading
// them back, and the product.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "support/streams.h"

namespace hingefit {
namespace {

using hingefit_test::capture;
using hingefit_test::text_stream;

// Takes matrices and vectors through their whole life: allocation with accepted and refused sizes,
// filling, printing, reading back, multiplication and release. Expected texts and products are
// written out by hand. Where a call must refuse its input, a record preset with unlikely
// dimensions and a pointer to a local variable shows whether it was touched. make_matrix supplies
// the filled inputs, row after row; its caller must pass at least m * n values and release the
// result with free_matrix.
Matrix make_matrix(INT m, INT n, const std::vector<AtomRealType>& values) {
  Matrix mat{0, 0, nullptr};
  EXPECT_TRUE(malloc_matrix(&mat, m, n));
  for (INT k = 0; k < m * n; k++) mat.elements[k] = values[k];
  return mat;
}

TEST(MatrixAllocation, SizesAcceptedAndRefused) {
  struct Case {
    const char* name;
    INT m, n;
    BOOL ok;
  };
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would pass for an empty matrix. 46341 *
  // 46341 = 2147488281 exceeds INT_MAX, 2147483647, by only 4634.
  const Case kCases[] = {
      {"3 x 4", 3, 4, TRUE},
      {"0 x 0", 0, 0, TRUE},
      {"2 x 0", 2, 0, TRUE},
      {"0 x 5", 0, 5, TRUE},
      {"negative rows", -3, 3, FALSE},
      {"negative columns", 3, -1, FALSE},
      {"2^32 elements", 65536, 65536, FALSE},
      {"just above INT_MAX elements", 46341, 46341, FALSE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Matrix mat{7, 7, nullptr};
    EXPECT_EQ(malloc_matrix(&mat, c.m, c.n), c.ok);
    // The dimensions are stored even when the size is refused, so they say nothing about success;
    // the return value and a null elements pointer do.
    EXPECT_EQ(mat.m, c.m);
    EXPECT_EQ(mat.n, c.n);
    if (c.ok) {
      // Writing every element lets a memory checker notice a block that is too small. The product
      // c.m * c.n is formed only for accepted sizes, where it cannot overflow.
      for (INT k = 0; k < c.m * c.n; k++) mat.elements[k] = static_cast<AtomRealType>(k);
    } else {
      EXPECT_EQ(mat.elements, nullptr);
    }
    free_matrix(&mat);
    EXPECT_EQ(mat.m, 0);
    EXPECT_EQ(mat.n, 0);
    EXPECT_EQ(mat.elements, nullptr);
    free_matrix(&mat);  // releasing twice is harmless

    IntMatrix imat{7, 7, nullptr};
    EXPECT_EQ(malloc_int_matrix(&imat, c.m, c.n), c.ok);
    EXPECT_EQ(imat.m, c.m);
    EXPECT_EQ(imat.n, c.n);
    if (c.ok) {
      for (INT k = 0; k < c.m * c.n; k++) imat.elements[k] = k;
    } else {
      EXPECT_EQ(imat.elements, nullptr);
    }
    free_int_matrix(&imat);
    EXPECT_EQ(imat.m, 0);
    EXPECT_EQ(imat.n, 0);
    EXPECT_EQ(imat.elements, nullptr);
  }
}

TEST(MatrixAllocation, Vectors) {
  Vector v{9, nullptr};
  ASSERT_TRUE(malloc_vector(&v, 4));
  EXPECT_EQ(v.n, 4);
  for (INT k = 0; k < 4; k++) v.elements[k] = 1.0f;
  free_vector(&v);
  EXPECT_EQ(v.n, 0);
  EXPECT_EQ(v.elements, nullptr);
  free_vector(&v);

  EXPECT_TRUE(malloc_vector(&v, 0));
  free_vector(&v);

  // As with matrices, the refused length is still recorded while elements is null, so the release
  // that follows has no block to free.
  EXPECT_FALSE(malloc_vector(&v, -1));
  EXPECT_EQ(v.n, -1);
  EXPECT_EQ(v.elements, nullptr);
  free_vector(&v);
}

TEST(MatrixText, PrintFormats) {
  struct Case {
    const char* name;
    INT m, n;
    std::vector<AtomRealType> values;
    const char* text;
  };
  // Each number takes at least ten characters with six decimals and is followed by a blank, also
  // at the end of a row. A row without columns still prints its newline, so 2 x 0 gives two empty
  // lines. A tiny negative value keeps its sign as -0.000000.
  const Case kCases[] = {
      // 1234.5678f is 1234.5677490234375: eleven characters, wider than the field.
      {"2 x 2", 2, 2, {1.0f, -2.5f, 1234.5678f, 0.0f}, "2 x 2 matrix:\n  1.000000  -2.500000 \n1234.567749   0.000000 \n"},
      {"1 x 3", 1, 3, {0.1f, -0.0000004f, 1e-7f}, "1 x 3 matrix:\n  0.100000  -0.000000   0.000000 \n"},
      {"0 x 0", 0, 0, {}, "0 x 0 matrix:\n"},
      {"2 x 0", 2, 0, {}, "2 x 0 matrix:\n\n\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Matrix mat = make_matrix(c.m, c.n, c.values);
    EXPECT_EQ(capture([&](FILE* fp) { fprint_matrix(fp, &mat); }), c.text);
    free_matrix(&mat);
  }
}

TEST(MatrixText, VectorFormat) {
  Vector v{0, nullptr};
  ASSERT_TRUE(malloc_vector(&v, 3));
  v.elements[0] = 1.0f;
  v.elements[1] = -0.5f;
  v.elements[2] = 100.0f;
  EXPECT_EQ(capture([&](FILE* fp) { fprint_vector(fp, &v); }), "3 vector:   1.000000  -0.500000 100.000000 \n");
  free_vector(&v);

  // Never allocated: with n = 0 the printer must get by without an elements block.
  Vector empty{0, nullptr};
  EXPECT_EQ(capture([&](FILE* fp) { fprint_vector(fp, &empty); }), "0 vector: \n");
}

TEST(MatrixText, ReadBackWhatWasPrinted) {
  Matrix original = make_matrix(3, 2, {1.25f, -3.0f, 0.1234567f, 98765.4f, -0.000001f, 7.0f});
  const std::string text = capture([&](FILE* fp) { fprint_matrix(fp, &original); });
  auto in = text_stream(text);
  Matrix back{0, 0, nullptr};
  ASSERT_TRUE(fscan_matrix(in.get(), &back));
  ASSERT_EQ(back.m, 3);
  ASSERT_EQ(back.n, 2);
  // Half of the sixth printed decimal is 5e-7; the relative part covers float rounding, which
  // dominates for large values such as 98765.4.
  for (INT k = 0; k < 6; k++) EXPECT_NEAR(back.elements[k], original.elements[k], 5e-7 + 1e-7 * std::abs(original.elements[k]));
  // Digits lost in the first print stay lost, so the second print must repeat it exactly:
  // 0.1234567 becomes 0.123457 and then stays so.
  EXPECT_EQ(capture([&](FILE* fp) { fprint_matrix(fp, &back); }), text);
  free_matrix(&original);
  free_matrix(&back);
}

TEST(MatrixText, ReadingIsLenientAboutBlankSpace) {
  // Blanks and line breaks may stand anywhere between the parts or be absent around the x and the
  // word, and the numbers need not follow the row layout.
  const char* kTexts[] = {"2 x 3 matrix:1 2 3 4 5 6", "  2   x\t3 matrix:\n\n 1\n2\n3   4 5\n6\n\n", "2x3matrix:1 2 3 4 5 6"};
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    auto in = text_stream(text);
    Matrix mat{0, 0, nullptr};
    ASSERT_TRUE(fscan_matrix(in.get(), &mat));
    ASSERT_EQ(mat.m, 2);
    ASSERT_EQ(mat.n, 3);
    for (INT k = 0; k < 6; k++) EXPECT_EQ(mat.elements[k], static_cast<AtomRealType>(k + 1));
    free_matrix(&mat);
  }
  // A header with no elements may end the input.
  auto in = text_stream("0 x 0 matrix:");
  Matrix empty{5, 5, nullptr};
  EXPECT_TRUE(fscan_matrix(in.get(), &empty));
  EXPECT_EQ(empty.m, 0);
  EXPECT_EQ(empty.n, 0);
  free_matrix(&empty);
}

TEST(MatrixText, ReadingRefused) {
  struct Case {
    const char* name;
    const char* text;
    BOOL header_read;  ///< the record was allocated before the failure
    INT m, n;
    INT filled;        ///< elements 1, 2, ... stored before the failure
  };
  // Failures fall into two groups. A bad header leaves the record alone; after a good header the
  // record already has its new dimensions, and reading stops at the first missing or unreadable
  // number, keeping those stored before it.
  const Case kCases[] = {
      {"empty input", "", FALSE, 0, 0, 0},
      {"no rows", "x 3 matrix:\n", FALSE, 0, 0, 0},
      {"no x", "3 3 matrix:\n1 2 3 4 5 6 7 8 9\n", FALSE, 0, 0, 0},
      {"no matrix word", "3 x 3\n1 2 3 4 5 6 7 8 9\n", FALSE, 0, 0, 0},
      {"negative rows", "-3 x 3 matrix:\n", TRUE, -3, 3, 0},
      {"eight of nine numbers", "3 x 3 matrix:\n1 2 3\n4 5 6\n7 8\n", TRUE, 3, 3, 8},
      {"word among the numbers", "2 x 2 matrix:\n1 2 abc 4\n", TRUE, 2, 2, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AtomRealType untouched = 0.0f;
    Matrix mat{11, 12, &untouched};
    auto in = text_stream(c.text);
    EXPECT_FALSE(fscan_matrix(in.get(), &mat));
    if (!c.header_read) {
      EXPECT_EQ(mat.m, 11);
      EXPECT_EQ(mat.n, 12);
      EXPECT_EQ(mat.elements, &untouched);
      // elements still points to the local variable here, so the free_matrix call at the end of
      // the loop must not be reached.
      continue;
    }
    EXPECT_EQ(mat.m, c.m);
    EXPECT_EQ(mat.n, c.n);
    if (c.m < 0) {
      EXPECT_EQ(mat.elements, nullptr);
    } else {
      ASSERT_NE(mat.elements, nullptr);
      for (INT k = 0; k < c.filled; k++) EXPECT_EQ(mat.elements[k], static_cast<AtomRealType>(k + 1));
    }
    free_matrix(&mat);
  }
}

TEST(MatrixProduct, HandWorkedProducts) {
  Matrix a = make_matrix(2, 3, {1, 2, 3, 4, 5, 6});
  Matrix b = make_matrix(3, 2, {7, 8, 9, 10, 11, 12});
  Matrix out{0, 0, nullptr};
  ASSERT_TRUE(construct_multiplication_matrix(&out, &a, &b));
  ASSERT_EQ(out.m, 2);
  ASSERT_EQ(out.n, 2);
  // 1*7 + 2*9 + 3*11 = 58, 1*8 + 2*10 + 3*12 = 64, 4*7 + 5*9 + 6*11 = 139, 4*8 + 5*10 + 6*12 = 154.
  const AtomRealType kExpected[] = {58, 64, 139, 154};
  for (INT k = 0; k < 4; k++) EXPECT_EQ(out.elements[k], kExpected[k]);
  free_matrix(&out);

  // Inner dimensions 3 and 2 differ: refused before anything is allocated.
  AtomRealType untouched = 0.0f;
  Matrix refused{5, 6, &untouched};
  // The second factor has 2 rows where 3 are needed. refused keeps pointing to a local variable
  // and is therefore not released below.
  EXPECT_FALSE(construct_multiplication_matrix(&refused, &a, &a));
  EXPECT_EQ(refused.m, 5);
  EXPECT_EQ(refused.n, 6);
  EXPECT_EQ(refused.elements, &untouched);
  free_matrix(&a);
  free_matrix(&b);
}

TEST(MatrixProduct, SumsInSinglePrecisionInIndexOrder) {
  // ((0 + 1e8) + 1) - 1e8: the 1 is lost in single precision, so the entry is 0, not 1.
  Matrix row = make_matrix(1, 3, {1e8f, 1.0f, -1e8f});
  Matrix ones = make_matrix(3, 1, {1.0f, 1.0f, 1.0f});
  Matrix out{0, 0, nullptr};
  ASSERT_TRUE(construct_multiplication_matrix(&out, &row, &ones));
  // Near 1e8 neighbouring floats are 8 apart, so adding 1 changes nothing. A sum kept in double,
  // or one taking the two large terms first, would give 1.
  EXPECT_EQ(out.elements[0], 0.0f);
  free_matrix(&out);

  // An inner dimension of 0 gives sums of no terms.
  Matrix left = make_matrix(2, 0, {});
  Matrix right = make_matrix(0, 2, {});
  ASSERT_TRUE(construct_multiplication_matrix(&out, &left, &right));
  ASSERT_EQ(out.m, 2);
  ASSERT_EQ(out.n, 2);
  // The zeros must be written by the product itself, since no term is ever added to them.
  for (INT k = 0; k < 4; k++) EXPECT_EQ(out.elements[k], 0.0f);
  free_matrix(&out);
  free_matrix(&row);
  free_matrix(&ones);
  free_matrix(&left);
  free_matrix(&right);
}

}  // namespace
}  // namespace hingefit
