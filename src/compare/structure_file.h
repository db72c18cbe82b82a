// Structure files as the compare library, the tools and the Python module read and
// write them: PDB or mmCIF told apart by their content, each failure a reason for the
// caller to report. Built only where gemmi is found (the mmCIF parser), beside the
// core library, which reads PDB text alone.
#pragma once

#include <string>

#include "io/database.h"

namespace hingefit {

/// TRUE when the text starts as a CIF file does: its first line that is neither
/// blank nor a '#' comment begins with "data_" (any letter case, after blanks).
BOOL is_mmcif_text(const std::string& head);

/// Reads the atoms of the first data block with _atom_site records into one more
/// data record of the store, laid out as the PDB reader lays out the same structure
/// written as a wwPDB file: one model without MODEL record, or one per model; a
/// chain closed with TER behind each polymer chain; ligands and water behind the
/// last chain in none. `name` is the file name the parser's messages carry. FALSE
/// with a one-line reason in *p_reason, the store unchanged.
BOOL read_mmcif_text(const std::string& text, const char* name, pPDBDatabase ppdb, std::string* p_reason);

/// Bytes of text a structure file may give unless the caller raises it: what a gzip
/// file expands to, and what is read from an input that is not a regular file.
constexpr double kDefaultMaxTextBytes = 4.0e9;

/// Appends the file, PDB or mmCIF by its content, as one more data record of the
/// store. FALSE with the reason in *p_reason: its last line is the reason itself
/// ("cannot open 'x.pdb': No such file or directory"); the PDB reader's own messages,
/// when it gave any, come before it, one line each. A gzip file that expands past
/// max_text_bytes is refused, and so is an input that is not a regular file (a pipe,
/// a device) when it gives more or its start is not text.
BOOL load_structure_file(const char* path, pPDBDatabase ppdb, std::string* p_reason,
                         double max_text_bytes = kDefaultMaxTextBytes);

/// Writes one data record as a PDB file, replacing it. FALSE with the reason.
BOOL save_structure_file(const char* path, pPDBData ppd, std::string* p_reason);

/// The four-column atom-name field as PDB files align it: names of one to three
/// characters start in the second column (" CA ", " C1*", " N  "), four characters
/// fill the field. FALSE for an empty name or one longer than the field.
BOOL make_atom_name_field(const char* name, CHAR field[5]);

}  // namespace hingefit
