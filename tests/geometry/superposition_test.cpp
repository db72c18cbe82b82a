// Tests of the direct superposition of lists, chains, models, files and stores, on
// small hand-worked lists and on real chains from the examples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "io/database.h"

using namespace hingefit;

namespace {

/// A store read from example files, released at the end of the test.
struct Store {
  PDBDatabase db;
  Store() { init_pdb_database(&db); }
  ~Store() { free_pdb_database(&db); }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  bool read(const char* name) {
    std::string path = std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name;
    return read_pdb_file(path.c_str(), &db);
  }
  pCoordinatesList chain(LONG data, INT model = 0, INT chain = 0) {
    return &db.data[data].models[model].chains[chain].coordinates_list;
  }
};

std::vector<Coordinates> points_of(pCoordinatesList l) { return std::vector<Coordinates>(l->list, l->list + l->n); }

CoordinatesList view_of(std::vector<Coordinates>& points) {
  return CoordinatesList{(INT)points.size(), -1, points.data()};
}

bool same_points(pCoordinatesList l, const std::vector<Coordinates>& points) {
  return l->n == (INT)points.size() &&
         (points.empty() || std::memcmp(l->list, points.data(), points.size() * sizeof(Coordinates)) == 0);
}

/// Largest distance between paired points, in double precision.
double max_distance(pCoordinatesList a, pCoordinatesList b) {
  double worst = 0.0;
  for (INT k = 0; k < a->n; k++) {
    double s = 0.0;
    for (int c = 0; c < 3; c++) {
      double d = (double)a->list[k].c[c] - (double)b->list[k].c[c];
      s += d * d;
    }
    worst = std::fmax(worst, std::sqrt(s));
  }
  return worst;
}

/// RMSD of the points where they stand, in double precision.
double reference_rmsd(pCoordinatesList a, pCoordinatesList b) {
  double s = 0.0;
  for (INT k = 0; k < a->n; k++)
    for (int c = 0; c < 3; c++) {
      double d = (double)a->list[k].c[c] - (double)b->list[k].c[c];
      s += d * d;
    }
  return std::sqrt(s / a->n);
}

/// Moves the points by p -> R·(p + v).
void apply_transform(pCoordinatesList l, float theta, float phi, float psi, float vx, float vy, float vz) {
  RotMatrix r;
  Coordinates v;
  construct_rot_matrix(&r, theta, phi, psi);
  construct_shift_vector(&v, vx, vy, vz);
  convert_coordinates_list(l, &r, &v);
}

/// How close a moved point must come back to its partner. With coordinates up to 60 A,
/// the rotation found from single-precision sums of the unshifted points is good to
/// about 1e-5 rad, which leaves up to a few 1e-4 A (1e-5 A on a 4ake chain, 4e-4 A on
/// an NMR model shifted by 30 A).
constexpr double kClose = 1e-3;

using MoveFunction = BOOL (*)(AtomRealType*, pCoordinatesList, pCoordinatesList);

}  // namespace

TEST(SuperpositionSmall, HandWorkedValues) {
  // Deviation as the points stand: each pair is 1 apart, so the RMSD is 1.
  std::vector<Coordinates> p = {{{0, 0, 0}}, {{0, 0, 0}}};
  std::vector<Coordinates> q = {{{1, 0, 0}}, {{0, 1, 0}}};
  CoordinatesList lp = view_of(p), lq = view_of(q);
  AtomRealType rmsd = -1.0f;
  ASSERT_TRUE(compute_RMSD_without_conversion(&rmsd, &lp, &lq));
  EXPECT_EQ(rmsd, 1.0f);

  // H(i, j) = sum of q[i] · p[j]: rows from Q, columns from P.
  std::vector<Coordinates> p1 = {{{1, 0, 0}}};
  std::vector<Coordinates> q1 = {{{0, 1, 0}}};
  CoordinatesList lp1 = view_of(p1), lq1 = view_of(q1);
  Matrix h;
  ASSERT_TRUE(compute_H(&h, &lp1, &lq1));
  ASSERT_EQ(h.m, 3);
  ASSERT_EQ(h.n, 3);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_EQ(h.elements[i * 3 + j], (i == 1 && j == 0) ? 1.0f : 0.0f) << i << j;
  free_matrix(&h);

  // Not centred: two pairs (1,2,3)/(4,5,6) and (0,1,0)/(2,0,1).
  std::vector<Coordinates> p2 = {{{1, 2, 3}}, {{0, 1, 0}}};
  std::vector<Coordinates> q2 = {{{4, 5, 6}}, {{2, 0, 1}}};
  CoordinatesList lp2 = view_of(p2), lq2 = view_of(q2);
  ASSERT_TRUE(compute_H(&h, &lp2, &lq2));
  const float want[9] = {4, 10, 12, 5, 10, 15, 6, 13, 18};
  for (int k = 0; k < 9; k++) EXPECT_EQ(h.elements[k], want[k]) << k;
  free_matrix(&h);
}

