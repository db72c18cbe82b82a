// compare: which chain of a file is meant, the one atom taken for each of its
// residues, and the pairing of two chains' residues by number and insertion code.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "compare/compare.h"

namespace hingefit {

namespace {

/// A residue's identity inside one chain identifier: number and insertion code.
long long residue_key(INT residue_no, CHAR insertion_code) {
  return static_cast<long long>(residue_no) * 256 + static_cast<unsigned char>(insertion_code);
}

BOOL chain_holds_id(const PDBChain& chain, CHAR chain_id) {
  for (INT a = 0; a < chain.n_atoms; a++) {
    if (chain.atoms[a].chain_id == chain_id) return TRUE;
  }
  return FALSE;
}

/// The store chain a named identifier means: the store's chains are delimited by
/// TER records, so a file may split one identifier over several chains (a ligand
/// run after the protein) or hold several identifiers in one (no TER between them).
/// The first amino-acid chain holding the identifier wins, else the first holding it.
/// Atoms with the identifier behind the model's last chain, which the reader keeps
/// outside every chain (HETATM records after the last TER).
INT count_atoms_outside_chains(const PDBModel& model, CHAR chain_id) {
  const INT first = model.n_chains > 0 ? model.chains[model.n_chains - 1].last_atom_index + 1 : 0;
  INT count = 0;
  for (INT a = first; a < model.n_atoms; a++) {
    if (model.atoms[a].chain_id == chain_id) count++;
  }
  return count;
}

INT find_named_chain(const PDBModel& model, CHAR chain_id) {
  INT first_holder = -1;
  for (INT c = 0; c < model.n_chains; c++) {
    if (!chain_holds_id(model.chains[c], chain_id)) continue;
    if (model.chains[c].chain_type == 0) return c;
    if (first_holder < 0) first_holder = c;
  }
  return first_holder;
}

std::string format_residue_number(const CompareResidue& r) {
  std::string text = std::to_string(r.residue_no);
  if (r.insertion_code != ' ') text += r.insertion_code;
  return text;
}

}  // namespace

void split_compare_argument(const char* word, std::string* p_path, BOOL* p_chain_named, CHAR* p_chain_id) {
  const char* colon = std::strrchr(word, ':');
  if (colon != nullptr && std::strlen(colon + 1) <= 1) {
    p_path->assign(word, static_cast<size_t>(colon - word));
    *p_chain_named = colon[1] != '\0';
    *p_chain_id = colon[1] != '\0' ? colon[1] : ' ';
    return;
  }
  p_path->assign(word);
  *p_chain_named = FALSE;
  *p_chain_id = ' ';
}

std::string format_text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  const int length = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

BOOL select_compare_side(pPDBDatabase ppdb, LONG data_no, const CHAR atom_name[4], CompareSide* side,
                         std::string* p_reason) {
  const PDBData& data = ppdb->data[data_no];
  const char* path = side->path.c_str();
  if (data.n_models < 1) {
    *p_reason = format_text("'%s' holds no atoms", path);
    return FALSE;
  }
  if (side->model > data.n_models) {
    *p_reason = format_text("'%s' has no model %d (it has %d)", path, side->model, data.n_models);
    return FALSE;
  }
  const PDBModel& model = data.models[side->model - 1];
  INT chosen = -1;
  if (side->chain_named) {
    chosen = find_named_chain(model, side->chain_id);
    if (chosen < 0) {
      // HETATM records after the last TER (a ligand, a modified peptide) are read
      // but belong to no chain: say so, rather than that the identifier is not there.
      const INT outside = count_atoms_outside_chains(model, side->chain_id);
      if (outside > 0) {
        *p_reason = format_text("no chain '%c' in model %d of '%s': its %d atom%s %s to no chain (atoms after the "
                                "last TER record are left out of every chain when HETATM records end them)",
                                side->chain_id, side->model, path, outside, outside == 1 ? "" : "s",
                                outside == 1 ? "belongs" : "belong");
        return FALSE;
      }
      *p_reason = format_text("no chain '%c' in model %d of '%s'", side->chain_id, side->model, path);
      return FALSE;
    }
  } else {
    for (INT c = 0; c < model.n_chains && chosen < 0; c++) {
      if (model.chains[c].chain_type == 0) chosen = c;
    }
    if (chosen < 0) {
      *p_reason = format_text("no amino-acid chain in model %d of '%s' (name a chain as FILE:CHAIN)", side->model, path);
      return FALSE;
    }
    // The chain's identifier is that of its first atom of the name: without a TER
    // between two identifiers one store chain holds both, and a residue number
    // means a residue only within one identifier.
    const PDBChain& chain = model.chains[chosen];
    side->chain_id = chain.atoms[0].chain_id;
    for (INT a = 0; a < chain.n_atoms; a++) {
      if (std::memcmp(chain.atoms[a].atom_name, atom_name, 4) == 0) {
        side->chain_id = chain.atoms[a].chain_id;
        break;
      }
    }
  }
  const PDBChain& chain = model.chains[chosen];
  side->store_chain = chosen;
  side->chain_type = chain.chain_type;
  side->residues.clear();
  side->n_with_alternates = 0;

  std::unordered_map<long long, INT> seen;
  for (INT a = 0; a < chain.n_atoms; a++) {
    const PDBAtom& atom = chain.atoms[a];
    if (atom.chain_id != side->chain_id || std::memcmp(atom.atom_name, atom_name, 4) != 0) continue;
    const long long key = residue_key(atom.residue_no, atom.insertion_code);
    auto found = seen.find(key);
    if (found != seen.end()) {
      // Alternate locations (or a repeated atom): the first one in the file stands
      // for the residue, so that each residue is one point.
      CompareResidue& kept = side->residues[static_cast<size_t>(found->second)];
      if (!kept.has_alternates) side->n_with_alternates++;
      kept.has_alternates = TRUE;
      continue;
    }
    CompareResidue r;
    r.residue_no = atom.residue_no;
    r.insertion_code = atom.insertion_code;
    r.chain_id = atom.chain_id;
    std::memcpy(r.residue_name, atom.residue_name, 3);
    r.position = chain.coordinates_list.list[a];
    r.has_alternates = FALSE;
    seen.emplace(key, static_cast<INT>(side->residues.size()));
    side->residues.push_back(r);
  }
  if (side->residues.empty()) {
    *p_reason = format_text("chain '%c' of model %d of '%s' has no atom '%.4s'", side->chain_id, side->model, path,
               atom_name);
    return FALSE;
  }
  return TRUE;
}

void pair_compare_residues(const CompareSide& p, const CompareSide& q, ComparePairing* pairing) {
  *pairing = ComparePairing{};
  std::unordered_map<long long, INT> q_by_key;
  for (size_t i = 0; i < q.residues.size(); i++) {
    q_by_key.emplace(residue_key(q.residues[i].residue_no, q.residues[i].insertion_code), static_cast<INT>(i));
  }
  std::vector<BOOL> q_used(q.residues.size(), FALSE);
  for (size_t i = 0; i < p.residues.size(); i++) {
    const CompareResidue& r = p.residues[i];
    auto found = q_by_key.find(residue_key(r.residue_no, r.insertion_code));
    if (found == q_by_key.end()) {
      pairing->p_only.push_back(static_cast<INT>(i));
      continue;
    }
    const INT qi = found->second;
    if (!pairing->q_index.empty() && qi < pairing->q_index.back()) pairing->order_breaks++;
    if (std::memcmp(r.residue_name, q.residues[static_cast<size_t>(qi)].residue_name, 3) != 0) {
      pairing->name_mismatches.push_back(static_cast<INT>(pairing->p_index.size()));
    }
    pairing->p_index.push_back(static_cast<INT>(i));
    pairing->q_index.push_back(qi);
    q_used[static_cast<size_t>(qi)] = TRUE;
  }
  for (size_t i = 0; i < q.residues.size(); i++) {
    if (!q_used[i]) pairing->q_only.push_back(static_cast<INT>(i));
  }
}

std::string compare_residue_label(const CompareResidue& r) {
  std::string text;
  if (r.chain_id != ' ') text += r.chain_id;
  return text + format_residue_number(r);
}

std::string compare_range_label(const CompareResidue& first, const CompareResidue& last) {
  std::string text;
  if (first.chain_id != ' ') {
    text += first.chain_id;
    text += ':';
  }
  text += format_residue_number(first);
  text += '-';
  text += format_residue_number(last);
  return text;
}

std::string compare_compact_ranges(const CompareSide& side, const std::vector<INT>& indices) {
  if (indices.empty()) return "none";
  std::string text;
  size_t start = 0;
  while (start < indices.size()) {
    // A run is a stretch of residues that follow each other in the chain.
    size_t end = start;
    while (end + 1 < indices.size() && indices[end + 1] == indices[end] + 1) end++;
    if (!text.empty()) text += ", ";
    text += compare_residue_label(side.residues[static_cast<size_t>(indices[start])]);
    if (end > start) {
      text += '-';
      text += compare_residue_label(side.residues[static_cast<size_t>(indices[end])]);
    }
    start = end + 1;
  }
  return text;
}

}  // namespace hingefit
