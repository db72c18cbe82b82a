// The one view of a result that every output of compare is drawn from.
#include "compare/compare_view.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "compare/compare.h"
#include "compare/compare_text.h"

namespace hingefit {

// Builds the view of a finished comparison by copying and labelling its result. make_compare_view
// first checks that the parts of the result fit together, then fill_view works in a fixed order:
// pairs, then regions, which write their index and domain onto the pairs, then domains, which
// reuse the region ranges and pair coordinates, then hinges and the summary figures. Later steps
// index into what earlier ones stored, so the order must hold. Colours come from fixed palettes by
// index and repeat once a palette runs out.
ViewColour compare_region_colour(size_t r) {
  static constexpr double kColours[][3] = {
      {0.122, 0.467, 0.706}, {1.000, 0.498, 0.055}, {0.173, 0.627, 0.173}, {0.839, 0.153, 0.157}, {0.580, 0.404, 0.741},
      {0.549, 0.337, 0.294}, {0.890, 0.467, 0.761}, {0.498, 0.498, 0.498}, {0.737, 0.741, 0.133}, {0.090, 0.745, 0.812},
  };
  const double* c = kColours[r % (sizeof kColours / sizeof kColours[0])];
  return {c[0], c[1], c[2]};
}

ViewColour compare_domain_colour(size_t d) {
  // Domain 1 (most often the reference, as it holds the first residue) grey-blue,
  // the others in colours that stand apart from it and from each other.
  static constexpr double kColours[][3] = {
      {0.529, 0.620, 0.741}, {0.839, 0.153, 0.157}, {0.173, 0.627, 0.173}, {1.000, 0.498, 0.055},
      {0.580, 0.404, 0.741}, {0.890, 0.467, 0.761}, {0.737, 0.741, 0.133}, {0.090, 0.745, 0.812},
  };
  // The palette has eight entries, so domain index 8 takes the colour of index 0 again.
  const double* c = kColours[d % (sizeof kColours / sizeof kColours[0])];
  return {c[0], c[1], c[2]};
}

// Adding 0.0 turns a negative zero into a plain one: -1e-9 rounds to -0.0, and without the
// addition it could be printed as "-0".
double document_figure(double x) { return std::round(x * 1e6) / 1e6 + 0.0; }

namespace {

/// The arrow of a turning domain's axis over the domain's extent along it in P.
void set_arrow(const std::vector<ViewPair>& pairs, const std::vector<ViewRegion>& regions, ViewDomain* p_domain) {
  double lo = 0.0, hi = 0.0;
  // The first atom seeds both ends. Starting from 0 instead would stretch the arrow to the axis
  // point even when the domain lies wholly to one side of it, say from 3 to 12.
  BOOL first = TRUE;
  for (INT r : p_domain->regions) {
    const ViewRegion& region = regions[static_cast<size_t>(r)];
    for (INT t = region.first; t <= region.last; t++) {
      const double* c = pairs[static_cast<size_t>(t)].p;
      double along = 0.0;
      // Projects the atom onto the axis, as a signed distance from point. This is a length in the
      // coordinates' unit only if direction has length 1.
      for (int a = 0; a < 3; a++) along += (c[a] - p_domain->point[a]) * p_domain->direction[a];
      if (first || along < lo) lo = along;
      if (first || along > hi) hi = along;
      first = FALSE;
    }
  }
  // With an extent from -5 to 12 and an overhang of 4, the arrow runs from -9 to 16 along the
  // direction, measured from point.
  for (int a = 0; a < 3; a++) {
    p_domain->arrow_start[a] = p_domain->point[a] + (lo - kAxisOverhang) * p_domain->direction[a];
    p_domain->arrow_end[a] = p_domain->point[a] + (hi + kAxisOverhang) * p_domain->direction[a];
  }
}

void fill_view(const CompareResult& result, CompareView* v) {
  const ComparePairing& pairing = result.pairing;
  const CompareAnalysis& an = result.analysis;
  const DomainResult& dr = an.domains;
  // A pair position t is not a residue index: p_index and q_index translate it for each side.
  // Regions, hinges and name mismatches all speak in pair positions, so they go through these two
  // lambdas.
  auto p_residue = [&](INT t) -> const CompareResidue& {
    return result.p.residues[static_cast<size_t>(pairing.p_index[static_cast<size_t>(t)])];
  };
  auto q_residue = [&](INT t) -> const CompareResidue& {
    return result.q.residues[static_cast<size_t>(pairing.q_index[static_cast<size_t>(t)])];
  };
  *v = CompareView();
  v->p_caption = side_caption(result.p.path, result.p.chain_name, result.p.model);
  v->q_caption = side_caption(result.q.path, result.q.chain_name, result.q.model);

  // The count comes from p_index alone, so q_index must have an entry for each of the same
  // positions.
  const INT n = static_cast<INT>(pairing.p_index.size());
  v->pairs.resize(static_cast<size_t>(n));
  for (INT t = 0; t < n; t++) {
    ViewPair& pair = v->pairs[static_cast<size_t>(t)];
    const CompareResidue& p = p_residue(t);
    const CompareResidue& q = q_residue(t);
    pair.p_label = compare_residue_label(p);
    pair.q_label = compare_residue_label(q);
    // Exactly three characters are taken, so the name needs no terminator. For an all-blank name
    // find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole name is erased.
    pair.residue_name.assign(p.residue_name, 3);
    pair.residue_name.erase(pair.residue_name.find_last_not_of(' ') + 1);
    for (int i = 0; i < 3; i++) {
      pair.p[i] = static_cast<double>(p.position.c[i]);
      pair.q[i] = static_cast<double>(q.position.c[i]);
    }
    // When the analysis has fewer residue records than there are pairs, the remaining distances
    // keep their default of 0.
    if (static_cast<size_t>(t) < an.residues.size()) {
      pair.d_global = an.residues[static_cast<size_t>(t)].d_global;
      pair.d_domain = an.residues[static_cast<size_t>(t)].d_domain;
    }
  }

  for (size_t r = 0; r < an.regions.size(); r++) {
    const CompareRegion& region = an.regions[r];
    ViewRegion out;
    out.first = region.first;
    out.last = region.last;
    out.p_range = compare_range_label(p_residue(region.first), p_residue(region.last));
    out.q_range = compare_range_label(q_residue(region.first), q_residue(region.last));
    // Indexing by r relies on make_compare_view having checked that region_domain has one entry
    // for each region.
    out.domain = dr.region_domain[r];
    out.rmsd = static_cast<double>(region.rmsd);
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) out.rotation[i][j] = static_cast<double>(region.rotation.r[i][j]);
      out.shift[i] = static_cast<double>(region.shift.c[i]);
    }
    out.colour = compare_region_colour(r);
    // The last position is included. These marks are what the morph count below reads; a pair
    // outside every region would keep index 0 for both.
    for (INT t = region.first; t <= region.last; t++) {
      v->pairs[static_cast<size_t>(t)].region = static_cast<INT>(r);
      v->pairs[static_cast<size_t>(t)].domain = out.domain;
    }
    v->regions.push_back(std::move(out));
  }

