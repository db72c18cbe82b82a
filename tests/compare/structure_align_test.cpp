// The structural alignment: its fit and TM-score against hand-worked values, its
// rigid alignments against Debian's TM-align, the flexible refinement against the
// pairing by residue number of open and closed forms of one protein, the
// relatedness check, and sides of several chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/structure_align.h"
#include "support/run_command.h"

namespace hingefit_test {
namespace {

using namespace hingefit;

std::string example(const std::string& name) { return std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name; }
std::string aligned_data(const std::string& name) { return std::string(HINGEFIT_TEST_DATA_DIR) + "/align/" + name; }

/// Splits "FILE:CHAIN" into the request's side.
void set_side(const std::string& word, std::string* p_path, BOOL* p_named, std::string* p_chain) {
  split_compare_argument(word.c_str(), p_path, p_named, p_chain);
}

CompareRequest structure_request(const std::string& p, const std::string& q) {
  CompareRequest request;
  set_side(p, &request.p_path, &request.p_chain_named, &request.p_chain);
  set_side(q, &request.q_path, &request.q_chain_named, &request.q_chain);
  request.pair = ComparePairMethod::kStructure;
  return request;
}

std::vector<double> side_points(const CompareSide& side) {
  std::vector<double> x;
  for (const CompareResidue& r : side.residues)
    for (int a = 0; a < 3; a++) x.push_back(static_cast<double>(r.position.c[a]));
  return x;
}

TEST(StructureFit, RecoversAKnownMotionAndScoresIdenticalChainsOne) {
  // A rotation of 40 degrees about (1, 2, 2) / 3 and a shift, applied to scattered
  // points: the fit must carry the moved points back exactly.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-20.0, 20.0);
  const int n = 60;
  std::vector<double> p(3 * n), q(3 * n);
  for (double& v : p) v = coordinate(random);
  const double u[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3}, angle = 40.0 * M_PI / 180.0;
  const double c = std::cos(angle), s = std::sin(angle);
  double r[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r[i][j] = (i == j ? c : 0.0) + (1 - c) * u[i] * u[j];
  r[0][1] -= s * u[2];
  r[0][2] += s * u[1];
  r[1][0] += s * u[2];
  r[1][2] -= s * u[0];
  r[2][0] -= s * u[1];
  r[2][1] += s * u[0];
  // q = R^T (p - t): Q's points are P's moved away; the motion onto P is R, t.
  const double t[3] = {5.0, -3.0, 12.0};
  for (int k = 0; k < n; k++)
    for (int i = 0; i < 3; i++) {
      q[3 * k + i] = 0.0;
      for (int j = 0; j < 3; j++) q[3 * k + i] += r[j][i] * (p[3 * k + j] - t[j]);
    }
  AlignMotion motion;
  double rmsd = -1.0;
  ASSERT_TRUE(fit_pairs(p.data(), q.data(), nullptr, nullptr, n, &motion, &rmsd));
  EXPECT_LT(rmsd, 1e-9);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(motion.shift[i], t[i], 1e-9);
    for (int j = 0; j < 3; j++) EXPECT_NEAR(motion.rotation[i][j], r[i][j], 1e-12);
  }
  // Every pair at distance 0 scores 1 over n; over a length of 2 n, one half.
  std::vector<INT> index(n);
  for (int k = 0; k < n; k++) index[k] = k;
  EXPECT_NEAR(optimise_tm_score(p.data(), q.data(), index.data(), index.data(), n, n, nullptr), 1.0, 1e-12);
  EXPECT_NEAR(optimise_tm_score(p.data(), q.data(), index.data(), index.data(), n, 2 * n, nullptr), 0.5, 1e-12);
  EXPECT_FALSE(fit_pairs(p.data(), q.data(), nullptr, nullptr, 0, &motion, &rmsd));
}

TEST(StructureFit, DistanceScaleOfTheTMScore) {
  // d0 = 1.24 (L - 15)^(1/3) - 1.8, worked by hand; 0.5 for chains of 21 or fewer.
  struct Case {
    INT length;
    double d0;
  };
  const Case kCases[] = {{100, 3.6520}, {300, 6.3602}, {22, 0.5720}, {21, 0.5}, {5, 0.5}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_NEAR(tm_score_d0(c.length), c.d0, 1e-4);
  }
}

/// TM-align 20190822 (Debian's tm-align) on the same C-alpha files: "Aligned
/// length" and both TM-scores (normalised by P, by Q).
struct OracleCase {
  const char* name;
  const char* p;
  const char* q;
  INT aligned;
  double tm_p;
  double tm_q;
};
const OracleCase kOracleCases[] = {
    {"myoglobin, hemoglobin alpha", "1mbn_myoglobin_ca.pdb", "1dke_hemoglobin_ca.pdb:A", 141, 0.83335, 0.89744},
    {"myoglobin, hemoglobin beta", "1mbn_myoglobin_ca.pdb", "1dke_hemoglobin_ca.pdb:B", 145, 0.85040, 0.88715},
    {"lactate, malate dehydrogenase (pig)", "6ldh_A_ca.pdb", "5mdh_A_ca.pdb", 308, 0.82074, 0.81177},
    {"lactate, malate dehydrogenase (Thermus)", "9ldb_A_ca.pdb", "1bmd_A_ca.pdb", 304, 0.82725, 0.83665},
};

TEST(StructureAlignment, RigidScoresMatchTMAlign) {
  for (const OracleCase& c : kOracleCases) {
    SCOPED_TRACE(c.name);
    CompareResult result;
    std::string reason;
    ASSERT_TRUE(run_compare_request(structure_request(aligned_data(c.p), aligned_data(c.q)), &result, &reason))
        << reason;
    const ComparePairing& pairing = result.pairing;
    EXPECT_EQ(pairing.method, ComparePairMethod::kStructure);
    EXPECT_GE(pairing.tm_p, 0.98 * c.tm_p);
    EXPECT_GE(pairing.tm_q, 0.98 * c.tm_q);
    EXPECT_LE(std::abs(pairing.n_rigid_aligned - c.aligned), 0.05 * c.aligned) << pairing.n_rigid_aligned;
    // Related by fold, not by sequence identity: accepted.
    EXPECT_FALSE(pairing.unrelated);
    EXPECT_GT(pairing.tm_shorter, 0.5);
  }
}

/// The table above read again from TM-align itself, where it is installed.
TEST(StructureAlignment, TheOracleTableIsTMAlignsOwn) {
  const CommandResult probe = run_command("/bin/sh", {"-c", "command -v TMalign"});
  if (probe.status != 0) GTEST_SKIP() << "no TMalign on PATH (Debian package tm-align)";
  const std::string dir = make_temp_dir();
  for (const OracleCase& c : kOracleCases) {
    SCOPED_TRACE(c.name);
    // TM-align reads one chain of a file: the named one is cut out first.
    std::string q = c.q;
    std::string q_file = aligned_data(q.substr(0, q.find(':')));
    if (q.find(':') != std::string::npos) {
      const std::string chain = q.substr(q.find(':') + 1);
      const std::string cut = dir + "/q.pdb";
      std::string text;
      for (const std::string& line : [&] {
             std::vector<std::string> lines;
             const std::string all = read_file(q_file);
             size_t start = 0;
             while (start < all.size()) {
               const size_t end = all.find('\n', start);
               lines.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
               if (end == std::string::npos) break;
               start = end + 1;
             }
             return lines;
           }()) {
        if (line.rfind("ATOM", 0) == 0 && line.size() > 21 && line.substr(21, 1) == chain) text += line + "\n";
      }
      write_file(cut, text);
      q_file = cut;
    }
    std::string program = probe.out.substr(0, probe.out.find('\n'));
    const CommandResult r = run_command(program, {aligned_data(c.p), q_file});
    ASSERT_EQ(r.status, 0) << r.err;
    int aligned = 0;
    double tm_p = 0.0, tm_q = 0.0;
    const size_t at_aligned = r.out.find("Aligned length=");
    const size_t at_p = r.out.find("TM-score=");
    const size_t at_q = r.out.find("TM-score=", at_p + 1);
    ASSERT_NE(at_q, std::string::npos) << r.out;
    std::sscanf(r.out.c_str() + at_aligned, "Aligned length= %d", &aligned);
    std::sscanf(r.out.c_str() + at_p, "TM-score= %lf", &tm_p);
    std::sscanf(r.out.c_str() + at_q, "TM-score= %lf", &tm_q);
    EXPECT_EQ(aligned, c.aligned);
    EXPECT_NEAR(tm_p, c.tm_p, 1e-5);
    EXPECT_NEAR(tm_q, c.tm_q, 1e-5);
  }
}

TEST(StructureAlignment, FlexibleRefinementPairsBothSidesOfTheHinges) {
  // Open and closed forms of one protein: the residue numbers say which residues
  // correspond. One superposition cannot hold both domains; each domain's can.
  struct Case {
    const char* name;
    std::string p;
    std::string q;
  };
  const Case kCases[] = {
      {"adenylate kinase", example("4ake_A_ca.pdb"), example("1ake_A_ca.pdb")},
      {"LAO-binding protein", aligned_data("2lao_lao_open_ca.pdb"), aligned_data("1lst_lao_closed_ca.pdb")},
      {"maltose-binding protein", aligned_data("1omp_mbp_open_ca.pdb"), aligned_data("1anf_mbp_closed_ca.pdb")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CompareResult result;
    std::string reason;
    ASSERT_TRUE(run_compare_request(structure_request(c.p, c.q), &result, &reason)) << reason;
    const ComparePairing& pairing = result.pairing;
    auto same_number = [&](const std::vector<INT>& pi, const std::vector<INT>& qi) {
      INT same = 0;
      for (size_t t = 0; t < pi.size(); t++)
        same += result.p.residues[pi[t]].residue_no == result.q.residues[qi[t]].residue_no ? 1 : 0;
      return same;
    };
    const INT n_shorter = static_cast<INT>(std::min(result.p.residues.size(), result.q.residues.size()));
    const INT flexible_same = same_number(pairing.p_index, pairing.q_index);
    EXPECT_GE(flexible_same, 0.98 * static_cast<double>(pairing.p_index.size()));
    EXPECT_GE(flexible_same, 0.95 * n_shorter);
    EXPECT_GE(pairing.flexible_tm_p, pairing.tm_p);
    EXPECT_GE(pairing.flexible_tm_q, pairing.tm_q);
    EXPECT_GT(pairing.flexible_tm_p, pairing.tm_p + 0.1);

    // The rigid alignment alone, on the same points: far fewer correct pairs.
    const std::vector<double> x = side_points(result.p), y = side_points(result.q);
    StructureAlignment rigid;
    ASSERT_TRUE(align_structures(x.data(), static_cast<INT>(result.p.residues.size()), y.data(),
                                 static_cast<INT>(result.q.residues.size()), &rigid, &reason));
    EXPECT_LT(same_number(rigid.p_index, rigid.q_index), 0.9 * n_shorter);
  }
}

TEST(Relatedness, RefusesUnrelatedChainsUnlessAllowed) {
  // Myoglobin against ubiquitin: no fold and no sequence in common.
  CompareRequest request = structure_request(aligned_data("1mbn_myoglobin_ca.pdb"), aligned_data("1ubq_water_ca.pdb"));
  for (ComparePairMethod method : {ComparePairMethod::kAuto, ComparePairMethod::kSequence,
                                   ComparePairMethod::kStructure, ComparePairMethod::kNumber}) {
    SCOPED_TRACE(compare_pair_method_name(method));
    request.pair = method;
    request.allow_unrelated = FALSE;
    CompareResult result;
    std::string reason;
    EXPECT_FALSE(run_compare_request(request, &result, &reason));
    EXPECT_EQ(reason.rfind("P and Q look unrelated: TM-score 0.", 0), 0u) << reason;
    EXPECT_NE(reason.find("standard deviations above shuffled sequences"), std::string::npos) << reason;
    EXPECT_TRUE(result.pairing.unrelated);
    EXPECT_LT(result.pairing.sequence_z, 3.0);
    request.allow_unrelated = TRUE;
    ASSERT_TRUE(run_compare_request(request, &result, &reason)) << reason;
    EXPECT_TRUE(result.pairing.allowed_unrelated);
  }
}

TEST(Relatedness, SequenceSignificanceIsFixedAndHigh) {
  // The figure against shuffled sequences comes from a fixed seed: two runs agree to
  // the bit. Hemoglobin alpha against beta (about 43% identical) stands far above
  // shuffled sequences.
  const std::string hb = aligned_data("1dke_hemoglobin_ca.pdb");
  CompareRequest request = structure_request(hb + ":A", hb + ":B");
  request.pair = ComparePairMethod::kSequence;
  CompareResult first, second;
  std::string reason;
  ASSERT_TRUE(run_compare_request(request, &first, &reason)) << reason;
  ASSERT_TRUE(run_compare_request(request, &second, &reason)) << reason;
  EXPECT_EQ(first.pairing.sequence_z, second.pairing.sequence_z);
  EXPECT_GT(first.pairing.sequence_z, 10.0);
  EXPECT_FALSE(first.pairing.unrelated);
}

TEST(SeveralChains, PairChainByChainWithTheirNames) {
  // Hemoglobin's alpha-beta dimer A,B against the tetramer's other dimer C,D: A
  // pairs with C and B with D by number, regions span the two chains.
  const std::string hb = aligned_data("1dke_hemoglobin_ca.pdb");
  CompareRequest request = structure_request(hb + ":A,B", hb + ":C,D");
  request.pair = ComparePairMethod::kAuto;
  CompareResult result;
  std::string reason;
  ASSERT_TRUE(run_compare_request(request, &result, &reason)) << reason;
  EXPECT_EQ(result.p.chain_name, "A,B");
  EXPECT_EQ(result.pairing.method, ComparePairMethod::kNumber);
  ASSERT_EQ(result.pairing.p_index.size(), 141u + 146u);
  for (size_t t = 0; t < result.pairing.p_index.size(); t++) {
    const CompareResidue& rp = result.p.residues[result.pairing.p_index[t]];
    const CompareResidue& rq = result.q.residues[result.pairing.q_index[t]];
    ASSERT_EQ(rp.residue_no, rq.residue_no);
    ASSERT_EQ(rp.chain_name == "A" ? "C" : "D", rq.chain_name);
  }
  const CompareResidue& last = result.p.residues.back();
  EXPECT_EQ(compare_residue_label(last), "B146");
  EXPECT_EQ(compare_range_label(result.p.residues.front(), last), "A:1-B:146");

  // The two dimers of one tetramer are related by its two-fold axis: one body.
  EXPECT_EQ(result.analysis.domains.domains.size(), 1u);

  // A range names one of the chains.
  request.residues = "B:1-50";
  ASSERT_TRUE(run_compare_request(request, &result, &reason)) << reason;
  EXPECT_EQ(result.pairing.p_index.size(), 50u);

  // A chain named twice, a missing one.
  request.residues.clear();
  request.p_chain = "A,A";
  EXPECT_FALSE(run_compare_request(request, &result, &reason));
  EXPECT_EQ(reason, "chain 'A' is named twice in 'A,A'");
  request.p_chain = "A,X";
  EXPECT_FALSE(run_compare_request(request, &result, &reason));
  EXPECT_EQ(reason.rfind("no chain 'X' in model 1 of", 0), 0u) << reason;
}

}  // namespace
}  // namespace hingefit_test
