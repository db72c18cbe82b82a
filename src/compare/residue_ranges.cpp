// Residue ranges of a comparison: parsing what the user wrote, and which residues
// a range holds.
#include "compare/residue_ranges.h"

#include <cctype>
#include <climits>
#include <utility>

namespace hingefit {

namespace {

/// The order of residues within a chain: by number, then by insertion code.
long long residue_order(INT residue_no, CHAR insertion_code) {
  // The factor 256 leaves room for every insertion byte, so codes never run into the next number:
  // 52 gives 13344 (blank is 32), 52A 13377 and 53 13600. Widening before the multiplication keeps
  // large residue numbers from overflowing.
  return (long long)residue_no * 256 + (unsigned char)insertion_code;
}

/// One residue, "52" or "-5" or "52A", at text[*p_k]; *p_k moves past it.
bool parse_residue(const std::string& text, size_t* p_k, INT* p_no, CHAR* p_insertion) {
  size_t k = *p_k;
  const bool negative = k < text.size() && text[k] == '-';
  if (negative) k++;
  long long value = 0;
  const size_t first_digit = k;
  while (k < text.size() && std::isdigit((unsigned char)text[k])) {
    value = value * 10 + (text[k] - '0');
    // Tested after each digit, so value stays small enough for the next multiplication by ten
    // however long the input is.
    if (value > (long long)INT_MAX) return false;
    k++;
  }
  // A lone '-' or a leading letter stops here, before any output or *p_k has changed.
  if (k == first_digit) return false;
  CHAR insertion = ' ';
  if (k < text.size() && std::isalpha((unsigned char)text[k])) insertion = text[k++];
  *p_no = (INT)(negative ? -value : value);
  *p_insertion = insertion;
  *p_k = k;
  return true;
}

bool parse_range(const std::string& item, ResidueRange* p_range, std::string* p_reason) {
  ResidueRange r;
  // Splitting at the last ':' lets a chain name hold colons itself: "A:B:10-20" gives chain "A:B".
  const size_t colon = item.rfind(':');
  std::string residues = item;
  if (colon != std::string::npos) {
    r.chain = item.substr(0, colon);
    residues = item.substr(colon + 1);
    if (r.chain.empty()) {
      *p_reason = "no chain name before ':' in residue range '" + item + "'";
      return false;
    }
  }
  size_t k = 0;
  bool ok = parse_residue(residues, &k, &r.first_no, &r.first_insertion);
  // A single residue such as "52A" is a range that ends where it starts, unless a second residue
  // overwrites this below.
  r.last_no = r.first_no;
  r.last_insertion = r.first_insertion;
  if (ok && k < residues.size()) {
    // The first residue has already taken its own sign, so this '-' is the separator and a further
    // one is the second residue's sign: "-5--2" runs from -5 to -2.
    ok = residues[k] == '-';
    k++;
    ok = ok && parse_residue(residues, &k, &r.last_no, &r.last_insertion) && k == residues.size();
  }
  if (!ok) {
    *p_reason = "bad residue range '" + item + "' (write FIRST-LAST or CHAIN:FIRST-LAST, as in A:10-200 or 52A-60)";
    return false;
  }
  // Equal ends pass, but "52A-52" fails because 52A sorts after 52.
  if (residue_order(r.first_no, r.first_insertion) > residue_order(r.last_no, r.last_insertion)) {
    *p_reason = "residue range '" + item + "' ends before it starts";
    return false;
  }
  *p_range = r;
  return true;
}

std::string format_residue(INT residue_no, CHAR insertion_code) {
  std::string text = std::to_string(residue_no);
  if (insertion_code != ' ') text += insertion_code;
  return text;
}

}  // namespace

BOOL parse_residue_ranges(const std::string& text, std::vector<ResidueRange>* p_ranges, std::string* p_reason) {
  // Collected locally so that a bad later item leaves the caller's list as it was.
  std::vector<ResidueRange> ranges;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // After a trailing comma start equals text.size(), which substr accepts, giving the empty item
    // rejected below.
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) {
      *p_reason = text.empty() ? "no residue range given" : "empty residue range in '" + text + "'";
      return FALSE;
    }
    ResidueRange r;
    if (!parse_range(item, &r, p_reason)) return FALSE;
    ranges.push_back(r);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  *p_ranges = std::move(ranges);
  return TRUE;
}

BOOL residue_in_range(const ResidueRange& range, INT residue_no, CHAR insertion_code) {
  const long long order = residue_order(residue_no, insertion_code);
  return order >= residue_order(range.first_no, range.first_insertion) &&
         order <= residue_order(range.last_no, range.last_insertion);
}

std::string format_residue_range(const ResidueRange& range, const std::string& chain) {
  std::string text = chain;
  if (!text.empty()) text += ':';
  text += format_residue(range.first_no, range.first_insertion);
  // Both parts are compared, so 52-52A keeps its two ends.
  if (range.last_no != range.first_no || range.last_insertion != range.first_insertion) {
    text += '-';
    text += format_residue(range.last_no, range.last_insertion);
  }
  return text;
}

}  // namespace hingefit