  v->reference_domain = dr.reference;
  for (size_t d = 0; d < dr.domains.size(); d++) {
    const Domain& domain = dr.domains[d];
    ViewDomain out;
    out.regions = domain.regions;
    // Reads the ranges from the view, so the regions must already be stored there.
    for (INT r : domain.regions) out.ranges.push_back(v->regions[static_cast<size_t>(r)].p_range);
    out.n_residues = domain.n_residues;
    out.reference = domain.reference;
    out.rmsd = domain.rmsd;
    // The reference domain is the one the others move against, so it shows no rotation and no axis
    // whatever its motion record holds.
    out.rotation_deg = domain.reference ? 0.0 : domain.motion.rotation_deg;
    out.has_axis = !domain.reference && domain.motion.has_axis;
    out.translation = domain.motion.translation;
    for (int a = 0; a < 3; a++) {
      out.direction[a] = domain.motion.direction[a];
      out.point[a] = domain.motion.point[a];
    }
    // Direction and point must be copied before this call, which reads them from out. Without an
    // axis the arrow ends stay at zero.
    if (out.has_axis) set_arrow(v->pairs, v->regions, &out);
    out.colour = compare_domain_colour(d);
    v->domains.push_back(std::move(out));
  }

  for (size_t h = 0; h < dr.hinges.size(); h++) {
    const DomainHinge& hinge = dr.hinges[h];
    ViewHinge out;
    out.domain_before = hinge.domain_before;
    out.domain_after = hinge.domain_after;
    out.last_before = hinge.last_before;
    out.first_after = hinge.first_after;
    out.before_label = compare_residue_label(p_residue(hinge.last_before));
    out.after_label = compare_residue_label(p_residue(hinge.first_after));
    out.bending = compare_bending_label(result, h);
    out.bending_first = hinge.bending_first;
    out.bending_last = hinge.bending_last;
    v->hinges.push_back(std::move(out));
  }

