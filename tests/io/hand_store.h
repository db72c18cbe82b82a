// Small structure stores built by hand for the summary, extraction and writer
// tests: plain vectors behind the store records, wired up by finish().
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "io/database.h"
#include "support/streams.h"

namespace hingefit_test {

using namespace hingefit;

/// A four-character atom name, three-character residue name and so on, copied without terminator.
inline PDBAtom make_atom(CHAR type, INT id, const char* atom_name, CHAR alternate, const char* residue_name,
                         CHAR chain_id, INT residue_no, CHAR insertion_code = ' ') {
  PDBAtom a;
  a.id = id;
  a.residue_no = residue_no;
  a.type = type;
  std::memcpy(a.atom_name, atom_name, 4);
  a.alternate = alternate;
  std::memcpy(a.residue_name, residue_name, 3);
  a.chain_id = chain_id;
  a.insertion_code = insertion_code;
  a.chain_name_no = 0;
  return a;
}

/// Builds a store as the reader would leave it: add data, models, atoms, close
/// chains, then finish() sets the chain views and the numbers.
class HandStore {
 public:
  void add_data(const char* pdb_id = nullptr) {
    data_.emplace_back();
    DataPart& d = data_.back();
    std::memset(d.rec.PDBid, 0, 4);
    if (pdb_id != nullptr) std::memcpy(d.rec.PDBid, pdb_id, 4);
  }
  void add_model(INT id = -1) {
    data_.back().models.emplace_back();
    data_.back().models.back().id = id;
  }
  void add_atom(const PDBAtom& atom, float x, float y, float z) {
    ModelPart& m = data_.back().models.back();
    m.atoms.push_back(atom);
    m.coords.push_back(Coordinates{{x, y, z}});
  }
  /// Adds n C-alpha atoms of residues first_residue, first_residue + 1, ... .
  void add_ca_run(int n, int first_residue, const char* residue_name = "ALA", CHAR type = 0, CHAR alternate = ' ') {
    for (int i = 0; i < n; ++i) {
      const int r = first_residue + i;
      add_atom(make_atom(type, next_serial_++, " CA ", alternate, residue_name, 'A', r), 1.0f * r, 2.0f * r,
               -0.5f * r);
    }
  }
  /// Closes the atoms since the previous chain into a chain with a TER record.
  void close_chain_ter(INT id, const char* residue_name, CHAR chain_id, INT residue_no, CHAR insertion_code = ' ') {
    PDBChain c = new_chain();
    c.id = id;
    c.residue_no = residue_no;
    std::memcpy(c.residue_name, residue_name, 3);
    c.chain_id = chain_id;
    c.insertion_code = insertion_code;
    c.with_ter = TRUE;
    data_.back().models.back().chains.push_back(c);
  }
  /// Closes the atoms since the previous chain into a chain without TER.
  void close_chain_without_ter() { data_.back().models.back().chains.push_back(new_chain()); }

  /// Wires every record and returns the database; the builder must not change afterwards.
  PDBDatabase* finish() {
    records_.clear();
    for (std::size_t i = 0; i < data_.size(); ++i) {
      DataPart& d = data_[i];
      d.model_records.clear();
      d.rec.seq_length = 0;
      d.rec.sequence = nullptr;
      d.rec.data_no = (INT)i;
      d.rec.n_atoms = 0;
      d.rec.n_chains = 0;
      for (std::size_t j = 0; j < d.models.size(); ++j) {
        ModelPart& m = d.models[j];
        PDBModel pm;
        pm.id = m.id;
        pm.n_atoms = (INT)m.atoms.size();
        pm.n_atoms_allocated = pm.n_atoms;
        pm.n_chains = (INT)m.chains.size();
        pm.n_chains_allocated = pm.n_chains;
        pm.model_no = (INT)j;
        pm.data_no = (INT)i;
        pm.atoms = m.atoms.empty() ? nullptr : m.atoms.data();
        pm.coordinates_list.n = pm.n_atoms;
        pm.coordinates_list.n_allocated = pm.n_atoms;
        pm.coordinates_list.list = m.coords.empty() ? nullptr : m.coords.data();
        pm.chains = m.chains.empty() ? nullptr : m.chains.data();
        INT start = 0;
        for (std::size_t k = 0; k < m.chains.size(); ++k) {
          PDBChain& c = m.chains[k];
          c.atoms = pm.atoms == nullptr ? nullptr : pm.atoms + start;
          c.coordinates_list.list = pm.coordinates_list.list == nullptr ? nullptr : pm.coordinates_list.list + start;
          c.chain_no = (INT)k;
          c.model_no = (INT)j;
          c.data_no = (INT)i;
          c.chain_type = pdb_chain_type(&c);
          start = c.last_atom_index + 1;
          if (c.with_ter) ++d.rec.n_chains;
        }
        d.rec.n_atoms += pm.n_atoms;
        d.model_records.push_back(pm);
      }
      d.rec.n_models = (INT)d.model_records.size();
      d.rec.n_models_allocated = d.rec.n_models;
      d.rec.models = d.model_records.empty() ? nullptr : d.model_records.data();
      records_.push_back(d.rec);
    }
    db_.n_data = (LONG)records_.size();
    db_.n_data_allocated = db_.n_data;
    db_.data = records_.empty() ? nullptr : records_.data();
    return &db_;
  }

 private:
  struct ModelPart {
    INT id = -1;
    std::vector<PDBAtom> atoms;
    std::vector<Coordinates> coords;
    std::vector<PDBChain> chains;
  };
  struct DataPart {
    PDBData rec{};
    std::deque<ModelPart> models;
    std::vector<PDBModel> model_records;
  };

  PDBChain new_chain() {
    ModelPart& m = data_.back().models.back();
    const INT start = m.chains.empty() ? 0 : m.chains.back().last_atom_index + 1;
    PDBChain c{};
    c.last_atom_index = (INT)m.atoms.size() - 1;
    c.n_atoms = (INT)m.atoms.size() - start;
    c.coordinates_list.n = c.n_atoms;
    c.coordinates_list.n_allocated = -1;
    c.id = -1;
    c.residue_no = -1;
    std::memcpy(c.residue_name, "   ", 3);
    c.chain_id = ' ';
    c.insertion_code = ' ';
    c.with_ter = FALSE;
    return c;
  }

  std::deque<DataPart> data_;
  std::vector<PDBData> records_;
  PDBDatabase db_{};
  INT next_serial_ = 1;
};

/// The lines of a text, each without its newline.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace hingefit_test
