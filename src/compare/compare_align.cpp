// compare: a result's pairs laid out as a sequence alignment with marks for the
// pairs that the fit brings close and for their domains, and the superpositions
// (of all pairs, of each domain) that put Q onto P.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "compare/compare.h"
#include "compare/structure_align.h"

namespace hingefit {

namespace {

/// Pairs closer than this after the fit are marked.
constexpr double kCloseDistance = 5.0;

/// The one-letter code of a residue name; 'X' for any other.
char one_letter(const CHAR name[3]) {
  // Entry i of the names pairs with character i of the codes, so the two must be extended
  // together, in the same order. MSE at index 20 gives 'M', the letter MET also has.
  static const char* const kNames[] = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE",
                                       "LEU", "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL",
                                       "MSE", "SEC", "PYL"};
  static const char kCodes[] = "ARNDCQEGHILKMFPSTWYVMUO";
  for (size_t i = 0; i < std::size(kNames); i++) {
    // The names are three characters without a terminator, so exactly three bytes are compared.
    if (std::memcmp(name, kNames[i], 3) == 0) return kCodes[i];
  }
  return 'X';
}

// Domains count from 0: 0 gives '1', 8 gives '9', 9 gives 'a', 34 gives 'z', and 35 onwards share
// '+', which keeps every column one character wide.
char domain_mark(INT d) {
  if (d < 9) return static_cast<char>('1' + d);
  if (d < 9 + 26) return static_cast<char>('a' + (d - 9));
  return '+';
}

// Residue i fills elements 3i to 3i + 2, so indices into the side's residues also address its
// points.
std::vector<double> points_of(const CompareSide& side) {
  std::vector<double> x(3 * side.residues.size());
  for (size_t i = 0; i < side.residues.size(); i++)
    for (size_t a = 0; a < 3; a++) x[3 * i + a] = static_cast<double>(side.residues[i].position.c[a]);
  return x;
}

CompareMotion from_align_motion(const AlignMotion& m) {
  CompareMotion c;
  std::memcpy(c.rotation, m.rotation, sizeof c.rotation);
  std::memcpy(c.shift, m.shift, sizeof c.shift);
  return c;
}

}  // namespace

// y must not overlap x: y[0] is written while x[0] is still needed for y[1] and y[2].
void apply_compare_motion(const CompareMotion& m, const double x[3], double y[3]) {
  for (int a = 0; a < 3; a++) {
    y[a] = m.rotation[a][0] * x[0] + m.rotation[a][1] * x[1] + m.rotation[a][2] * x[2] + m.shift[a];
  }
}

