// Guards of the hinge analysis's records: prefix lists, multi-hinge tables and rigid
// regions, each released whichever way a function ends. Internal to the build.
#pragma once

#include "record_guard.h"
#include "rmsdh/rmsdh.h"

namespace hingefit {

inline void empty_relations_list(pRMSDRelationsList prrl) { *prrl = RMSDRelationsList{0, nullptr}; }
inline void empty_RMSDh_DP_table(pRMSDh_DP_table prdt) { *prdt = RMSDh_DP_table{}; }

/// A prefix relations list.
HINGEFIT_RECORD_GUARD(RelationsListGuard, RMSDRelationsList, list, empty_relations_list, free_rmsd_relations_list);
/// A multi-hinge table.
HINGEFIT_RECORD_GUARD(DPTableGuard, RMSDh_DP_table, table, empty_RMSDh_DP_table, free_RMSDh_DP_table);
/// The rigid regions of a fragment.
HINGEFIT_RECORD_GUARD(RigidRegionsGuard, RigidRegions, regions, init_rigid_regions, free_rigid_regions);

}  // namespace hingefit
