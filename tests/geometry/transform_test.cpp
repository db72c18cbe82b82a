// Tests of the rigid transforms, the centroid sums and the point and matrix printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "support/streams.h"

using namespace hingefit;

namespace {

/// Everything a printer wrote to a temporary stream.
using hingefit_test::capture;

/// A list viewing the points of a vector (the vector owns them).
CoordinatesList view_of(std::vector<Coordinates>& points) {
  return CoordinatesList{(INT)points.size(), -1, points.data()};
}

/// A model whose list views the points; n_atoms as given (defaults to all of them).
PDBModel model_of(std::vector<Coordinates>& points, INT n_atoms = -1) {
  PDBModel m{};
  m.coordinates_list = view_of(points);
  m.n_atoms = n_atoms < 0 ? (INT)points.size() : n_atoms;
  return m;
}

RotMatrix rot_z_90() {
  RotMatrix r = {{{0.0f, -1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  return r;
}

void expect_point(const Coordinates& c, float x, float y, float z) {
  EXPECT_FLOAT_EQ(c.c[0], x);
  EXPECT_FLOAT_EQ(c.c[1], y);
  EXPECT_FLOAT_EQ(c.c[2], z);
}

}  // namespace

TEST(TransformPoint, ConvertShiftsBeforeRotating) {
  // R·(p + v) = Rz90·(2, 0, 0) = (0, 2, 0); rotating first would give (1, 1, 0).
  RotMatrix r = rot_z_90();
  Coordinates v, p = {{1.0f, 0.0f, 0.0f}};
  construct_shift_vector(&v, 1.0f, 0.0f, 0.0f);
  convert_coordinates(&p, &r, &v);
  EXPECT_EQ(p.c[0], 0.0f);
  EXPECT_EQ(p.c[1], 2.0f);
  EXPECT_EQ(p.c[2], 0.0f);
}

TEST(TransformPoint, ElementaryOperations) {
  RotMatrix r = rot_z_90();
  Coordinates p = {{1.0f, 2.0f, 3.0f}};
  rotate_coordinates(&p, &r);
  expect_point(p, -2.0f, 1.0f, 3.0f);
  inversely_rotate_coordinates(&p, &r);
  expect_point(p, 1.0f, 2.0f, 3.0f);

  // A general rotation and its transpose bring the point back up to rounding.
  RotMatrix g;
  construct_rot_matrix(&g, 0.7f, 1.2f, 2.5f);
  Coordinates q = {{12.5f, -3.25f, 40.0f}};
  rotate_coordinates(&q, &g);
  inversely_rotate_coordinates(&q, &g);
  EXPECT_NEAR(q.c[0], 12.5f, 1e-4);
  EXPECT_NEAR(q.c[1], -3.25f, 1e-4);
  EXPECT_NEAR(q.c[2], 40.0f, 1e-4);

  // Null arguments skip their step.
  Coordinates s = {{1.0f, 2.0f, 3.0f}};
  shift_coordinates(&s, nullptr);
  rotate_coordinates(&s, nullptr);
  inversely_rotate_coordinates(&s, nullptr);
  convert_coordinates(&s, nullptr, nullptr);
  expect_point(s, 1.0f, 2.0f, 3.0f);

  RotMatrix id, copy;
  set_I_to_rot_matrix(&id);
  copy_rot_matrix(&r, &copy);
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      EXPECT_EQ(id.r[i][j], i == j ? 1.0f : 0.0f);
      EXPECT_EQ(copy.r[i][j], r.r[i][j]);
    }
  }
  Coordinates z, c2;
  copy_coordinates(&s, &c2);
  expect_point(c2, 1.0f, 2.0f, 3.0f);
  set_zero_to_coordinates(&z);
  expect_point(z, 0.0f, 0.0f, 0.0f);
}

TEST(TransformPrint, ExactText) {
  Coordinates p = {{1.0f, 2.0f, 3.0f}};
  EXPECT_EQ(capture([&](FILE* fp) { fprint_coordinates(fp, &p); }), "  1.000000   2.000000   3.000000 \n");
  EXPECT_EQ(capture([](FILE* fp) { fprint_coordinates(fp, nullptr); }), "nil\n");

  Coordinates n = {{-12.5f, 0.0f, 123.25f}};
  EXPECT_EQ(capture([&](FILE* fp) { fprint_coordinates(fp, &n); }), "-12.500000   0.000000 123.250000 \n");

  RotMatrix id;
  set_I_to_rot_matrix(&id);
  EXPECT_EQ(capture([&](FILE* fp) { fprint_rot_matrix(fp, &id); }),
            "   1.000000   0.000000   0.000000\n"
            "   0.000000   1.000000   0.000000\n"
            "   0.000000   0.000000   1.000000\n");
  RotMatrix r = rot_z_90();
  EXPECT_EQ(capture([&](FILE* fp) { fprint_rot_matrix(fp, &r); }),
            "   0.000000  -1.000000   0.000000\n"
            "   1.000000   0.000000   0.000000\n"
            "   0.000000   0.000000   1.000000\n");
  EXPECT_EQ(capture([](FILE* fp) { fprint_rot_matrix(fp, nullptr); }), "nil\n");
}

TEST(TransformList, ShiftRotateConvertEveryEntry) {
  std::vector<Coordinates> pts = {{{1.0f, 0.0f, 0.0f}}, {{0.0f, 1.0f, 0.0f}}, {{0.0f, 0.0f, 1.0f}}};
  CoordinatesList l = view_of(pts);
  RotMatrix r = rot_z_90();
  Coordinates v = {{1.0f, 0.0f, 0.0f}};

  convert_coordinates_list(&l, &r, &v);  // R·(p + v)
  expect_point(pts[0], 0.0f, 2.0f, 0.0f);
  expect_point(pts[1], -1.0f, 1.0f, 0.0f);
  expect_point(pts[2], 0.0f, 1.0f, 1.0f);

  convert_coordinates_list(&l, nullptr, &v);  // a pure shift
  expect_point(pts[0], 1.0f, 2.0f, 0.0f);
  rotate_coordinates_list(&l, nullptr);
  shift_coordinates_list(&l, nullptr);
  convert_coordinates_list(&l, nullptr, nullptr);
  expect_point(pts[0], 1.0f, 2.0f, 0.0f);
  expect_point(pts[2], 1.0f, 1.0f, 1.0f);

  rotate_coordinates_list(&l, &r);
  expect_point(pts[0], -2.0f, 1.0f, 0.0f);
  shift_coordinates_list(&l, &v);
  expect_point(pts[0], -1.0f, 1.0f, 0.0f);
}

TEST(TransformStore, LevelsReachEveryPointOnce) {
  // Two data records of two and one models; chain 0 of the first model views its
  // entries 1..2, so a chain operation moves that stretch of the model's list.
  std::vector<Coordinates> a = {{{1.0f, 0.0f, 0.0f}}, {{2.0f, 0.0f, 0.0f}}, {{3.0f, 0.0f, 0.0f}}};
  std::vector<Coordinates> b = {{{0.0f, 1.0f, 0.0f}}};
  std::vector<Coordinates> c = {{{0.0f, 0.0f, 1.0f}}, {{0.0f, 0.0f, 2.0f}}};
  PDBModel models0[2] = {model_of(a), model_of(b)};
  PDBModel models1[1] = {model_of(c)};
  PDBChain chain{};
  chain.coordinates_list = CoordinatesList{2, -1, a.data() + 1};
  models0[0].chains = &chain;
  models0[0].n_chains = 1;
  PDBData data[2]{};
  data[0].n_models = 2;
  data[0].models = models0;
  data[1].n_models = 1;
  data[1].models = models1;
  PDBDatabase db{2, 2, data};

  Coordinates v = {{10.0f, 20.0f, 30.0f}};
  shift_pdb_chain_coordinates(&chain, &v);
  expect_point(a[0], 1.0f, 0.0f, 0.0f);
  expect_point(a[1], 12.0f, 20.0f, 30.0f);
  expect_point(a[2], 13.0f, 20.0f, 30.0f);

  Coordinates minus = {{-10.0f, -20.0f, -30.0f}};
  convert_pdb_chain_coordinates(&chain, nullptr, &minus);
  expect_point(a[1], 2.0f, 0.0f, 0.0f);

  RotMatrix r = rot_z_90();
  rotate_pdb_database_coordinates(&db, &r);
  expect_point(a[0], 0.0f, 1.0f, 0.0f);
  expect_point(a[2], 0.0f, 3.0f, 0.0f);
  expect_point(b[0], -1.0f, 0.0f, 0.0f);
  expect_point(c[1], 0.0f, 0.0f, 2.0f);

  shift_pdb_database_coordinates(&db, &v);
  expect_point(a[0], 10.0f, 21.0f, 30.0f);
  expect_point(b[0], 9.0f, 20.0f, 30.0f);
  expect_point(c[0], 10.0f, 20.0f, 31.0f);

  convert_pdb_database_coordinates(&db, nullptr, &minus);
  expect_point(a[0], 0.0f, 1.0f, 0.0f);
  expect_point(c[0], 0.0f, 0.0f, 1.0f);

  // Convert at the data and model levels: shift first, then rotate.
  Coordinates ex = {{1.0f, 0.0f, 0.0f}};
  convert_pdb_data_coordinates(&data[1], &r, &ex);
  expect_point(c[0], 0.0f, 1.0f, 1.0f);
  convert_pdb_model_coordinates(&models0[1], &r, nullptr);
  expect_point(b[0], 0.0f, -1.0f, 0.0f);
  rotate_pdb_data_coordinates(&data[1], nullptr);
  shift_pdb_data_coordinates(&data[1], nullptr);
  convert_pdb_data_coordinates(&data[1], nullptr, nullptr);
  rotate_pdb_chain_coordinates(&chain, nullptr);
  shift_pdb_model_coordinates(&models0[1], nullptr);
  rotate_pdb_model_coordinates(&models0[1], nullptr);
  expect_point(c[0], 0.0f, 1.0f, 1.0f);
  expect_point(b[0], 0.0f, -1.0f, 0.0f);
}

TEST(TransformCentroid, HalvingGroupingOfTheSums) {
  // Five entries are summed ((c0 + c1) + c2) + (c3 + c4). Per axis, values chosen so
  // that other groupings round differently in single precision (1e8 + 1 rounds to 1e8):
  //   x = 1, 0, 0, 1e8, -1e8: halving (1 + 0 + 0) + (1e8 - 1e8) = 1;
  //       a running total ((1 + 1e8) - 1e8) = 0.
  //   y = 1, 0, 1e8, -1e8, 0: halving ((1 + 0) + 1e8) + (-1e8 + 0) = 0;
  //       right half holding the extra entry (1 + 0) + ((1e8 - 1e8) + 0) = 1.
  //   z = 0.5 each: 2.5 whatever the grouping.
  std::vector<Coordinates> p = {
      {{1.0f, 1.0f, 0.5f}}, {{0.0f, 0.0f, 0.5f}}, {{0.0f, 1e8f, 0.5f}}, {{1e8f, -1e8f, 0.5f}}, {{-1e8f, 0.0f, 0.5f}}};
  CoordinatesList lp = view_of(p);
  // A one-point Q at the origin lands exactly on P's centroid: -(0/1) - (-(sum / 5)).
  std::vector<Coordinates> q = {{{0.0f, 0.0f, 0.0f}}};
  CoordinatesList lq = view_of(q);
  shift_Qs_centroid_to_Ps_centroid(&lp, &lq);
  EXPECT_EQ(q[0].c[0], 1.0f / 5.0f);
  EXPECT_EQ(q[0].c[1], 0.0f);
  EXPECT_EQ(q[0].c[2], 0.5f);
  EXPECT_EQ(p[0].c[0], 1.0f);  // P is not moved

  // The model variant groups the same way.
  PDBModel m = model_of(p);
  shift_pdb_model_centroid_to_origin(&m);
  EXPECT_EQ(p[0].c[0], 1.0f - 1.0f / 5.0f);
  EXPECT_EQ(p[2].c[1], 1e8f);
  EXPECT_EQ(p[4].c[2], 0.0f);

  // The list variant too.
  std::vector<Coordinates> p2 = {
      {{1.0f, 1.0f, 0.5f}}, {{0.0f, 0.0f, 0.5f}}, {{0.0f, 1e8f, 0.5f}}, {{1e8f, -1e8f, 0.5f}}, {{-1e8f, 0.0f, 0.5f}}};
  CoordinatesList l2 = view_of(p2);
  shift_centroid_to_origin(&l2);
  EXPECT_EQ(p2[0].c[0], 1.0f - 1.0f / 5.0f);
  EXPECT_EQ(p2[0].c[1], 1.0f);
  EXPECT_EQ(p2[1].c[2], 0.0f);
}

TEST(TransformCentroid, SmallCases) {
  struct Case {
    const char* name;
    std::vector<Coordinates> points;
    Coordinates first_after;  ///< entry 0 after shift_centroid_to_origin
  };
  const Case cases[] = {
      {"one point goes to the origin", {{{3.5f, -2.0f, 7.0f}}}, {{0.0f, 0.0f, 0.0f}}},
      {"(0 + 2) + 4 over three", {{{0, 0, 0}}, {{2, 0, 0}}, {{4, 0, 0}}}, {{-2.0f, 0.0f, 0.0f}}},
      {"two points", {{{1, 2, 3}}, {{3, 6, 9}}}, {{-1.0f, -2.0f, -3.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Coordinates> pts = c.points;
    CoordinatesList l = view_of(pts);
    shift_centroid_to_origin(&l);
    expect_point(pts[0], c.first_after.c[0], c.first_after.c[1], c.first_after.c[2]);
  }

  // An empty list has a centroid of 0/0 but no entry to shift.
  CoordinatesList empty = {0, 0, nullptr};
  shift_centroid_to_origin(&empty);
  EXPECT_EQ(empty.n, 0);

  std::vector<Coordinates> p = {{{1.0f, 1.0f, 1.0f}}};
  std::vector<Coordinates> q = {{{0.0f, 0.0f, 0.0f}}, {{2.0f, 0.0f, 0.0f}}};
  CoordinatesList lp = view_of(p), lq = view_of(q);
  shift_Qs_centroid_to_Ps_centroid(&lp, &lq);
  expect_point(q[0], 0.0f, 1.0f, 1.0f);
  expect_point(q[1], 2.0f, 1.0f, 1.0f);
  expect_point(p[0], 1.0f, 1.0f, 1.0f);
}

TEST(TransformCentroid, ModelsAreCentredOnTheirOwn) {
  std::vector<Coordinates> a = {{{0.0f, 0.0f, 0.0f}}, {{2.0f, 0.0f, 0.0f}}};
  std::vector<Coordinates> b = {{{10.0f, 10.0f, 10.0f}}, {{10.0f, 14.0f, 10.0f}}};
  // The model centroid is taken over n_atoms entries and applied to the whole list.
  std::vector<Coordinates> c = {{{4.0f, 0.0f, 0.0f}}, {{100.0f, 0.0f, 0.0f}}};
  PDBModel models[2] = {model_of(a), model_of(b)};
  PDBModel models1[1] = {model_of(c, 1)};
  PDBData data[2]{};
  data[0].n_models = 2;
  data[0].models = models;
  data[1].n_models = 1;
  data[1].models = models1;
  PDBDatabase db{2, 2, data};

  shift_pdb_data_centroids_to_origin(&data[0]);
  expect_point(a[0], -1.0f, 0.0f, 0.0f);
  expect_point(a[1], 1.0f, 0.0f, 0.0f);
  expect_point(b[0], 0.0f, -2.0f, 0.0f);
  expect_point(b[1], 0.0f, 2.0f, 0.0f);

  shift_pdb_database_centroids_to_origin(&db);
  expect_point(a[0], -1.0f, 0.0f, 0.0f);
  expect_point(c[0], 0.0f, 0.0f, 0.0f);
  expect_point(c[1], 96.0f, 0.0f, 0.0f);
}