TEST(SuperpositionMove, RotatedAndShiftedChainComesBack) {
  Store s;
  ASSERT_TRUE(s.read("4ake_A_ca.pdb"));
  pCoordinatesList p = s.chain(0);
  ASSERT_EQ(p->n, 214);
  const std::vector<Coordinates> p_before = points_of(p);

  struct Transform {
    const char* name;
    float theta, phi, psi, vx, vy, vz;
  };
  const Transform transforms[] = {
      {"general", 0.7f, 1.2f, 2.5f, 15.0f, -30.0f, 8.0f},
      {"90 degrees about y", (float)(3.141592653589793 / 2.0), 0.0f, 0.0f, -5.0f, 2.0f, 40.0f},
      {"90 degrees about z", 0.0f, (float)(3.141592653589793 / 2.0), 0.0f, 1.0f, 0.0f, 0.0f},
  };
  const struct {
    const char* name;
    MoveFunction move;
  } moves[] = {{"move_Q_to_P", move_Q_to_P}, {"move_Q_to_P_naively", move_Q_to_P_naively}};

  for (const Transform& t : transforms) {
    for (const auto& m : moves) {
      SCOPED_TRACE(std::string(t.name) + " / " + m.name);
      std::vector<Coordinates> q = p_before;
      CoordinatesList lq = view_of(q);
      apply_transform(&lq, t.theta, t.phi, t.psi, t.vx, t.vy, t.vz);

      // Before the move the plain deviation is large, and matches a double-precision sum.
      AtomRealType plain;
      ASSERT_TRUE(compute_RMSD_without_conversion(&plain, p, &lq));
      EXPECT_GT(plain, 5.0f);
      EXPECT_NEAR(plain, reference_rmsd(p, &lq), 1e-4 * plain);

      AtomRealType rmsd = -1.0f;
      ASSERT_TRUE(m.move(&rmsd, p, &lq));
      EXPECT_TRUE(same_points(p, p_before));  // P never moves
      EXPECT_LT(max_distance(p, &lq), kClose);

      AtomRealType after;
      ASSERT_TRUE(compute_RMSD_without_conversion(&after, p, &lq));
      EXPECT_NEAR(after, reference_rmsd(p, &lq), 1e-5);
      // The statistics-based RMSD is the square root of a small difference of sums
      // of order 1e6, so its rounding is of order 1e-2 here; the measured one is tiny.
      EXPECT_GE(rmsd, 0.0f);
      EXPECT_NEAR(rmsd, after, 0.03);
    }
  }
}

