// The grouping of a cut's regions into domains: bodies that move apart by more
// than the noise, each made of regions that move together.
#pragma once

#include <vector>

#include "compare/domain_evidence.h"

namespace hingefit {

/// A region's own deviation above this many times the noise (the typical region's)
/// says it does not move as one body. Under noise alone regions of a few pairs or
/// more stay near the noise; in real pairs rigid regions' RMSDs spread about twofold
/// (buried cores against exposed loops), so only deviation beyond that spread counts.
constexpr double kRigidRegionFactor = 2.5;

/// One region of a cut in one conformation, with Q's second moments over it (for
/// displacements).
struct DomainFrameRegion {
  DomainCutRegion region;
  std::vector<double> q_moments = std::vector<double>(9, 0.0);
};

/// What the grouping weighs: the cut's regions in every conformation (frames[f][r],
/// one conformation for a pair), and the noise the motions are measured against (an
/// atom's RMS deviation, in angstroms). Over several conformations every measure is
/// pooled: a region's deviation is the root mean square over all its atoms in all
/// of them; two groups turn against each other by the largest of their relative
/// angles (the motion's extent), and their atoms' displacement is the root mean
/// square over the conformations, so that the motion is weighed against the noise
/// of all of them and one frame's noise does not make a domain.
struct DomainGroupingInput {
  const std::vector<std::vector<DomainFrameRegion>>* frames = nullptr;
  double noise = 0.0;
};

/// The domains of a cut's regions.
struct DomainGrouping {
  std::vector<INT> domain_of;  ///< domain index of each region, domains in chain order
  std::vector<BOOL> rigid;     ///< whether each region fits as one body within the noise
  INT n_domains = 1;
};

/// Regions that fit as one body (rigid) and hold at least min_domain residues, and
/// runs of such shorter neighbours that move together and hold as many, found
/// domains. Two domains are one while the smaller's atoms move by less than
/// min_motion times the noise when superposed by the other's motion, or while they
/// turn by less than the least rotation; such pairs merge one at a time, the least
/// separated first, each time judged by the fits of the merged bodies, so that no
/// pair is joined through a third. Every other region (shorter, or not rigid) then
/// joins the domain whose motion leaves it the smallest residual, without moving
/// that domain's fit when it is not rigid itself; the domains are fitted again and
/// merged again until every two are apart. Last, a domain that is one stretch of
/// the chain between two other domains and whose orientation lies on the way from
/// one to the other (its turns against both add up to theirs against each other,
/// within the least rotation) is the hinge bending over that stretch, not a body of
/// its own: it joins the neighbour it turns less against.
DomainGrouping group_domain_regions(const DomainGroupingInput& input, const DomainSettings& settings);

}  // namespace hingefit
