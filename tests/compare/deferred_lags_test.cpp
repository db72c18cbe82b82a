// The noise of a cut with the newest conformation's lag sums left to be formed as
// they are read: the same bits as with every lag formed at once, on every kernel,
// for one conformation and for several (whose lags then join in their order), with
// residuals smooth enough that the long-run sum reads far into the lags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "compare/domain_evidence.h"
#include "rmsdh/vector_kernels.h"

namespace hingefit {
namespace {

struct KernelReset {
  ~KernelReset() { reset_vector_kernel(); }
};

bool same_noise(const DomainNoise& a, const DomainNoise& b) {
  return std::memcmp(&a.coordinate_variance, &b.coordinate_variance, sizeof(double)) == 0 &&
         std::memcmp(&a.atom_rms, &b.atom_rms, sizeof(double)) == 0 &&
         std::memcmp(&a.long_run, &b.long_run, sizeof(double)) == 0 &&
         std::memcmp(&a.smooth_long_run, &b.smooth_long_run, sizeof(double)) == 0;
}

TEST(DeferredLags, SameNoiseAsEveryLagFormedAtOnce) {
  // Smoothness over 0 (white noise), 6 and 40 pairs: the long-run sum stops after
  // the first lags, after some tens, or runs to the last.
  const double lengths[] = {0.0, 6.0, 40.0};
  const std::vector<std::vector<INT>> cuts = {{900}, {7, 300, 3, 250, 340}, {2, 2, 896}};
  const VectorKernel kernels[] = {VectorKernel::kPlain, VectorKernel::kAVX2, VectorKernel::kAVX512};
  KernelReset reset;
  std::mt19937 rng(5);
  std::normal_distribution<double> z(0.0, 1.0);
  for (double length : lengths) {
    for (const std::vector<INT>& cut : cuts) {
      std::vector<DomainCutRegion> regions;
      INT first = 0;
      for (INT pairs : cut) {
        DomainCutRegion r;
        r.first = first;
        r.last = first + pairs - 1;
        r.fit.rss = static_cast<double>(pairs);
        regions.push_back(r);
        first += pairs;
      }
      const INT n = first;
      // Three conformations, each P plus noise smoothed along the chain.
      std::vector<double> p(3 * static_cast<size_t>(n));
      for (double& v : p) v = 10.0 * z(rng);
      std::vector<std::vector<double>> qs(3, p);
      for (std::vector<double>& q : qs) {
        double drift[3] = {0.0, 0.0, 0.0};
        const double keep = length > 0.0 ? std::exp(-1.0 / length) : 0.0;
        for (INT t = 0; t < n; t++)
          for (int a = 0; a < 3; a++) {
            drift[a] = keep * drift[a] + std::sqrt(1.0 - keep * keep) * z(rng);
            q[3 * static_cast<size_t>(t) + static_cast<size_t>(a)] += drift[a];
          }
      }
      for (VectorKernel kernel : kernels) {
        if (!force_vector_kernel(kernel)) continue;
        for (size_t frames = 1; frames <= qs.size(); frames++) {
          SCOPED_TRACE(testing::Message() << vector_kernel_name(kernel) << " smooth " << length << " regions "
                                          << cut.size() << " frames " << frames);
          DomainNoiseSums eager;
          DomainNoiseSums deferred;
          for (size_t f = 0; f < frames; f++) {
            add_domain_noise_frame(p.data(), qs[f].data(), regions, &eager);
            add_domain_noise_frame(p.data(), qs[f].data(), regions, &deferred, TRUE);
          }
          const DomainNoise a = finish_domain_noise(eager);
          const DomainNoise b = finish_domain_noise(deferred);
          EXPECT_TRUE(same_noise(a, b)) << a.long_run << " against " << b.long_run;
          EXPECT_EQ(domain_frame_factor(eager), domain_frame_factor(deferred));
          // Smooth over 40 pairs, one region: the long-run sum reads far into the lags.
          if (length == 40.0 && cut.size() == 1) {
            EXPECT_GT(a.long_run, 20.0);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace hingefit
