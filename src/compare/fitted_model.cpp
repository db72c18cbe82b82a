// The fitted model of Q: every atom of Q's chain moved onto P by the fit of its
// residue's domain, written as PDB or as mmCIF's _atom_site loop.
#include "compare/fitted_model.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <strings.h>

#include "compare/compare.h"

namespace hingefit {

namespace {

/// A store field without its padding ("  CA" and " CA " are "CA").
std::string trimmed(const CHAR* field, size_t n) {
  size_t first = 0;
  while (first < n && field[first] == ' ') first++;
  size_t last = n;
  while (last > first && (field[last - 1] == ' ' || field[last - 1] == '\0')) last--;
  return std::string(field + first, last - first);
}

/// The element of an atom from its name field, as PDB files align names: the
/// element's symbol fills the first two columns, so a name that starts in the second
/// column (" CA ", "1HB ") has a one-letter element there, and a four-character name
/// starting with H is a hydrogen ("HG12"); otherwise the first two columns are the
/// symbol ("FE  ", "SE  ").
std::string atom_element(const CHAR name[4]) {
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (first == ' ' || std::isdigit(first)) {
    return std::isalpha(static_cast<unsigned char>(name[1])) ? std::string(1, name[1]) : std::string();
  }
  if (name[0] == 'H' && name[3] != ' ') return "H";
  if (!std::isalpha(first)) return std::string();
  std::string symbol(1, name[0]);
  if (std::isalpha(static_cast<unsigned char>(name[1]))) {
    symbol += static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])));
  }
  symbol[0] = static_cast<char>(std::toupper(first));
  return symbol;
}

/// A CIF text field: the text between lines that start with ';'.
std::string text_field(const std::string& text) {
  std::string field = "\n;";
  field += text;
  field += "\n;\n";
  return field;
}

/// A value of a CIF loop: bare when it can be, else quoted with whichever quote
/// does not occur before a blank in it, else a text field. Bytes outside printable
/// ASCII (CIF allows no others) become '?'.
std::string cif_value(const std::string& raw) {
  if (raw.empty()) return ".";
  std::string text = raw;
  BOOL multi_line = FALSE;
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') {
      multi_line = TRUE;
    } else if (u < 0x20 || u > 0x7e) {
      c = c == '\t' ? ' ' : '?';
    }
  }
  if (multi_line) {
    // A line of a text field that starts with ';' would end it.
    for (size_t k = 1; k < text.size(); k++)
      if (text[k] == ';' && text[k - 1] == '\n') text[k] = '?';
    return text_field(text);
  }
  const BOOL has_blank = text.find(' ') != std::string::npos;
  const char lead = text[0];
  const BOOL reserved = text == "." || text == "?" || lead == '_' || lead == '#' || lead == '$' || lead == '\'' ||
                        lead == '"' || lead == '[' || lead == ']' || lead == ';';
  std::string lower = text.substr(0, 7);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const BOOL keyword = lower.rfind("data_", 0) == 0 || lower.rfind("save_", 0) == 0 || lower == "loop_" ||
                       lower == "stop_" || lower == "global_";
  if (!has_blank && !reserved && !keyword) return text;
  for (char quote : {'\'', '"'}) {
    BOOL ends = FALSE;
    for (size_t k = 0; k + 1 < text.size() && !ends; k++) ends = text[k] == quote && text[k + 1] == ' ';
    if (!ends && text.back() != quote) return std::string(1, quote) + text + quote;
  }
  return text_field(text);
}

/// x, y, z of an atom after the fit of its domain.
void moved_position(const CompareResult& result, const CompareAtom& atom, INT domain, double moved[3]) {
  const double x[3] = {static_cast<double>(atom.position.c[0]), static_cast<double>(atom.position.c[1]),
                       static_cast<double>(atom.position.c[2])};
  apply_pair_fit(result.analysis.domain_fits[static_cast<size_t>(domain)], x, moved);
}

