// The small text pieces every output of compare shares: numbers by printf format,
// colours as "#rrggbb", markup escaping, file and side names. One copy of each, so
// that a figure or a colour reads the same in the report, the scripts, the plot and
// the page.
#pragma once

#include <string>

#include "types.h"

namespace hingefit {

/// One number by a printf format ("%.3f").
std::string format_real(const char* format, double x);

/// A colour (red, green, blue in 0..1) as "#rrggbb", lightened towards white by
/// lighten (0: as it is, 0.5: half way, as P's copy of a region is drawn).
std::string hex_colour(const double rgb[3], double lighten = 0.0);

/// Text for an XML or HTML element or quoted attribute: markup characters as
/// entities, bytes that are not UTF-8 (a file name may hold any) or that XML
/// forbids as '?'.
std::string escape_markup_text(const std::string& text);

/// Text for a line of the plain report: each control byte (below 0x20, and 0x7f) as
/// an escape (\n, \r, \t, else \xNN), so that a chain or file name holding one
/// cannot break a line or move the terminal; every other byte as it is.
std::string escape_control_bytes(const std::string& text);
/// The same for a message of one or more lines (a command's errors and notes): the
/// newlines that end its lines stay, every other control byte is escaped, so that a
/// name from a file cannot move the terminal (an escape sequence, a carriage return).
std::string escape_control_bytes_but_newlines(const std::string& text);

/// What follows the last '/' of a path (the whole path when it has none).
std::string base_name(const std::string& path);

/// "open.pdb chain A model 2": the file's base name, its chain when named and its
/// model when not the first, as a figure or a page names one side.
std::string side_caption(const std::string& path, const std::string& chain_name, INT model);

}  // namespace hingefit
