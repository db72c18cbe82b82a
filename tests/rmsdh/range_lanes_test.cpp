// The lane kernels of the range MSSDs against the scalar range query, bit for bit,
// on every range of real pairs and of degenerate records, for every vector kernel
// this processor has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "io/database.h"
#include "rmsdh/range_lanes.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/rmsdh_reference.h"
#include "rmsdh/vector_kernels.h"

namespace hingefit {
namespace {

using rmsdh_test::list_view;
using rmsdh_test::make_motion;
using rmsdh_test::piecewise_moved;
using rmsdh_test::random_points;
using rmsdh_test::read_example_chain;

constexpr VectorKernel kKernels[] = {VectorKernel::kPlain, VectorKernel::kAVX2, VectorKernel::kAVX512};


struct Case {
  std::string name;
  std::vector<Coordinates> p;
  std::vector<Coordinates> q;
};

std::vector<Coordinates> mirrored(std::vector<Coordinates> p) {
  for (Coordinates& c : p) c.c[2] = -c.c[2];
  return p;
}

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"adenylate kinase open/closed", read_example_chain("4ake_A_ca.pdb"),
                 read_example_chain("1ake_A_ca.pdb")});
  out.push_back({"AMPA receptor chains A/B", read_example_chain("3kg2_A_ca.pdb"), read_example_chain("3kg2_B_ca.pdb")});
  std::vector<Coordinates> p = random_points(150, 3);
  out.push_back({"identical points", p, p});
  out.push_back({"mirror image", p, mirrored(p)});
  out.push_back({"hinged copy", p,
                 piecewise_moved(p, {0, 40, 90},
                                 {make_motion(0, 0, 1, 0, 0, 0, 0), make_motion(1, 1, 0, 0.6, 2, -1, 3),
                                  make_motion(0, 1, 1, -0.9, -4, 2, 1)})});
  std::vector<Coordinates> line;
  for (int t = 0; t < 60; t++) line.push_back(Coordinates{{1.5f * t, 0.5f * t, -2.0f * t}});
  out.push_back({"collinear points", line, mirrored(line)});
  std::vector<Coordinates> same(40, Coordinates{{3.0f, -2.0f, 7.0f}});
  out.push_back({"one point repeated", same, same});
  out.push_back({"far from the origin", random_points(90, 5, 3000.0), random_points(90, 6, 3000.0)});
  std::vector<Coordinates> tiny = random_points(50, 9, 1e-39);
  out.push_back({"subnormal coordinates", tiny, random_points(50, 10, 1e-39)});
  std::vector<Coordinates> odd = random_points(70, 11);
  odd[20].c[1] = std::numeric_limits<float>::quiet_NaN();
  odd[45].c[0] = std::numeric_limits<float>::infinity();
  odd[60].c[2] = 3e38f;
  out.push_back({"values that are not finite", odd, random_points(70, 12)});
  out.push_back({"two pairs", random_points(2, 13), random_points(2, 14)});
  out.push_back({"three pairs", random_points(3, 15), random_points(3, 16)});
  return out;
}

/// Rows 0..n - 2 of a row kernel (row_kernel(out, s) fills the ranges s..s + 1 ..
/// n - 1) against the scalar values expected[s * n + e]: how many rows differ in any
/// bit. A row the kernel refuses must be one where a scalar query fails.
template <typename RowKernel>
INT rows_differing(INT n, const std::vector<AtomRealType>& expected, const std::vector<char>& fails,
                   RowKernel row_kernel) {
  INT differing = 0;
  for (INT s = 0; s + 1 < n; s++) {
    std::vector<AtomRealType> row(static_cast<size_t>(n - 1 - s), -1.0f);
    const BOOL ok = row_kernel(row.data(), s);
    EXPECT_EQ(ok, fails[s] ? FALSE : TRUE) << "row " << s;
    if (!ok) continue;
    if (std::memcmp(row.data(), &expected[static_cast<size_t>(s) * n + s + 1], row.size() * sizeof(float)) != 0) {
      differing++;
    }
  }
  return differing;
}

