// Domains, their screw motions and hinges, and the rule that chooses k: a synthetic
// pair with known domain motions, noisy copies of real chains, and adenylate kinase.
#include "compare/domains.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "mtrand/mtrand.h"

namespace hingefit {
namespace {

constexpr double kPi = 3.14159265358979323846;

/// C-alpha coordinates of a PDB file, read here on their own (columns 31-54 of
/// the ATOM records), so that the test does not lean on the reader under test.
std::vector<double> read_ca(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> xyz;
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "ATOM") != 0 || line.size() < 54 || line.compare(12, 4, " CA ") != 0) continue;
    for (int a = 0; a < 3; a++) xyz.push_back(std::atof(line.substr(30 + 8 * a, 8).c_str()));
  }
  return xyz;
}

std::string example(const char* name) { return std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name; }

TEST(DomainsExplore, AdenylateKinase) {
  const std::vector<double> p = read_ca(example("4ake_A_ca.pdb"));
  const std::vector<double> q = read_ca(example("1ake_A_ca.pdb"));
  ASSERT_EQ(p.size(), q.size());
  const INT n = static_cast<INT>(p.size() / 3);
  DomainChoice choice;
  DomainResult result;
  std::string reason;
  ASSERT_TRUE(analyse_domains(p.data(), q.data(), n, 1, DomainSettings(), &choice, &result, &reason)) << reason;
  std::printf("k = %d candidates %d against %d F %g log10p %g\n", choice.k, choice.n_candidates,
              choice.tested_against, choice.f_statistic, choice.log10_p);
  for (size_t d = 0; d < result.domains.size(); d++) {
    const Domain& dom = result.domains[d];
    std::printf("domain %zu n %d ref %d rmsd %.3f rot %.2f tr %.2f regions:", d + 1, dom.n_residues, dom.reference,
                dom.rmsd, dom.motion.rotation_deg, dom.motion.translation);
    for (INT r : dom.regions) {
      const INT first = r == 0 ? 0 : result.last_pairs[static_cast<size_t>(r) - 1] + 1;
      std::printf(" %d-%d", first + 1, result.last_pairs[static_cast<size_t>(r)] + 1);
    }
    std::printf("\n");
  }
}

}  // namespace
}  // namespace hingefit
namespace hingefit {
namespace {
TEST(DomainsExplore, Pairs) {
  const std::vector<double> p = read_ca(example("4ake_A_ca.pdb"));
  const std::vector<double> q = read_ca(example("1ake_A_ca.pdb"));
  const INT n = static_cast<INT>(p.size() / 3);
  std::vector<std::vector<INT>> cuts = {{28, 66, 113, 159, 213}, {28, 58, 78, 114, 159, 213}};
  for (auto& cut : cuts) {
    DomainSettings s;
    s.min_rotation_deg = 0.0;
    s.min_domain = 1;
    DomainResult r;
    std::string reason;
    ASSERT_TRUE(find_domains(p.data(), q.data(), n, cut.data(), (INT)cut.size(), s, &r, &reason));
    for (size_t a = 0; a < cut.size(); a++) {
      for (size_t b = a + 1; b < cut.size(); b++) {
        INT c2[2] = {0, 0};
        (void)c2;
        // pooled pair: build subsets
        std::vector<double> pp, qq;
        std::vector<INT> last;
        for (size_t x : {a, b}) {
          INT f = x == 0 ? 0 : cut[x - 1] + 1;
          for (INT t = f; t <= cut[x]; t++)
            for (int c = 0; c < 3; c++) { pp.push_back(p[3 * t + c]); qq.push_back(q[3 * t + c]); }
          last.push_back((INT)pp.size() / 3 - 1);
        }
        DomainResult sep, pooled;
        ASSERT_TRUE(find_domains(pp.data(), qq.data(), (INT)pp.size() / 3, last.data(), 2, s, &sep, &reason));
        INT one = (INT)pp.size() / 3 - 1;
        ASSERT_TRUE(find_domains(pp.data(), qq.data(), (INT)pp.size() / 3, &one, 1, s, &pooled, &reason));
        double m = pp.size() / 3;
        double in = sep.domains[0].rmsd * sep.domains[0].rmsd * sep.domains[0].n_residues +
                    sep.domains[1].rmsd * sep.domains[1].rmsd * sep.domains[1].n_residues;
        double all = pooled.domains[0].rmsd * pooled.domains[0].rmsd * m;
        const Domain& o = sep.domains[sep.reference == 0 ? 1 : 0];
        std::printf("k=%zu %zu-%zu angle %.2f ratio %.2f\n", cut.size() - 1, a, b, o.motion.rotation_deg,
                    std::sqrt((all - in) / in));
      }
    }
  }
}
}  // namespace
}  // namespace hingefit
namespace hingefit {
namespace {
double gaussian() {
  const double u1 = genrand_res53(), u2 = genrand_res53();
  return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * kPi * u2);
}
TEST(DomainsExplore, Noise) {
  for (const char* name : {"4ake_A_ca.pdb", "1ake_A_ca.pdb", "3kg2_A_ca.pdb"}) {
    const std::vector<double> p = read_ca(example(name));
    const INT n = static_cast<INT>(p.size() / 3);
    for (double sigma : {0.3, 0.6, 1.0, 1.5, 2.0}) {
      for (unsigned long seed = 1; seed <= 3; seed++) {
        init_genrand(seed);
        std::vector<double> q = p;
        for (double& x : q) x += sigma * gaussian();
        DomainChoice choice;
        DomainResult result;
        std::string reason;
        ASSERT_TRUE(analyse_domains(p.data(), q.data(), n, 1, DomainSettings(), &choice, &result, &reason));
        std::printf("%s sigma %.1f seed %lu: k %d domains %zu candidates %d\n", name, sigma, seed, choice.k,
                    result.domains.size(), choice.n_candidates);
      }
    }
  }
}
}  // namespace
}  // namespace hingefit
