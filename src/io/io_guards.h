// Guards of the io layer's records: the structure store, coordinate lists and sets,
// and output files, each released whichever way a function ends. Internal to the build.
#pragma once

#include "io/database.h"
#include "io/output_file.h"
#include "record_guard.h"

namespace hingefit {

/// A list without storage, as a view or a failed call leaves it.
inline void empty_coordinates_list(pCoordinatesList pcl) { *pcl = CoordinatesList{0, 0, nullptr}; }

/// A structure store.
HINGEFIT_RECORD_GUARD(StoreGuard, PDBDatabase, database, init_pdb_database, free_pdb_database);
/// A list of points (a view into another list is left alone by its release).
HINGEFIT_RECORD_GUARD(CoordinatesListGuard, CoordinatesList, list, empty_coordinates_list, free_coordinates_list);
/// A set of extracted coordinate lists.
HINGEFIT_RECORD_GUARD(CoordinatesListSetGuard, CoordinatesListSet, set, init_coordinates_list_set,
                      free_coordinates_list_set);
/// An output file: discarded unless it was committed, so that a writer that fails or
/// throws leaves its target as it was and no temporary file behind.
HINGEFIT_RECORD_GUARD(OutputFileGuard, OutputFile, file, init_output_file, discard_output_file);

}  // namespace hingefit
