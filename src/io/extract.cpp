// Atom-name extraction: copies the positions of the atoms of one name (such as
// the C-alpha atoms) of every qualifying chain into a set of owned lists.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/database.h"

namespace hingefit {

namespace {

constexpr INT kInitialSetCapacity = 128;

/// Walks the chain with the same tests and alternate-location rule as
/// count_atom_names_in_pdb_chain and copies each counted atom into the member.
/// The member's list and atom numbers have room for exactly max_taken entries.
void extract_atom_name_coordinates_from_pdb_chain(pPDBChain pc, const CHAR* atom_name, INT max_taken,
                                                  pCoordinatesList pcl, pCoordinatesListInfo pci) {
  AlternateLocationState state;
  init_alternate_location_state(&state);
  INT m = 0;
  for (INT i = 0; i < pc->n_atoms; ++i) {
    const PDBAtom* pa = &pc->atoms[i];
    if (std::memcmp(pa->atom_name, atom_name, 4) != 0 || !is_amino_acid_name(pa->residue_name)) continue;
    if (!alternate_location_counts(&state, pa)) continue;
    if (m >= max_taken) {
      // The count and this walk share one rule, so this marks a broken store;
      // writing past the member's storage is not an option.
      std::fprintf(stderr, "Error occured in extracting C_alpha atoms\n");
      std::exit(1);
    }
    pcl->list[m] = pc->coordinates_list.list[i];
    pci->atom_no_list[m] = i;
    ++m;
  }
  pcl->n = m;
}

}  // namespace

/// Empties a set: no members, no storage.
void init_coordinates_list_set(pCoordinatesListSet pcls) {
  pcls->n = 0;
  pcls->n_allocated = 0;
  pcls->list_set = nullptr;
  pcls->info_set = nullptr;
}

/// Room for one more member: 128 at first, then doubling when full. FALSE on a
/// negative capacity or a failed allocation, with the members held kept intact.
BOOL more_alloc_coordinates_list_set(pCoordinatesListSet pcls) {
  if (pcls->n < pcls->n_allocated) return TRUE;
  if (pcls->n_allocated < 0) return FALSE;
  if (pcls->n_allocated == 0) {
    auto* lists = static_cast<CoordinatesList*>(std::malloc(sizeof(CoordinatesList) * kInitialSetCapacity));
    if (lists == nullptr) return FALSE;
    auto* infos = static_cast<CoordinatesListInfo*>(std::malloc(sizeof(CoordinatesListInfo) * kInitialSetCapacity));
    if (infos == nullptr) {
      std::free(lists);
      return FALSE;
    }
    pcls->list_set = lists;
    pcls->info_set = infos;
    pcls->n_allocated = kInitialSetCapacity;
    return TRUE;
  }
  const std::size_t new_capacity = static_cast<std::size_t>(pcls->n_allocated) * 2;
  auto* lists = static_cast<CoordinatesList*>(std::realloc(pcls->list_set, sizeof(CoordinatesList) * new_capacity));
  if (lists == nullptr) return FALSE;
  // The list array may have moved already: take it before trying the second one,
  // so that the set never points at released storage.
  pcls->list_set = lists;
  auto* infos =
      static_cast<CoordinatesListInfo*>(std::realloc(pcls->info_set, sizeof(CoordinatesListInfo) * new_capacity));
  if (infos == nullptr) return FALSE;
  pcls->info_set = infos;
  pcls->n_allocated = static_cast<INT>(new_capacity);
  return TRUE;
}

/// Appends a member taken from chain chain_no of model model_no of data data_no;
/// returns its empty coordinate list, or null when no room could be made.
pCoordinatesList make_new_coordinates_list_set_member(pCoordinatesListSet pcls, PDBDatabase* p_database,
                                                      INT data_no, INT model_no, INT chain_no) {
  if (!more_alloc_coordinates_list_set(pcls)) return nullptr;
  pCoordinatesListInfo pci = &pcls->info_set[pcls->n];
  pci->p_database = p_database;
  pci->data_no = data_no;
  pci->model_no = model_no;
  pci->chain_no = chain_no;
  pci->n = 0;
  pci->n_allocated = 0;
  pci->atom_no_list = nullptr;
  pCoordinatesList pcl = &pcls->list_set[pcls->n];
  ++pcls->n;
  init_coordinates_list(pcl, 0);  // cannot fail for an empty list
  return pcl;
}

/// Releases the atom numbers of an info record and empties it.
void free_coordinates_list_info(pCoordinatesListInfo pcli) {
  if (pcli->n_allocated > 0 && pcli->atom_no_list != nullptr) std::free(pcli->atom_no_list);
  pcli->atom_no_list = nullptr;
  pcli->n_allocated = 0;
  pcli->n = 0;
}

/// Releases every member and both arrays; the set is left empty.
void free_coordinates_list_set(pCoordinatesListSet pcls) {
  for (INT i = 0; i < pcls->n; ++i) {
    free_coordinates_list(&pcls->list_set[i]);
    free_coordinates_list_info(&pcls->info_set[i]);
  }
  if (pcls->n_allocated > 0) {
    std::free(pcls->list_set);
    std::free(pcls->info_set);
  }
  init_coordinates_list_set(pcls);
}

/// Adds one member per chain with at least four counted atoms of the name, in
/// the order data, model, chain. FALSE on an allocation failure, leaving the
/// members made so far in the set.
BOOL extract_atom_name_coordinates(PDBDatabase* ppdb, pCoordinatesListSet pcls, const CHAR* atom_name) {
  if (ppdb == nullptr || pcls == nullptr || atom_name == nullptr) return FALSE;
  for (LONG i = 0; i < ppdb->n_data; ++i) {
    pPDBData ppd = &ppdb->data[i];
    for (INT j = 0; j < ppd->n_models; ++j) {
      pPDBModel ppm = &ppd->models[j];
      for (INT k = 0; k < ppm->n_chains; ++k) {
        pPDBChain pc = &ppm->chains[k];
        const INT n_ca = count_atom_names_in_pdb_chain(pc, atom_name);
        if (n_ca <= 3) continue;
        pCoordinatesList pcl = make_new_coordinates_list_set_member(pcls, ppdb, static_cast<INT>(i), j, k);
        if (pcl == nullptr) return FALSE;
        if (!realloc_coordinates_list(pcl, n_ca)) return FALSE;
        pCoordinatesListInfo pci = &pcls->info_set[pcls->n - 1];
        pci->atom_no_list = static_cast<INT*>(std::malloc(sizeof(INT) * static_cast<std::size_t>(n_ca)));
        if (pci->atom_no_list == nullptr) return FALSE;
        pci->n = n_ca;
        pci->n_allocated = n_ca;
        extract_atom_name_coordinates_from_pdb_chain(pc, atom_name, n_ca, pcl, pci);
      }
    }
  }
  return TRUE;
}

}  // namespace hingefit