TEST(SuperpositionMove, OpenOntoClosedAdenylateKinase) {
  // The two C-alpha chains line up position by position; their RMSD after the best
  // rigid superposition is 7.131 A (computed in double precision when the files were
  // collected, see examples/PROVENANCE.md).
  Store s;
  ASSERT_TRUE(s.read("4ake_A_ca.pdb"));
  ASSERT_TRUE(s.read("1ake_A_ca.pdb"));
  pCoordinatesList p = s.chain(0);
  const std::vector<Coordinates> q_before = points_of(s.chain(1));
  ASSERT_EQ(q_before.size(), 214u);

  const struct {
    const char* name;
    MoveFunction move;
  } moves[] = {{"move_Q_to_P", move_Q_to_P}, {"move_Q_to_P_naively", move_Q_to_P_naively}};
  AtomRealType results[2];
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(moves[i].name);
    std::vector<Coordinates> q = q_before;
    CoordinatesList lq = view_of(q);
    AtomRealType rmsd;
    ASSERT_TRUE(moves[i].move(&rmsd, p, &lq));
    EXPECT_NEAR(rmsd, 7.131, 2e-3);
    AtomRealType after;
    ASSERT_TRUE(compute_RMSD_without_conversion(&after, p, &lq));
    EXPECT_NEAR(after, rmsd, 2e-3);
    EXPECT_NEAR(reference_rmsd(p, &lq), 7.131, 2e-3);
    results[i] = rmsd;
  }
  EXPECT_NEAR(results[0], results[1], 2e-3);

  // The chain and model entry points are move_Q_to_P on their lists.
  std::vector<Coordinates> q = q_before;
  CoordinatesList lq = view_of(q);
  AtomRealType by_list, by_chain;
  ASSERT_TRUE(move_Q_to_P(&by_list, p, &lq));
  ASSERT_TRUE(move_chainQ_to_chainP(&by_chain, &s.db.data[0].models[0].chains[0], &s.db.data[1].models[0].chains[0]));
  EXPECT_EQ(by_chain, by_list);
  EXPECT_TRUE(same_points(s.chain(1), q));
}

TEST(SuperpositionMove, RmsdEntryPoints) {
  Store s;
  ASSERT_TRUE(s.read("4ake_A_ca.pdb"));
  ASSERT_TRUE(s.read("1ake_A_ca.pdb"));
  pCoordinatesList p = s.chain(0), q = s.chain(1);
  const std::vector<Coordinates> p_before = points_of(p), q_before = points_of(q);

  // The working copies leave the inputs exactly as they were.
  AtomRealType naive;
  ASSERT_TRUE(compute_RMSD_naively(&naive, p, q));
  EXPECT_TRUE(same_points(p, p_before));
  EXPECT_TRUE(same_points(q, q_before));
  EXPECT_NEAR(naive, 7.131, 2e-3);

  // The same steps on the lists themselves give the same figure and leave them moved:
  // P centred, Q centred and rotated onto it.
  std::vector<Coordinates> pc = p_before, qc = q_before;
  CoordinatesList lp = view_of(pc), lq = view_of(qc);
  AtomRealType moved;
  ASSERT_TRUE(compute_RMSD_with_move(&moved, &lp, &lq));
  EXPECT_EQ(moved, naive);
  for (const CoordinatesList* l : {&lp, &lq}) {
    double c[3] = {0, 0, 0};
    for (INT k = 0; k < l->n; k++)
      for (int d = 0; d < 3; d++) c[d] += l->list[k].c[d];
    for (int d = 0; d < 3; d++) EXPECT_NEAR(c[d] / l->n, 0.0, 1e-4);
  }
  EXPECT_NEAR(reference_rmsd(&lp, &lq), naive, 1e-5);

  // compute_R on centred lists is the optimal rotation: a proper rotation that gives
  // the 7.131 A of the open/closed pair.
  std::vector<Coordinates> pc2 = p_before, qc2 = q_before;
  CoordinatesList lp2 = view_of(pc2), lq2 = view_of(qc2);
  shift_centroid_to_origin(&lp2);
  shift_centroid_to_origin(&lq2);
  RotMatrix r;
  ASSERT_TRUE(compute_R(&r, &lp2, &lq2));
  EXPECT_NEAR(determinant_of_rot_matrix(&r), 1.0f, 1e-5);
  rotate_coordinates_list(&lq2, &r);
  EXPECT_NEAR(reference_rmsd(&lp2, &lq2), 7.131, 2e-3);

  // A list against itself: every figure is 0 up to rounding, and Q stays put.
  std::vector<Coordinates> same = p_before;
  CoordinatesList ls = view_of(same);
  AtomRealType zero = -1.0f;
  ASSERT_TRUE(compute_RMSD_naively(&zero, p, &ls));
  EXPECT_LT(zero, 1e-4f);
  ASSERT_TRUE(move_Q_to_P(&zero, p, &ls));
  EXPECT_LT(zero, 0.03f);
  EXPECT_LT(max_distance(p, &ls), 1e-4);
  ASSERT_TRUE(move_Q_to_P_naively(&zero, p, &ls));
  EXPECT_LT(zero, 1e-4f);
  EXPECT_LT(max_distance(p, &ls), 1e-4);
}

