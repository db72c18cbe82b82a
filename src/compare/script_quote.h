// Names from input files (chains, residues, atoms, insertion codes, file names) as
// the viewer scripts compare writes may hold them. Any byte can come from a file, so
// every such name reaches a script only through these functions: quoted where the
// script's language can quote it, and otherwise as a comment that cannot be ended
// (the script then selects by numbers it makes itself).
#pragma once

#include <string>

#include "types.h"

namespace hingefit {

/// A Python string literal of the text, in printable ASCII only: valid UTF-8 as
/// \u escapes of its characters, any other byte as the lone surrogate \udcXX that
/// Python's os.fsdecode gives it (so a file name comes back as the same name), and
/// quotes, backslashes, semicolons and control bytes escaped. Nothing in it can end
/// the literal, the line or a PyMOL command.
std::string python_quote(const std::string& text);

/// The text as one double-quoted word of a ChimeraX command, or FALSE when it holds
/// something a ChimeraX command cannot take inside quotes: a control byte, a quote, a
/// backslash, a semicolon (which separates commands), a byte that is not part of
/// valid UTF-8, or a character that some readers take for a line break.
BOOL chimerax_quote(const std::string& text, std::string* p_quoted);

/// TRUE when the name can stand bare in a ChimeraX selection (a chain after
/// "/", an insertion code after a residue number): ASCII letters and digits only.
BOOL chimerax_plain_name(const std::string& name);

/// The text as it may appear in a comment line of a PyMOL or ChimeraX script: each
/// byte outside printable ASCII and each semicolon becomes '?', so that the comment
/// can neither end its line nor be split into a command.
std::string script_comment_text(const std::string& text);

}  // namespace hingefit