TEST(RangeLanes, EveryRangeEqualsTheScalarQueryBitForBitInEveryKernel) {
  for (Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(c.p.size(), 2u);
    ASSERT_EQ(c.p.size(), c.q.size());
    CoordinatesList lp = list_view(c.p);
    CoordinatesList lq = list_view(c.q);
    const INT n = lp.n;
    RMSDRelationsList rrl{0, nullptr};
    ASSERT_TRUE(allocate_rmsd_relations_list(&rrl, n));
    ASSERT_TRUE(compute_RMSD_relations_list(&rrl, &lp, 0, &lq, 0, n));
    PrefixColumns columns;
    ASSERT_TRUE(make_prefix_columns(&columns, &rrl));

    // The scalar values, and whether a query fails, for every range.
    std::vector<AtomRealType> expected(static_cast<size_t>(n) * n, 0.0f);
    std::vector<char> fails(static_cast<size_t>(n), 0);
    // The same by the end of the range, for the columns (which start at 1).
    std::vector<char> column_fails(static_cast<size_t>(n), 0);
    for (INT s = 0; s < n; s++) {
      for (INT e = s + 1; e < n; e++) {
        if (!range_MSSD_query(&expected[static_cast<size_t>(s) * n + e], s, e, &rrl)) {
          fails[s] = 1;
          if (s > 0) column_fails[e] = 1;
        }
      }
    }
    for (VectorKernel kernel : kKernels) {
      if (!force_vector_kernel(kernel)) continue;
      SCOPED_TRACE(vector_kernel_name(kernel));
      EXPECT_EQ(rows_differing(n, expected, fails,
                               [&](AtomRealType* row, INT r) {
                                 return compute_range_MSSD_row(row, r, r + 1, n - 1 - r, columns, &rrl);
                               }),
                0);
      // The columns: the ranges 1..e, 2..e, .., e - 1..e of every end.
      INT differing_columns = 0;
      for (INT e = 2; e < n; e++) {
        std::vector<AtomRealType> column(static_cast<size_t>(e - 1), -1.0f);
        const BOOL ok = compute_range_MSSD_column(column.data(), 1, e, e - 1, columns, &rrl);
        EXPECT_EQ(ok, column_fails[e] ? FALSE : TRUE) << "column " << e;
        if (!ok) continue;
        for (INT s = 1; s < e; s++) {
          if (std::memcmp(&column[s - 1], &expected[static_cast<size_t>(s) * n + e], sizeof(float)) != 0) {
            differing_columns++;
          }
        }
      }
      EXPECT_EQ(differing_columns, 0);
      reset_vector_kernel();
    }
    free_rmsd_relations_list(&rrl);
  }
}

TEST(RangeLanes, DoublePrecisionRangesEqualTheScalarQueryBitForBitInEveryKernel) {
  for (Case& c : cases()) {
    SCOPED_TRACE(c.name);
    CoordinatesList lp = list_view(c.p);
    CoordinatesList lq = list_view(c.q);
    const INT n = lp.n;
    RMSDRelationsListDouble rrl{0, nullptr, nullptr};
    ASSERT_TRUE(allocate_rmsd_relations_list_double(&rrl, n));
    ASSERT_TRUE(compute_RMSD_relations_list_double(&rrl, &lp, 0, &lq, 0, n));
    PrefixColumnsDouble columns;
    ASSERT_TRUE(make_prefix_columns_double(&columns, &rrl));

    // The scalar values: the MSSD in double, rounded once to single precision.
    std::vector<AtomRealType> expected(static_cast<size_t>(n) * n, 0.0f);
    std::vector<char> fails(static_cast<size_t>(n), 0);
    for (INT s = 0; s < n; s++) {
      for (INT e = s + 1; e < n; e++) {
        DOUBLE mssd = 0.0;
        if (!range_MSSD_query_double(&mssd, s, e, &rrl)) fails[s] = 1;
        expected[static_cast<size_t>(s) * n + e] = static_cast<AtomRealType>(mssd);
      }
    }
    for (VectorKernel kernel : kKernels) {
      if (!force_vector_kernel(kernel)) continue;
      SCOPED_TRACE(vector_kernel_name(kernel));
      EXPECT_EQ(rows_differing(n, expected, fails,
                               [&](AtomRealType* row, INT r) {
                                 return compute_range_MSSD_row_double(row, r, r + 1, n - 1 - r, columns, &rrl);
                               }),
                0);
      reset_vector_kernel();
    }
    free_rmsd_relations_list_double(&rrl);
  }
}

