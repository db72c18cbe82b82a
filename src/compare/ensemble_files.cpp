// Frames of an ensemble from structure files: every model of every PDB or mmCIF
// file in turn, the residues of the first one picked out of each by number.
#include <map>
#include <memory>
#include <utility>

#include "compare/compare.h"
#include "compare/ensemble.h"
#include "io/io_guards.h"
#include "rmsdh/rmsdh_guards.h"
#include "compare/structure_file.h"

namespace hingefit {

namespace {

StoreGuard* file_store(EnsembleFiles* f) { return static_cast<StoreGuard*>(f->store); }

void drop_store(EnsembleFiles* f) {
  delete file_store(f);
  f->store = nullptr;
  f->loaded = -1;
}

/// The store of file f->file, read when it is not the one in hand.
BOOL load_file(EnsembleFiles* f, std::string* p_reason) {
  if (f->loaded == static_cast<long long>(f->file)) return TRUE;
  drop_store(f);
  std::unique_ptr<StoreGuard> store(new StoreGuard());
  if (!load_structure_file(f->paths[f->file].c_str(), &store->database, p_reason)) return FALSE;
  f->store = store.release();
  f->loaded = static_cast<long long>(f->file);
  return TRUE;
}

/// The chosen chain of model (from 1) of the file in hand.
BOOL select_model(EnsembleFiles* f, INT model, CompareSide* side, std::string* p_reason) {
  side->path = f->paths[f->file];
  side->model = model;
  side->chain_named = f->chain_named[f->file];
  side->chain_name = f->chains[f->file];
  return select_compare_side(&file_store(f)->database, 0, f->atom_field, side, p_reason);
}

BOOL rewind_files(void* state, std::string* /*p_reason*/) {
  EnsembleFiles* f = static_cast<EnsembleFiles*>(state);
  f->file = 0;
  f->model = 0;
  return TRUE;
}

BOOL next_file_frame(void* state, Coordinates* xyz, BOOL* p_end, std::string* p_reason) {
  EnsembleFiles* f = static_cast<EnsembleFiles*>(state);
  for (;;) {
    if (f->file >= f->paths.size()) {
      *p_end = TRUE;
      return TRUE;
    }
    if (!load_file(f, p_reason)) return FALSE;
    const INT n_models = file_store(f)->database.data[0].n_models;
    if (f->model >= n_models) {
      f->file++;
      f->model = 0;
      continue;
    }
    CompareSide side;
    if (!select_model(f, f->model + 1, &side, p_reason)) return FALSE;
    std::map<std::pair<INT, CHAR>, size_t> where;
    for (size_t r = 0; r < side.residues.size(); r++) {
      where.emplace(std::make_pair(side.residues[r].residue_no, side.residues[r].insertion_code), r);
    }
    for (size_t i = 0; i < f->residue_no.size(); i++) {
      auto it = where.find(std::make_pair(f->residue_no[i], f->insertion_code[i]));
      if (it == where.end()) {
        std::string label = format_text("%d", f->residue_no[i]);
        if (f->insertion_code[i] != ' ') label += f->insertion_code[i];
        *p_reason = format_text("model %d of '%s' has no residue %s", f->model + 1, f->paths[f->file].c_str(),
                                label.c_str());
        return FALSE;
      }
      xyz[i] = side.residues[it->second].position;
    }
    f->model++;
    *p_end = FALSE;
    return TRUE;
  }
}

}  // namespace

BOOL open_ensemble_files(EnsembleFiles* p_files, std::vector<std::string>* p_labels, std::string* p_reason) {
  EnsembleFiles* f = p_files;
  if (f->paths.empty()) {
    *p_reason = "no file of frames";
    return FALSE;
  }
  f->chain_named.resize(f->paths.size(), FALSE);
  f->chains.resize(f->paths.size());
  if (f->atom_name.find('\0') != std::string::npos || !make_atom_name_field(f->atom_name.c_str(), f->atom_field)) {
    *p_reason = format_text("atom name '%s' must have 1 to 4 characters", f->atom_name.c_str());
    return FALSE;
  }
  f->file = 0;
  if (!load_file(f, p_reason)) return FALSE;
  CompareSide side;
  if (!select_model(f, 1, &side, p_reason)) return FALSE;
  // The later models of the file give the chain the first one gave, by its name,
  // even where they alone would not pass for an amino-acid chain.
  f->chain_named[0] = TRUE;
  f->chains[0] = side.chain_name;
  f->residue_no.clear();
  f->insertion_code.clear();
  p_labels->clear();
  for (const CompareResidue& r : side.residues) {
    f->residue_no.push_back(r.residue_no);
    f->insertion_code.push_back(r.insertion_code);
    p_labels->push_back(compare_residue_label(r));
  }
  f->model = 0;
  return TRUE;
}

EnsembleSource make_ensemble_file_source(EnsembleFiles* p_files) {
  return {.n = static_cast<INT>(p_files->residue_no.size()), .state = p_files, .rewind = rewind_files,
          .next = next_file_frame};
}

void close_ensemble_files(EnsembleFiles* p_files) { drop_store(p_files); }

}  // namespace hingefit
