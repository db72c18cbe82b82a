// Sequence-independent structural alignment of two chains of C-alpha atoms, driven
// by the TM-score (several initial alignments refined by dynamic programming on the
// score of the current superposition), and a flexible refinement that realigns each
// domain of the hinge analysis under its own superposition.
#pragma once

#include <string>
#include <vector>

#include "compare/domains.h"
#include "types.h"

namespace hingefit {

/// A rigid motion in double precision: x' = rotation x + shift.
struct AlignMotion {
  double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double shift[3] = {0, 0, 0};
};

/// Pairs of an alignment of P (np points) and Q (nq points), with its scores.
struct StructureAlignment {
  std::vector<INT> p_index;  ///< pair t: index into P, increasing
  std::vector<INT> q_index;  ///< pair t: index into Q, increasing
  double tm_p = 0.0;         ///< TM-score normalised by P's length (superposition optimised for it)
  double tm_q = 0.0;         ///< normalised by Q's length
  double rmsd = 0.0;         ///< of the pairs after their least-squares fit
  AlignMotion motion;        ///< carries Q onto P (the TM-optimal one for the shorter chain)
  /// The pairs of the dynamic programming before the distant ones were left out: where
  /// the flexible refinement starts, since a domain that one superposition cannot hold
  /// has its pairs there.
  std::vector<INT> all_p_index;
  std::vector<INT> all_q_index;
};

/// The TM-score's distance scale for a chain of L residues (at least 0.5 A).
double tm_score_d0(INT L);

/// The superposition of Q onto P that maximises the TM-score of the given pairs
/// normalised by L (with d0 = tm_score_d0(L)), searched from superpositions of
/// fragments of the pairs and grown over the pairs that fit; returns the score and
/// the motion in *p_motion (if not null). p and q hold 3 values a point.
/// step: fragments start every step pairs (1: at every pair; larger is faster and
/// rarely lower).
double optimise_tm_score(const double* p, const double* q, const INT* p_index, const INT* q_index, INT n_pairs,
                         INT L, AlignMotion* p_motion, INT step = 1);

/// For its lifetime, the TM-score searches of the calling thread (optimise_tm_score
/// and the alignments built on it) share their starts out over n_threads threads
/// (below 1: as many of the CPUs this process may run on as the search is worth);
/// outside one, a search runs on its caller alone. The starts are searched alone and the best taken
/// in their order, so that the result does not depend on the threads.
class AlignThreadsScope {
 public:
  explicit AlignThreadsScope(INT n_threads);
  ~AlignThreadsScope();
  AlignThreadsScope(const AlignThreadsScope&) = delete;
  AlignThreadsScope& operator=(const AlignThreadsScope&) = delete;

 private:
  INT previous_;
};

/// A quick TM-score of the pairs normalised by L: the least-squares fit of all pairs,
/// then twice of those within the search cut-off; the best of the three. Linear in
/// the pairs, for chains too long for the search.
double estimate_tm_score(const double* p, const double* q, const INT* p_index, const INT* q_index, INT n_pairs,
                         INT L);

/// Least-squares superposition of n pairs q[q_index[t]] onto p[p_index[t]] in double
/// precision (quaternion method); the RMSD after it. FALSE for n < 1.
BOOL fit_pairs(const double* p, const double* q, const INT* p_index, const INT* q_index, INT n, AlignMotion* p_motion,
               double* p_rmsd);

/// Aligns Q's points with P's without regard to sequence: initial alignments from
/// secondary structure (from C-alpha geometry), gapless threading and fragment
/// superpositions, each refined by dynamic programming on the TM-score matrix of its
/// superposition until the TM-score stops rising; the best is kept, pairs farther
/// apart than the TM-score's cut-off after the fit left out. FALSE with the reason
/// when a chain has fewer than 5 points or memory runs out.
BOOL align_structures(const double* p, INT np, const double* q, INT nq, StructureAlignment* p_alignment,
                      std::string* p_reason);

/// The flexible refinement of an alignment: the hinge analysis of its pairs gives
/// domains; each domain's pairs get their own TM-optimal superposition; the chains
/// are realigned by dynamic programming with each P residue scored under the motion
/// of its domain, and again, until the pairs no longer change (or the score stops
/// rising). *p_alignment is replaced by the best; *p_flexible_tm receives its
/// flexible TM-score normalised by P and by Q (each domain under its own motion), at
/// least the rigid TM-score of the alignment given. FALSE with the reason when the
/// analysis fails.
BOOL refine_alignment_by_domains(const double* p, INT np, const double* q, INT nq, const DomainSettings& settings,
                                 StructureAlignment* p_alignment, double p_flexible_tm[2], std::string* p_reason);

}  // namespace hingefit