TEST(SuperpositionMove, MismatchedListsChangeNothing) {
  std::vector<Coordinates> p3 = {{{1, 0, 0}}, {{0, 2, 0}}, {{0, 0, 3}}};
  std::vector<Coordinates> q4 = {{{0, 1, 0}}, {{2, 0, 0}}, {{0, 0, 1}}, {{1, 1, 1}}};
  const std::vector<Coordinates> p_before = p3, q_before = q4;
  std::vector<Coordinates> none;
  struct Pair {
    const char* name;
    CoordinatesList p, q;
  };
  const Pair pairs[] = {{"3 and 4 points", view_of(p3), view_of(q4)},
                        {"4 and 3 points", view_of(q4), view_of(p3)},
                        {"both empty", view_of(none), view_of(none)}};
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    CoordinatesList lp = pair.p, lq = pair.q;
    AtomRealType rmsd = -7.0f;
    Matrix h = {5, 5, nullptr};
    RotMatrix r;
    set_I_to_rot_matrix(&r);
    r.r[0][1] = 9.0f;
    EXPECT_FALSE(compute_H(&h, &lp, &lq));
    EXPECT_EQ(h.m, 5);
    EXPECT_FALSE(compute_R(&r, &lp, &lq));
    EXPECT_EQ(r.r[0][1], 9.0f);
    EXPECT_FALSE(compute_RMSD_without_conversion(&rmsd, &lp, &lq));
    EXPECT_FALSE(compute_RMSD_with_move(&rmsd, &lp, &lq));
    EXPECT_FALSE(compute_RMSD_naively(&rmsd, &lp, &lq));
    EXPECT_FALSE(move_Q_to_P(&rmsd, &lp, &lq));
    EXPECT_FALSE(move_Q_to_P_naively(&rmsd, &lp, &lq));
    PDBChain cp{}, cq{};
    cp.coordinates_list = lp;
    cq.coordinates_list = lq;
    EXPECT_FALSE(move_chainQ_to_chainP(&rmsd, &cp, &cq));
    PDBModel mp{}, mq{};
    mp.coordinates_list = lp;
    mq.coordinates_list = lq;
    EXPECT_FALSE(move_modelQ_to_modelP(&rmsd, &mp, &mq));
    EXPECT_EQ(rmsd, -7.0f);
  }
  EXPECT_TRUE(std::memcmp(p3.data(), p_before.data(), sizeof(Coordinates) * 3) == 0);
  EXPECT_TRUE(std::memcmp(q4.data(), q_before.data(), sizeof(Coordinates) * 4) == 0);
}