/// Each atom's domain: its residue's, or for an atom of a residue without the compared
/// atom (a ligand or water inside the chain), that of the residue before it (after
/// it, for atoms before the first residue).
std::vector<INT> atom_domains(const CompareResult& result) {
  const std::vector<INT> residue_domain = fitted_residue_domains(result);
  const std::vector<CompareAtom>& atoms = result.q.atoms;
  std::vector<INT> domain(atoms.size(), -1);
  INT last = -1;
  for (size_t a = 0; a < atoms.size(); a++) {
    if (atoms[a].residue >= 0) last = residue_domain[static_cast<size_t>(atoms[a].residue)];
    domain[a] = last;
  }
  INT next = residue_domain.empty() ? 0 : residue_domain.front();
  for (size_t a = atoms.size(); a-- > 0;) {
    if (domain[a] >= 0) next = domain[a];
    else domain[a] = next;
  }
  return domain;
}

BOOL fits_pdb_columns(const CompareAtom& atom, const double moved[3], std::string* p_reason) {
  if (atom.residue_no < -999 || atom.residue_no > 9999) {
    *p_reason = format_text("residue number %d does not fit a PDB file (write the fitted model as .cif)",
                            atom.residue_no);
    return FALSE;
  }
  for (int a = 0; a < 3; a++) {
    if (!(moved[a] > -999.9995 && moved[a] < 9999.9995)) {
      *p_reason = format_text("fitted coordinate %.3f does not fit a PDB file (write the fitted model as .cif)",
                              moved[a]);
      return FALSE;
    }
  }
  return TRUE;
}

void append_pdb_atom(const CompareAtom& atom, char chain_id, const double moved[3], INT domain, std::string* p_text) {
  char serial[8] = "     ";
  if (atom.serial >= 0 && atom.serial <= 99999) std::snprintf(serial, sizeof serial, "%5d", atom.serial);
  char line[96];
  std::snprintf(line, sizeof line, "%-6s%5s %.4s%c%.3s %c%4d%c   %8.3f%8.3f%8.3f%6.2f%6.2f          %2s\n",
                atom.type == 1 ? "HETATM" : "ATOM", serial, atom.atom_name, atom.alternate, atom.residue_name,
                chain_id, atom.residue_no, atom.insertion_code, moved[0], moved[1], moved[2], 1.0,
                static_cast<double>(domain + 1), atom_element(atom.atom_name).c_str());
  *p_text += line;
}

BOOL make_pdb_text(const CompareResult& result, const std::vector<INT>& domain, std::string* p_text,
                   std::string* p_reason) {
  const std::vector<CompareAtom>& atoms = result.q.atoms;
  std::string text = "REMARK   1 FITTED ONTO P DOMAIN BY DOMAIN; B-FACTOR COLUMN: DOMAIN NUMBER\n";
  const char chain_id = result.q.chain_id;
  for (size_t a = 0; a < atoms.size(); a++) {
    double moved[3];
    moved_position(result, atoms[a], domain[a], moved);
    if (!fits_pdb_columns(atoms[a], moved, p_reason)) return FALSE;
    append_pdb_atom(atoms[a], chain_id, moved, domain[a], &text);
  }
  const CompareAtom& last = atoms.back();
  char serial[8] = "     ";
  if (last.serial >= 0 && last.serial < 99999) std::snprintf(serial, sizeof serial, "%5d", last.serial + 1);
  char line[96];
  std::snprintf(line, sizeof line, "TER   %5s      %.3s %c%4d%c\nEND\n", serial, last.residue_name, chain_id,
                last.residue_no, last.insertion_code);
  text += line;
  *p_text = std::move(text);
  return TRUE;
}

