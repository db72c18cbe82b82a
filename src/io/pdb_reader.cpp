// The PDB reader: turns PDB text (one stream, one file or every PDB file of a
// directory) into one PDBData per file in the store.
#include <dirent.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "io/io_guards.h"
#include "io/database.h"
#include "io/decimal_field.h"
#include "io/line_reader.h"

namespace hingefit {

namespace {

constexpr std::size_t kMaxPathLength = 1024;

/// One message of the reader: on standard error, or appended to *p_messages when the
/// caller takes the messages itself (the compare library hands them on with its reason).
void note(std::string* p_messages, const char* format, ...) __attribute__((format(printf, 2, 3)));
void note(std::string* p_messages, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  if (p_messages == nullptr) {
    std::vfprintf(stderr, format, ap);
  } else {
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    p_messages->append(text);
  }
  va_end(ap);
}

/// One line as read (120 bytes at the most, as line_reader.h cuts them), up to its
/// first NUL byte. Columns are counted from 1; nothing past `length` is ever looked at.
using Line = LineView;

/// The lines of one read, given back to the stream whichever way the read ends.
struct LineReaderGuard {
  LineReader reader;
  explicit LineReaderGuard(FILE* fp) { open_line_reader(&reader, fp); }
  ~LineReaderGuard() { close_line_reader(&reader); }
  LineReaderGuard(const LineReaderGuard&) = delete;
  LineReaderGuard& operator=(const LineReaderGuard&) = delete;
};

/// The record of a line from its first six characters; a line shorter than that
/// (before its NUL) is no record, as strncmp on the fgets buffer found.
INT record_id_of(const char* text, std::size_t length) {
  if (length < 6) return PDB_REC_OTHER;
  auto is = [text](const char* name) { return std::memcmp(text, name, 6) == 0; };
  switch (text[0]) {
    case 'A':
      if (is("ATOM  ")) return PDB_REC_ATOM;
      break;
    case 'D':
      if (is("DBREF ")) return PDB_REC_DBREF;
      break;
    case 'E':
      if (is("END   ")) return PDB_REC_END;
      if (is("ENDMDL")) return PDB_REC_ENDMDL;
      break;
    case 'H':
      if (is("HEADER")) return PDB_REC_HEADER;
      if (is("HETATM")) return PDB_REC_HETATM;
      break;
    case 'M':
      if (is("MASTER")) return PDB_REC_MASTER;
      if (is("MODEL ")) return PDB_REC_MODEL;
      break;
    case 'S':
      if (is("SEQRES")) return PDB_REC_SEQRES;
      break;
    case 'T':
      if (is("TER   ")) return PDB_REC_TER;
      if (is("TITLE ")) return PDB_REC_TITLE;
      break;
    default:
      break;
  }
  return PDB_REC_OTHER;
}

INT line_record_id(const Line* pl) { return record_id_of(pl->text, pl->length); }

/// The character of a single-column field; a blank past the end of the line.
CHAR column_char(const Line* pl, int column) {
  std::size_t index = (std::size_t)(column - 1);
  return index < pl->length ? pl->text[index] : ' ';
}

/// Copies columns first..first+width-1 as text: zero bytes past the end of the line.
void copy_text_field(const Line* pl, int first, int width, CHAR* to) {
  for (int k = 0; k < width; k++) {
    std::size_t index = (std::size_t)(first - 1 + k);
    to[k] = index < pl->length ? pl->text[index] : '\0';
  }
}

BOOL is_digit(CHAR c) { return c >= '0' && c <= '9'; }

/// Reads an optionally signed decimal integer from columns from..last (1-based;
/// last may run to the end of the line). FALSE when no digit follows the sign or
/// the value does not fit in an INT.
BOOL parse_integer_columns(const Line* pl, int from, int last, INT* p_value) {
  int column = from;
  BOOL negative = FALSE;
  CHAR c = column_char(pl, column);
  if (c == '+' || c == '-') {
    negative = c == '-';
    column++;
  }
  long long value = 0;
  int n_digits = 0;
  while (column <= last && (std::size_t)column <= pl->length && is_digit(pl->text[column - 1])) {
    value = value * 10 + (pl->text[column - 1] - '0');
    if (value > (long long)INT_MAX + 1) return FALSE;
    n_digits++;
    column++;
  }
  if (n_digits == 0) return FALSE;
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return FALSE;
  *p_value = (INT)value;
  return TRUE;
}

/// A number field of columns first..last: -1 when every column is blank, otherwise
/// the integer that starts at its first non-blank and runs to column max_last.
BOOL read_number_field(const Line* pl, int first, int last, int max_last, INT* p_value) {
  int column = first;
  while (column <= last && column_char(pl, column) == ' ') column++;
  if (column > last) {
    *p_value = -1;
    return TRUE;
  }
  return parse_integer_columns(pl, column, max_last, p_value);
}

/// Serial numbers (columns 7-11) may run on past column 11 while digits follow.
BOOL read_serial_number(const Line* pl, INT* p_value) { return read_number_field(pl, 7, 11, INT_MAX, p_value); }

/// Residue numbers (columns 23-26) stop at column 26.
BOOL read_residue_number(const Line* pl, INT* p_value) { return read_number_field(pl, 23, 26, 26, p_value); }

/// An eight-column real number starting at column first, read in double precision
/// and rounded to single. FALSE when no number begins after the blanks.
BOOL read_coordinate(const Line* pl, int first, AtomRealType* p_value) {
  char field[9];
  for (int k = 0; k < 8; k++) field[k] = column_char(pl, first + k);
  field[8] = '\0';
  const char* start = field;
  while (*start == ' ') start++;
  // strtod would also skip a newline or a tab; only blanks may come before the number.
  if (*start == '\0' || *start == '\n' || *start == '\t' || *start == '\r' || *start == '\v' || *start == '\f')
    return FALSE;
  // The usual form, digits with a point and blanks only before them, is read
  // exactly without strtod; every other form goes through strtod as it always did.
  const char* last = field + 8;
  while (last > start && last[-1] == ' ') last--;
  double value;
  if (read_plain_decimal(start, static_cast<size_t>(last - start), &value)) {
    *p_value = (AtomRealType)value;
    return TRUE;
  }
  char* end = nullptr;
  value = std::strtod(start, &end);
  if (end == start) return FALSE;
  // A finite value beyond single precision becomes an infinity, as the hardware
  // rounding would make it, rather than an undefined conversion.
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) value = std::copysign(HUGE_VAL, value);
  *p_value = (AtomRealType)value;
  return TRUE;
}

/// The model that ATOM, HETATM and TER lines outside blocks go to: always the last one.
pPDBModel current_model(pPDBData ppd) { return &ppd->models[ppd->n_models - 1]; }

/// Appends a model: from a MODEL line, or the implicit model (id -1) when line is null.
BOOL process_model_line(const Line* pl, pPDBData ppd) {
  if (!more_alloc_pdb_models(1, ppd)) return FALSE;
  pPDBModel ppm = &ppd->models[ppd->n_models];
  init_pdb_model(ppm);
  ppd->n_models++;
  if (pl == nullptr) return TRUE;
  CHAR field[4];
  copy_text_field(pl, 11, 4, field);
  int k = 0;
  while (k < 4 && field[k] == ' ') k++;
  BOOL negative = FALSE;
  if (k < 4 && (field[k] == '+' || field[k] == '-')) {
    negative = field[k] == '-';
    k++;
  }
  if (k >= 4 || !is_digit(field[k])) return FALSE;
  INT value = 0;
  while (k < 4 && is_digit(field[k])) value = value * 10 + (field[k++] - '0');
  ppm->id = negative ? -value : value;
  return TRUE;
}

// The usual atom line, written by the format's own columns, is read by the two
// helpers below without the checks of every column against the line's end and
// without strtod. Each takes only the forms whose value it can give exactly as the
// general reading gives it and leaves every other form to that reading.

/// Atom lines that reach the end of the z coordinate (column 54) hold every column
/// the reader looks at.
constexpr std::size_t kAtomColumns = 54;

BOOL is_digit_byte(char c) { return static_cast<unsigned char>(c - '0') <= 9 ? TRUE : FALSE; }

/// A number field of columns first..last as blanks, then digits up to its last
/// column and no digit right after it (where a serial number would run on): the
/// value read_number_field gives, or -1 when it is all blank. FALSE for other forms
/// (a sign, a digit after the field, a blank or letter among the digits).
BOOL read_usual_number(const char* text, int first, int last, INT* p_value) {
  int column = first;
  while (column <= last && text[column - 1] == ' ') column++;
  if (column > last) {
    *p_value = -1;
    return TRUE;
  }
  if (is_digit_byte(text[last])) return FALSE;
  INT value = 0;
  for (; column <= last; column++) {
    if (!is_digit_byte(text[column - 1])) return FALSE;
    value = value * 10 + (text[column - 1] - '0');
  }
  *p_value = value;
  return TRUE;
}

/// A coordinate field as PDB files write it ("%8.3f"): blanks, an optional sign and
/// up to four digits before the point in its fifth column, three decimals after
/// it. The value is read_plain_decimal's for the same text: all the digits as one
/// integer, divided by 10^3 once. FALSE for every other form.
BOOL read_usual_coordinate(const char* field, AtomRealType* p_value) {
  if (field[4] != '.' || !is_digit_byte(field[5]) || !is_digit_byte(field[6]) || !is_digit_byte(field[7]))
    return FALSE;
  int k = 3;
  long long integer = 0;
  long long scale = 1000;
  while (k >= 0 && is_digit_byte(field[k])) {
    integer += (field[k] - '0') * scale;
    scale *= 10;
    k--;
  }
  bool negative = false;
  if (k >= 0 && (field[k] == '-' || field[k] == '+')) {
    negative = field[k] == '-';
    k--;
  }
  for (; k >= 0; k--) {
    if (field[k] != ' ') return FALSE;
  }
  const long long digits = integer + (field[5] - '0') * 100 + (field[6] - '0') * 10 + (field[7] - '0');
  const double magnitude = static_cast<double>(digits) / 1e3;
  *p_value = (AtomRealType)(negative ? -magnitude : magnitude);
  return TRUE;
}

/// Appends one atom of the given type and its coordinates; the counts grow only
/// when every field has been read.
BOOL process_atom_line(CHAR atom_type, const Line* pl, pPDBModel ppm) {
  if (!more_alloc_pdb_atoms(1, ppm)) return FALSE;
  PDBAtom* pa = &ppm->atoms[ppm->n_atoms];
  Coordinates* pc = &ppm->coordinates_list.list[ppm->n_atoms];
  // PDB text has the one column: it is the whole name.
  pa->chain_name_no = 0;
  pa->type = atom_type;
  if (pl->length >= kAtomColumns) {
    const char* text = pl->text;
    if (!read_usual_number(text, 7, 11, &pa->id) && !read_serial_number(pl, &pa->id)) return FALSE;
    std::memcpy(pa->atom_name, text + 12, 4);
    pa->alternate = text[16];
    std::memcpy(pa->residue_name, text + 17, 3);
    pa->chain_id = text[21];
    if (!read_usual_number(text, 23, 26, &pa->residue_no) && !read_residue_number(pl, &pa->residue_no)) return FALSE;
    pa->insertion_code = text[26];
    for (int k = 0; k < 3; k++) {
      if (!read_usual_coordinate(text + 30 + 8 * k, &pc->c[k]) && !read_coordinate(pl, 31 + 8 * k, &pc->c[k]))
        return FALSE;
    }
  } else {
    if (!read_serial_number(pl, &pa->id)) return FALSE;
    copy_text_field(pl, 13, 4, pa->atom_name);
    pa->alternate = column_char(pl, 17);
    copy_text_field(pl, 18, 3, pa->residue_name);
    pa->chain_id = column_char(pl, 22);
    if (!read_residue_number(pl, &pa->residue_no)) return FALSE;
    pa->insertion_code = column_char(pl, 27);
    for (int k = 0; k < 3; k++)
      if (!read_coordinate(pl, 31 + 8 * k, &pc->c[k])) return FALSE;
  }
  ppm->n_atoms++;
  ppm->coordinates_list.n++;
  return TRUE;
}

/// Makes room for one more chain and sets the run of atoms it covers: from one
/// past the previous chain's last atom to the model's last atom.
pPDBChain append_chain_run(pPDBModel ppm) {
  if (!more_alloc_pdb_chains(1, ppm)) return nullptr;
  pPDBChain pc = &ppm->chains[ppm->n_chains];
  INT start = ppm->n_chains == 0 ? 0 : ppm->chains[ppm->n_chains - 1].last_atom_index + 1;
  pc->last_atom_index = ppm->n_atoms - 1;
  pc->n_atoms = ppm->n_atoms - start;
  pc->coordinates_list.n = pc->n_atoms;
  pc->coordinates_list.n_allocated = -1;
  // The views are set once the model's arrays have reached their final size.
  pc->atoms = nullptr;
  pc->coordinates_list.list = nullptr;
  pc->chain_type = 2;
  pc->chain_name_no = 0;
  return pc;
}

/// Closes a chain from a TER line; its identifying fields come from the line.
BOOL process_ter_line(const Line* pl, pPDBModel ppm) {
  pPDBChain pc = append_chain_run(ppm);
  if (pc == nullptr) return FALSE;
  if (!read_serial_number(pl, &pc->id)) return FALSE;
  copy_text_field(pl, 18, 3, pc->residue_name);
  pc->chain_id = column_char(pl, 22);
  if (!read_residue_number(pl, &pc->residue_no)) return FALSE;
  pc->insertion_code = column_char(pl, 27);
  pc->with_ter = TRUE;
  ppm->n_chains++;
  return TRUE;
}

/// Reads the block after a MODEL line into the data's last model, up to its ENDMDL line.
BOOL read_new_pdb_model(LineReader* lines, pPDBData ppd, std::string* p_messages) {
  pPDBModel ppm = current_model(ppd);
  Line line;
  if (!read_next_line(lines, &line)) {
    note(p_messages, "Detected an error in read_new_pdb_model()\n");
    note(p_messages, "Failed reading a model\n");
    return FALSE;
  }
  BOOL with_ter = FALSE;
  for (;;) {
    INT id = line_record_id(&line);
    if (id == PDB_REC_ENDMDL) break;
    const char* message = nullptr;
    if (id == PDB_REC_ATOM) {
      if (!process_atom_line(0, &line, ppm)) message = "Error occured in ATOM line\n";
      with_ter = FALSE;
    } else if (id == PDB_REC_HETATM) {
      if (!process_atom_line(1, &line, ppm)) message = "Error occured while processing HETATM line\n";
      with_ter = FALSE;
    } else if (id == PDB_REC_TER) {
      if (!process_ter_line(&line, ppm)) message = "Error occured while processing TER line\n";
      with_ter = TRUE;
    }
    if (message != nullptr) {
      note(p_messages, "%s", message);
      note(p_messages, "Failed reading a model\n");
      return FALSE;
    }
    if (!read_next_line(lines, &line)) {
      note(p_messages, "Failed reading a model\n");
      return FALSE;
    }
  }
  // Atoms behind the last TER of the block form a chain of their own. Without room
  // for it they would silently belong to no chain: the model fails as a trim would.
  if (!with_ter && !create_ter_info(ppm)) {
    note(p_messages, "Failed reading a model\n");
    return FALSE;
  }
  ppd->n_atoms += ppm->n_atoms;
  ppd->n_chains += ppm->n_chains;
  if (trim_pdb_model(ppm) != 0) {
    note(p_messages, "Failed reading a model\n");
    return FALSE;
  }
  return TRUE;
}

/// Finishes the data at an END record (with messages) or at the end of the input (without).
BOOL finish_pdb_data(pPDBData ppd, BOOL first_atom, BOOL with_ter, BOOL at_end_record, std::string* p_messages) {
  // This chain is deliberately not added to the data's chain count. Without room for
  // it the last chain would vanish from the data: that is a failure of the file, told
  // at an END record as every other failure to make room is.
  if (!with_ter && ppd->n_models > 0 && !create_ter_info(current_model(ppd))) {
    if (at_end_record) note(p_messages, "Too few memory in reading database...\n");
    return FALSE;
  }
  if (!realloc_pdb_models(ppd)) {
    if (at_end_record) note(p_messages, "Detacted a reallocation error\n");
    return FALSE;
  }
  // Models of MODEL blocks were trimmed at their ENDMDL; only an implicit model needs it now.
  if (!first_atom) {
    for (INT i = 0; i < ppd->n_models; i++) {
      pPDBModel ppm = &ppd->models[i];
      // One message for each step of the trim, the one that failed.
      static const char* const kMessages[] = {
          "Detacted a reallocation error for atoms of %dth atom\n",
          "Detacted a reallocation error for chains of %dth model\n",
          "Detacted a reallocation error for coordinates list of %dth model\n",
      };
      const INT failed = trim_pdb_model(ppm);
      if (failed != 0) {
        if (at_end_record) note(p_messages, kMessages[failed - 1], (int)i);
        return FALSE;
      }
    }
  }
  post_process_chain_info_for_data(ppd);
  return TRUE;
}

/// Reads one file's lines into ppd, which the caller has emptied.
BOOL read_pdb_data(LineReader* lines, pPDBData ppd, std::string* p_messages, PdbReadFailure* p_failure) {
  BOOL first_atom = TRUE;
  BOOL with_ter = FALSE;
  Line line;
  while (read_next_line(lines, &line)) {
    const INT record_id = line_record_id(&line);
    switch (record_id) {
      case PDB_REC_HEADER:
        copy_text_field(&line, 63, 4, ppd->PDBid);
        break;
      case PDB_REC_DBREF:
        copy_text_field(&line, 8, 4, ppd->PDBid);
        break;
      case PDB_REC_ATOM:
      case PDB_REC_HETATM: {
        const BOOL hetatm = record_id == PDB_REC_HETATM;
        if (first_atom && !process_model_line(nullptr, ppd)) {
          note(p_messages, "%s", hetatm ? "Failed reading MODEL line\n" : "Failed processing MODEL line\n");
          return FALSE;
        }
        if (!process_atom_line(hetatm ? 1 : 0, &line, current_model(ppd))) {
          note(p_messages, "%s", hetatm ? "Failed reading HETATM line\n" : "Failed processing ATOM line\n");
          *p_failure = PdbReadFailure::kAtomLine;
          return FALSE;
        }
        ppd->n_atoms++;
        first_atom = FALSE;
        // Ligands and water after the last TER stay outside every chain.
        with_ter = hetatm;
        break;
      }
      case PDB_REC_TER:
        if (first_atom) {
          note(p_messages, "Detected illegal TER\n");
          return FALSE;
        }
        if (!process_ter_line(&line, current_model(ppd))) {
          note(p_messages, "Failed reading TER line\n");
          return FALSE;
        }
        ppd->n_chains++;
        with_ter = TRUE;
        break;
      case PDB_REC_MODEL:
        if (!process_model_line(&line, ppd)) {
          note(p_messages, "Failed processing model line\n");
          return FALSE;
        }
        if (!read_new_pdb_model(lines, ppd, p_messages)) return FALSE;
        break;
      case PDB_REC_END:
        return finish_pdb_data(ppd, first_atom, with_ter, TRUE, p_messages);
      case PDB_REC_ERROR:
        note(p_messages, "Detected PDB_REC_ERROR\n");
        return FALSE;
      default:
        break;
    }
  }
  // A stream that stopped on a read error is not a file that ended: a directory
  // opened by name, for one, reads as an error (EISDIR) at its first byte, and
  // would otherwise pass for an empty file. The caller names the file.
  if (std::ferror(lines->fp)) return FALSE;
  return finish_pdb_data(ppd, first_atom, with_ter, FALSE, p_messages);
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

/// Names longer than four characters that end in a point and p, d, b in either case.
BOOL has_PDB_file_suffix(const char* name) {
  std::size_t n = std::strlen(name);
  if (n <= 4) return FALSE;
  const char* s = name + n - 4;
  return s[0] == '.' && (s[1] == 'p' || s[1] == 'P') && (s[2] == 'd' || s[2] == 'D') &&
         (s[3] == 'b' || s[3] == 'B');
}

}  // namespace

/// Closes a chain without a TER line, over the atoms since the last chain.
BOOL create_ter_info(pPDBModel ppm) {
  pPDBChain pc = append_chain_run(ppm);
  if (pc == nullptr) return FALSE;
  pc->id = -1;
  pc->residue_no = -1;
  std::memset(pc->residue_name, ' ', sizeof pc->residue_name);
  pc->chain_id = ' ';
  pc->insertion_code = ' ';
  pc->with_ter = FALSE;
  ppm->n_chains++;
  return TRUE;
}

/// Sets every chain's views into its model's arrays, now at their final size, and its type.
void post_process_chain_info_for_data(pPDBData ppd) {
  for (INT i = 0; i < ppd->n_models; i++) {
    pPDBModel ppm = &ppd->models[i];
    INT start = 0;
    for (INT j = 0; j < ppm->n_chains; j++) {
      pPDBChain pc = &ppm->chains[j];
      pc->atoms = ppm->atoms != nullptr ? ppm->atoms + start : nullptr;
      pc->coordinates_list.list = ppm->coordinates_list.list != nullptr ? ppm->coordinates_list.list + start : nullptr;
      start = pc->last_atom_index + 1;
      pc->chain_type = pdb_chain_type(pc);
    }
  }
}

void write_in_pdb_data_numbers(pPDBData ppd, INT data_no) {
  ppd->data_no = data_no;
  for (INT i = 0; i < ppd->n_models; i++) {
    pPDBModel ppm = &ppd->models[i];
    ppm->data_no = data_no;
    ppm->model_no = i;
    for (INT j = 0; j < ppm->n_chains; j++) {
      ppm->chains[j].chain_no = j;
      ppm->chains[j].model_no = i;
      ppm->chains[j].data_no = data_no;
    }
  }
}

INT pdb_line_record_id(const CHAR* line) {
  if (line == nullptr) return PDB_REC_ERROR;
  // strnlen stops at the end of a short line, so nothing past it is read.
  return record_id_of(line, strnlen(line, 6));
}

BOOL read_pdb_database_noting(FILE* fp, pPDBDatabase ppdb, std::string* p_messages) {
  PdbReadFailure failure;
  return read_pdb_database_telling(fp, ppdb, p_messages, &failure);
}

BOOL read_pdb_database_telling(FILE* fp, pPDBDatabase ppdb, std::string* p_messages, PdbReadFailure* p_failure) {
  *p_failure = PdbReadFailure::kOther;
  if (!more_alloc_pdb_data(1, ppdb)) {
    note(p_messages, "Too few memory in reading database...\n");
    return FALSE;
  }
  pPDBData ppd = &ppdb->data[ppdb->n_data];
  init_pdb_data(ppd);
  BOOL read = FALSE;
  {
    LineReaderGuard lines(fp);
    read = read_pdb_data(&lines.reader, ppd, p_messages, p_failure);
  }
  if (!read) {
    // The record is not counted, so nothing else would ever release it.
    free_pdb_data(ppd);
    return FALSE;
  }
  write_in_pdb_data_numbers(ppd, (INT)ppdb->n_data);
  ppdb->n_data++;
  *p_failure = PdbReadFailure::kNone;
  return TRUE;
}

BOOL read_pdb_database(FILE* fp, pPDBDatabase ppdb) { return read_pdb_database_noting(fp, ppdb, nullptr); }

BOOL read_pdb_file(const CHAR* filename, pPDBDatabase ppdb) {
  FilePtr in(std::fopen(filename, "r"));
  if (!in) return FALSE;
  return read_pdb_database(in.get(), ppdb);
}

BOOL read_pdb_directory(const char* dirname, pPDBDatabase ppdb) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(dirname));
  if (!dir) {
    std::fprintf(stderr, "Failed reading directory: %s\n", dirname);
    return FALSE;
  }
  char path[kMaxPathLength];
  const std::size_t dirname_length = std::strlen(dirname);
  while (const dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!has_PDB_file_suffix(name)) {
      std::printf("Ignored a file: %s/%s\n", dirname, name);
      continue;
    }
    if (dirname_length + std::strlen(name) + 2 > kMaxPathLength) {
      std::fprintf(stderr, "Too long pathname\n");
      return FALSE;
    }
    std::snprintf(path, sizeof path, "%s/%s", dirname, name);
    if (!read_pdb_file(path, ppdb)) {
      dir.reset();
      std::fprintf(stderr, "Failed reading %s\n", path);
      return FALSE;
    }
  }
  return TRUE;
}