TEST(SuperpositionMove, EachModelWithItsOwnRotation) {
  Store sp, sq;
  ASSERT_TRUE(sp.read("2k39_nmr_truncated.pdb"));
  ASSERT_TRUE(sq.read("2k39_nmr_truncated.pdb"));
  pPDBData dp = &sp.db.data[0], dq = &sq.db.data[0];
  ASSERT_EQ(dp->n_models, 3);
  ASSERT_EQ(dq->n_models, 3);

  // A different rigid motion for every model of Q.
  const float motions[3][6] = {
      {0.7f, 1.2f, 2.5f, 10.0f, 0.0f, -5.0f}, {2.0f, 4.0f, 0.3f, -20.0f, 7.0f, 1.0f}, {1.5f, 0.1f, 5.9f, 0, 0, 30}};
  for (INT i = 0; i < 3; i++) {
    const float* m = motions[i];
    apply_transform(&dq->models[i].coordinates_list, m[0], m[1], m[2], m[3], m[4], m[5]);
  }
  std::vector<std::vector<Coordinates>> q_moved;
  for (INT i = 0; i < 3; i++) q_moved.push_back(points_of(&dq->models[i].coordinates_list));

  // Counts that differ (three models against two) move nothing.
  PDBData two = *dq;
  two.n_models = 2;
  EXPECT_FALSE(move_dataQ_to_dataP(dp, &two));
  EXPECT_FALSE(move_dataQ_to_dataP(&two, dq));
  for (INT i = 0; i < 3; i++) EXPECT_TRUE(same_points(&dq->models[i].coordinates_list, q_moved[i]));

  ASSERT_TRUE(move_dataQ_to_dataP(dp, dq));
  for (INT i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    pCoordinatesList lp = &dp->models[i].coordinates_list, lq = &dq->models[i].coordinates_list;
    EXPECT_GT(lp->n, 3);
    EXPECT_LT(max_distance(lp, lq), kClose);
    // The chains see the moved points through their views.
    EXPECT_LT(max_distance(&dp->models[i].chains[0].coordinates_list, &dq->models[i].chains[0].coordinates_list),
              kClose);
  }
  // The ensemble's models differ, so one shared motion could not have put them all back.
  EXPECT_GT(max_distance(&dp->models[0].coordinates_list, &dp->models[1].coordinates_list), 0.1);
}

TEST(SuperpositionMove, FailurePartwayKeepsEarlierModelsMoved) {
  Store sp, sq;
  ASSERT_TRUE(sp.read("2k39_nmr_truncated.pdb"));
  ASSERT_TRUE(sq.read("2k39_nmr_truncated.pdb"));
  pPDBData dp = &sp.db.data[0], dq = &sq.db.data[0];
  for (INT i = 0; i < 3; i++) apply_transform(&dq->models[i].coordinates_list, 1.0f, 2.0f, 3.0f, 5.0f, 5.0f, 5.0f);

  // Q's models as shallow copies sharing the points, the second one a point short.
  PDBModel models[3] = {dq->models[0], dq->models[1], dq->models[2]};
  models[1].coordinates_list.n -= 1;
  PDBData broken = *dq;
  broken.models = models;
  const std::vector<Coordinates> second = points_of(&dq->models[1].coordinates_list);
  const std::vector<Coordinates> third = points_of(&dq->models[2].coordinates_list);
  EXPECT_FALSE(move_dataQ_to_dataP(dp, &broken));
  EXPECT_LT(max_distance(&dp->models[0].coordinates_list, &dq->models[0].coordinates_list), kClose);
  EXPECT_TRUE(same_points(&dq->models[1].coordinates_list, second));
  EXPECT_TRUE(same_points(&dq->models[2].coordinates_list, third));
}

TEST(SuperpositionMove, WholeStores) {
  Store sp, sq, sq2;
  ASSERT_TRUE(sp.read("2k39_nmr_truncated.pdb"));
  ASSERT_TRUE(sp.read("4ake_A_ca.pdb"));
  ASSERT_TRUE(sq.read("2k39_nmr_truncated.pdb"));
  ASSERT_TRUE(sq.read("4ake_A_ca.pdb"));
  ASSERT_TRUE(sq2.read("4ake_A_ca.pdb"));
  for (LONG d = 0; d < 2; d++)
    for (INT i = 0; i < sq.db.data[d].n_models; i++)
      apply_transform(&sq.db.data[d].models[i].coordinates_list, 0.4f + i, 1.0f, 2.0f + d, 3.0f, -4.0f, 5.0f);
  const std::vector<Coordinates> q2_before = points_of(sq2.chain(0));

  // Two data records against one: nothing moves.
  EXPECT_FALSE(move_databaseQ_to_databaseP(&sp.db, &sq2.db));
  EXPECT_TRUE(same_points(sq2.chain(0), q2_before));

  ASSERT_TRUE(move_databaseQ_to_databaseP(&sp.db, &sq.db));
  for (LONG d = 0; d < 2; d++)
    for (INT i = 0; i < sq.db.data[d].n_models; i++)
      EXPECT_LT(max_distance(&sp.db.data[d].models[i].coordinates_list, &sq.db.data[d].models[i].coordinates_list),
                kClose)
          << d << " " << i;

  // Empty stores and empty data match trivially.
  PDBDatabase e1{0, 0, nullptr}, e2{0, 0, nullptr};
  EXPECT_TRUE(move_databaseQ_to_databaseP(&e1, &e2));
  PDBData d1{}, d2{};
  EXPECT_TRUE(move_dataQ_to_dataP(&d1, &d2));
}

