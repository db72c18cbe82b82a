// The domain rule under noise alone and under known motions, over many seeded
// replicates: how often noise passes for domains (and, with the size and rotation
// gates off, for a significant hinge), how often a known motion is found, and how
// often a continuous bend is called one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>

#include "domain_test_util.h"

namespace hingefit {
namespace {

using namespace domain_test;

/// The folds the null cases run on, each with its B-factors (none for the helix).
struct Fold {
  const char* name;
  std::vector<double> x;
  std::vector<double> b;
};

const std::vector<Fold>& folds() {
  static const std::vector<Fold> all = [] {
    std::vector<Fold> f;
    f.push_back({"ideal helix", ideal_helix(80), {}});
    f.push_back({"ubiquitin", read_ca(data("1ubq_water_ca.pdb")), read_ca_b(data("1ubq_water_ca.pdb"))});
    f.push_back({"myoglobin", read_ca(data("1mbn_myoglobin_ca.pdb")), read_ca_b(data("1mbn_myoglobin_ca.pdb"))});
    f.push_back({"adenylate kinase", read_ca(example("4ake_A_ca.pdb")), read_ca_b(example("4ake_A_ca.pdb"))});
    return f;
  }();
  return all;
}

/// Noise of one kind added to every coordinate of x.
enum class Noise { kGaussian, kBFactor, kSmooth, kStudentT };

std::vector<double> noisy(const Fold& fold, Noise kind, int replicate, std::mt19937_64* p_rng) {
  std::mt19937_64& rng = *p_rng;
  std::normal_distribution<double> z(0.0, 1.0);
  const size_t n = fold.x.size() / 3;
  std::vector<double> e(3 * n);
  switch (kind) {
    case Noise::kGaussian: {
      const double sigmas[4] = {0.2, 0.5, 1.0, 2.0};
      const double s = sigmas[replicate % 4];
      for (double& v : e) v = s * z(rng);
      break;
    }
    case Noise::kBFactor: {
      // B = 8 pi^2 <u^2> for the displacement u along one direction; twice as much
      // in every other replicate.
      const double scale = replicate % 2 == 0 ? 1.0 : 2.0;
      for (size_t t = 0; t < n; t++) {
        const double b = fold.b.empty() ? 20.0 : std::max(2.0, fold.b[t]);
        const double s = scale * std::sqrt(b / (8.0 * kPi * kPi));
        for (int a = 0; a < 3; a++) e[3 * t + a] = s * z(rng);
      }
      break;
    }
    case Noise::kSmooth: {
      // Independent deviates smoothed by a Gaussian kernel of the correlation length
      // along the chain, scaled to the amplitude (RMS a coordinate).
      const double lengths[3] = {3.0, 7.0, 15.0};
      const double amplitudes[4] = {0.5, 1.0, 1.5, 2.0};
      const double ell = lengths[replicate % 3];
      const double amp = amplitudes[(replicate / 3) % 4];
      const int reach = static_cast<int>(3.0 * ell);
      std::vector<double> raw(3 * (n + 2 * static_cast<size_t>(reach)));
      for (double& v : raw) v = z(rng);
      double ss = 0.0;
      for (int j = -reach; j <= reach; j++) ss += std::exp(-static_cast<double>(j * j) / (ell * ell));
      for (size_t t = 0; t < n; t++)
        for (int a = 0; a < 3; a++) {
          double s = 0.0;
          for (int j = -reach; j <= reach; j++)
            s += std::exp(-static_cast<double>(j * j) / (ell * ell)) *
                 raw[3 * (t + static_cast<size_t>(reach + j)) + static_cast<size_t>(a)];
          e[3 * t + a] = amp * s / std::sqrt(ss);
        }
      break;
    }
    case Noise::kStudentT: {
      const double scales[2] = {0.3, 0.6};
      const double s = scales[replicate % 2];
      std::chi_squared_distribution<double> chi(3.0);
      for (double& v : e) v = s * z(rng) / std::sqrt(chi(rng) / 3.0);
      break;
    }
  }
  std::vector<double> q = moved(fold.x, global_motion());
  for (size_t i = 0; i < q.size(); i++) q[i] += e[i];
  return q;
}

/// What one analysis says: its domains, whether a hinge passed the test, and the
/// rigidity check.
struct Call {
  size_t domains = 0;
  BOOL significant = FALSE;
  BOOL continuous = FALSE;
  BOOL ok = FALSE;
};

Call call_of(const std::vector<double>& p, const std::vector<double>& q, const CompareChoice& choice) {
  CompareResult result;
  std::string reason;
  Call c;
  c.ok = analyse_points(p, q, choice, &result, &reason);
  if (!c.ok) return c;
  c.domains = result.analysis.domains.domains.size();
  c.significant = result.analysis.domain_choice.k > 0;
  c.continuous = result.analysis.domain_choice.continuous;
  return c;
}

/// The choice with the size, rotation and motion gates off: every clean cut is a
/// candidate, so only the test stands between noise and a hinge.
CompareChoice gates_off() {
  CompareChoice choice;
  choice.domains.min_domain = 1;
  choice.domains.min_rotation_deg = 0.0;
  choice.domains.min_motion = 0.0;
  return choice;
}

struct Rate {
  int hits = 0;
  int n = 0;
  double rate() const { return static_cast<double>(hits) / n; }
};

/// Runs count replicates of noise of a kind over the folds (in turn) and counts
/// the calls that pick(call) marks.
template <typename Pick>
Rate null_rate(Noise kind, int count, const CompareChoice& choice, unsigned long seed, Pick pick) {
  std::vector<Call> calls(static_cast<size_t>(count));
  for_replicates(count, [&](int r) {
    const Fold& fold = folds()[static_cast<size_t>(r) % folds().size()];
    std::mt19937_64 rng(seed * 1000003UL + static_cast<unsigned long>(r));
    calls[static_cast<size_t>(r)] = call_of(fold.x, noisy(fold, kind, r / static_cast<int>(folds().size()), &rng), choice);
  });
  Rate rate;
  for (const Call& c : calls) {
    EXPECT_TRUE(c.ok);
    rate.n++;
    if (pick(c)) rate.hits++;
  }
  return rate;
}

const char* noise_name(Noise kind) {
  switch (kind) {
    case Noise::kGaussian: return "independent Gaussian 0.2-2 A";
    case Noise::kBFactor: return "B-factor scaled";
    case Noise::kSmooth: return "smooth along the chain, length 3-15, 0.5-2 A";
    case Noise::kStudentT: return "Student t, 3 degrees of freedom";
  }
  return "";
}

// Noise alone, of every kind, on four folds: more than one domain in at most 1% of
// the replicates, and the upper end of the 95% interval of that rate at most 2%.
TEST(DomainCalibration, NoiseAloneGivesOneDomain) {
  const int replicates = 400;
  for (Noise kind : {Noise::kGaussian, Noise::kBFactor, Noise::kSmooth, Noise::kStudentT}) {
    SCOPED_TRACE(noise_name(kind));
    const Rate r = null_rate(kind, replicates, CompareChoice(), 17, [](const Call& c) { return c.domains > 1; });
    std::printf("  null, %s: more than one domain in %d of %d\n", noise_name(kind), r.hits, r.n);
    EXPECT_LE(r.rate(), 0.01);
    EXPECT_LE(upper_95(r.hits, r.n), 0.02);
  }
}

// Pairs of models of two NMR ensembles of ubiquitin (every pair of 1D3Z's ten
// models, of 2K39's three), each moved as a whole and given 0.1 A of Gaussian noise
// afresh in each replicate: one domain.
TEST(DomainCalibration, NmrModelPairsGiveOneDomain) {
  struct Ensemble {
    const char* file;
    int models;
  };
  for (const Ensemble& e : {Ensemble{"1d3z_nmr_ca.pdb", 10}, Ensemble{"2k39_nmr_truncated_ca.pdb", 3}}) {
    SCOPED_TRACE(e.file);
    std::vector<std::vector<double>> models;
    for (int m = 1; m <= e.models; m++) models.push_back(read_ca(data(e.file), m));
    std::vector<std::pair<int, int>> pairs;
    for (int a = 0; a < e.models; a++)
      for (int b = a + 1; b < e.models; b++) pairs.emplace_back(a, b);
    const int replicates = 400;
    std::vector<Call> calls(replicates);
    for_replicates(replicates, [&](int r) {
      const auto [a, b] = pairs[static_cast<size_t>(r) % pairs.size()];
      std::mt19937_64 rng(31UL * 1000003UL + static_cast<unsigned long>(r));
      std::normal_distribution<double> z(0.0, 0.1);
      std::vector<double> q = moved(models[static_cast<size_t>(b)], global_motion());
      for (double& v : q) v += z(rng);
      calls[static_cast<size_t>(r)] = call_of(models[static_cast<size_t>(a)], q, CompareChoice());
    });
    int hits = 0;
    for (const Call& c : calls) {
      ASSERT_TRUE(c.ok);
      if (c.domains > 1) hits++;
    }
    std::printf("  null, %s model pairs: more than one domain in %d of %d\n", e.file, hits, replicates);
    EXPECT_LE(static_cast<double>(hits) / replicates, 0.01);
    EXPECT_LE(upper_95(hits, replicates), 0.02);
  }
}

// With the size, rotation and motion gates off, the test alone decides: at level
// 0.01 a hinge passes in 0.4-2.5% of independent-noise replicates (neither far
// beyond the level nor far below it) and in at most 2.5% of smooth-noise ones.
TEST(DomainCalibration, TheTestHoldsItsLevel) {
  const Rate independent =
      null_rate(Noise::kGaussian, 2000, gates_off(), 23, [](const Call& c) { return c.significant; });
  std::printf("  gates off, independent noise: p < 0.01 in %d of %d\n", independent.hits, independent.n);
  EXPECT_GE(independent.rate(), 0.004);
  EXPECT_LE(independent.rate(), 0.025);
  const Rate smooth = null_rate(Noise::kSmooth, 800, gates_off(), 29, [](const Call& c) { return c.significant; });
  std::printf("  gates off, smooth noise: p < 0.01 in %d of %d\n", smooth.hits, smooth.n);
  EXPECT_LE(smooth.rate(), 0.025);
}

/// Adenylate kinase's LID (residues 122-159) turned by angle_deg about the axis
/// through the C-alpha atoms of its two hinge residues (121 and 160).
std::vector<double> lid_turned(const std::vector<double>& p, double angle_deg) {
  Screw s{};
  for (int a = 0; a < 3; a++) {
    s.point[a] = p[3 * 120 + a];
    s.axis[a] = p[3 * 159 + a] - p[3 * 120 + a];
  }
  s.angle_deg = angle_deg;
  s.translation = 0.0;
  std::vector<double> q = p;
  for (size_t t = 121; t <= 158; t++) apply_screw(s, &p[3 * t], &q[3 * t]);
  return q;
}

/// Whether a call's domains hold the LID apart: a domain, not the reference, covers
/// at least 30 of residues 122-159.
BOOL lid_found(const CompareResult& result) {
  const DomainResult& dr = result.analysis.domains;
  const auto ranges = domain_ranges(dr);
  for (size_t d = 0; d < ranges.size(); d++) {
    if (dr.domains[d].reference) continue;
    int covered = 0;
    for (auto [first, last] : ranges[d]) covered += std::max(0, std::min(last, 159) - std::max(first, 122) + 1);
    if (covered >= 30) return TRUE;
  }
  return FALSE;
}

// Power: the LID turned by 20 degrees is found through 1.0 A of noise, and through
// 0.6 A when the chain sits beside a rigid copy of itself (the motion, not the size
// of the rest, decides).
TEST(DomainCalibration, TheLidTurnedBy20DegreesIsFound) {
  const std::vector<double> p = read_ca(example("4ake_A_ca.pdb"));
  ASSERT_EQ(p.size(), 3u * 214u);
  struct Case {
    const char* name;
    double sigma;
    BOOL beside_copy;
    double least;
  };
  const Case cases[] = {{"alone, 1.0 A", 1.0, FALSE, 0.9}, {"beside a rigid copy, 0.6 A", 0.6, TRUE, 0.9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> pp = p;
    std::vector<double> qq = lid_turned(p, 20.0);
    if (c.beside_copy) {
      // The copy 60 A away, the same in both.
      for (size_t t = 0; t < 214; t++)
        for (int a = 0; a < 3; a++) {
          pp.push_back(p[3 * t + static_cast<size_t>(a)] + (a == 0 ? 60.0 : 0.0));
          qq.push_back(p[3 * t + static_cast<size_t>(a)] + (a == 0 ? 60.0 : 0.0));
        }
    }
    const int replicates = 200;
    std::vector<int> found(replicates, 0);
    for_replicates(replicates, [&](int r) {
      std::mt19937_64 rng(41UL * 1000003UL + static_cast<unsigned long>(r));
      std::normal_distribution<double> z(0.0, c.sigma);
      std::vector<double> q = moved(qq, global_motion());
      for (double& v : q) v += z(rng);
      CompareResult result;
      std::string reason;
      if (analyse_points(pp, q, CompareChoice(), &result, &reason)) found[static_cast<size_t>(r)] = lid_found(result);
    });
    int hits = 0;
    for (int f : found) hits += f;
    std::printf("  LID turned by 20 degrees, %s: found in %d of %d\n", c.name, hits, replicates);
    EXPECT_GE(static_cast<double>(hits) / replicates, c.least);
  }
}

// A continuous bend of 40 degrees along the chain (each residue turned by its share
// about one axis across the chain) with 0.3 A of noise is called continuous.
TEST(DomainCalibration, AContinuousBendIsCalledContinuous) {
  const std::vector<double> p = read_ca(example("4ake_A_ca.pdb"));
  const size_t n = p.size() / 3;
  double centre[3] = {0, 0, 0};
  for (size_t t = 0; t < n; t++)
    for (int a = 0; a < 3; a++) centre[a] += p[3 * t + static_cast<size_t>(a)] / static_cast<double>(n);
  const int replicates = 200;
  std::vector<int> continuous(replicates, 0);
  for_replicates(replicates, [&](int r) {
    std::mt19937_64 rng(43UL * 1000003UL + static_cast<unsigned long>(r));
    std::normal_distribution<double> z(0.0, 0.3);
    std::vector<double> q(p.size());
    for (size_t t = 0; t < n; t++) {
      const Screw s = {{0.0, 0.0, 1.0}, {centre[0], centre[1], centre[2]}, 40.0 * t / (n - 1.0), 0.0};
      apply_screw(s, &p[3 * t], &q[3 * t]);
    }
    q = moved(q, global_motion());
    for (double& v : q) v += z(rng);
    const Call c = call_of(p, q, CompareChoice());
    continuous[static_cast<size_t>(r)] = c.ok && c.continuous;
  });
  int hits = 0;
  for (int c : continuous) hits += c;
  std::printf("  continuous bend of 40 degrees: continuous in %d of %d\n", hits, replicates);
  EXPECT_GE(static_cast<double>(hits) / replicates, 0.95);
}

}  // namespace
}  // namespace hingefit
