// Residue ranges: the part of a chain that takes part in a comparison, as a user
// writes it ("A:10-200,A:230-250", "10-200", "52A-53"), leaving out a disordered tail
// or a loop.
#pragma once

#include <string>
#include <vector>

#include "types.h"

namespace hingefit {

/// Residues first..last of one chain, ordered by number and then by insertion code (a
/// blank before every letter), so that "52-53" holds 52, 52A, 52B and 53.
struct ResidueRange {
  std::string chain;        ///< as written; empty: the chain the comparison selected
  INT first_no = 0;
  CHAR first_insertion = ' ';  ///< a blank when none was written
  INT last_no = 0;
  CHAR last_insertion = ' ';
};

/// Parses comma-separated ranges, each [CHAIN:]FIRST[-LAST], where FIRST and LAST are a
/// residue number, optionally signed, with an optional one-letter insertion code
/// ("-5-10", "52A", "B:100-120"); the chain name is what comes before the range's last
/// ':'. FALSE with a one-line reason for an empty or malformed range or one whose
/// first residue comes after its last.
BOOL parse_residue_ranges(const std::string& text, std::vector<ResidueRange>* p_ranges, std::string* p_reason);

/// TRUE when residue (residue_no, insertion_code) lies in the range; chains are the
/// caller's to match.
BOOL residue_in_range(const ResidueRange& range, INT residue_no, CHAR insertion_code);

/// The range as the report gives it back: "A:10-200", "10-200", "52A" (one residue);
/// chain is the name to show (the range's own or the selected chain's; "" for none).
std::string format_residue_range(const ResidueRange& range, const std::string& chain);

}  // namespace hingefit