TEST(SuperpositionShiftVector, FromStatistics) {
  // Hand case: R = identity, centroids p = (1, 2, 3) and q = (0, 0, 0): v = (1, 2, 3).
  RMSDRelations rr;
  init_rmsd_relations(&rr);
  rr.n = 2;
  rr.sp[0] = 2.0f;
  rr.sp[1] = 4.0f;
  rr.sp[2] = 6.0f;
  RotMatrix id;
  set_I_to_rot_matrix(&id);
  Coordinates v;
  compute_shift_vector_from_rmsd_relations_and_R(&v, &rr, &id);
  EXPECT_EQ(v.c[0], 1.0f);
  EXPECT_EQ(v.c[1], 2.0f);
  EXPECT_EQ(v.c[2], 3.0f);
  // With the 90-degree turn about z, v = R^T·p̄ - q̄ = (2, -1, 3) - (1, 0, 0).
  rr.sq[0] = 2.0f;
  RotMatrix rz = {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  compute_shift_vector_from_rmsd_relations_and_R(&v, &rr, &rz);
  EXPECT_EQ(v.c[0], 1.0f);
  EXPECT_EQ(v.c[1], -1.0f);
  EXPECT_EQ(v.c[2], 3.0f);
}

TEST(SuperpositionShiftVector, RotationAndShiftPutQOnP) {
  Store s;
  ASSERT_TRUE(s.read("4ake_A_ca.pdb"));
  pCoordinatesList p = s.chain(0);

  // Pure shift: R is the identity and v = -t.
  std::vector<Coordinates> q = points_of(p);
  CoordinatesList lq = view_of(q);
  Coordinates t;
  construct_shift_vector(&t, 3.0f, -7.5f, 12.0f);
  shift_coordinates_list(&lq, &t);
  RMSDRelations rr;
  init_rmsd_relations(&rr);
  ASSERT_TRUE(add_coordinates_lists_to_rmsd_relations(p, &lq, &rr));
  RotMatrix r;
  Coordinates v;
  ASSERT_TRUE(compute_R_and_v_from_rmsd_relations(&r, &v, &rr));
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) EXPECT_NEAR(r.r[i][j], i == j ? 1.0f : 0.0f, 1e-5);
    EXPECT_NEAR(v.c[i], -t.c[i], kClose);
  }
  convert_coordinates_list(&lq, &r, &v);
  EXPECT_LT(max_distance(p, &lq), kClose);

  // Rotation and shift: converting with R and v undoes it.
  std::vector<Coordinates> q2 = points_of(p);
  CoordinatesList lq2 = view_of(q2);
  apply_transform(&lq2, 2.2f, 0.4f, 4.4f, -9.0f, 1.0f, 2.0f);
  init_rmsd_relations(&rr);
  ASSERT_TRUE(add_coordinates_lists_to_rmsd_relations(p, &lq2, &rr));
  ASSERT_TRUE(compute_R_and_v_from_rmsd_relations(&r, &v, &rr));
  convert_coordinates_list(&lq2, &r, &v);
  EXPECT_LT(max_distance(p, &lq2), kClose);

  // No pair: the rotation cannot be found and v is left alone.
  RMSDRelations empty;
  init_rmsd_relations(&empty);
  Coordinates untouched = {{4.0f, 5.0f, 6.0f}};
  EXPECT_FALSE(compute_R_and_v_from_rmsd_relations(&r, &untouched, &empty));
  EXPECT_EQ(untouched.c[0], 4.0f);
}
