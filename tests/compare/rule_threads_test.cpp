// The domain rule weighs the cuts ahead of its walk on several threads, and checks
// the bounds of a block of k at a time, beside the sums of RMSDh(k); the analysis
// must come out the same bits whatever the count, also when a cut taken drops what
// a block held past it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "domain_test_util.h"

namespace hingefit {
namespace {

using namespace domain_test;

/// n points in `pieces` blobs along the chain (a 30 A box each, 35 A apart), each
/// blob of q moved by a screw of its own, with seeded noise on every coordinate.
void pieces_pair(int n, int pieces, double noise_rms, unsigned seed, std::vector<double>* p_p,
                 std::vector<double>* p_q) {
  std::vector<double>& p = *p_p;
  std::vector<double>& q = *p_q;
  p.assign(3 * static_cast<size_t>(n), 0.0);
  q = p;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> box(-15.0, 15.0);
  std::normal_distribution<double> noise(0.0, noise_rms);
  for (int t = 0; t < n; t++) {
    const int piece = t * pieces / n;
    const double centre[3] = {35.0 * piece, 5.0 * (piece % 2), 0.0};
    const Screw s = {{0.3 + (piece % 2), 1.0, 0.4 * piece}, {centre[0], centre[1], centre[2]}, 40.0 * (piece % 3), 2.0 * piece};
    double* x = &p[3 * static_cast<size_t>(t)];
    for (int a = 0; a < 3; a++) x[a] = centre[a] + box(rng);
    apply_screw(s, x, &q[3 * static_cast<size_t>(t)]);
    for (int a = 0; a < 3; a++) q[3 * static_cast<size_t>(t) + a] += noise(rng);
  }
}

/// The bits of a double, so that -0.0 and 0.0 (or two NaNs) are told apart.
std::string bits(double x) { return std::string(reinterpret_cast<const char*>(&x), sizeof x); }

TEST(DomainRuleThreads, SameAnalysisWhateverTheThreads) {
  struct Case {
    int n;
    int pieces;
    double noise;
    INT min_region;
  };
  // Several cuts taken in turn (each dropping the block of k worked out before it),
  // many candidate cuts, and regions of a least length.
  const Case kCases[] = {{900, 4, 0.4, 1}, {600, 6, 0.8, 1}, {700, 3, 0.3, 12}};
  for (const Case& c : kCases) {
    std::vector<double> p, q;
    pieces_pair(c.n, c.pieces, c.noise, 7, &p, &q);
    CompareChoice choice;
    choice.precision = AnalysisPrecision::kDouble;
    choice.min_region = c.min_region;
    CompareResult one;
    std::string reason;
    ASSERT_TRUE(analyse_points(p, q, choice, &one, &reason, 1)) << reason;
    EXPECT_GE(one.analysis.k, 1) << "n " << c.n;
    for (INT threads : {2, 3, 7}) {
      SCOPED_TRACE(testing::Message() << "n " << c.n << " threads " << threads);
      CompareResult many;
      ASSERT_TRUE(analyse_points(p, q, choice, &many, &reason, threads)) << reason;
      const DomainChoice& a = one.analysis.domain_choice;
      const DomainChoice& b = many.analysis.domain_choice;
      EXPECT_EQ(a.k, b.k);
      EXPECT_EQ(a.n_candidates, b.n_candidates);
      EXPECT_EQ(a.tested_against, b.tested_against);
      EXPECT_EQ(bits(a.f_statistic), bits(b.f_statistic));
      EXPECT_EQ(bits(a.log10_p), bits(b.log10_p));
      EXPECT_EQ(bits(a.noise), bits(b.noise));
      EXPECT_EQ(bits(a.long_run), bits(b.long_run));
      EXPECT_EQ(a.continuous, b.continuous);
      // RMSDh(k) is summed beside the rule, on threads of its own.
      ASSERT_EQ(one.analysis.rmsdh.size(), many.analysis.rmsdh.size());
      EXPECT_EQ(0, std::memcmp(one.analysis.rmsdh.data(), many.analysis.rmsdh.data(),
                               one.analysis.rmsdh.size() * sizeof(one.analysis.rmsdh[0])));
      ASSERT_EQ(one.analysis.domains.hinges.size(), many.analysis.domains.hinges.size());
      for (size_t h = 0; h < one.analysis.domains.hinges.size(); h++) {
        const DomainHinge& x = one.analysis.domains.hinges[h];
        const DomainHinge& y = many.analysis.domains.hinges[h];
        EXPECT_EQ(x.last_before, y.last_before);
        EXPECT_EQ(x.bending_first, y.bending_first);
        EXPECT_EQ(x.bending_last, y.bending_last);
      }
    }
  }
}

}  // namespace
}  // namespace hingefit
