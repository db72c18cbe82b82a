// Store summary: the chain tests shared with the atom-name extraction and the
// short report of what the store holds.
#include <cstdio>
#include <cstring>

#include "io/database.h"

namespace hingefit {

namespace {

constexpr CHAR kCAlphaName[4] = {' ', 'C', 'A', ' '};

/// TRUE when the atom is one of the given four-character name in an amino-acid residue.
BOOL is_named_amino_acid_atom(const PDBAtom* pa, const CHAR* atom_name) {
  return std::memcmp(pa->atom_name, atom_name, 4) == 0 && is_amino_acid_name(pa->residue_name);
}

}  // namespace

/// TRUE at the fourth C-alpha atom of an amino-acid residue that counts under the
/// alternate-location rule; FALSE for a chain with fewer (or none).
BOOL is_amino_acid_chain(pPDBChain pc) {
  if (pc == nullptr || pc->n_atoms <= 0 || pc->atoms == nullptr) return FALSE;
  AlternateLocationState state;
  init_alternate_location_state(&state);
  INT n_counted = 0;
  for (INT i = 0; i < pc->n_atoms; ++i) {
    const PDBAtom* pa = &pc->atoms[i];
    if (!is_named_amino_acid_atom(pa, kCAlphaName)) continue;
    if (!alternate_location_counts(&state, pa)) continue;
    if (++n_counted > 3) return TRUE;
  }
  return FALSE;
}

/// Number of atoms of the four-character name in amino-acid residues that count
/// under the alternate-location rule; 0 for a chain without atoms.
INT count_atom_names_in_pdb_chain(pPDBChain pc, const CHAR* atom_name) {
  if (pc == nullptr || pc->n_atoms <= 0 || pc->atoms == nullptr) return 0;
  AlternateLocationState state;
  init_alternate_location_state(&state);
  INT n_counted = 0;
  for (INT i = 0; i < pc->n_atoms; ++i) {
    const PDBAtom* pa = &pc->atoms[i];
    if (!is_named_amino_acid_atom(pa, atom_name)) continue;
    if (alternate_location_counts(&state, pa)) ++n_counted;
  }
  return n_counted;
}

/// Writes the six-line report of the store (one line when there is none).
void output_database_info(FILE* fp, pPDBDatabase pdb) {
  if (pdb == nullptr) {
    std::fprintf(fp, "Read no database.\n");
    return;
  }
  LONG n_data = 0, n_protein_data = 0;
  LONG n_models = 0, n_protein_models = 0;
  LONG n_chains = 0, n_aa_chains = 0, n_chains_without_ter = 0;
  LONG n_aa_residues = 0, n_atoms = 0;

  for (LONG i = 0; i < pdb->n_data; ++i) {
    const PDBData* ppd = &pdb->data[i];
    ++n_data;
    BOOL data_has_protein = FALSE;
    for (INT j = 0; j < ppd->n_models; ++j) {
      const PDBModel* ppm = &ppd->models[j];
      ++n_models;
      n_atoms += ppm->n_atoms;
      BOOL model_has_protein = FALSE;
      for (INT k = 0; k < ppm->n_chains; ++k) {
        pPDBChain pc = &ppm->chains[k];
        ++n_chains;
        if (!pc->with_ter) ++n_chains_without_ter;
        if (is_amino_acid_chain(pc)) {
          // The report asks for five counted C-alpha atoms, one more than the
          // chain test: a chain of four is a chain here, but not a protein one.
          const INT n = count_atom_names_in_pdb_chain(pc, kCAlphaName);
          if (n > 4) {
            ++n_aa_chains;
            n_aa_residues += n;
            model_has_protein = TRUE;
          }
        }
      }
      if (model_has_protein) {
        ++n_protein_models;
        data_has_protein = TRUE;
      }
    }
    if (data_has_protein) ++n_protein_data;
  }

  std::fprintf(fp, "Finshed reading the database:\n");
  std::fprintf(fp, "#data = %ld (including %ld data with proteins)\n", n_data, n_protein_data);
  std::fprintf(fp, "#models = %ld (including %ld data with proteins)\n", n_models, n_protein_models);
  std::fprintf(fp, "#chains = %ld (including %ld amino acid chains, and %ld non-chains)\n", n_chains, n_aa_chains,
               n_chains_without_ter);
  std::fprintf(fp, "#amino_acid_residues = %ld\n", n_aa_residues);
  std::fprintf(fp, "#atoms = %ld\n", n_atoms);
}

}  // namespace hingefit