void make_compare_alignment_view(const CompareResult& result, BOOL flexible, CompareAlignmentView* p_view) {
  CompareAlignmentView view;
  view.flexible = flexible;
  const ComparePairing& pairing = result.pairing;
  const std::vector<double> p = points_of(result.p), q = points_of(result.q);
  const INT np = static_cast<INT>(result.p.residues.size()), nq = static_cast<INT>(result.q.residues.size());
  const INT n = static_cast<INT>(pairing.p_index.size());
  const INT shorter = std::min(np, nq);

  // The domain of each pair, from the regions of the analysis' cut.
  const DomainResult& dr = result.analysis.domains;
  // Every pair starts in domain 0, which stands when the analysis gives no regions that end
  // exactly at the last pair.
  std::vector<INT> pair_domain(static_cast<size_t>(n), 0);
  INT n_domains = 1;
  if (!dr.domains.empty() && !dr.last_pairs.empty() && dr.last_pairs.back() == n - 1) {
    INT first = 0;
    for (size_t r = 0; r < dr.last_pairs.size(); r++) {
      // Regions are consecutive runs of pairs, and several may share a domain. With last_pairs 9
      // and 24, pairs 0-9 take region_domain[0] and pairs 10-24 take region_domain[1].
      for (INT t = first; t <= dr.last_pairs[r]; t++) pair_domain[static_cast<size_t>(t)] = dr.region_domain[r];
      first = dr.last_pairs[r] + 1;
    }
    n_domains = static_cast<INT>(dr.domains.size());
  }
  AlignMotion m;
  optimise_tm_score(p.data(), q.data(), pairing.p_index.data(), pairing.q_index.data(), n, shorter, &m,
                    std::max<INT>(1, n / 40));
  view.rigid = from_align_motion(m);
  for (INT d = 0; d < n_domains; d++) {
    std::vector<INT> pi, qi;
    for (INT t = 0; t < n; t++) {
      if (pair_domain[static_cast<size_t>(t)] != d) continue;
      pi.push_back(pairing.p_index[static_cast<size_t>(t)]);
      qi.push_back(pairing.q_index[static_cast<size_t>(t)]);
    }
    // A single domain holds all pairs, so the superposition already found serves it without a
    // second search.
    if (n_domains == 1) {
      view.domain_motions.push_back(view.rigid);
    } else {
      // The score is still normalised by the shorter chain, not by the domain's own size. The max
      // keeps the last argument at 1 for domains under 40 pairs, where the division gives 0.
      optimise_tm_score(p.data(), q.data(), pi.data(), qi.data(), static_cast<INT>(pi.size()), shorter, &m,
                        std::max<INT>(1, static_cast<INT>(pi.size()) / 40));
      view.domain_motions.push_back(from_align_motion(m));
    }
  }

  // -1 marks residues without a pair until the pass below fills them.
  view.q_domain.assign(static_cast<size_t>(nq), -1);
  for (INT t = 0; t < n; t++) view.q_domain[static_cast<size_t>(pairing.q_index[static_cast<size_t>(t)])] = pair_domain[static_cast<size_t>(t)];
  // Unpaired residues ahead of the first pair take its domain. If Q has six residues, with residue
  // 2 in domain 1 and residue 4 in domain 0, the result is 1 1 1 1 0 0.
  INT last = n > 0 ? pair_domain[0] : 0;
  for (INT j = 0; j < nq; j++) {
    if (view.q_domain[static_cast<size_t>(j)] < 0) {
      view.q_domain[static_cast<size_t>(j)] = last;
    } else {
      last = view.q_domain[static_cast<size_t>(j)];
    }
  }

  // Columns: P's unpaired residues before a pair, then Q's, then the pair.
  INT i = 0, j = 0;
  // i and j are the next residues of P and Q to write. Each step adds one character to all four
  // lines, so they stay equally long.
  auto gap_p = [&](INT upto) {
    for (; i < upto; i++) {
      view.p_line += one_letter(result.p.residues[static_cast<size_t>(i)].residue_name);
      view.q_line += '-';
      view.close_line += ' ';
      view.domain_line += ' ';
    }
  };
  auto gap_q = [&](INT upto) {
    for (; j < upto; j++) {
      view.p_line += '-';
      view.q_line += one_letter(result.q.residues[static_cast<size_t>(j)].residue_name);
      view.close_line += ' ';
      view.domain_line += ' ';
    }
  };
  // With three residues on each side and pairs (0,0) and (2,2), the columns are the first pair,
  // P's residue 1 against '-', '-' against Q's residue 1, then the second pair.
  for (INT t = 0; t < n; t++) {
    const INT pi = pairing.p_index[static_cast<size_t>(t)], qi = pairing.q_index[static_cast<size_t>(t)];
    gap_p(pi);
    if (qi >= j) gap_q(qi);
    const INT d = pair_domain[static_cast<size_t>(t)];
    const CompareMotion& motion = flexible ? view.domain_motions[static_cast<size_t>(d)] : view.rigid;
    double y[3];
    apply_compare_motion(motion, q.data() + 3 * qi, y);
    const double* x = p.data() + 3 * pi;
    const double d2 = (x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]);
    // Squared distances are compared, which needs no root; a pair at exactly the limit is not
    // close.
    const BOOL close = d2 < kCloseDistance * kCloseDistance;
    view.n_close += close ? 1 : 0;
    view.p_line += one_letter(result.p.residues[static_cast<size_t>(pi)].residue_name);
    view.q_line += one_letter(result.q.residues[static_cast<size_t>(qi)].residue_name);
    view.close_line += close ? ':' : '.';
    view.domain_line += domain_mark(d);
    i = pi + 1;
    // j never moves back, so residues already passed are not written again as gaps.
    j = std::max(j, qi + 1);
  }
  // What follows the last pair is written here, P's residues before Q's; without pairs this writes
  // both whole chains.
  gap_p(np);
  gap_q(nq);
  *p_view = std::move(view);
}

}  // namespace hingefit
