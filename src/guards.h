// Guards that release the library's records whichever way a function ends: the one
// set used by the library, the compare library, the commands and the Python module.
// Each owns an empty record of its own, or guards one of its caller's given by
// pointer. Internal to the build: not installed with the library's headers.
#pragma once

#include <cstdio>
#include <memory>

#include "io/database.h"
#include "io/output_file.h"
#include "rmsdh/rmsdh.h"

namespace hingefit {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
/// A stream closed when it goes out of scope; release() it to check fclose's result.
using FilePtr = std::unique_ptr<FILE, FileCloser>;

/// A structure store.
struct StoreGuard {
  PDBDatabase database;
  pPDBDatabase guarded = &database;
  StoreGuard() { init_pdb_database(&database); }
  explicit StoreGuard(pPDBDatabase caller) : guarded(caller) { init_pdb_database(&database); }
  ~StoreGuard() { free_pdb_database(guarded); }
  StoreGuard(const StoreGuard&) = delete;
  StoreGuard& operator=(const StoreGuard&) = delete;
};

/// A prefix relations list.
struct RelationsListGuard {
  RMSDRelationsList list{0, nullptr};
  pRMSDRelationsList guarded = &list;
  RelationsListGuard() = default;
  explicit RelationsListGuard(pRMSDRelationsList caller) : guarded(caller) {}
  ~RelationsListGuard() { free_rmsd_relations_list(guarded); }
  RelationsListGuard(const RelationsListGuard&) = delete;
  RelationsListGuard& operator=(const RelationsListGuard&) = delete;
};

/// A multi-hinge table.
struct DPTableGuard {
  RMSDh_DP_table table{};
  pRMSDh_DP_table guarded = &table;
  DPTableGuard() = default;
  explicit DPTableGuard(pRMSDh_DP_table caller) : guarded(caller) {}
  ~DPTableGuard() { free_RMSDh_DP_table(guarded); }
  DPTableGuard(const DPTableGuard&) = delete;
  DPTableGuard& operator=(const DPTableGuard&) = delete;
};

/// The rigid regions of a fragment.
struct RigidRegionsGuard {
  RigidRegions regions;
  pRigidRegions guarded = &regions;
  RigidRegionsGuard() { init_rigid_regions(&regions); }
  explicit RigidRegionsGuard(pRigidRegions caller) : RigidRegionsGuard() { guarded = caller; }
  ~RigidRegionsGuard() { free_rigid_regions(guarded); }
  RigidRegionsGuard(const RigidRegionsGuard&) = delete;
  RigidRegionsGuard& operator=(const RigidRegionsGuard&) = delete;
};

/// A list of points (a view into another list is left alone by its release).
struct CoordinatesListGuard {
  CoordinatesList list{0, 0, nullptr};
  pCoordinatesList guarded = &list;
  CoordinatesListGuard() = default;
  explicit CoordinatesListGuard(pCoordinatesList caller) : guarded(caller) {}
  ~CoordinatesListGuard() { free_coordinates_list(guarded); }
  CoordinatesListGuard(const CoordinatesListGuard&) = delete;
  CoordinatesListGuard& operator=(const CoordinatesListGuard&) = delete;
};

/// A set of extracted coordinate lists.
struct CoordinatesListSetGuard {
  CoordinatesListSet set;
  pCoordinatesListSet guarded = &set;
  CoordinatesListSetGuard() { init_coordinates_list_set(&set); }
  explicit CoordinatesListSetGuard(pCoordinatesListSet caller) : guarded(caller) { init_coordinates_list_set(&set); }
  ~CoordinatesListSetGuard() { free_coordinates_list_set(guarded); }
  CoordinatesListSetGuard(const CoordinatesListSetGuard&) = delete;
  CoordinatesListSetGuard& operator=(const CoordinatesListSetGuard&) = delete;
};

/// An output file: discarded unless it was committed, so that a writer that fails or
/// throws leaves its target as it was and no temporary file behind.
struct OutputFileGuard {
  OutputFile file;
  pOutputFile guarded = &file;
  OutputFileGuard() { init_output_file(&file); }
  explicit OutputFileGuard(pOutputFile caller) : guarded(caller) { init_output_file(&file); }
  ~OutputFileGuard() { discard_output_file(guarded); }
  OutputFileGuard(const OutputFileGuard&) = delete;
  OutputFileGuard& operator=(const OutputFileGuard&) = delete;
};

}  // namespace hingefit
