// mmCIF input: the _atom_site records of a CIF text laid into the store
// exactly as the PDB reader lays out the same structure written as a wwPDB file.
//
// A wwPDB file writes each polymer chain followed by a TER record, ligands and water
// after the last one, and MODEL ... ENDMDL blocks only when there are several models.
// The store is built by replaying those records through the reader's rules, so that
// chains, counts and the quirks of the PDB layout (an empty chain without TER on the
// last model of a file of MODEL blocks) come out the same whichever format was read.
#include <gemmi/cif.hpp>

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "compare/structure_file.h"

namespace hingefit {

namespace {

namespace cif = gemmi::cif;

/// One _atom_site row, converted; `closes_chain` marks the last atom of a polymer
/// chain, behind which the wwPDB layout puts a TER record.
struct SiteAtom {
  PDBAtom atom;
  Coordinates position;
  INT model_number;
  bool polymer;
  bool closes_chain;
};

/// The _atom_site columns read, by their tag without the category. Absent: -1.
struct SiteColumns {
  int id = -1;
  int group = -1;
  int type_symbol = -1;
  int auth_atom = -1;
  int label_atom = -1;
  int alt = -1;
  int auth_comp = -1;
  int label_comp = -1;
  int auth_asym = -1;
  int label_asym = -1;
  int entity = -1;
  int auth_seq = -1;
  int label_seq = -1;
  int ins_code = -1;
  int x = -1;
  int y = -1;
  int z = -1;
  int model = -1;
};

/// A CIF value without its quotes; null when the column is absent or the value is
/// "?" (unknown) or "." (not applicable).
const std::string* raw_value(cif::Table::Row& row, int column) {
  if (column < 0) return nullptr;
  const std::string& v = row[(size_t)column];
  return cif::is_null(v) ? nullptr : &v;
}

std::string text_value(cif::Table::Row& row, int column) {
  const std::string* v = raw_value(row, column);
  return v != nullptr ? cif::as_string(*v) : std::string();
}

/// The first of two columns that holds a value for this row (author names first:
/// they are the ones a PDB file carries).
std::string preferred_text(cif::Table::Row& row, int first, int second) {
  std::string v = text_value(row, first);
  return v.empty() ? text_value(row, second) : v;
}

/// A whole-word decimal integer that fits in an INT.
bool parse_int(const std::string& word, INT* p_value) {
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(word.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || std::isspace((unsigned char)word[0]) || v < INT_MIN || v > INT_MAX)
    return false;
  *p_value = (INT)v;
  return true;
}

/// A CIF number, optionally followed by its standard uncertainty in brackets
/// ("12.345(3)"), read in double precision and stored rounded to single as the PDB
/// reader stores its coordinates.
bool parse_coordinate(const std::string& word, AtomRealType* p_value) {
  if (word.empty() || std::isspace((unsigned char)word[0])) return false;
  char* end = nullptr;
  double v = std::strtod(word.c_str(), &end);
  if (end == word.c_str()) return false;
  if (*end == '(') {
    char* close = std::strchr(end, ')');
    if (close == nullptr || close[1] != '\0') return false;
    for (const char* d = end + 1; d < close; d++)
      if (!std::isdigit((unsigned char)*d)) return false;
  } else if (*end != '\0') {
    return false;
  }
  if (!std::isfinite(v)) return false;
  if (std::fabs(v) > FLT_MAX) v = std::copysign(HUGE_VAL, v);
  *p_value = (AtomRealType)v;
  return true;
}

/// The four columns of a PDB atom name: a four-character name fills them; a shorter
/// one starts in the second column so that a one-letter element stands in column 14
/// (" CA ", " N  "), unless it begins with a two-letter element symbol, which PDB
/// files start in the first column ("ZN  ", "FE  ").
void place_atom_name(const std::string& name, const std::string& element, CHAR* to) {
  std::memset(to, ' ', 4);
  if (name.size() >= 4) {
    std::memcpy(to, name.data(), 4);
    return;
  }
  const bool two_letter_element = element.size() == 2 && name.size() >= 2 &&
                                  std::toupper((unsigned char)name[0]) == std::toupper((unsigned char)element[0]) &&
                                  std::toupper((unsigned char)name[1]) == std::toupper((unsigned char)element[1]);
  std::memcpy(to + (two_letter_element ? 0 : 1), name.data(), name.size());
}

/// A residue name right-justified in its three columns, as PDB files write "  A" and " DA".
void place_residue_name(const std::string& name, CHAR* to) {
  std::memset(to, ' ', 3);
  const size_t n = name.size() < 3 ? name.size() : 3;
  std::memcpy(to + (3 - n), name.data(), n);
}

/// A one-column field: the first character, a blank when there is none.
CHAR first_char(const std::string& v) { return v.empty() ? ' ' : v[0]; }

bool tag_is(const std::string& tag, const char* name) {
  static const char kPrefix[] = "_atom_site.";
  const size_t n_prefix = sizeof kPrefix - 1;
  return tag.size() == n_prefix + std::strlen(name) && gemmi::iequal_from(tag, n_prefix, name);
}

SiteColumns find_site_columns(cif::Table& table) {
  SiteColumns c;
  cif::Table::Row tags = table.tags();
  const struct {
    const char* name;
    int SiteColumns::*column;
  } kTags[] = {
      {"id", &SiteColumns::id},
      {"group_pdb", &SiteColumns::group},
      {"type_symbol", &SiteColumns::type_symbol},
      {"auth_atom_id", &SiteColumns::auth_atom},
      {"label_atom_id", &SiteColumns::label_atom},
      {"label_alt_id", &SiteColumns::alt},
      {"auth_comp_id", &SiteColumns::auth_comp},
      {"label_comp_id", &SiteColumns::label_comp},
      {"auth_asym_id", &SiteColumns::auth_asym},
      {"label_asym_id", &SiteColumns::label_asym},
      {"label_entity_id", &SiteColumns::entity},
      {"auth_seq_id", &SiteColumns::auth_seq},
      {"label_seq_id", &SiteColumns::label_seq},
      {"pdbx_pdb_ins_code", &SiteColumns::ins_code},
      {"cartn_x", &SiteColumns::x},
      {"cartn_y", &SiteColumns::y},
      {"cartn_z", &SiteColumns::z},
      {"pdbx_pdb_model_num", &SiteColumns::model},
  };
  for (size_t i = 0; i < tags.size(); i++) {
    for (const auto& t : kTags) {
      if (tag_is(tags[i], t.name)) c.*t.column = (int)i;
    }
  }
  return c;
}

/// Entity id -> whether the entity is a polymer, from the _entity category.
std::unordered_map<std::string, bool> polymer_entities(cif::Block& block) {
  std::unordered_map<std::string, bool> polymer;
  cif::Table table = block.find("_entity.", {"id", "type"});
  for (cif::Table::Row row : table) {
    polymer[cif::as_string(row[0])] = gemmi::iequal(cif::as_string(row[1]), "polymer");
  }
  return polymer;
}

bool fail_with(std::string* p_reason, const std::string& reason) {
  *p_reason = reason;
  return false;
}

/// Converts every _atom_site row, in file order, and marks where polymer chains end.
/// *p_chain_names gets each chain name longer than one character once, in the order of
/// first use; an atom's chain_name_no is its place there, from 1 (0 for a shorter name).
bool read_site_atoms(cif::Block& block, std::vector<SiteAtom>* p_atoms, std::vector<std::string>* p_chain_names,
                     std::string* p_reason) {
  cif::Table table = block.find_mmcif_category("_atom_site.");
  if (!table.ok() || table.length() == 0) return fail_with(p_reason, "no _atom_site records");
  const SiteColumns c = find_site_columns(table);
  if (c.x < 0) return fail_with(p_reason, "no _atom_site.Cartn_x");
  if (c.y < 0) return fail_with(p_reason, "no _atom_site.Cartn_y");
  if (c.z < 0) return fail_with(p_reason, "no _atom_site.Cartn_z");
  if (c.auth_atom < 0 && c.label_atom < 0) return fail_with(p_reason, "no _atom_site.label_atom_id");
  const std::unordered_map<std::string, bool> polymer = polymer_entities(block);

  std::vector<std::string> subchains;  // label_asym_id, or the author's chain name
  std::unordered_map<std::string, INT> name_numbers;
  std::string last_name;  // atoms come chain by chain: most need no lookup
  INT last_name_no = 0;
  p_atoms->reserve(table.length());
  subchains.reserve(table.length());
  for (size_t i = 0; i < table.length(); i++) {
    cif::Table::Row row = table[(int)i];
    SiteAtom s;
    PDBAtom* pa = &s.atom;
    const auto bad = [&](const char* tag, int column) {
      return fail_with(p_reason, std::string("bad _atom_site.") + tag + " '" + cif::as_string(row[(size_t)column]) +
                                     "' in row " + std::to_string(i + 1));
    };
    pa->id = -1;
    if (raw_value(row, c.id) != nullptr && !parse_int(text_value(row, c.id), &pa->id)) return bad("id", c.id);
    place_atom_name(preferred_text(row, c.auth_atom, c.label_atom), text_value(row, c.type_symbol), pa->atom_name);
    pa->alternate = first_char(text_value(row, c.alt));
    place_residue_name(preferred_text(row, c.auth_comp, c.label_comp), pa->residue_name);
    // The one column of the store keeps a longer name's first character, for the code
    // that reads it; the whole name goes into the data's table beside it.
    const std::string chain_name = preferred_text(row, c.auth_asym, c.label_asym);
    pa->chain_id = first_char(chain_name);
    pa->chain_name_no = 0;
    if (chain_name.size() > 1) {
      if (chain_name != last_name) {
        auto found = name_numbers.find(chain_name);
        if (found == name_numbers.end()) {
          p_chain_names->push_back(chain_name);
          found = name_numbers.emplace(chain_name, (INT)p_chain_names->size()).first;
        }
        last_name = chain_name;
        last_name_no = found->second;
      }
      pa->chain_name_no = last_name_no;
    }
    const int seq_column = raw_value(row, c.auth_seq) != nullptr ? c.auth_seq : c.label_seq;
    pa->residue_no = -1;
    if (raw_value(row, seq_column) != nullptr && !parse_int(text_value(row, seq_column), &pa->residue_no))
      return bad(seq_column == c.auth_seq ? "auth_seq_id" : "label_seq_id", seq_column);
    pa->insertion_code = first_char(text_value(row, c.ins_code));
    const int xyz[3] = {c.x, c.y, c.z};
    const char* const kXyz[3] = {"Cartn_x", "Cartn_y", "Cartn_z"};
    for (int k = 0; k < 3; k++) {
      if (raw_value(row, xyz[k]) == nullptr || !parse_coordinate(text_value(row, xyz[k]), &s.position.c[k]))
        return bad(kXyz[k], xyz[k]);
    }
    s.model_number = 1;
    if (raw_value(row, c.model) != nullptr && !parse_int(text_value(row, c.model), &s.model_number))
      return bad("pdbx_PDB_model_num", c.model);
    // A polymer is told by its entity, and failing that by its record type. A file
    // without group_PDB (gemmi leaves it out) has ATOM for polymers, HETATM for the rest.
    const std::string group = text_value(row, c.group);
    const auto entity = polymer.find(text_value(row, c.entity));
    if (c.group >= 0) {
      pa->type = gemmi::iequal(group, "hetatm") ? 1 : 0;
      s.polymer = entity != polymer.end() ? entity->second : pa->type == 0;
    } else {
      s.polymer = entity != polymer.end() ? entity->second : true;
      pa->type = s.polymer ? 0 : 1;
    }
    s.closes_chain = false;
    p_atoms->push_back(s);
    subchains.push_back(preferred_text(row, c.label_asym, c.auth_asym));
  }
  // A polymer chain ends where the run of its atoms ends: at another subchain, at a
  // non-polymer atom, at another model or at the end of the records.
  std::vector<SiteAtom>& atoms = *p_atoms;
  for (size_t i = 0; i < atoms.size(); i++) {
    if (!atoms[i].polymer) continue;
    const bool last = i + 1 == atoms.size();
    atoms[i].closes_chain = last || !atoms[i + 1].polymer || atoms[i + 1].model_number != atoms[i].model_number ||
                            subchains[i + 1] != subchains[i];
  }
  return true;
}

/// Four characters of _entry.id, blank-padded; four zero bytes without one, as a
/// PDB file without HEADER leaves it.
void read_pdb_id(cif::Block& block, CHAR* to) {
  std::memset(to, 0, 4);
  const std::string* v = block.find_value("_entry.id");
  if (v == nullptr || cif::is_null(*v)) return;
  const std::string id = cif::as_string(*v);
  for (size_t k = 0; k < 4; k++) to[k] = k < id.size() ? id[k] : ' ';
}

// ---------------------------------------------------------------------------
// The records of the wwPDB layout, applied to the store as the PDB reader applies them
// ---------------------------------------------------------------------------

BOOL append_model(pPDBData ppd, INT id) {
  if (!more_alloc_pdb_models(1, ppd)) return FALSE;
  pPDBModel ppm = &ppd->models[ppd->n_models];
  init_pdb_model(ppm);
  ppm->id = id;
  ppd->n_models++;
  return TRUE;
}

BOOL append_atom(pPDBModel ppm, const SiteAtom& s) {
  if (!more_alloc_pdb_atoms(1, ppm)) return FALSE;
  ppm->atoms[ppm->n_atoms] = s.atom;
  ppm->coordinates_list.list[ppm->n_atoms] = s.position;
  ppm->n_atoms++;
  ppm->coordinates_list.n++;
  return TRUE;
}

/// A chain over the atoms since the previous chain; without TER unless `ter` is given.
BOOL close_chain(pPDBModel ppm, const PDBAtom* ter) {
  if (!create_ter_info(ppm)) return FALSE;
  if (ter != nullptr) {
    // A wwPDB TER record repeats its chain's last residue and takes the next serial.
    pPDBChain pc = &ppm->chains[ppm->n_chains - 1];
    pc->id = ter->id >= 0 && ter->id < INT_MAX ? ter->id + 1 : -1;
    pc->residue_no = ter->residue_no;
    std::memcpy(pc->residue_name, ter->residue_name, sizeof pc->residue_name);
    pc->chain_id = ter->chain_id;
    pc->chain_name_no = ter->chain_name_no;
    pc->insertion_code = ter->insertion_code;
    pc->with_ter = TRUE;
  }
  return TRUE;
}

/// Fills ppd (emptied by the caller) from the atoms. One model is written without
/// MODEL records (the implicit model, id -1); several models as MODEL blocks.
BOOL build_pdb_data(const std::vector<SiteAtom>& atoms, pPDBData ppd) {
  bool several_models = false;
  for (const SiteAtom& s : atoms) several_models = several_models || s.model_number != atoms[0].model_number;
  if (!several_models) {
    if (!append_model(ppd, -1)) return FALSE;
    pPDBModel ppm = &ppd->models[0];
    BOOL with_ter = FALSE;
    for (const SiteAtom& s : atoms) {
      if (!append_atom(ppm, s)) return FALSE;
      ppd->n_atoms++;
      // Ligands and water after the last TER stay outside every chain.
      with_ter = s.atom.type == 1;
      if (s.closes_chain) {
        if (!close_chain(ppm, &s.atom)) return FALSE;
        ppd->n_chains++;
        with_ter = TRUE;
      }
    }
    // Atoms behind the last TER that are not HETATM form a chain, not counted in the
    // data's chains; without room for it they would belong to no chain: a failure.
    if (!with_ter && !close_chain(ppm, nullptr)) return FALSE;
    // Trimming the models array may move the model: it is looked up again.
    if (!realloc_pdb_models(ppd) || trim_pdb_model(&ppd->models[0]) != 0) return FALSE;
  } else {
    size_t i = 0;
    while (i < atoms.size()) {
      const INT number = atoms[i].model_number;
      if (!append_model(ppd, number)) return FALSE;
      pPDBModel ppm = &ppd->models[ppd->n_models - 1];
      BOOL with_ter = FALSE;
      for (; i < atoms.size() && atoms[i].model_number == number; i++) {
        if (!append_atom(ppm, atoms[i])) return FALSE;
        with_ter = FALSE;
        if (atoms[i].closes_chain) {
          if (!close_chain(ppm, &atoms[i].atom)) return FALSE;
          with_ter = TRUE;
        }
      }
      // At ENDMDL: the atoms behind the block's last TER form a chain of their own.
      if (!with_ter && !close_chain(ppm, nullptr)) return FALSE;
      ppd->n_atoms += ppm->n_atoms;
      ppd->n_chains += ppm->n_chains;
      if (trim_pdb_model(ppm) != 0) return FALSE;
    }
    // A file of MODEL blocks only ends with one more empty chain without TER on its
    // last model, left uncounted and untrimmed, as the PDB reader leaves it.
    if (!close_chain(&ppd->models[ppd->n_models - 1], nullptr)) return FALSE;
    if (!realloc_pdb_models(ppd)) return FALSE;
  }
  return TRUE;
}

/// A message on one line: the parser's own may span several.
std::string one_line(std::string s) {
  for (char& ch : s)
    if (ch == '\n' || ch == '\r') ch = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool parse_cif_atoms(const std::string& text, const char* name, std::vector<SiteAtom>* p_atoms,
                     std::vector<std::string>* p_chain_names, CHAR* pdb_id, std::string* p_reason) {
  try {
    cif::Document doc = cif::read_memory(text.data(), text.size(), name);
    for (cif::Block& block : doc.blocks) {
      if (!block.find_mmcif_category("_atom_site.").ok()) continue;
      read_pdb_id(block, pdb_id);
      return read_site_atoms(block, p_atoms, p_chain_names, p_reason);
    }
    return fail_with(p_reason, "no _atom_site records");
  } catch (const std::bad_alloc&) {
    return fail_with(p_reason, "out of memory");
  } catch (const std::exception& e) {
    return fail_with(p_reason, one_line(e.what()));
  }
}

}  // namespace

BOOL is_mmcif_text(const std::string& head) {
  size_t k = 0;
  while (k < head.size()) {
    while (k < head.size() && (head[k] == ' ' || head[k] == '\t' || head[k] == '\r' || head[k] == '\n')) k++;
    if (k >= head.size()) return FALSE;
    if (head[k] != '#') return head.size() - k >= 5 && gemmi::iequal(head.substr(k, 5), "data_");
    while (k < head.size() && head[k] != '\n') k++;
  }
  return FALSE;
}

BOOL read_mmcif_text(const std::string& text, const char* name, pPDBDatabase ppdb, std::string* p_reason) {
  std::vector<SiteAtom> atoms;
  std::vector<std::string> chain_names;
  CHAR pdb_id[4] = {0, 0, 0, 0};
  try {
    if (!parse_cif_atoms(text, name, &atoms, &chain_names, pdb_id, p_reason)) return FALSE;
  } catch (const std::exception&) {
    *p_reason = "out of memory";
    return FALSE;
  }
  if (!more_alloc_pdb_data(1, ppdb)) {
    *p_reason = "out of memory";
    return FALSE;
  }
  pPDBData ppd = &ppdb->data[ppdb->n_data];
  init_pdb_data(ppd);
  std::memcpy(ppd->PDBid, pdb_id, 4);
  // The table starts empty, so each name takes the number its atoms already carry.
  BOOL built = TRUE;
  for (const std::string& chain_name : chain_names) {
    INT no = 0;
    built = built && add_pdb_chain_name(ppd, chain_name.data(), (INT)chain_name.size(), &no);
  }
  if (!built || !build_pdb_data(atoms, ppd)) {
    free_pdb_data(ppd);
    *p_reason = "out of memory";
    return FALSE;
  }
  post_process_chain_info_for_data(ppd);
  write_in_pdb_data_numbers(ppd, (INT)ppdb->n_data);
  ppdb->n_data++;
  return TRUE;
}

}  // namespace hingefit