  // The morph carries Q whole by the region holding most of the reference domain
  // (the first of the largest when they tie).
  std::vector<INT> in_reference(v->regions.size(), 0);
  // Counts pairs rather than regions: if the reference domain is made of regions 0 and 2 with 40
  // and 55 pairs, the counts are 40, 0, 55 and region 2 carries the morph.
  for (const ViewPair& pair : v->pairs) {
    if (pair.domain == v->reference_domain) in_reference[static_cast<size_t>(pair.region)]++;
  }
  if (!in_reference.empty()) {
    v->morph_region = static_cast<INT>(std::max_element(in_reference.begin(), in_reference.end()) - in_reference.begin());
  }

  v->rmsd = static_cast<double>(an.rmsd);
  v->k = an.k;
  v->max_k = an.max_k;
  for (AtomRealType x : an.rmsdh) v->rmsdh.push_back(static_cast<double>(x));
  v->reason = compare_choice_reason(result);
  // Both outcomes of the limit rule count, so the flag is set even when the limit was not reached.
  v->limited = an.rule == CompareRule::kMaxRMSD || an.rule == CompareRule::kMaxRMSDUnreached;
  v->max_rmsd = result.choice.max_rmsd;
  v->n_p_only = static_cast<INT>(pairing.p_only.size());
  v->p_only_ranges = pairing.p_only.empty() ? std::string() : compare_compact_ranges(result.p, pairing.p_only);
  v->n_q_only = static_cast<INT>(pairing.q_only.size());
  v->q_only_ranges = pairing.q_only.empty() ? std::string() : compare_compact_ranges(result.q, pairing.q_only);
  v->order_breaks = pairing.order_breaks;
  for (INT t : pairing.name_mismatches) {
    const CompareResidue& p = p_residue(t);
    const CompareResidue& q = q_residue(t);
    std::string p_name(p.residue_name, 3), q_name(q.residue_name, 3);
    auto trim = [](std::string* s) {
      // A blank name is tested for first because substr throws when it starts at npos. Unlike the
      // pair's name above, this trims both ends.
      const size_t first = s->find_first_not_of(' ');
      *s = first == std::string::npos ? std::string() : s->substr(first, s->find_last_not_of(' ') - first + 1);
    };
    trim(&p_name);
    trim(&q_name);
    v->name_mismatches.push_back(compare_residue_label(p) + " " + p_name + "/" + q_name);
  }
}

}  // namespace

// A refused result leaves the view as the caller passed it, while running out of memory empties
// it, so a half-filled view is never left behind. The reason is written only when FALSE is
// returned.
BOOL make_compare_view(const CompareResult& result, CompareView* p_view, std::string* p_reason) {
  // Every complete analysis has regions and groups them into domains; anything else
  // is no result to show.
  const CompareAnalysis& an = result.analysis;
  // The curve must have an entry at index k, so k = 2 needs at least three values. A negative k
  // becomes a huge size_t in the cast and is refused too.
  if (an.regions.empty() || an.domains.domains.empty() || an.domains.region_domain.size() != an.regions.size() ||
      an.rmsdh.size() <= static_cast<size_t>(an.k)) {
    *p_reason = "the result is not complete: no regions grouped into domains";
    return FALSE;
  }
  // Only a failed allocation is turned into a reason; another exception passes on to the caller.
  try {
    fill_view(result, p_view);
    return TRUE;
  } catch (const std::bad_alloc&) {
    *p_view = CompareView();
    *p_reason = "out of memory for the view of the result";
    return FALSE;
  }
}

}  // namespace hingefit