/// The _atom_site loop of the model: the chain's whole name as both its author's
/// and its label name, the residue number as the author's (label_seq_id unknown).
void make_mmcif_text(const CompareResult& result, const std::vector<INT>& domain, std::string* p_text) {
  static const char* const kColumns[] = {
      "group_PDB",          "id",           "type_symbol",    "label_atom_id", "label_alt_id",
      "label_comp_id",      "label_asym_id", "label_seq_id",  "pdbx_PDB_ins_code", "Cartn_x",
      "Cartn_y",            "Cartn_z",      "occupancy",      "B_iso_or_equiv", "auth_seq_id",
      "auth_asym_id",       "pdbx_PDB_model_num"};
  std::string text = "data_fitted\n#\nloop_\n";
  for (const char* column : kColumns) text += std::string("_atom_site.") + column + "\n";
  const std::string chain = cif_value(result.q.chain_name);
  for (size_t a = 0; a < result.q.atoms.size(); a++) {
    const CompareAtom& atom = result.q.atoms[a];
    double moved[3];
    moved_position(result, atom, domain[a], moved);
    const std::string element = atom_element(atom.atom_name);
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, " %.3f %.3f %.3f 1.00 %.2f %d ", moved[0], moved[1], moved[2],
                  static_cast<double>(domain[a] + 1), atom.residue_no);
    const std::string values[] = {
        atom.serial >= 0 ? std::to_string(atom.serial) : std::to_string(a + 1),
        cif_value(element.empty() ? std::string("?") : element),
        cif_value(trimmed(atom.atom_name, 4)),
        atom.alternate == ' ' ? std::string(".") : cif_value(std::string(1, atom.alternate)),
        cif_value(trimmed(atom.residue_name, 3)),
        chain,
        ".",
        atom.insertion_code == ' ' ? std::string("?") : cif_value(std::string(1, atom.insertion_code))};
    text += atom.type == 1 ? "HETATM" : "ATOM";
    for (const std::string& value : values) {
      text += ' ';
      text += value;
    }
    text += numbers;
    text += chain + " 1\n";
  }
  text += "#\n";
  *p_text = std::move(text);
}

}  // namespace

BOOL fitted_model_is_mmcif(const std::string& path) {
  for (const char* suffix : {".cif", ".mmcif"}) {
    const size_t n = std::strlen(suffix);
    if (path.size() >= n && strncasecmp(path.c_str() + path.size() - n, suffix, n) == 0) return TRUE;
  }
  return FALSE;
}

std::vector<INT> fitted_residue_domains(const CompareResult& result) {
  const size_t n_q = result.q.residues.size();
  const ComparePairing& pairing = result.pairing;
  // Domain of each paired Q residue, -1 elsewhere; then the nearest along the chain.
  std::vector<INT> own(n_q, -1);
  for (size_t t = 0; t < pairing.q_index.size() && t < result.analysis.residues.size(); t++) {
    own[static_cast<size_t>(pairing.q_index[t])] = result.analysis.residues[t].domain;
  }
  std::vector<INT> domain(n_q, 0);
  const long long kFar = 1LL << 40;
  long long before = -kFar;  // index of the last paired residue so far
  std::vector<long long> last_before(n_q);
  for (size_t i = 0; i < n_q; i++) {
    if (own[i] >= 0) before = static_cast<long long>(i);
    last_before[i] = before;
  }
  long long after = kFar;
  for (size_t i = n_q; i-- > 0;) {
    if (own[i] >= 0) after = static_cast<long long>(i);
    const long long here = static_cast<long long>(i);
    const long long b = last_before[i];
    if (b < 0 && after >= kFar) continue;  // nothing paired at all: domain 0
    const BOOL take_before = b >= 0 && (after >= kFar || here - b <= after - here);
    domain[i] = own[static_cast<size_t>(take_before ? b : after)];
  }
  return domain;
}

BOOL make_fitted_model(const CompareResult& result, BOOL mmcif, std::string* p_text, std::string* p_reason) {
  if (result.q.atoms.empty()) {
    *p_reason = "no atoms of Q kept for the fitted model";
    return FALSE;
  }
  if (result.analysis.domain_fits.empty()) {
    *p_reason = "no domain fits for the fitted model";
    return FALSE;
  }
  try {
    const std::vector<INT> domain = atom_domains(result);
    if (mmcif) {
      make_mmcif_text(result, domain, p_text);
      return TRUE;
    }
    return make_pdb_text(result, domain, p_text, p_reason);
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory for the fitted model";
    return FALSE;
  }
}

}  // namespace hingefit
