// Tests of the coordinate perturbation and the overflow-safe point length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/geometry.h"
#include "mtrand/mtrand.h"

namespace {

using namespace hingefit;

double length_of(const Coordinates& v) {
  return std::sqrt((double)v.c[0] * v.c[0] + (double)v.c[1] * v.c[1] + (double)v.c[2] * v.c[2]);
}

TEST(PerturbationNorm, HandWorkedLengths) {
  struct Case {
    const char* name;
    Coordinates p;
    double expected;
    double rel_tol;
  };
  const Case kCases[] = {
      {"3-4-5 triangle", {{3.0f, 4.0f, 0.0f}}, 5.0, 0.0},
      {"origin", {{0.0f, 0.0f, 0.0f}}, 0.0, 0.0},
      {"negative axis", {{-2.0f, 0.0f, 0.0f}}, 2.0, 0.0},
      {"largest on z", {{0.0f, 0.0f, -7.0f}}, 7.0, 0.0},
      {"squares would overflow", {{1e30f, 1e30f, 0.0f}}, std::sqrt(2.0) * 1e30, 1e-6},
      {"squares would underflow", {{3e-30f, -4e-30f, 0.0f}}, 5e-30, 1e-6},
      {"general point", {{1.0f, -2.0f, 2.0f}}, 3.0, 1e-7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Coordinates p = c.p;
    AtomRealType n = coordinates_norm(&p);
    ASSERT_TRUE(std::isfinite(n));
    if (c.rel_tol == 0.0)
      EXPECT_EQ((double)n, c.expected);
    else
      EXPECT_NEAR((double)n, c.expected, c.rel_tol * c.expected);
    // The point itself is left as it was.
    EXPECT_EQ(std::memcmp(&p, &c.p, sizeof p), 0);
  }
}

/// The vectors the perturbation must produce, followed draw by draw from the
/// generator's current state: x, y, z per attempt, rejected while outside the ball.
std::vector<Coordinates> expected_vectors(unsigned long seed, int count, AtomRealType radius) {
  init_genrand(seed);
  std::vector<Coordinates> out;
  for (int i = 0; i < count; i++) {
    Coordinates v;
    do {
      v.c[0] = (AtomRealType)genrand_real1() - 0.5f;
      v.c[1] = (AtomRealType)genrand_real1() - 0.5f;
      v.c[2] = (AtomRealType)genrand_real1() - 0.5f;
    } while (length_of(v) > 0.5);
    for (AtomRealType& x : v.c) x = x * (radius + radius);
    out.push_back(v);
  }
  return out;
}

TEST(PerturbationVector, FollowsTheDrawsInOrder) {
  const unsigned long kSeed = 77UL;
  const AtomRealType kRadius = 1.5f;
  std::vector<Coordinates> expected = expected_vectors(kSeed, 200, kRadius);
  unsigned long next_expected = genrand_int32();
  init_genrand(kSeed);
  for (size_t i = 0; i < expected.size(); i++) {
    Coordinates v;
    compute_perturbation_vector(&v, kRadius);
    for (int k = 0; k < 3; k++) ASSERT_EQ(v.c[k], expected[i].c[k]) << "vector " << i << " axis " << k;
  }
  EXPECT_EQ(genrand_int32(), next_expected);
}

TEST(PerturbationVector, UniformInTheBall) {
  init_genrand(12345UL);
  const int kDraws = 20000;
  const AtomRealType kRadius = 2.5f;
  double sum[3] = {0.0, 0.0, 0.0};
  int within_half = 0;
  int beyond_nine_tenths = 0;
  double longest = 0.0;
  for (int i = 0; i < kDraws; i++) {
    Coordinates v;
    compute_perturbation_vector(&v, kRadius);
    double len = length_of(v);
    ASSERT_LE(len, kRadius * (1.0 + 1e-6)) << "vector " << i;
    longest = std::fmax(longest, len);
    for (int k = 0; k < 3; k++) sum[k] += v.c[k];
    if (len <= 0.5 * kRadius) within_half++;
    if (len > 0.9 * kRadius) beyond_nine_tenths++;
  }
  // Each component has standard deviation r / sqrt(5), about 1.12; the mean of 20000
  // of them has about 0.008: 0.05 is six of those.
  for (int k = 0; k < 3; k++) EXPECT_NEAR(sum[k] / kDraws, 0.0, 0.05) << "axis " << k;
  // Volume fractions of a uniform ball: (1/2)^3 = 0.125 inside half the radius,
  // 1 - 0.9^3 = 0.271 in the outer tenth (a fixed-length vector would give 0 and 1).
  EXPECT_NEAR((double)within_half / kDraws, 0.125, 0.015);
  EXPECT_NEAR((double)beyond_nine_tenths / kDraws, 0.271, 0.02);
  EXPECT_GT(longest, 0.99 * kRadius);
}

TEST(PerturbationVector, NegativeRadiusStaysWithinItsMagnitude) {
  init_genrand(99UL);
  for (int i = 0; i < 2000; i++) {
    Coordinates v;
    compute_perturbation_vector(&v, -0.75f);
    ASSERT_LE(length_of(v), 0.75 * (1.0 + 1e-6));
  }
}

/// A hand-built store: data records of models whose lists point into owned vectors.
struct HandStore {
  std::vector<std::vector<Coordinates>> points;  // one per model, in store order
  std::vector<std::vector<PDBModel>> models;     // one vector per data record
  std::vector<PDBData> data;
  PDBDatabase database;

  /// models_per_data[d] models in data record d, of sizes taken in turn from sizes.
  HandStore(const std::vector<int>& models_per_data, const std::vector<int>& sizes) {
    int next_size = 0;
    int counter = 0;
    for (int n_models : models_per_data) {
      models.emplace_back();
      for (int m = 0; m < n_models; m++) {
        std::vector<Coordinates> pts(sizes[next_size++ % sizes.size()]);
        for (Coordinates& p : pts)
          for (AtomRealType& x : p.c) x = (AtomRealType)((counter++ * 37) % 23) * 0.75f - 8.0f;
        points.push_back(pts);
        PDBModel model{};
        models.back().push_back(model);
      }
    }
    size_t list_index = 0;
    for (std::vector<PDBModel>& ms : models) {
      for (PDBModel& model : ms) {
        std::vector<Coordinates>& pts = points[list_index++];
        model.coordinates_list.n = (INT)pts.size();
        model.coordinates_list.n_allocated = (INT)pts.size();
        model.coordinates_list.list = pts.empty() ? nullptr : pts.data();
      }
      PDBData d{};
      d.n_models = (INT)ms.size();
      d.n_models_allocated = (INT)ms.size();
      d.models = ms.empty() ? nullptr : ms.data();
      data.push_back(d);
    }
    database.n_data = (LONG)data.size();
    database.n_data_allocated = (LONG)data.size();
    database.data = data.empty() ? nullptr : data.data();
  }
  HandStore(const HandStore&) = delete;
  HandStore& operator=(const HandStore&) = delete;

  std::vector<Coordinates> all_points() const {
    std::vector<Coordinates> all;
    for (const std::vector<Coordinates>& pts : points) all.insert(all.end(), pts.begin(), pts.end());
    return all;
  }
};

bool same_points(const std::vector<Coordinates>& a, const std::vector<Coordinates>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

TEST(PerturbationStore, DatabaseOrderIsDataThenModelsThenPoints) {
  // Three data records (2, 0 and 3 models, one model empty): the database is perturbed
  // exactly as the concatenation of all its points in store order.
  HandStore store({2, 0, 3}, {4, 0, 7, 1, 5});
  std::vector<Coordinates> before = store.all_points();
  const AtomRealType kRadius = 0.8f;

  std::vector<Coordinates> expected = before;
  std::vector<Coordinates> vectors = expected_vectors(31UL, (int)before.size(), kRadius);
  unsigned long next_expected = genrand_int32();
  for (size_t i = 0; i < expected.size(); i++)
    for (int k = 0; k < 3; k++) expected[i].c[k] = expected[i].c[k] + vectors[i].c[k];

  init_genrand(31UL);
  perturb_pdb_database_coordinates(&store.database, kRadius);
  EXPECT_TRUE(same_points(store.all_points(), expected));
  EXPECT_EQ(genrand_int32(), next_expected);
}

TEST(PerturbationStore, SameStateGivesSamePerturbation) {
  HandStore a({1, 2}, {6, 3, 9});
  HandStore b({1, 2}, {6, 3, 9});
  ASSERT_TRUE(same_points(a.all_points(), b.all_points()));
  init_genrand(5489UL);  // the sequence of a generator never seeded
  perturb_pdb_database_coordinates(&a.database, 1.25f);
  init_genrand(5489UL);
  perturb_pdb_database_coordinates(&b.database, 1.25f);
  EXPECT_TRUE(same_points(a.all_points(), b.all_points()));

  // A different state moves them differently.
  init_genrand(5490UL);
  perturb_pdb_database_coordinates(&b.database, 1.25f);
  EXPECT_FALSE(same_points(a.all_points(), b.all_points()));
}

TEST(PerturbationStore, LevelsAgreeWithEachOther) {
  // Model, data and list levels walk the same points with the same draws.
  HandStore by_data({3}, {5, 2, 4});
  HandStore by_model({3}, {5, 2, 4});
  HandStore by_list({3}, {5, 2, 4});
  init_genrand(8UL);
  perturb_pdb_data_coordinates(&by_data.data[0], 0.5f);
  init_genrand(8UL);
  for (PDBModel& m : by_model.models[0]) perturb_pdb_model_coordinates(&m, 0.5f);
  init_genrand(8UL);
  for (PDBModel& m : by_list.models[0]) {
    for (INT i = 0; i < m.coordinates_list.n; i++) perturb_coordinates(&m.coordinates_list.list[i], 0.5f);
  }
  EXPECT_TRUE(same_points(by_data.all_points(), by_model.all_points()));
  EXPECT_TRUE(same_points(by_data.all_points(), by_list.all_points()));
}

TEST(PerturbationStore, ZeroRadiusChangesNothingButDraws) {
  HandStore store({2}, {10, 15});
  std::vector<Coordinates> before = store.all_points();
  // The draws do not depend on the radius, so a run with radius 1 marks where the
  // generator must stand afterwards.
  expected_vectors(2024UL, (int)before.size(), 1.0f);
  unsigned long next_expected = genrand_int32();

  init_genrand(2024UL);
  perturb_pdb_data_coordinates(&store.data[0], 0.0f);
  EXPECT_TRUE(same_points(store.all_points(), before));
  EXPECT_EQ(genrand_int32(), next_expected);
}

TEST(PerturbationStore, EmptyRecordsDrawNothing) {
  // std::mt19937 gives the first word after the seed independently of the generator.
  const unsigned long kSeed = 606UL;
  const unsigned long first_word = std::mt19937(kSeed)();

  CoordinatesList empty_list{0, 0, nullptr};
  init_genrand(kSeed);
  perturb_coordinates_list(&empty_list, 3.0f);
  EXPECT_EQ(genrand_int32(), first_word) << "empty list";

  PDBModel empty_model{};
  init_genrand(kSeed);
  perturb_pdb_model_coordinates(&empty_model, 3.0f);
  EXPECT_EQ(genrand_int32(), first_word) << "model without coordinates";

  PDBData no_models{};
  init_genrand(kSeed);
  perturb_pdb_data_coordinates(&no_models, 3.0f);
  EXPECT_EQ(genrand_int32(), first_word) << "data without models";

  PDBDatabase no_data{0, 0, nullptr};
  init_genrand(kSeed);
  perturb_pdb_database_coordinates(&no_data, 3.0f);
  EXPECT_EQ(genrand_int32(), first_word) << "database without data";

  HandStore empty_models({1, 2}, {0});
  init_genrand(kSeed);
  perturb_pdb_database_coordinates(&empty_models.database, 3.0f);
  EXPECT_EQ(genrand_int32(), first_word) << "database of empty models";
}

}  // namespace