TEST(RangeLanes, PartialRowsAndRefusedArguments) {
  std::vector<Coordinates> p = random_points(40, 21);
  std::vector<Coordinates> q = random_points(40, 22);
  CoordinatesList lp = list_view(p);
  CoordinatesList lq = list_view(q);
  RMSDRelationsList rrl{0, nullptr};
  ASSERT_TRUE(allocate_rmsd_relations_list(&rrl, 40));
  ASSERT_TRUE(compute_RMSD_relations_list(&rrl, &lp, 0, &lq, 0, 40));
  PrefixColumns columns;
  ASSERT_TRUE(make_prefix_columns(&columns, &rrl));
  for (VectorKernel kernel : kKernels) {
    if (!force_vector_kernel(kernel)) continue;
    SCOPED_TRACE(vector_kernel_name(kernel));
    // A stretch in the middle of a row, of every count from 0 to 20.
    for (INT count = 0; count <= 20; count++) {
      std::vector<AtomRealType> row(static_cast<size_t>(count) + 1, 12345.0f);
      ASSERT_TRUE(compute_range_MSSD_row(row.data(), 5, 9, count, columns, &rrl));
      for (INT t = 0; t < count; t++) {
        AtomRealType want;
        ASSERT_TRUE(range_MSSD_query(&want, 5, 9 + t, &rrl));
        EXPECT_EQ(std::memcmp(&row[t], &want, sizeof want), 0) << count << " " << t;
      }
      EXPECT_EQ(row[static_cast<size_t>(count)], 12345.0f) << "written past the stretch";
    }
    // A stretch in the middle of the column that ends at 30.
    for (INT count = 0; count <= 20; count++) {
      std::vector<AtomRealType> column(static_cast<size_t>(count) + 1, 12345.0f);
      ASSERT_TRUE(compute_range_MSSD_column(column.data(), 3, 30, count, columns, &rrl));
      for (INT t = 0; t < count; t++) {
        AtomRealType want;
        ASSERT_TRUE(range_MSSD_query(&want, 3 + t, 30, &rrl));
        EXPECT_EQ(std::memcmp(&column[t], &want, sizeof want), 0) << count << " " << t;
      }
      EXPECT_EQ(column[static_cast<size_t>(count)], 12345.0f) << "written past the stretch";
    }
    AtomRealType out[4];
    EXPECT_FALSE(compute_range_MSSD_column(out, 0, 9, 2, columns, &rrl));   // the column starts past 0
    EXPECT_FALSE(compute_range_MSSD_column(out, 8, 9, 2, columns, &rrl));   // 9..9 is a single pair
    EXPECT_FALSE(compute_range_MSSD_column(out, 1, 40, 2, columns, &rrl));  // past the list
    EXPECT_FALSE(compute_range_MSSD_row(out, 5, 5, 2, columns, &rrl));    // e_first must be past s
    EXPECT_FALSE(compute_range_MSSD_row(out, -1, 3, 2, columns, &rrl));   // negative start
    EXPECT_FALSE(compute_range_MSSD_row(out, 5, 38, 3, columns, &rrl));   // past the list
    reset_vector_kernel();
  }
  free_rmsd_relations_list(&rrl);
}

TEST(RangeLanes, DoublePrecisionPartialRowsAndRefusedArguments) {
  // Stretches of every count up to past two packs of the widest kernel (24 ranges a
  // call with AVX-512), from a start inside a row and from its first range, so that
  // every way a row's last, partial pack can fall is checked lane by lane.
  std::vector<Coordinates> p = random_points(80, 23);
  std::vector<Coordinates> q = random_points(80, 24);
  CoordinatesList lp = list_view(p);
  CoordinatesList lq = list_view(q);
  RMSDRelationsListDouble rrl{0, nullptr, nullptr};
  ASSERT_TRUE(allocate_rmsd_relations_list_double(&rrl, 80));
  ASSERT_TRUE(compute_RMSD_relations_list_double(&rrl, &lp, 0, &lq, 0, 80));
  PrefixColumnsDouble columns;
  ASSERT_TRUE(make_prefix_columns_double(&columns, &rrl));
  for (VectorKernel kernel : kKernels) {
    if (!force_vector_kernel(kernel)) continue;
    SCOPED_TRACE(vector_kernel_name(kernel));
    for (const INT s : {0, 7}) {
      for (INT count = 0; count <= 52; count++) {
        const INT e_first = s + 3;
        std::vector<AtomRealType> row(static_cast<size_t>(count) + 1, 12345.0f);
        ASSERT_TRUE(compute_range_MSSD_row_double(row.data(), s, e_first, count, columns, &rrl));
        for (INT t = 0; t < count; t++) {
          DOUBLE mssd;
          ASSERT_TRUE(range_MSSD_query_double(&mssd, s, e_first + t, &rrl));
          const AtomRealType want = static_cast<AtomRealType>(mssd);
          EXPECT_EQ(std::memcmp(&row[t], &want, sizeof want), 0) << s << " " << count << " " << t;
        }
        EXPECT_EQ(row[static_cast<size_t>(count)], 12345.0f) << "written past the stretch";
      }
    }
    AtomRealType out[4];
    EXPECT_FALSE(compute_range_MSSD_row_double(out, 5, 5, 2, columns, &rrl));   // e_first must be past s
    EXPECT_FALSE(compute_range_MSSD_row_double(out, -1, 3, 2, columns, &rrl));  // negative start
    EXPECT_FALSE(compute_range_MSSD_row_double(out, 5, 78, 3, columns, &rrl));  // past the list
    reset_vector_kernel();
  }
  free_rmsd_relations_list_double(&rrl);
}

}  // namespace
}  // namespace hingefit
