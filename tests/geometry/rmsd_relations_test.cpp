// Pair statistics: the sums of hand-worked pairs, their algebra and the two
// diagnostic printers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "geometry/geometry.h"
#include "support/streams.h"

namespace hingefit {
namespace {

using hingefit_test::capture;

// The view borrows the vector's buffer and owns nothing: the vector must outlive it and must not
// grow while the view is in use. The allocated count is set to -1, so it says nothing about
// capacity.
CoordinatesList view_of(std::vector<Coordinates>& points) {
  return CoordinatesList{static_cast<INT>(points.size()), -1, points.data()};
}

// Compares every field with exact equality, no tolerance. This works because the tests feed small
// integer coordinates, whose products and sums single precision holds exactly, so two records
// built in a different order of additions still match. Inputs with rounded fractions could fail
// here.
void expect_same_relations(const RMSDRelations& a, const RMSDRelations& b) {
  EXPECT_EQ(a.n, b.n);
  for (INT c = 0; c < 3; c++) {
    EXPECT_EQ(a.sp[c], b.sp[c]) << "sp " << c;
    EXPECT_EQ(a.sq[c], b.sq[c]) << "sq " << c;
    for (INT d = 0; d < 3; d++) EXPECT_EQ(a.sqp[c][d], b.sqp[c][d]) << "sqp " << c << d;
  }
  EXPECT_EQ(a.spp, b.spp);
  EXPECT_EQ(a.sqq, b.sqq);
}

// Empty is defined by whatever init_rmsd_relations writes, so a removal or difference must bring
// each sum back to that state, not just the count.
void expect_empty(const RMSDRelations& r) {
  RMSDRelations empty;
  init_rmsd_relations(&empty);
  expect_same_relations(r, empty);
}

// Fills each byte with a non-zero pattern, so a function that skips a field, or adds to an output
// it should overwrite, leaves a value that the exact comparison catches.
RMSDRelations filled_with_garbage() {
  RMSDRelations r;
  std::memset(&r, 0x5a, sizeof r);
  return r;
}

TEST(RMSDRelationsSums, OnePairHandWorked) {
  RMSDRelations r = filled_with_garbage();
  init_rmsd_relations(&r);
  expect_empty(r);
  Coordinates p{{1, 2, 3}};
  Coordinates q{{4, 5, 6}};
  add_pair_to_rmsd_relations(&p, &q, &r);
  EXPECT_EQ(r.n, 1);
  const AtomRealType kSp[] = {1, 2, 3};
  const AtomRealType kSq[] = {4, 5, 6};
  // sqp[a][b] = q[a] * p[b]: the rows belong to Q.
  const AtomRealType kSqp[3][3] = {{4, 8, 12}, {5, 10, 15}, {6, 12, 18}};
  for (INT c = 0; c < 3; c++) {
    EXPECT_EQ(r.sp[c], kSp[c]);
    EXPECT_EQ(r.sq[c], kSq[c]);
    for (INT d = 0; d < 3; d++) EXPECT_EQ(r.sqp[c][d], kSqp[c][d]);
  }
  // 1 + 4 + 9 = 14 for p, and 16 + 25 + 36 = 77 for q.
  EXPECT_EQ(r.spp, 14.0f);
  EXPECT_EQ(r.sqq, 77.0f);

  RMSDRelations copy = filled_with_garbage();
  copy_rmsd_relations(&r, &copy);
  expect_same_relations(copy, r);
}

TEST(RMSDRelationsSums, SquaresAddedOneCoordinateAtATime) {
  // 2^24 + 1 + 1: adding the squares one by one loses both ones in single
  // precision, while adding their pre-added sum 2 would keep it.
  RMSDRelations r;
  init_rmsd_relations(&r);
  Coordinates big{{4096.0f, 1.0f, 1.0f}};  // 4096^2 = 2^24
  // The large coordinate has to come first: 16777216 + 1 lies halfway between two floats and
  // rounds back to the even 16777216, twice over. Passing the same point as p and q checks both
  // spp and sqq.
  add_pair_to_rmsd_relations(&big, &big, &r);
  EXPECT_EQ(r.spp, 16777216.0f);
  EXPECT_EQ(r.sqq, 16777216.0f);
}

TEST(RMSDRelationsSums, RemoveUndoesAdd) {
  RMSDRelations r;
  init_rmsd_relations(&r);
  Coordinates a{{-1, 4, 2}};
  Coordinates b{{3, 0, -5}};
  add_pair_to_rmsd_relations(&a, &b, &r);
  RMSDRelations before;
  copy_rmsd_relations(&r, &before);
  Coordinates p{{7, -2, 9}};
  Coordinates q{{-6, 8, 1}};
  add_pair_to_rmsd_relations(&p, &q, &r);
  EXPECT_EQ(r.n, 2);
  // The pair must be passed with the same values and the same roles as when it was added; the
  // count goes 2, 1, 0 over the two removals.
  remove_pair_from_rmsd_relations(&p, &q, &r);
  expect_same_relations(r, before);
  remove_pair_from_rmsd_relations(&a, &b, &r);
  expect_empty(r);
}

TEST(RMSDRelationsSums, ListsAreAddedToWhatIsThere) {
  std::vector<Coordinates> p3 = {{{1, 0, 0}}, {{0, 2, 0}}, {{0, 0, 3}}};
  std::vector<Coordinates> q3 = {{{1, 1, 1}}, {{2, 2, 2}}, {{-1, 0, 1}}};
  std::vector<Coordinates> q4 = {{{1, 1, 1}}, {{2, 2, 2}}, {{-1, 0, 1}}, {{5, 5, 5}}};
  std::vector<Coordinates> none;
  CoordinatesList P3 = view_of(p3), Q3 = view_of(q3), Q4 = view_of(q4), E1 = view_of(none), E2 = view_of(none);

  // A record that already holds one pair, so that a list sum which resets its output, or a refusal
  // which clears it, differs from the seed.
  RMSDRelations seed;
  init_rmsd_relations(&seed);
  Coordinates a{{2, 2, 2}};
  Coordinates b{{1, -1, 0}};
  add_pair_to_rmsd_relations(&a, &b, &seed);

  struct Case {
    const char* name;
    CoordinatesList* p;
    CoordinatesList* q;
  };
  // Lists are refused when their lengths differ, whichever is longer, and also when both are
  // empty, although those lengths agree.
  const Case kRefused[] = {{"3 and 4 points", &P3, &Q4}, {"4 and 3 points", &Q4, &P3}, {"two empty lists", &E1, &E2}};
  for (const Case& c : kRefused) {
    SCOPED_TRACE(c.name);
    RMSDRelations r;
    copy_rmsd_relations(&seed, &r);
    EXPECT_FALSE(add_coordinates_lists_to_rmsd_relations(c.p, c.q, &r));
    expect_same_relations(r, seed);
  }

  RMSDRelations r;
  copy_rmsd_relations(&seed, &r);
  ASSERT_TRUE(add_coordinates_lists_to_rmsd_relations(&P3, &Q3, &r));
  RMSDRelations expected;
  copy_rmsd_relations(&seed, &expected);
  for (INT k = 0; k < 3; k++) add_pair_to_rmsd_relations(&p3[k], &q3[k], &expected);
  expect_same_relations(r, expected);
  // One seed pair plus three list pairs.
  EXPECT_EQ(r.n, 4);
}

TEST(RMSDRelationsAlgebra, UnionAndDifference) {
  std::vector<Coordinates> p = {{{1, 2, 3}}, {{-4, 0, 5}}, {{2, -2, 7}}, {{0, 1, -1}}, {{3, 3, 3}}};
  std::vector<Coordinates> q = {{{0, 1, 0}}, {{6, -1, 2}}, {{1, 1, 1}}, {{-3, 2, 4}}, {{2, 0, -2}}};
  // Prefix records: first two pairs, last three pairs, all five.
  RMSDRelations head, tail, all;
  init_rmsd_relations(&head);
  init_rmsd_relations(&tail);
  init_rmsd_relations(&all);
  // Pairs 0 and 1 go to head, 2 to 4 to tail, so the counts are 2, 3 and 5.
  for (INT k = 0; k < 5; k++) {
    add_pair_to_rmsd_relations(&p[k], &q[k], k < 2 ? &head : &tail);
    add_pair_to_rmsd_relations(&p[k], &q[k], &all);
  }

  RMSDRelations sum = filled_with_garbage();
  add_rmsd_relations(&head, &tail, &sum);
  expect_same_relations(sum, all);

  RMSDRelations diff = filled_with_garbage();
  subtract_rmsd_relations(&all, &head, &diff);
  expect_same_relations(diff, tail);

  // The output may be either input.
  RMSDRelations in_place;
  copy_rmsd_relations(&all, &in_place);
  // Here the output is the first input; the next subtraction makes it the second. Each leaves head
  // in the record, which the final addition then turns back into the full sum.
  subtract_rmsd_relations(&in_place, &tail, &in_place);
  expect_same_relations(in_place, head);
  copy_rmsd_relations(&tail, &in_place);
  subtract_rmsd_relations(&all, &in_place, &in_place);
  expect_same_relations(in_place, head);
  add_rmsd_relations(&in_place, &tail, &in_place);
  expect_same_relations(in_place, all);

  subtract_rmsd_relations(&all, &all, &diff);
  expect_empty(diff);
}

TEST(RMSDRelationsText, Printers) {
  RMSDRelations r;
  init_rmsd_relations(&r);
  Coordinates p{{1, 2, 3}};
  Coordinates q{{4, 5, 6}};
  add_pair_to_rmsd_relations(&p, &q, &r);

  // Vector and matrix entries are padded to ten columns with three decimals, while spp and sqq
  // keep six. The first sqp row is q's x times p: 4, 8, 12.
  EXPECT_EQ(capture([&](FILE* fp) { fprint_rmsd_relations(fp, &r); }),
            "n=1\n"
            "sp[3]=     1.000      2.000      3.000 \n"
            "spp=14.000000\n"
            "sq[3]=     4.000      5.000      6.000 \n"
            "sqq=77.000000\n"
            "sqp[3][3]=\n"
            "     4.000      8.000     12.000 \n"
            "     5.000     10.000     15.000 \n"
            "     6.000     12.000     18.000 \n");

  // This layout is unpadded with six decimals, and a comma and space follow the last value of a
  // row too.
  EXPECT_EQ(capture([&](FILE* fp) { fprint_RMSD_relations_info(fp, &r); }),
            "n=1\n"
            "sp=1.000000, 2.000000, 3.000000, \n"
            "spp=14.000000\n"
            "sq=4.000000, 5.000000, 6.000000, \n"
            "sqq=77.000000\n"
            "sqp=\n"
            "4.000000, 8.000000, 12.000000, \n"
            "5.000000, 10.000000, 15.000000, \n"
            "6.000000, 12.000000, 18.000000, \n");

  // A null record is accepted by this printer and yields one marker line instead of the sums.
  EXPECT_EQ(capture([&](FILE* fp) { fprint_RMSD_relations_info(fp, nullptr); }), "pr=NULL\n");
}

}  // namespace
}  // namespace hingefit
