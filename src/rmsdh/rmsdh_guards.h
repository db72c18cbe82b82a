// Guards of the hinge analysis's records: prefix lists, multi-hinge tables and rigid
// regions, each released whichever way a function ends. Internal to the build.
#pragma once

#include "record_guard.h"
#include "rmsdh/rmsdh.h"

namespace hingefit {

inline void empty_relations_list(pRMSDRelationsList prrl) { *prrl = RMSDRelationsList{0, nullptr}; }
inline void empty_RMSDh_DP_table(pRMSDh_DP_table prdt) { *prdt = RMSDh_DP_table{}; }

/// A prefix relations list.
struct RelationsListGuard : RecordGuard<RMSDRelationsList, empty_relations_list, free_rmsd_relations_list> {
  using RecordGuard::RecordGuard;
  RMSDRelationsList& list = record;
};

/// A multi-hinge table.
struct DPTableGuard : RecordGuard<RMSDh_DP_table, empty_RMSDh_DP_table, free_RMSDh_DP_table> {
  using RecordGuard::RecordGuard;
  RMSDh_DP_table& table = record;
};

/// The rigid regions of a fragment.
struct RigidRegionsGuard : RecordGuard<RigidRegions, init_rigid_regions, free_rigid_regions> {
  using RecordGuard::RecordGuard;
  RigidRegions& regions = record;
};

}  // namespace hingefit