namespace {

/// Amino acids under the names simulation packages give their protonation states
/// and bridges, and the modified ones crystal structures hold most often.
BOOL is_other_amino_acid_name(const CHAR* residue_name) {
  static constexpr const char* kNames[] = {"HID", "HIE", "HIP", "HSD", "HSE", "HSP", "CYX", "CYM", "ASH",
                                           "GLH", "LYN", "MSE", "SEP", "TPO", "PTR", "HYP", "NLE", "ACE", "NME"};
  for (const char* name : kNames) {
    if (std::memcmp(residue_name, name, 3) == 0) return TRUE;
  }
  return FALSE;
}

}  // namespace

BOOL realign_pdb_atom_name(CHAR atom_name[4], const CHAR residue_name[3]) {
  // The name is looked at before the residue: nearly every name of a file stands in
  // its columns and is done with at its first blank, before a search of the residue
  // names.
  INT first = 0;
  while (first < 4 && atom_name[first] == ' ') first++;
  INT last = 3;
  while (last >= first && atom_name[last] == ' ') last--;
  const INT length = last - first + 1;
  if (length < 1 || length > 3 || first == 1) return FALSE;
  // Names inside the field ("C A") are not a name moved whole.
  for (INT i = first; i <= last; i++) {
    if (atom_name[i] == ' ') return FALSE;
  }
  const CHAR lead = atom_name[first];
  if (lead != 'C' && lead != 'N' && lead != 'O' && lead != 'S' && lead != 'H' && lead != 'P') return FALSE;
  if (lead == 'S' && length >= 2 && atom_name[first + 1] == 'E') return FALSE;
  if (!is_amino_acid_name(residue_name) && !is_nucleic_acid_name(residue_name) &&
      !is_other_amino_acid_name(residue_name)) {
    return FALSE;
  }
  CHAR moved[4] = {' ', ' ', ' ', ' '};
  for (INT i = 0; i < length; i++) moved[1 + i] = atom_name[first + i];
  std::memcpy(atom_name, moved, 4);
  return TRUE;
}

void realign_pdb_atom_names(pPDBData ppd) {
  for (INT m = 0; m < ppd->n_models; m++) {
    pPDBModel ppm = &ppd->models[m];
    for (INT a = 0; a < ppm->n_atoms; a++) {
      if (realign_pdb_atom_name(ppm->atoms[a].atom_name, ppm->atoms[a].residue_name)) ppd->n_realigned_atom_names++;
    }
    for (INT c = 0; c < ppm->n_chains; c++) ppm->chains[c].chain_type = pdb_chain_type(&ppm->chains[c]);
  }
}

}  // namespace hingefit
