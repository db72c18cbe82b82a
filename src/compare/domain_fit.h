// Rigid fits of sets of pairs for the domain analysis: sums of pairs along the
// chain, the best superposition of any run or union of runs from its sums, and the
// geometry of the motions between them. Everything is double precision: the fits
// pool regions that lie far apart along the chain, and angles compared with a
// threshold of a few degrees must not carry single-precision rounding.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "compare/domains.h"
#include "geometry/geometry.h"

namespace hingefit {

/// Sums over a set of pairs, as the library keeps them (the pairs as given, not
/// centred: prefix sums over a chain must subtract to any run of it).
using DomainSums = RMSDRelationsDouble;

void add_domain_sums(DomainSums* p_to, const DomainSums& from);

/// prefix[t] holds pairs 0..t - 1 (n + 1 records). FALSE when memory runs out.
BOOL make_domain_prefix_sums(const double* p, const double* q, INT n, std::vector<DomainSums>* p_prefix);

/// Sums of pairs first..last from the prefix sums.
DomainSums domain_range_sums(const std::vector<DomainSums>& prefix, INT first, INT last);

/// A rigid motion that carries Q's points onto P's: p ~ r q + t.
struct DomainFit {
  double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  double t[3] = {0, 0, 0};
  double rss = 0.0;  ///< residual sum of squares of the set it was fitted to
};

/// The least residual sum of squares of a set under any rotation and shift, from
/// the largest eigenvalue of the 4 x 4 key matrix of its centred cross sums, found
/// by Newton's method on that matrix's characteristic polynomial: a handful of steps
/// from an upper bound, where a full eigen-decomposition would sweep many times.
double domain_rss(const DomainSums& s);

/// The best superposition of a set: its residual as domain_rss, its rotation as the
/// library's superpositions find it (always proper, whatever the set's shape).
DomainFit fit_domain_sums(const DomainSums& s);

/// Residual sum of squares of a set of pairs under a given motion, from its sums.
double domain_residual_under(const DomainSums& s, const DomainFit& fit);

/// Angle in radians of the rotation r.
double domain_rotation_angle(const double r[3][3]);

/// Angle of the rotation that takes one fitted orientation to the other.
double domain_relative_angle(const DomainFit& a, const DomainFit& b);

/// Root mean square of the distance between where fits a and b put each of Q's
/// points of the set s: how far the set's atoms move when the set is superposed by
/// a's motion rather than by its own. From the sums' second moments of Q.
double domain_rms_displacement(const DomainSums& s, const std::vector<double>& q_moments, const DomainFit& a,
                               const DomainFit& b);

/// Second moments sum q q^T of Q's points of a set (9 values, row-major), which
/// the library's sums do not hold: prefix form like the sums, 9 (n + 1) values.
BOOL make_q_moment_prefix(const double* q, INT n, std::vector<double>* p_prefix);
std::vector<double> q_moments_of_range(const std::vector<double>& prefix, INT first, INT last);
void add_q_moments(std::vector<double>* p_to, const std::vector<double>& from);

/// Fits of runs of consecutive pairs, kept over the cuts of one scan: the best cuts
/// for neighbouring k share most of their regions.
struct DomainRangeFits {
  const std::vector<DomainSums>* prefix = nullptr;
  std::unordered_map<std::uint64_t, DomainFit> fits;
};
const DomainFit& domain_range_fit(DomainRangeFits* p_cache, INT first, INT last);

/// The screw motion (Chasles) of x' = r x + t, its axis point nearest centre.
void set_domain_screw(const double r[3][3], const double t[3], const double centre[3], DomainMotion* p_motion);

}  // namespace hingefit
