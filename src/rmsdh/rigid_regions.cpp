// The multi-hinge analysis of one fragment as a silent call: RMSDh(k) for every k up
// to a limit, then for any of those k the rigid regions of the best cut with their
// RMSDs and motions. The commands, the compare library and the Python module all
// build on this, and so does the printed report of the multi-hinge run.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "rmsdh/rmsdh.h"

namespace hingefit {

namespace {

/// An empty record: what free_rigid_regions leaves and what a failure leaves.
void empty_rigid_regions(pRigidRegions prr) {
  prr->n = 0;
  prr->max_k = 0;
  prr->min_region = 0;
  prr->rmsdh = nullptr;
  init_lean_RMSDh_table(&prr->table);
  prr->relations = RMSDRelationsList{0, nullptr};
}

/// MSSD of the pairs first..last, as the range table holds it (0 for one pair).
BOOL region_MSSD(AtomRealType* p_mssd, pRigidRegions prr, INT first, INT last) {
  if (prr->table.range_rows != nullptr) {
    *p_mssd = get_lean_range_MSSD(&prr->table, first, last);
    return TRUE;
  }
  // No table (no hinge asked for): the same query that would have filled its cell.
  return range_MSSD_query(p_mssd, first, last, &prr->relations);
}

/// Statistics of the pairs first..last: one prefix record, or the difference of two.
void region_relations(pRMSDRelations pout, pRigidRegions prr, INT first, INT last) {
  if (first == 0) {
    copy_rmsd_relations(&prr->relations.list[last], pout);
  } else {
    subtract_rmsd_relations(&prr->relations.list[last], &prr->relations.list[first - 1], pout);
  }
}

}  // namespace

BOOL compute_rigid_regions(pRigidRegions prr, pRMSDRelationsList prrl, INT max_k, INT min_region) {
  empty_rigid_regions(prr);
  if (prrl == nullptr || prrl->list == nullptr || prrl->n <= 0 || prrl->n > static_cast<LONG>(INT32_MAX)) {
    return FALSE;
  }
  const INT n = static_cast<INT>(prrl->n);
  if (min_region < 1 || max_k < 0 || max_k > max_hinges_for_min_region(n, min_region)) return FALSE;

  auto fail = [&]() {
    free_rigid_regions(prr);
    return FALSE;
  };
  // The motions are found later from the prefix records, so the record keeps its
  // own copy of them: the caller's list may go before the regions are asked for.
  if (!allocate_rmsd_relations_list(&prr->relations, n)) return fail();
  std::memcpy(prr->relations.list, prrl->list, static_cast<size_t>(n) * sizeof(RMSDRelations));
  prr->rmsdh = static_cast<AtomRealType*>(std::malloc((static_cast<size_t>(max_k) + 1) * sizeof(AtomRealType)));
  if (prr->rmsdh == nullptr) return fail();
  prr->n = n;
  prr->max_k = max_k;
  prr->min_region = min_region;

  if (max_k == 0) {
    // One region: the table, which needs a hinge, would only add its row 0.
    AtomRealType mssd;
    if (!range_MSSD_query(&mssd, 0, n - 1, &prr->relations)) return fail();
    prr->rmsdh[0] = compute_RMSD_from_MSSD(mssd, n);
    return TRUE;
  }
  if (!compute_lean_RMSDh_table(&prr->table, &prr->relations, max_k, min_region, 0)) return fail();
  for (INT k = 0; k <= max_k; k++) prr->rmsdh[k] = prr->table.rmsdh[k];
  return TRUE;
}

BOOL trace_rigid_regions(pRigidRegion p_regions, pRigidRegions prr, INT k) {
  if (p_regions == nullptr || prr == nullptr || prr->n <= 0 || k < 0 || k > prr->max_k) return FALSE;
  const INT n = prr->n;
  // The last pair of each region; a cut with no hinge is the whole fragment.
  INT* last_pairs = static_cast<INT*>(std::malloc((static_cast<size_t>(k) + 1) * sizeof(INT)));
  if (last_pairs == nullptr) return FALSE;
  BOOL traced = TRUE;
  if (k == 0) {
    last_pairs[0] = n - 1;
  } else {
    traced = trace_lean_RMSDh_table(&prr->table, k, last_pairs);
  }
  // Every region is formed before any is written, so that a failure writes nothing.
  RigidRegion* formed = traced ? static_cast<RigidRegion*>(std::malloc((static_cast<size_t>(k) + 1) * sizeof(RigidRegion)))
                               : nullptr;
  BOOL ok = formed != nullptr ? TRUE : FALSE;
  for (INT r = 0; ok && r <= k; r++) {
    RigidRegion& region = formed[r];
    region.first = r == 0 ? 0 : last_pairs[r - 1] + 1;
    region.last = last_pairs[r];
    AtomRealType mssd;
    if (!region_MSSD(&mssd, prr, region.first, region.last)) {
      ok = FALSE;
      break;
    }
    region.rmsd = compute_RMSD_from_MSSD(mssd, region.last - region.first + 1);
    set_I_to_rot_matrix(&region.rotation);
    set_zero_to_coordinates(&region.shift);
  }
  if (ok) std::memcpy(p_regions, formed, (static_cast<size_t>(k) + 1) * sizeof(RigidRegion));
  std::free(formed);
  std::free(last_pairs);
  return ok;
}

BOOL fit_rigid_regions(pRigidRegion p_regions, pRigidRegions prr, INT k) {
  if (p_regions == nullptr || prr == nullptr || k < 0 || k > prr->max_k) return FALSE;
  RigidRegion* formed = static_cast<RigidRegion*>(std::malloc((static_cast<size_t>(k) + 1) * sizeof(RigidRegion)));
  if (formed == nullptr) return FALSE;
  BOOL ok = trace_rigid_regions(formed, prr, k);
  // Each region's motion comes from its own statistics, as its MSSD did.
  for (INT r = 0; ok && r <= k; r++) {
    RMSDRelations stats;
    region_relations(&stats, prr, formed[r].first, formed[r].last);
    if (!compute_R_and_v_from_rmsd_relations(&formed[r].rotation, &formed[r].shift, &stats)) ok = FALSE;
  }
  if (ok) std::memcpy(p_regions, formed, (static_cast<size_t>(k) + 1) * sizeof(RigidRegion));
  std::free(formed);
  return ok;
}

void free_rigid_regions(pRigidRegions prr) {
  free_lean_RMSDh_table(&prr->table);
  free_rmsd_relations_list(&prr->relations);
  if (prr->rmsdh != nullptr) std::free(prr->rmsdh);
  empty_rigid_regions(prr);
}

}  // namespace hingefit
