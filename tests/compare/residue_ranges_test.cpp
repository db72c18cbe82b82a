// Residue ranges as users write them: what they parse to, which residues they hold
// (insertion codes included) and how they are given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compare/residue_ranges.h"

namespace hingefit_test {
namespace {

using namespace hingefit;

TEST(ResidueRanges, ParseAndGiveBack) {
  const struct {
    const char* text;
    // One entry for each range in the text, and "" where no chain is written. The parallel lists
    // below follow the same order.
    std::vector<const char*> chains;
    std::vector<INT> first, last;
    // Character i belongs to range i, with a blank for no insertion code. In "H:52-52B" the first
    // end has ' ' and the last end 'B'. A single residue such as "52A" fills both ends alike.
    std::string first_insertions, last_insertions;
    const char* back;  ///< each range given back with its own chain, joined by ','
  } kCases[] = {
      {"10-200", {""}, {10}, {200}, " ", " ", "10-200"},
      {"A:10-200,A:230-250", {"A", "A"}, {10, 230}, {200, 250}, "  ", "  ", "A:10-200,A:230-250"},
      {"52A", {""}, {52}, {52}, "A", "A", "52A"},
      {"H:52-52B", {"H"}, {52}, {52}, " ", "B", "H:52-52B"},
      {"-5-10", {""}, {-5}, {10}, " ", " ", "-5-10"},
      {"-5--3", {""}, {-5}, {-3}, " ", " ", "-5--3"},
      {"AB:1-20,BA:7", {"AB", "BA"}, {1, 7}, {20, 7}, "  ", "  ", "AB:1-20,BA:7"},
      // The chain is what comes before the last ':'.
      {"x:y:3-4", {"x:y"}, {3}, {4}, " ", " ", "x:y:3-4"},
  };
  // A '-' that opens a number is its sign and the one after the number separates the ends, so
  // "-5--3" reads as -5 to -3 and must be written back in the same form.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<ResidueRange> ranges;
    std::string reason;
    ASSERT_TRUE(parse_residue_ranges(c.text, &ranges, &reason)) << reason;
    // The size is checked first because the loop indexes the expected lists by the number of
    // ranges parsed.
    ASSERT_EQ(ranges.size(), c.chains.size());
    std::string back;
    for (size_t i = 0; i < ranges.size(); i++) {
      EXPECT_EQ(ranges[i].chain, c.chains[i]);
      EXPECT_EQ(ranges[i].first_no, c.first[i]);
      EXPECT_EQ(ranges[i].last_no, c.last[i]);
      EXPECT_EQ(ranges[i].first_insertion, c.first_insertions[i]);
      EXPECT_EQ(ranges[i].last_insertion, c.last_insertions[i]);
      if (i > 0) back += ',';
      back += format_residue_range(ranges[i], ranges[i].chain);
    }
    EXPECT_EQ(back, c.back);
  }
}

TEST(ResidueRanges, RefusesWhatIsNotARange) {
  const struct {
    // One bad item refuses the whole list, as "10-20," shows, though its first range is good.
    // Eleven nines exceed a 32-bit integer and must be refused, not wrapped. "52B-52A" has equal
    // numbers, so the insertion codes alone put its ends in the wrong order.
    const char* text;
    const char* reason;
  } kCases[] = {
      {"", "no residue range given"},
      {"10-20,", "empty residue range in '10-20,'"},
      {",10-20", "empty residue range in ',10-20'"},
      {"10-", "bad residue range '10-' (write FIRST-LAST or CHAIN:FIRST-LAST, as in A:10-200 or 52A-60)"},
      {"A:", "bad residue range 'A:' (write FIRST-LAST or CHAIN:FIRST-LAST, as in A:10-200 or 52A-60)"},
      {"10..20", "bad residue range '10..20' (write FIRST-LAST or CHAIN:FIRST-LAST, as in A:10-200 or 52A-60)"},
      {"10-20 ", "bad residue range '10-20 ' (write FIRST-LAST or CHAIN:FIRST-LAST, as in A:10-200 or 52A-60)"},
      {"52AB", "bad residue range '52AB' (write FIRST-LAST or CHAIN:FIRST-LAST, as in A:10-200 or 52A-60)"},
      {"99999999999", "bad residue range '99999999999' (write FIRST-LAST or CHAIN:FIRST-LAST, as in A:10-200 or 52A-60)"},
      {":10-20", "no chain name before ':' in residue range ':10-20'"},
      {"200-10", "residue range '200-10' ends before it starts"},
      {"52B-52A", "residue range '52B-52A' ends before it starts"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<ResidueRange> ranges;
    std::string reason;
    EXPECT_FALSE(parse_residue_ranges(c.text, &ranges, &reason));
    EXPECT_EQ(reason, c.reason);
  }
}

/// Kabat numbering: 52, 52A, 52B, 53 follow one another.
TEST(ResidueRanges, InsertionCodesFollowTheirNumber) {
  std::vector<ResidueRange> ranges;
  std::string reason;
  // Residues are ordered by number and then by insertion code, with the blank before the letters.
  // So "52-52B" holds 52, 52A and 52B but not 52C, and "60A-61" leaves out plain 60, takes in 60B,
  // and stops at plain 61, before 61A.
  ASSERT_TRUE(parse_residue_ranges("52-52B,60A-61", &ranges, &reason));
  const struct {
    INT no;
    CHAR insertion;
    // The expected answers for the two ranges in the order they are written above.
    bool in_first, in_second;
  } kResidues[] = {
      {51, ' ', false, false}, {52, ' ', true, false}, {52, 'A', true, false}, {52, 'B', true, false},
      {52, 'C', false, false}, {53, ' ', false, false}, {60, ' ', false, false}, {60, 'A', false, true},
      {60, 'B', false, true},  {61, ' ', false, true},  {61, 'A', false, false},
  };
  for (const auto& r : kResidues) {
    SCOPED_TRACE(r.no);
    // The number alone would not tell the rows apart, since 52 occurs four times, so the code is
    // traced as well.
    SCOPED_TRACE(r.insertion);
    EXPECT_EQ(residue_in_range(ranges[0], r.no, r.insertion), r.in_first);
    EXPECT_EQ(residue_in_range(ranges[1], r.no, r.insertion), r.in_second);
  }
}

}  // namespace
}  // namespace hingefit_test
