// Sequence alignment for pairing residues: hand-worked alignments with their BLOSUM62
// scores, and, on many small random sequences, the score of an independent end-to-end
// alignment with affine gaps, reached by the pairs that come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "compare/sequence_align.h"

namespace hingefit_test {
namespace {

using namespace hingefit;

/// The twenty amino acids in the order of the BLOSUM62 table below.
const char* const kAminoAcids[20] = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE",
                                     "LEU", "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL"};

/// BLOSUM62 (Henikoff and Henikoff 1992), as NCBI distributes it, in the order above.
const int kBlosum62[20][20] = {
    {4, -1, -2, -2, 0, -1, -1, 0, -2, -1, -1, -1, -1, -2, -1, 1, 0, -3, -2, 0},
    {-1, 5, 0, -2, -3, 1, 0, -2, 0, -3, -2, 2, -1, -3, -2, -1, -1, -3, -2, -3},
    {-2, 0, 6, 1, -3, 0, 0, 0, 1, -3, -3, 0, -2, -3, -2, 1, 0, -4, -2, -3},
    {-2, -2, 1, 6, -3, 0, 2, -1, -1, -3, -4, -1, -3, -3, -1, 0, -1, -4, -3, -3},
    {0, -3, -3, -3, 9, -3, -4, -3, -3, -1, -1, -3, -1, -2, -3, -1, -1, -2, -2, -1},
    {-1, 1, 0, 0, -3, 5, 2, -2, 0, -3, -2, 1, 0, -3, -1, 0, -1, -2, -1, -2},
    {-1, 0, 0, 2, -4, 2, 5, -2, 0, -3, -3, 1, -2, -3, -1, 0, -1, -3, -2, -2},
    {0, -2, 0, -1, -3, -2, -2, 6, -2, -4, -4, -2, -3, -3, -2, 0, -2, -2, -3, -3},
    {-2, 0, 1, -1, -3, 0, 0, -2, 8, -3, -3, -1, -2, -1, -2, -1, -2, -2, 2, -3},
    {-1, -3, -3, -3, -1, -3, -3, -4, -3, 4, 2, -3, 1, 0, -3, -2, -1, -3, -1, 3},
    {-1, -2, -3, -4, -1, -2, -3, -4, -3, 2, 4, -2, 2, 0, -3, -2, -1, -2, -1, 1},
    {-1, 2, 0, -1, -3, 1, 1, -2, -1, -3, -2, 5, -1, -3, -1, 0, -1, -3, -2, -2},
    {-1, -1, -2, -3, -1, 0, -2, -3, -2, 1, 2, -1, 5, 0, -2, -1, -1, -1, -1, 1},
    {-2, -3, -3, -3, -2, -3, -3, -3, -1, 0, 0, -3, 0, 6, -4, -2, -2, 1, 3, -1},
    {-1, -2, -2, -1, -3, -1, -1, -2, -2, -3, -3, -1, -2, -4, 7, -1, -1, -4, -3, -2},
    {1, -1, 1, 0, -1, 0, 0, 0, -1, -2, -2, 0, -1, -2, -1, 4, 1, -3, -2, -2},
    {0, -1, 0, -1, -1, -1, -1, -2, -2, -1, -1, -1, -1, -2, -1, 1, 5, -2, -2, 0},
    {-3, -3, -4, -4, -2, -2, -3, -2, -2, -3, -2, -3, -1, 1, -4, -3, -2, 11, 2, -3},
    {-2, -2, -2, -3, -2, -1, -2, -3, 2, -1, -1, -2, -1, 3, -3, -2, -2, 2, 7, -1},
    {0, -3, -3, -3, -1, -2, -2, -3, -3, 3, 1, -2, 1, -1, -2, -2, 0, -3, -1, 4},
};

constexpr int kGapOpen = 10;  // a gap of n residues costs 10 + n
constexpr int kGapExtend = 1;

int substitution(const std::string& a, const std::string& b) {
  const auto code = [](const std::string& s) {
    return static_cast<int>(std::find(kAminoAcids, kAminoAcids + 20, s) - kAminoAcids);
  };
  const int i = code(a), j = code(b);
  if (i < 20 && j < 20) return kBlosum62[i][j];
  return a == b ? 1 : -4;
}

/// The best end-to-end score with affine gaps (Gotoh's three tables), written here
/// independently of the aligner.
int best_score(const std::vector<std::string>& p, const std::vector<std::string>& q) {
  const int kMinus = -1000000;
  const size_t n = p.size(), m = q.size();
  std::vector<std::vector<int>> match(n + 1, std::vector<int>(m + 1, kMinus));
  std::vector<std::vector<int>> p_gap = match, q_gap = match;  // P's residue alone, Q's alone
  match[0][0] = 0;
  for (size_t i = 1; i <= n; i++) p_gap[i][0] = -(kGapOpen + kGapExtend * static_cast<int>(i));
  for (size_t j = 1; j <= m; j++) q_gap[0][j] = -(kGapOpen + kGapExtend * static_cast<int>(j));
  for (size_t i = 1; i <= n; i++) {
    for (size_t j = 1; j <= m; j++) {
      match[i][j] = std::max({match[i - 1][j - 1], p_gap[i - 1][j - 1], q_gap[i - 1][j - 1]}) +
                    substitution(p[i - 1], q[j - 1]);
      p_gap[i][j] = std::max({match[i - 1][j] - kGapOpen - kGapExtend, p_gap[i - 1][j] - kGapExtend,
                              q_gap[i - 1][j] - kGapOpen - kGapExtend});
      q_gap[i][j] = std::max({match[i][j - 1] - kGapOpen - kGapExtend, q_gap[i][j - 1] - kGapExtend,
                              p_gap[i][j - 1] - kGapOpen - kGapExtend});
    }
  }
  return std::max({match[n][m], p_gap[n][m], q_gap[n][m]});
}

/// The score of the alignment that the pairs describe: substitutions of the pairs, and
/// each run of residues left out of one sequence between two pairs as one gap.
int score_of_pairs(const SequenceAlignment& a, const std::vector<std::string>& p, const std::vector<std::string>& q) {
  int score = 0;
  INT pi = -1, qi = -1;
  const auto gaps = [&](INT p_next, INT q_next) {
    if (p_next - pi - 1 > 0) score -= kGapOpen + kGapExtend * (p_next - pi - 1);
    if (q_next - qi - 1 > 0) score -= kGapOpen + kGapExtend * (q_next - qi - 1);
  };
  for (size_t t = 0; t < a.p_index.size(); t++) {
    gaps(a.p_index[t], a.q_index[t]);
    pi = a.p_index[t];
    qi = a.q_index[t];
    score += substitution(p[static_cast<size_t>(pi)], q[static_cast<size_t>(qi)]);
  }
  gaps(static_cast<INT>(p.size()), static_cast<INT>(q.size()));
  return score;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t k = 0;
  while (k < text.size()) {
    const size_t end = std::min(text.find(',', k), text.size());
    out.push_back(text.substr(k, end - k));
    k = end + 1;
  }
  return out;
}

TEST(SequenceAlign, HandWorkedAlignments) {
  const struct {
    const char* name;
    const char* p;
    const char* q;
    std::vector<INT> p_index, q_index;
    INT identical, mismatched, p_left_out, q_left_out;
    double identity;
    INT score;
  } kCases[] = {
      // 4 + 6 + 11 + 5: the diagonal of BLOSUM62.
      {"identical", "ALA,GLY,TRP,LYS", "ALA,GLY,TRP,LYS", {0, 1, 2, 3}, {0, 1, 2, 3}, 4, 0, 0, 0, 1.0, 26},
      // W-F 1 in place of W-W 11.
      {"one substitution", "ALA,GLY,TRP,LYS", "ALA,GLY,PHE,LYS", {0, 1, 2, 3}, {0, 1, 2, 3}, 3, 1, 0, 0, 0.75, 16},
      // Q lacks CYS CYS: 11 + 6 + 8 + 11 + 7 - (10 + 2).
      {"two residues missing in Q", "TRP,GLY,HIS,CYS,CYS,TRP,TYR", "TRP,GLY,HIS,TRP,TYR", {0, 1, 2, 5, 6},
       {0, 1, 2, 3, 4}, 5, 0, 2, 0, 1.0, 31},
      // The same seen from the other side.
      {"two residues missing in P", "TRP,GLY,HIS,TRP,TYR", "TRP,GLY,HIS,CYS,CYS,TRP,TYR", {0, 1, 2, 3, 4},
       {0, 1, 2, 5, 6}, 5, 0, 0, 2, 1.0, 31},
      // A tail of P left out: 11 + 9 + 7 - (10 + 1).
      {"a tail of P", "TRP,CYS,PRO,GLY", "TRP,CYS,PRO", {0, 1, 2}, {0, 1, 2}, 3, 0, 1, 0, 1.0, 16},
      // Blanks around names do not count; names that are no amino acid score as X
      // (X-X -1 in BLOSUM62), MSE as MET (5): -1 - 1 + 5 - 1. Identity is by name.
      {"nucleotides and other names", "  A,  C, MSE,  G", "A,C,MSE,G", {0, 1, 2, 3}, {0, 1, 2, 3}, 4, 0, 0, 0, 1.0,
       2},
      // Modified residues score as their parents (M-M 5, S-S 4, H-H 8) but are not identical.
      {"modified residues", "MSE,SEP,HIE", "MET,SER,HIS", {0, 1, 2}, {0, 1, 2}, 0, 3, 0, 0, 0.0, 17},
      // UNK is X: A-A 4, X-G -1, W-W 11.
      {"X against an amino acid", "ALA,UNK,TRP", "ALA,GLY,TRP", {0, 1, 2}, {0, 1, 2}, 2, 1, 0, 0, 2.0 / 3.0, 14},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SequenceAlignment a;
    std::string reason;
    ASSERT_TRUE(align_residue_sequences(words(c.p), words(c.q), &a, &reason)) << reason;
    EXPECT_EQ(a.p_index, c.p_index);
    EXPECT_EQ(a.q_index, c.q_index);
    EXPECT_EQ(a.n_identical, c.identical);
    EXPECT_EQ(a.n_mismatched, c.mismatched);
    EXPECT_EQ(a.n_p_left_out, c.p_left_out);
    EXPECT_EQ(a.n_q_left_out, c.q_left_out);
    EXPECT_DOUBLE_EQ(a.identity, c.identity);
    EXPECT_EQ(a.score, c.score);
  }
}

/// The residue names of a PDB file's ATOM lines that name a C-alpha, in order.
std::vector<std::string> ca_names(const std::string& path) {
  std::vector<std::string> names;
  std::FILE* fp = std::fopen(path.c_str(), "r");
  EXPECT_NE(fp, nullptr) << path;
  if (fp == nullptr) return names;
  char line[256];
  while (std::fgets(line, sizeof line, fp) != nullptr) {
    const std::string l(line);
    if (l.rfind("ATOM  ", 0) == 0 && l.size() > 20 && l.substr(12, 4) == " CA ") names.push_back(l.substr(17, 3));
  }
  std::fclose(fp);
  return names;
}

TEST(SequenceAlign, NamesBeyondTheTwentyPairAsTheirLettersDo) {
  // The letters: standard names as they are, modified ones as their parents, the rest X.
  const struct {
    const char* name;
    const char* letter;
  } kLetters[] = {{"ALA", "ALA"}, {" VAL ", "VAL"}, {"MSE", "MET"}, {"MLY", "LYS"}, {"SEP", "SER"},
                  {"TPO", "THR"}, {"PTR", "TYR"}, {"HYP", "PRO"}, {"CSO", "CYS"}, {"KCX", "LYS"},
                  {"MLE", "LEU"}, {"HIE", "HIS"}, {"UNK", "X"},   {"XYZ", "X"},   {"  A", "X"},
                  {"HOH", "X"},   {"", "X"},      {"ala", "X"}};
  for (const auto& c : kLetters) EXPECT_EQ(amino_acid_letter(c.name), c.letter) << c.name;

  // Adenylate kinase open against closed without six residues, once with standard
  // names only and once with MSE, UNK and XYZ in place of three of Q's: the same pairs.
  // (An aligner whose score matrix is indexed by the number of names met reads past
  // its matrix on the second and pairs at random.)
  const std::vector<std::string> p = ca_names(std::string(HINGEFIT_EXAMPLES_DIR) + "/4ake_A_ca.pdb");
  const std::vector<std::string> q = ca_names(std::string(HINGEFIT_TEST_DATA_DIR) + "/1ake_A_ca_del6.pdb");
  const std::vector<std::string> odd = ca_names(std::string(HINGEFIT_TEST_DATA_DIR) + "/hostile_residue_names.pdb");
  ASSERT_EQ(p.size(), 214u);
  ASSERT_EQ(q.size(), 208u);
  ASSERT_EQ(odd.size(), 208u);
  SequenceAlignment standard, other;
  std::string reason;
  ASSERT_TRUE(align_residue_sequences(p, q, &standard, &reason)) << reason;
  ASSERT_TRUE(align_residue_sequences(p, odd, &other, &reason)) << reason;
  EXPECT_EQ(standard.p_index.size(), 208u);
  EXPECT_EQ(other.p_index, standard.p_index);
  EXPECT_EQ(other.q_index, standard.q_index);
  EXPECT_EQ(other.n_identical, standard.n_identical - 3);
  EXPECT_EQ(other.n_mismatched, 3);
  // Many names of no amino acid at all: every one is X, and the aligner still runs.
  std::vector<std::string> many;
  for (int i = 0; i < 400; i++) {
    char name[8];
    std::snprintf(name, sizeof name, "Z%d", i);
    many.push_back(name);
  }
  ASSERT_TRUE(align_residue_sequences(many, many, &other, &reason)) << reason;
  EXPECT_EQ(other.p_index.size(), 400u);
  EXPECT_EQ(other.n_identical, 400);
}

TEST(SequenceAlign, RefusesEmptySequences) {
  SequenceAlignment a;
  std::string reason;
  EXPECT_FALSE(align_residue_sequences({}, words("ALA"), &a, &reason));
  EXPECT_EQ(reason, "an empty sequence cannot be aligned");
  EXPECT_FALSE(align_residue_sequences(words("ALA"), {}, &a, &reason));
}

/// Many small sequences, related by random substitutions, deletions and insertions:
/// the score is the best there is, the pairs reach it, and the counts agree with the pairs.
TEST(SequenceAlign, ReachesTheBestScoreOnRandomSequences) {
  std::mt19937 random(20261224);
  for (int round = 0; round < 300; round++) {
    std::vector<std::string> p;
    const int n = 1 + static_cast<int>(random() % 14);
    for (int i = 0; i < n; i++) p.push_back(kAminoAcids[random() % 20]);
    std::vector<std::string> q;
    for (const std::string& r : p) {
      const unsigned dice = random() % 10;
      if (dice == 0) continue;                                      // deleted
      if (dice == 1) q.push_back(kAminoAcids[random() % 20]);       // inserted before
      q.push_back(dice == 2 ? kAminoAcids[random() % 20] : r);      // substituted or kept
    }
    if (q.empty()) q.push_back("GLY");
    SCOPED_TRACE(round);
    SequenceAlignment a;
    std::string reason;
    ASSERT_TRUE(align_residue_sequences(p, q, &a, &reason)) << reason;
    EXPECT_EQ(a.score, best_score(p, q));
    EXPECT_EQ(score_of_pairs(a, p, q), a.score);
    ASSERT_EQ(a.p_index.size(), a.q_index.size());
    INT identical = 0;
    for (size_t t = 0; t < a.p_index.size(); t++) {
      if (t > 0) {
        EXPECT_LT(a.p_index[t - 1], a.p_index[t]);
        EXPECT_LT(a.q_index[t - 1], a.q_index[t]);
      }
      if (p[static_cast<size_t>(a.p_index[t])] == q[static_cast<size_t>(a.q_index[t])]) identical++;
    }
    const INT n_pairs = static_cast<INT>(a.p_index.size());
    EXPECT_EQ(a.n_identical, identical);
    EXPECT_EQ(a.n_mismatched, n_pairs - identical);
    EXPECT_EQ(a.n_p_left_out, static_cast<INT>(p.size()) - n_pairs);
    EXPECT_EQ(a.n_q_left_out, static_cast<INT>(q.size()) - n_pairs);
    EXPECT_DOUBLE_EQ(a.identity, static_cast<double>(identical) / static_cast<double>(std::min(p.size(), q.size())));
  }
}

}  // namespace
}  // namespace hingefit_test
