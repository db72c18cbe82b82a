// The domain rule weighed on several conformations at once: conformations that
// repeat one another add no evidence, and the p-value of a hinge shared by
// independent conformations, worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "compare/domain_evidence.h"
#include "compare/domain_fit.h"
#include "domain_test_util.h"
#include "compare/domains.h"
#include "rmsdh/rmsdh_guards.h"
#include "rmsdh/summed_table.h"

namespace hingefit {
namespace {

using domain_test::example;
using domain_test::read_ca;

/// The exact table of one pair from double-precision range residuals, scaled as the
/// ensemble scales its summed table (to the mean over the conformations), so that
/// copies of the pair share the pair's own table.
BOOL pair_table(const std::vector<double>& p, const std::vector<double>& q, INT max_k, RMSDh_DP_table* p_table) {
  const INT n = static_cast<INT>(p.size() / 3);
  std::vector<DomainSums> prefix;
  if (!make_domain_prefix_sums(p.data(), q.data(), n, &prefix)) return FALSE;
  std::vector<double> ranges(static_cast<size_t>(n) * n, 0.0);
  for (INT s = 0; s < n; s++)
    for (INT e = s + 1; e < n; e++)
      ranges[static_cast<size_t>(s) * n + e] = domain_rss(domain_range_sums(prefix, s, e));
  return init_RMSDh_DP_table_from_ranges(p_table, ranges.data(), n, max_k, 1.0) &&
         execute_RMSDh_DP_with_threads(p_table, 1);
}

DomainFrames copies_of(const std::vector<double>& p, const std::vector<double>& q, long long copies) {
  DomainFrames frames;
  frames.p = p.data();
  frames.n = static_cast<INT>(p.size() / 3);
  frames.n_frames = copies;
  frames.visit = [&q, copies](const std::function<void(const double*)>& each, std::string*) {
    for (long long c = 0; c < copies; c++) each(q.data());
    return TRUE;
  };
  return frames;
}

// Six frames that are one and the same conformation hold the evidence of one: the
// joint rule must choose the pair's k with the pair's p-value and group the cut
// into the pair's domains with the pair's motions, not count the frames six times.
TEST(JointDomains, RepeatedConformationsAddNoEvidence) {
  const std::vector<double> p = read_ca(example("4ake_A_ca.pdb"));
  const std::vector<double> q = read_ca(example("1ake_A_ca.pdb"));
  ASSERT_EQ(p.size(), q.size());
  const INT n = static_cast<INT>(p.size() / 3);
  const INT max_k = 8;
  DPTableGuard table;
  ASSERT_TRUE(pair_table(p, q, max_k, &table.table));
  const DomainSettings settings;
  std::string reason;
  DomainChoice pair;
  ASSERT_TRUE(choose_domain_hinges(p.data(), q.data(), n, &table.table, max_k, 1, settings, &pair, &reason)) << reason;
  DomainChoice joint;
  const DomainFrames frames = copies_of(p, q, 6);
  ASSERT_TRUE(choose_domain_hinges(frames, &table.table, max_k, 1, settings, &joint, &reason)) << reason;
  ASSERT_GE(pair.k, 2);
  EXPECT_EQ(joint.k, pair.k);
  EXPECT_EQ(joint.tested_against, pair.tested_against);
  EXPECT_NEAR(joint.log10_p, pair.log10_p, 1e-6 * std::fabs(pair.log10_p));
  EXPECT_NEAR(joint.f_statistic, pair.f_statistic, 1e-9 * pair.f_statistic);
  EXPECT_NEAR(joint.noise, pair.noise, 1e-12);

  std::vector<INT> cut(static_cast<size_t>(pair.k) + 1);
  ASSERT_TRUE(traverse_RMSDh_DP_table_for_k(&table.table, pair.k, cut.data()));
  DomainResult one;
  DomainResult many;
  ASSERT_TRUE(find_domains(p.data(), q.data(), n, cut.data(), pair.k + 1, settings, &one, &reason)) << reason;
  ASSERT_TRUE(find_domains(frames, cut.data(), pair.k + 1, settings, &many, &reason)) << reason;
  EXPECT_EQ(many.region_domain, one.region_domain);
  EXPECT_EQ(many.region_rigid, one.region_rigid);
  EXPECT_EQ(many.reference, one.reference);
  ASSERT_EQ(many.domains.size(), one.domains.size());
  for (size_t d = 0; d < one.domains.size(); d++) {
    EXPECT_NEAR(many.domains[d].rmsd, one.domains[d].rmsd, 1e-9);
    EXPECT_NEAR(many.domains[d].motion.rotation_deg, one.domains[d].motion.rotation_deg, 1e-9);
  }
}

// Two independent conformations that share a hinge: its 6 parameters in each make
// the scan a chi-square process of 12 degrees of freedom. At x = 60 over 200 pairs
// with regions of at least 5, f12(60) = 60^5 e^-30 / (2^6 5!) and
// L = 2 log(0.975 / 0.025), so p = f12(60) ((60 - 12) L + 4).
TEST(JointDomains, HingePValueOfIndependentConformations) {
  const double f12 = std::pow(60.0, 5) * std::exp(-30.0) / (64.0 * 120.0);
  const double span = 2.0 * std::log(0.975 / 0.025);
  const double want = f12 * (48.0 * span + 4.0);
  EXPECT_NEAR(std::exp(log_hinge_p_value(60.0, 1, 200, 5, 2)), want, 1e-9 * want);
  // One conformation is the pair's own test.
  EXPECT_EQ(log_hinge_p_value(30.0, 1, 200, 5, 1), log_hinge_p_value(30.0, 1, 200, 5));
}

// How many conformations count: residuals that repeat from frame to frame are one
// conformation's worth (two identical frames: correlation 1, factor 1 + 2 capped at
// the 2 frames), residuals that reverse are independent (factor 1).
TEST(JointDomains, FrameFactorFromTheResidualsCorrelation) {
  const std::vector<double> p = {0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5};
  const std::vector<double> q = {0.1, 0, 0, 3, 0.2, 0, 0, 4, -0.1, 0.1, 0, 5};
  const std::vector<double> mirrored = {-0.1, 0, 0, 3, -0.2, 0, 0, 4, 0.1, -0.1, 0, 5};
  DomainCutRegion region;
  region.first = 0;
  region.last = 3;  // the identity fit: the residuals are p - q themselves
  DomainNoiseSums same;
  add_domain_noise_frame(p.data(), q.data(), {region}, &same);
  add_domain_noise_frame(p.data(), q.data(), {region}, &same);
  EXPECT_DOUBLE_EQ(domain_frame_factor(same), 2.0);
  DomainNoiseSums reversed;
  add_domain_noise_frame(p.data(), q.data(), {region}, &reversed);
  add_domain_noise_frame(p.data(), mirrored.data(), {region}, &reversed);
  EXPECT_DOUBLE_EQ(domain_frame_factor(reversed), 1.0);
  // The pooled noise of the two is that of either: the same squares over twice the
  // degrees of freedom.
  const DomainNoise one = estimate_domain_noise(p.data(), q.data(), {region});
  EXPECT_NEAR(finish_domain_noise(same).coordinate_variance, one.coordinate_variance, 1e-15);
}

}  // namespace
}  // namespace hingefit
