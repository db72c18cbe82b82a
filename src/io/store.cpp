// The structure store: emptying and releasing every level, growth by doubling,
// trimming to exact size, coordinate lists, residue codes and chain types.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "io/database.h"

namespace hingefit {

namespace {

constexpr INT kInitialAtoms = 256;
constexpr INT kInitialModels = 16;
constexpr INT kInitialChains = 16;
constexpr LONG kInitialData = 16;
constexpr INT kInitialChainNames = 16;

/// The capacity that the growth rule gives for need entries: strictly greater
/// than need. FALSE when doubling would pass max or the bytes would not fit in size_t.
template <typename Count>
BOOL grown_capacity(Count capacity, Count initial, Count need, Count max, std::size_t entry_size,
                    Count* p_capacity) {
  Count c = capacity == 0 ? initial : capacity;
  while (need >= c) {
    if (c > max / 2) return FALSE;
    c *= 2;
  }
  if ((std::uint64_t)c > SIZE_MAX / entry_size) return FALSE;
  *p_capacity = c;
  return TRUE;
}

/// need = count + n, refusing a sum that would pass max.
template <typename Count>
BOOL needed_entries(Count count, Count n, Count max, Count* p_need) {
  if (n > 0 && count > max - n) return FALSE;
  *p_need = count + n;
  return TRUE;
}

/// Grows one owned array under the growth rule. The array and capacity change only on success.
template <typename Entry, typename Count>
BOOL grow_array(Entry** p_array, Count count, Count* p_capacity, Count n, Count initial, Count max) {
  Count need = 0;
  if (!needed_entries(count, n, max, &need)) return FALSE;
  if (need <= *p_capacity) return TRUE;
  if (*p_capacity < 0) return FALSE;
  Count capacity = 0;
  if (!grown_capacity(*p_capacity, initial, need, max, sizeof(Entry), &capacity)) return FALSE;
  void* grown = (*p_array == nullptr || *p_capacity == 0)
                    ? std::malloc((std::size_t)capacity * sizeof(Entry))
                    : std::realloc(*p_array, (std::size_t)capacity * sizeof(Entry));
  if (grown == nullptr) return FALSE;
  *p_array = static_cast<Entry*>(grown);
  *p_capacity = capacity;
  return TRUE;
}

/// Trims one owned array to count entries.
template <typename Entry, typename Count>
BOOL trim_array(Entry** p_array, Count count, Count* p_capacity) {
  if (count == *p_capacity) return TRUE;
  if (count == 0) {
    std::free(*p_array);
    *p_array = nullptr;
    *p_capacity = 0;
    return TRUE;
  }
  void* trimmed = std::realloc(*p_array, (std::size_t)count * sizeof(Entry));
  if (trimmed == nullptr) return FALSE;
  *p_array = static_cast<Entry*>(trimmed);
  *p_capacity = count;
  return TRUE;
}

/// The 24 names with a code of their own, in code order.
constexpr const char* kResidueNames[24] = {
    "ALA", "ARG", "ASN", "ASP", "CYS", "ILE", "LEU", "LYS", "MET", "PHE", "PRO", "GLN",
    "GLU", "GLY", "HIS", "SER", "THR", "TRP", "TYR", "VAL", "  A", "  C", "  G", "  T"};
constexpr INT kOtherResidue = 24;

}  // namespace

// ---------------------------------------------------------------------------
// Emptying and releasing
// ---------------------------------------------------------------------------

void init_pdb_database(pPDBDatabase ppdb) {
  ppdb->n_data = 0;
  ppdb->n_data_allocated = 0;
  ppdb->data = nullptr;
}

void init_pdb_data(pPDBData ppd) {
  std::memset(ppd->PDBid, 0, sizeof ppd->PDBid);
  ppd->seq_length = 0;
  ppd->n_models = 0;
  ppd->n_models_allocated = 0;
  ppd->n_atoms = 0;
  ppd->n_chains = 0;
  ppd->sequence = nullptr;
  ppd->models = nullptr;
  ppd->n_chain_names = 0;
  ppd->n_chain_names_allocated = 0;
  ppd->chain_names = nullptr;
  ppd->n_realigned_atom_names = 0;
}

void init_pdb_model(pPDBModel ppm) {
  ppm->id = -1;
  ppm->n_atoms = 0;
  ppm->n_atoms_allocated = 0;
  ppm->n_chains = 0;
  ppm->n_chains_allocated = 0;
  ppm->atoms = nullptr;
  ppm->coordinates_list.n = 0;
  ppm->coordinates_list.n_allocated = 0;
  ppm->coordinates_list.list = nullptr;
  ppm->chains = nullptr;
}

void free_pdb_database(pPDBDatabase ppdb) {
  if (ppdb->n_data_allocated > 0) {
    for (LONG i = 0; i < ppdb->n_data; i++) free_pdb_data(&ppdb->data[i]);
    std::free(ppdb->data);
  }
  init_pdb_database(ppdb);
}

void free_pdb_data(pPDBData ppd) {
  if (ppd->sequence != nullptr) std::free(ppd->sequence);
  if (ppd->n_models_allocated > 0) {
    for (INT i = 0; i < ppd->n_models; i++) free_pdb_model(&ppd->models[i]);
    std::free(ppd->models);
  }
  for (INT i = 0; i < ppd->n_chain_names; i++) std::free(ppd->chain_names[i]);
  std::free(ppd->chain_names);
  init_pdb_data(ppd);
}

void free_pdb_model(pPDBModel ppm) {
  // The chains only look into the arrays released here; they own nothing of their own.
  if (ppm->n_atoms_allocated > 0) std::free(ppm->atoms);
  if (ppm->n_chains_allocated > 0) std::free(ppm->chains);
  free_coordinates_list(&ppm->coordinates_list);
  init_pdb_model(ppm);
}

// ---------------------------------------------------------------------------
// Growth and trimming
// ---------------------------------------------------------------------------

BOOL more_alloc_pdb_data(LONG n, pPDBDatabase ppdb) {
  return grow_array(&ppdb->data, ppdb->n_data, &ppdb->n_data_allocated, n, kInitialData, (LONG)LONG_MAX);
}

BOOL more_alloc_pdb_models(INT n_models, pPDBData ppd) {
  return grow_array(&ppd->models, ppd->n_models, &ppd->n_models_allocated, n_models, kInitialModels,
                    (INT)INT_MAX);
}

BOOL more_alloc_pdb_chains(INT n_chains, pPDBModel ppm) {
  return grow_array(&ppm->chains, ppm->n_chains, &ppm->n_chains_allocated, n_chains, kInitialChains,
                    (INT)INT_MAX);
}

BOOL more_alloc_pdb_atoms(INT n_atoms, pPDBModel ppm) {
  INT need = 0;
  if (!needed_entries(ppm->n_atoms, n_atoms, (INT)INT_MAX, &need)) return FALSE;
  if (need <= ppm->n_atoms_allocated) return TRUE;
  if (ppm->n_atoms_allocated < 0) return FALSE;
  INT capacity = 0;
  if (!grown_capacity(ppm->n_atoms_allocated, kInitialAtoms, need, (INT)INT_MAX, sizeof(PDBAtom), &capacity))
    return FALSE;
  if ((std::uint64_t)capacity > SIZE_MAX / sizeof(Coordinates)) return FALSE;

  if (ppm->atoms == nullptr || ppm->n_atoms_allocated == 0) {
    auto* atoms = static_cast<PDBAtom*>(std::malloc((std::size_t)capacity * sizeof(PDBAtom)));
    if (atoms == nullptr) return FALSE;
    if (!init_coordinates_list(&ppm->coordinates_list, capacity)) {
      // With a capacity of 0 the model would never release this array: drop it here.
      std::free(atoms);
      return FALSE;
    }
    ppm->atoms = atoms;
  } else {
    auto* atoms = static_cast<PDBAtom*>(std::realloc(ppm->atoms, (std::size_t)capacity * sizeof(PDBAtom)));
    if (atoms == nullptr) return FALSE;
    // The old array is gone: the model must hold the new one even if the list cannot follow.
    // It stays released by free_pdb_model, since the old capacity is still positive.
    ppm->atoms = atoms;
    if (!realloc_coordinates_list(&ppm->coordinates_list, capacity)) return FALSE;
  }
  ppm->n_atoms_allocated = capacity;
  return TRUE;
}

BOOL realloc_pdb_data(pPDBDatabase ppdb) { return trim_array(&ppdb->data, ppdb->n_data, &ppdb->n_data_allocated); }

BOOL realloc_pdb_models(pPDBData ppd) { return trim_array(&ppd->models, ppd->n_models, &ppd->n_models_allocated); }

BOOL realloc_pdb_chains(pPDBModel ppm) { return trim_array(&ppm->chains, ppm->n_chains, &ppm->n_chains_allocated); }

BOOL realloc_pdb_atoms(pPDBModel ppm) { return trim_array(&ppm->atoms, ppm->n_atoms, &ppm->n_atoms_allocated); }

INT trim_pdb_model(pPDBModel ppm) {
  if (!realloc_pdb_atoms(ppm)) return 1;
  if (!realloc_pdb_chains(ppm)) return 2;
  if (!realloc_coordinates_list(&ppm->coordinates_list, -1)) return 3;
  return 0;
}

// ---------------------------------------------------------------------------
// Chain names
// ---------------------------------------------------------------------------

BOOL add_pdb_chain_name(pPDBData ppd, const CHAR* name, INT n, INT* p_name_no) {
  if (n < 0 || ppd->n_chain_names == INT_MAX) return FALSE;
  if (!grow_array(&ppd->chain_names, ppd->n_chain_names, &ppd->n_chain_names_allocated, (INT)1, kInitialChainNames,
                  (INT)INT_MAX))
    return FALSE;
  auto* copy = static_cast<CHAR*>(std::malloc((std::size_t)n + 1));
  if (copy == nullptr) return FALSE;
  if (n > 0) std::memcpy(copy, name, (std::size_t)n);
  copy[n] = '\0';
  ppd->chain_names[ppd->n_chain_names++] = copy;
  *p_name_no = ppd->n_chain_names;
  return TRUE;
}

namespace {

/// Every one-column name as a terminated string, so that a name can always be handed
/// out as a pointer; the blank column is the empty name.
struct OneColumnNames {
  CHAR text[256][2];
  OneColumnNames() {
    for (int c = 0; c < 256; c++) {
      text[c][0] = c == ' ' ? '\0' : (CHAR)c;
      text[c][1] = '\0';
    }
  }
};

const CHAR* chain_name_of(const PDBData* ppd, INT name_no, CHAR chain_id) {
  if (name_no > 0 && name_no <= ppd->n_chain_names) return ppd->chain_names[name_no - 1];
  static const OneColumnNames kNames;
  return kNames.text[(unsigned char)chain_id];
}

}  // namespace

const CHAR* pdb_atom_chain_name(const PDBData* ppd, const PDBAtom* pa) {
  return chain_name_of(ppd, pa->chain_name_no, pa->chain_id);
}

const CHAR* pdb_chain_name(const PDBData* ppd, const PDBChain* pc) {
  return chain_name_of(ppd, pc->chain_name_no, pc->chain_id);
}

// ---------------------------------------------------------------------------
// Coordinate lists
// ---------------------------------------------------------------------------

BOOL init_coordinates_list(pCoordinatesList pc, INT n) {
  pc->n = 0;
  pc->n_allocated = 0;
  pc->list = nullptr;
  if (n == 0) return TRUE;
  if (n < 0 || (std::uint64_t)n > SIZE_MAX / sizeof(Coordinates)) return FALSE;
  pc->list = static_cast<Coordinates*>(std::malloc((std::size_t)n * sizeof(Coordinates)));
  if (pc->list == nullptr) return FALSE;
  pc->n_allocated = n;
  return TRUE;
}

BOOL realloc_coordinates_list(pCoordinatesList pc, INT n) {
  if (n < 0) n = pc->n;
  if (pc->n_allocated < 0) return FALSE;  // a view: its storage belongs to another list
  if (n < pc->n) return FALSE;
  if (n == pc->n_allocated) return TRUE;
  if (n == 0) {
    free_coordinates_list(pc);
    return TRUE;
  }
  void* resized = std::realloc(pc->list, (std::size_t)n * sizeof(Coordinates));
  if (resized == nullptr) return FALSE;
  pc->list = static_cast<Coordinates*>(resized);
  pc->n_allocated = n;
  return TRUE;
}

BOOL duplicate_coordinates_list(pCoordinatesList from, pCoordinatesList to) {
  if (from->n <= 0) {
    to->n = 0;
    to->n_allocated = 0;
    to->list = nullptr;
    return TRUE;
  }
  auto* list = static_cast<Coordinates*>(std::malloc((std::size_t)from->n * sizeof(Coordinates)));
  if (list == nullptr) {
    to->list = nullptr;
    return FALSE;
  }
  for (INT i = 0; i < from->n; i++) list[i] = from->list[i];
  to->list = list;
  to->n = from->n;
  to->n_allocated = from->n;
  return TRUE;
}

void free_coordinates_list(pCoordinatesList pc) {
  pc->n = 0;
  // A view's storage belongs to its model's list and is never released through it.
  if (pc->n_allocated > 0 && pc->list != nullptr) std::free(pc->list);
  pc->list = nullptr;
  pc->n_allocated = 0;
}

// ---------------------------------------------------------------------------
// Residue vocabulary and chain type
// ---------------------------------------------------------------------------

INT residue_name_code(const CHAR* residue_name) {
  for (INT code = 0; code < kOtherResidue; code++)
    if (std::memcmp(residue_name, kResidueNames[code], 3) == 0) return code;
  return kOtherResidue;
}

BOOL is_amino_acid_name(const CHAR* residue_name) {
  INT code = residue_name_code(residue_name);
  return code >= 0 && code <= 19;
}

BOOL is_nucleic_acid_name(const CHAR* residue_name) {
  INT code = residue_name_code(residue_name);
  return code >= 20 && code <= 23;
}

void init_alternate_location_state(AlternateLocationState* ps) {
  ps->residue_no = -1;
  std::memset(ps->seen, 0, sizeof ps->seen);
}

BOOL alternate_location_counts(AlternateLocationState* ps, const PDBAtom* pa) {
  if (pa->alternate == ' ') return TRUE;
  auto location = (unsigned char)pa->alternate;
  if (pa->residue_no != ps->residue_no) {
    std::memset(ps->seen, 0, sizeof ps->seen);
    ps->seen[location] = TRUE;
    ps->residue_no = pa->residue_no;
    return TRUE;
  }
  if (ps->seen[location]) return FALSE;
  ps->seen[location] = TRUE;
  return TRUE;
}

CHAR pdb_chain_type(pPDBChain pc) {
  if (pc->n_atoms <= 0) return 2;
  INT n_amino = 0;
  INT n_nucleotide = 0;
  // One state for both kinds: the rule looks at residue numbers and locations, not at names.
  AlternateLocationState state;
  init_alternate_location_state(&state);
  for (INT i = 0; i < pc->n_atoms; i++) {
    const PDBAtom* pa = &pc->atoms[i];
    if (std::memcmp(pa->atom_name, " CA ", 4) == 0 && is_amino_acid_name(pa->residue_name)) {
      if (!alternate_location_counts(&state, pa)) continue;
      if (++n_amino > 3) return 0;
    }
    if (std::memcmp(pa->atom_name, " C1*", 4) == 0 && is_nucleic_acid_name(pa->residue_name)) {
      if (!alternate_location_counts(&state, pa)) continue;
      if (++n_nucleotide > 3) return 1;
    }
  }
  return 2;
}

}  // namespace hingefit
