// compare as a black box on real PDB files: the same figures as the comparison
// command on the C-alpha pair, residues paired by number and insertion code,
// alternate locations, the least region length, and every refused call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "compare_test_util.h"
#include "tools/tools.h"
#include "rmsdh/rmsdh_reference.h"

namespace hingefit_test {
namespace {

// The tool reads the full files and the comparison command their C-alpha counterparts. One run of
// the command without -k supplies the RMSDh values for every case; a second run per case supplies
// the regions, since these depend on the chosen k.
TEST(CompareAgainstHingefit, AdenylateKinaseGivesTheFiguresOfTheCAlphaPair) {
  const std::string open = example_path("4ake_A_open.pdb");
  const std::string closed = example_path("1ake_A_closed.pdb");
  const std::string open_ca = example_path("4ake_A_ca.pdb");
  const std::string closed_ca = example_path("1ake_A_ca.pdb");
  CommandResult all = run_command(HINGEFIT_BINARY, {open_ca, closed_ca});
  ASSERT_EQ(all.status, 0) << all.err;
  const HingefitOutput reference = parse_hingefit_output(all.out);
  // k runs from 0 to 213 for 214 residues, which makes 214 values. The ASSERT also stops the test
  // if the reference output could not be parsed in full.
  ASSERT_EQ(reference.rmsdh.size(), 214u);

  struct Case {
    const char* name;
    std::vector<std::string> options;
    int k;  // the k the choice must give
  };
  // A limit picks the smallest k whose RMSDh(k) is not above it. For 2.2, RMSDh(2) = 2.531638 is
  // too large and RMSDh(3) = 2.109268 fits, so k = 3; for 1, RMSDh(5) = 1.038915 is too large and
  // RMSDh(6) = 0.933134 fits.
  const Case kCases[] = {
      {"--max-rmsd 1", {"--max-rmsd", "1"}, 6},
      {"--max-rmsd 2.2", {"--max-rmsd", "2.2"}, 3},
      {"-k 12", {"-k", "12"}, 12},
      {"-k 0", {"-k", "0"}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The single-precision figures are the comparison command's, digit for digit.
    std::vector<std::string> args = {"--precision", "single"};
    // The options go before the two file names, and single precision is set for every case: the
    // figures are compared as printed text, where a difference in the last digit would count.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(open);
    args.push_back(closed);
    CommandResult r = run_compare(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const CompareReport report = parse_compare_report(r.out);
    ASSERT_TRUE(report.ok) << r.out;
    EXPECT_EQ(report.lines.at("Paired"), "214 residues by residue number and insertion code");
    EXPECT_EQ(report.lines.at("P only"), "none");
    EXPECT_EQ(report.lines.at("Q only"), "none");
    EXPECT_EQ(report.rmsd, reference.rmsd);
    // The sizes must agree before the loop below indexes both lists with the same k. The regions
    // further down are guarded in the same way.
    ASSERT_EQ(report.rmsdh.size(), reference.rmsdh.size());
    for (size_t k = 0; k < reference.rmsdh.size(); k++) EXPECT_EQ(report.rmsdh[k], reference.rmsdh[k]) << "k = " << k;
    EXPECT_EQ(report.chosen_k, c.k);

    // The regions of the chosen k are those the comparison command traces for -k k
    // (which reports regions only for its largest k).
    CommandResult traced = run_command(HINGEFIT_BINARY, {"-k", std::to_string(c.k), open_ca, closed_ca});
    ASSERT_EQ(traced.status, 0) << traced.err;
    HingefitOutput regions = parse_hingefit_output(traced.out);
    // Without a hinge the comparison command prints no table: the one region is the
    // whole chain with the RMSD.
    if (c.k == 0) regions.regions = {{"1-214", reference.rmsd}};
    ASSERT_EQ(report.regions.size(), regions.regions.size());
    // This r is the region index and hides the CommandResult r of the enclosing loop, so the
    // command's output cannot be reached by that name in here.
    for (size_t r = 0; r < regions.regions.size(); r++) {
      SCOPED_TRACE("region " + std::to_string(r + 1));
      EXPECT_EQ(report.regions[r].positions, regions.regions[r].first);
      EXPECT_EQ(report.regions[r].rmsd, regions.regions[r].second);
      // Residues are numbered 1..214 in both files: ranges read as positions.
      EXPECT_EQ(report.regions[r].p_residues, "A:" + regions.regions[r].first);
      // The ranges of Q are left empty here, where they equal those of P. In
      // ChainsAreFoundByIdentifier, where the chains differ, the field is filled.
      EXPECT_EQ(report.regions[r].q_residues, "");
    }
  }
}

TEST(CompareAgainstHingefit, ReportOfTheAdenylateKinasePair) {
  // The report as a person reads it; the figures are those checked above.
  CommandResult r =
      run_compare({"--max-rmsd", "1", "--precision", "single", example_path("4ake_A_open.pdb"), example_path("1ake_A_closed.pdb")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = split_lines(r.out);
  ASSERT_GE(lines.size(), 10u);
  // The lines are compared by index, so a line added to or taken out of the head of the report
  // shifts every index after it and the expectations must move along.
  EXPECT_EQ(lines[0],
            "P: " + example_path("4ake_A_open.pdb") +
                ", model 1, chain 'A' (store chain 0, the first amino-acid chain): 214 residues with atom CA");
  // The automatic choice falls on pairing by number because 214 of 214 residues agree in number
  // and name, which is above the 90% it asks for.
  EXPECT_EQ(lines[3],
            "Pairing: number (auto: 214 of the shorter chain's 214 residues pair by number with the same name, 90% "
            "needed); sequence identity 100.0%; 214 aligned, 0 mismatched, 0 + 0 left out");
  // The pairs' TM-score (its superposition searched, not that of the least squares)
  // and their RMSD after one fit, which is RMSDh(0) below.
  EXPECT_EQ(lines[4], "TM-score: 0.6841 (normalised by P), 0.6841 (by Q)");
  // The same figure as row 0, column +0 of the table below, 7.130869, here rounded to two
  // decimals.
  EXPECT_EQ(lines[5], "Aligned: 214 pairs, RMSD 7.13 A after one fit, 100.0% identical");
  // The result first, then the table of every k last (the tests' runs ask for all of it).
  EXPECT_EQ(lines[9], "Chosen k = 6: the smallest k with RMSDh(k) <= 1 (RMSDh(5) = 1.038915)");
  EXPECT_EQ(lines[10], "RMSDh(6) = 0.933134");
  EXPECT_EQ(lines[11], "Rigid regions:");
  // One region's own RMSD may exceed the limit: 1.019807 here with --max-rmsd 1. The limit holds
  // for RMSDh(6), which covers the regions together and is 0.933134.
  EXPECT_EQ(lines[13], "       1  A:1-29                   29  1-29          1.019807");
  // RMSDh(135) is the first value that prints as zero: the rows after it shrink to one line.
  EXPECT_NE(r.out.find("\nRMSDh(k) for k = 0..213 hinges (row k + column):\n"
                       "     k        +0        +1        +2        +3        +4        +5        +6        +7\n"
                       "     0  7.130869  4.419494  2.531638  2.109268  1.189201  1.038915  0.933134  0.819735\n"),
            std::string::npos)
      << r.out;
  // A value's k is its row number plus its column: the last one in row 128 stands under +7, so it
  // is RMSDh(135). The range after it therefore begins at 136.
  EXPECT_NE(r.out.find("\n   128  0.005029  0.004530  0.004024  0.003480  0.002847  0.002071  0.001001  0.000000\n"
                       "   136-213: 0.000000\n"),
            std::string::npos)
      << r.out;
}

// Pairing by position would shift the whole chain after the first missing residue. The test checks
// the lists of left-out residues, then computes the RMSD over the same pairs on its own, then
// swaps the files.
TEST(ComparePairing, MGluR1ChainsDifferInWhichResiduesArePresent) {
  const std::string apo = example_path("1ewt_apo_open.pdb");
  const std::string glu = example_path("1ewk_glu_closed-open.pdb");
  CommandResult r = run_compare({apo + ":A", glu + ":A"});
  ASSERT_EQ(r.status, 0) << r.err;
  const CompareReport report = parse_compare_report(r.out);
  ASSERT_TRUE(report.ok) << r.out;
  // P has 456 residues and Q 448. The 8 left out are residue 35 and the seven from 125 to 131.
  EXPECT_EQ(report.lines.at("Paired"), "448 residues by residue number and insertion code");
  // 1ewt chain A has residues 35 and 125-131 that 1ewk chain A lacks.
  EXPECT_EQ(report.lines.at("P only"), "A35, A125-A131");
  EXPECT_EQ(report.lines.at("Q only"), "none");
  EXPECT_EQ(report.lines.at("P"), apo + ", model 1, chain 'A' (store chain 0): 456 residues with atom CA");
  // CYS 289 has its C-alpha atom in two locations.
  EXPECT_EQ(report.lines.at("Q"),
            glu +
                ", model 1, chain 'A' (store chain 0): 448 residues with atom CA, 1 with alternate locations (the "
                "first is used)");

  // The RMSD of the same pairs, computed here in double precision.
  const auto p = ca_residues_in_order(apo, 'A');
  const auto q_list = ca_residues_in_order(glu, 'A');
  // The map serves to look up Q's residues by key, while P stays a list in file order, so the
  // pairs are built in the order of P.
  const std::map<ResidueKey, Point> q(q_list.begin(), q_list.end());
  std::vector<Coordinates> pp, qq;
  for (const auto& [key, point] : p) {
    auto found = q.find(key);
    // A residue that Q lacks is skipped on both sides; pp and qq must stay the same length, with
    // equal indices forming a pair.
    if (found == q.end()) continue;
    pp.push_back({{static_cast<float>(point.x), static_cast<float>(point.y), static_cast<float>(point.z)}});
    qq.push_back({{static_cast<float>(found->second.x), static_cast<float>(found->second.y),
                   static_cast<float>(found->second.z)}});
  }
  // Checked before the next line, which passes 448 as the length of both arrays.
  ASSERT_EQ(pp.size(), 448u);
  // Dividing by the number of pairs before the root means that reference_mssd gives the sum of the
  // squared distances, not their mean.
  const double expected = std::sqrt(rmsdh_test::reference_mssd(pp.data(), qq.data(), 448) / 448.0);
  EXPECT_NEAR(std::stod(report.rmsd), expected, 2e-3);  // 2.899 in the examples' provenance notes

  // The other way round the left-out residues are Q's.
  CommandResult back = run_compare({glu + ":A", apo + ":A"});
  // Swapping the files must move the list from "P only" to "Q only" and change nothing in it.
  ASSERT_EQ(back.status, 0) << back.err;
  const CompareReport back_report = parse_compare_report(back.out);
  EXPECT_EQ(back_report.lines.at("P only"), "none");
  EXPECT_EQ(back_report.lines.at("Q only"), "A35, A125-A131");
}

TEST(ComparePairing, InsertionCodesPairWithTheSameCode) {
  const std::string tmp = make_temp_dir();
  const std::string fab = example_path("1a0q_icode.pdb");
  // Residues 52 (SER) and 52A (PRO) of chain H: a copy without one of them.
  const std::string no_52 = edited_copy(fab, tmp + "/no_52.pdb", [](std::string& line) {
    // Residues 52 and 52A share the number 52, so the insertion code has to be compared as well; a
    // blank code means plain 52. The chain is tested because other chains may use the same number.
    return !(is_atom_line(line) && chain_of(line) == 'H' && residue_no_of(line) == 52 && icode_of(line) == ' ');
  });
  const std::string no_52a = edited_copy(fab, tmp + "/no_52a.pdb", [](std::string& line) {
    return !(is_atom_line(line) && chain_of(line) == 'H' && residue_no_of(line) == 52 && icode_of(line) == 'A');
  });
  struct Case {
    const char* name;
    std::string p, q;
    const char* paired;
    const char* p_only;
    const char* q_only;
  };
  // Taking one residue out of 205 must leave 204 pairs. If 52 were missing and 52A took its place,
  // the lists of left-out residues would name the wrong one. The last case repeats the gap on the
  // side of P.
  const Case kCases[] = {
      {"itself", fab + ":H", fab + ":H", "205", "none", "none"},
      {"without 52", fab + ":H", no_52 + ":H", "204", "H52", "none"},
      {"without 52A", fab + ":H", no_52a + ":H", "204", "H52A", "none"},
      {"without 52A as P", no_52a + ":H", fab + ":H", "204", "none", "H52A"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CommandResult r = run_compare({c.p, c.q});
    ASSERT_EQ(r.status, 0) << r.err;
    const CompareReport report = parse_compare_report(r.out);
    ASSERT_TRUE(report.ok) << r.out;
    EXPECT_EQ(report.lines.at("Paired"), std::string(c.paired) + " residues by residue number and insertion code");
    EXPECT_EQ(report.lines.at("P only"), c.p_only);
    EXPECT_EQ(report.lines.at("Q only"), c.q_only);
    // Every pair is one atom with itself: a residue paired with its neighbour would
    // leave an RMSD of angstroms.
    EXPECT_LT(std::stod(report.rmsd), 0.01);
  }
}

TEST(ComparePairing, ARegionBoundaryAtAnInsertionCode) {
  // Q: chain H of 1a0q with residues from 52A on turned by 40 degrees about an axis
  // that passes 10 A from residue 52's C-alpha (an atom on the axis would fit both
  // sides): one hinge splits the chain between 52 and 52A.
  const std::string tmp = make_temp_dir();
  const std::string fab = example_path("1a0q_icode.pdb");
  // The coordinates are those of the C-alpha atom in the example file, so they must be changed
  // together with it.
  const Point pivot{19.139 + 10.0, 32.054, 63.729};  // CA of SER H 52, moved along x
  const rmsdh_test::Motion turn = rmsdh_test::make_motion(0, 1, 0.2, 40.0 * std::numbers::pi / 180.0, 0, 0, 0);
  // Once set at residue 52A the flag stays set, so every later atom line of chain H is turned too.
  // This relies on the residues standing in chain order in the file.
  bool after = false;
  const std::string bent = edited_copy(fab, tmp + "/bent.pdb", [&](std::string& line) {
    if (!is_atom_line(line) || chain_of(line) != 'H') return true;
    if (residue_no_of(line) == 52 && icode_of(line) == 'A') after = true;
    if (!after) return true;
    // The columns at 30, 38 and 46, each 8 wide, hold x, y and z. The three are read before any is
    // overwritten, since each new coordinate depends on all the old ones.
    double x[3] = {std::stod(line.substr(30, 8)) - pivot.x, std::stod(line.substr(38, 8)) - pivot.y,
                   std::stod(line.substr(46, 8)) - pivot.z};
    const double c[3] = {pivot.x, pivot.y, pivot.z};
    char field[32];
    for (int a = 0; a < 3; a++) {
      // The new position is pivot + R * (x - pivot). Starting from c[a] adds the pivot back, so
      // the turn is about the pivot and not about the origin of the file.
      double v = c[a];
      for (int b = 0; b < 3; b++) v += turn.r[a][b] * x[b];
      // "%8.3f" keeps the width of the field, so the columns after it stay in place, and it rounds
      // to three decimals. That rounding is why the RMSD with one hinge is not expected to be
      // exactly zero.
      std::snprintf(field, sizeof field, "%8.3f", v);
      line.replace(30 + 8 * static_cast<size_t>(a), 8, field);
    }
    return true;
  });
  // One hinge is allowed, and the bend is at one place, so the best split must fall exactly there:
  // the first region ends at 52 and the second begins at 52A.
  CommandResult r = run_compare({"-k", "1", fab + ":H", bent + ":H"});
  ASSERT_EQ(r.status, 0) << r.err;
  const CompareReport report = parse_compare_report(r.out);
  ASSERT_TRUE(report.ok) << r.out;
  ASSERT_EQ(report.regions.size(), 2u);
  EXPECT_EQ(report.regions[0].p_residues, "H:2-52");
  EXPECT_EQ(report.regions[1].p_residues, "H:52A-211");
  // Shows that the bend is large for a single fit. Without this the small value with one hinge
  // would prove little, as an unbent copy would give one too.
  EXPECT_GT(std::stod(report.rmsd), 3.0);
  // Exact up to the three decimals of the file and single-precision sums.
  EXPECT_LT(std::stod(report.rmsdh[1]), 0.05);
}

TEST(ComparePairing, AlternateLocationsTakeTheFirstOne) {
  // Crambin at 0.54 A: the C-alpha atoms of six residues in locations A and B, and
  // residue 22 as PRO in location A and SER in B and C.
  const std::string tmp = make_temp_dir();
  const std::string crambin = example_path("1ejg_altloc.pdb");
  // The four columns of the atom name are compared with their spaces: " CA " is the C-alpha atom,
  // while calcium is written "CA  ".
  auto ca_alt = [](const std::string& line, char alt) {
    return is_atom_line(line) && line.compare(12, 4, " CA ") == 0 && altloc_of(line) == alt;
  };
  // Atoms without an alternate location are kept in both copies, so only_a and only_b differ just
  // in the C-alpha atoms that have several.
  const std::string only_a = edited_copy(crambin, tmp + "/only_a.pdb",
                                         [&](std::string& line) { return !ca_alt(line, 'B') && !ca_alt(line, 'C'); });
  const std::string only_b = edited_copy(crambin, tmp + "/only_b.pdb",
                                         [&](std::string& line) { return !ca_alt(line, 'A') && !ca_alt(line, 'C'); });
  // Each B line moved before its A line: B becomes the first location.
  std::string b_first_text;
  // Keeps an A line back until its B line has been written. This counts on a B line following each
  // A line before the next A comes; residue 22, which also has a C, ends up in the order B, A, C.
  std::string held;
  for (const std::string& line : split_lines(read_file(crambin))) {
    if (ca_alt(line, 'A')) {
      held = line + "\n";
      continue;
    }
    b_first_text += line + "\n";
    if (ca_alt(line, 'B')) {
      b_first_text += held;
      held.clear();
    }
  }
  const std::string b_first = tmp + "/b_first.pdb";
  write_file(b_first, b_first_text);

  // EXPECT is used because an ASSERT may not stand in a function that returns a value. After a
  // failed run the report is still parsed and the comparisons below run on it.
  auto report_of = [&](const std::string& q) {
    CommandResult r = run_compare({"-k", "3", crambin, q});
    EXPECT_EQ(r.status, 0) << r.err;
    return parse_compare_report(r.out);
  };
  const CompareReport self = report_of(crambin);
  ASSERT_TRUE(self.ok);
  EXPECT_EQ(self.lines.at("Paired"), "46 residues by residue number and insertion code");
  EXPECT_NE(self.lines.at("P").find("46 residues with atom CA, 6 with alternate locations (the first is used)"),
            std::string::npos);
  // P uses location A: against a copy holding only A the figures are those of P
  // with itself, against a copy whose first location is B those of the copy of B.
  const CompareReport with_a = report_of(only_a);
  const CompareReport with_b = report_of(only_b);
  const CompareReport with_b_first = report_of(b_first);
  // Equality of the whole lists, as printed, shows which location was read. The inequality further
  // down is needed as well: if A and B gave the same figures, the two equalities would tell
  // nothing.
  EXPECT_EQ(with_a.rmsdh, self.rmsdh);
  EXPECT_EQ(with_b_first.rmsdh, with_b.rmsdh);
  EXPECT_NE(with_b.rmsdh, self.rmsdh);
  EXPECT_EQ(with_a.lines.at("Q").find("alternate"), std::string::npos);
  EXPECT_GT(std::stod(with_b.rmsd), std::stod(self.rmsd));
  // P keeps the name from location A, PRO, and the copy with B alone holds SER. The number of
  // pairs is part of the line's label, so the key would change with a second difference.
  EXPECT_EQ(with_b.lines.at("Residue names differ at 1 pair"), "A22 PRO/SER");
  EXPECT_EQ(with_a.lines.count("Residue names differ at 1 pair"), 0u);
}

TEST(ComparePairing, ResiduesInAnotherOrderArePairedByIdentity) {
  // The C-alpha file of 1ake with residues 100-120 moved behind 214.
  const std::string tmp = make_temp_dir();
  const std::string closed = example_path("1ake_A_ca.pdb");
  std::string moved, head, tail;
  // The lines are sorted into three parts: the atoms that stay, the 21 residues that move, and the
  // other records. Joined as head, moved, tail, the file keeps its closing records behind the last
  // atom.
  for (const std::string& line : split_lines(read_file(closed))) {
    if (is_atom_line(line) && residue_no_of(line) >= 100 && residue_no_of(line) <= 120) {
      moved += line + "\n";
    } else if (is_atom_line(line)) {
      head += line + "\n";
    } else {
      tail += line + "\n";
    }
  }
  const std::string reordered = tmp + "/reordered.pdb";
  write_file(reordered, head + moved + tail);
  CommandResult plain = run_compare({example_path("4ake_A_ca.pdb"), closed});
  CommandResult r = run_compare({example_path("4ake_A_ca.pdb"), reordered});
  ASSERT_EQ(r.status, 0) << r.err;
  // Q's file order is 1-99, 121-214, 100-120. Followed in P's order it steps back once, from
  // residue 120 to 121, which fits the one break reported.
  EXPECT_NE(r.out.find("\nOrder: Q holds the paired residues in another order (1 break); pairs follow P\n"),
            std::string::npos)
      << r.out;
  const CompareReport a = parse_compare_report(plain.out);
  const CompareReport b = parse_compare_report(r.out);
  ASSERT_TRUE(a.ok && b.ok);
  // The pairs and their order are the same in both runs, so the figures must agree in the last
  // printed digit and not just approximately.
  EXPECT_EQ(b.rmsd, a.rmsd);
  EXPECT_EQ(b.rmsdh, a.rmsdh);
  EXPECT_EQ(b.lines.at("Paired"), "214 residues by residue number and insertion code");
}

TEST(CompareChains, ChainsAreFoundByIdentifier) {
  // 1d66: DNA chains D and E come first, protein chains A and B after them.
  const std::string dna = example_path("1d66_dna.pdb");
  struct Case {
    const char* name;
    std::string p, q;
    const char* p_line;
  };
  // D and E take store chains 0 and 1, so A is 2 and B is 3. The note about the first amino-acid
  // chain is expected where no chain was named, which includes a colon with nothing after it.
  const Case kCases[] = {
      {"default: the first amino-acid chain", dna, dna + ":B",
       ", model 1, chain 'A' (store chain 2, the first amino-acid chain): "},
      {"named", dna + ":B", dna + ":A", ", model 1, chain 'B' (store chain 3): "},
      {"nothing after the colon: the default", dna + ":", dna + ":A",
       ", model 1, chain 'A' (store chain 2, the first amino-acid chain): "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CommandResult r = run_compare({c.p, c.q});
    ASSERT_EQ(r.status, 0) << r.err;
    const CompareReport report = parse_compare_report(r.out);
    ASSERT_TRUE(report.ok) << r.out;
    // The expected text ends before the residue count, so the line is checked for its beginning:
    // find must return 0.
    EXPECT_EQ(report.lines.at("P").find(dna + c.p_line), 0u) << report.lines.at("P");
  }
  // Chains A and B of one file: the regions name both.
  CommandResult r = run_compare({"-k", "1", dna + ":A", dna + ":B"});
  ASSERT_EQ(r.status, 0) << r.err;
  const CompareReport report = parse_compare_report(r.out);
  ASSERT_EQ(report.regions.size(), 2u);
  EXPECT_EQ(report.regions[0].p_residues.substr(0, 2), "A:");
  // The chains have different identifiers, so Q's ranges cannot be left out as they are when both
  // sides read the same.
  EXPECT_EQ(report.regions[0].q_residues.substr(0, 2), "B:");
}

TEST(CompareMinRegion, EveryRegionHoldsTheLeastLength) {
  const std::string open = example_path("4ake_A_open.pdb");
  const std::string closed = example_path("1ake_A_closed.pdb");
  CommandResult plain = run_compare({"--precision", "single", open, closed});
  CommandResult one = run_compare({"--precision", "single", "--min-region", "1", open, closed});
  ASSERT_EQ(plain.status, 0);
  // A least length of 1 excludes no split, so the whole report must equal the one without the
  // option, byte for byte.
  EXPECT_EQ(one.out, plain.out);

  struct Case {
    const char* name;
    std::vector<std::string> options;
    int max_k;
    const char* chosen;
  };
  // The largest k is 214 / L rounded down, minus 1. For L = 20 that is 10 regions and k = 9; for L
  // = 110 two regions would need 220 residues, so k = 0. A null chosen leaves the line of the
  // choice unchecked.
  const Case kCases[] = {
      {"L 20", {"--min-region", "20"}, 9, nullptr},
      {"L 20, -k above the limit",
       {"--min-region", "20", "-k", "50"},
       9,
       "Chosen k = 9: -k 50 lowered to the largest k with regions of at least 20 residues"},
      {"L 110: one region only, which the limit does not reach",
       {"--min-region", "110", "--max-rmsd", "1"},
       0,
       "Chosen k = 0: no k with regions of at least 110 residues reaches RMSDh(k) <= 1: the largest k"},
      {"L 110 with a limit the one region reaches",
       {"--min-region", "110", "--max-rmsd", "7.5"},
       0,
       "Chosen k = 0: RMSD 7.130869 is already within --max-rmsd 7.5"},
      {"L 110 with -k",
       {"--min-region", "110", "-k", "3"},
       0,
       "Chosen k = 0: -k 3 lowered to the largest k with regions of at least 110 residues"},
      {"L 214", {"--min-region", "214"}, 0, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--precision", "single"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(open);
    args.push_back(closed);
    CommandResult r = run_compare(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const CompareReport report = parse_compare_report(r.out);
    ASSERT_TRUE(report.ok) << r.out;
    // The table holds k = 0 to max_k, one value more than max_k. Row 0 is the fit of the whole
    // chain, which a least length of at most 214 does not change.
    EXPECT_EQ(static_cast<int>(report.rmsdh.size()), c.max_k + 1);
    EXPECT_EQ(report.rmsdh[0], "7.130869");
    if (c.chosen != nullptr) {
      EXPECT_EQ(report.chosen_line, c.chosen);
    }
    // options[1] is the least length because every case names --min-region first. A new case must
    // keep that order.
    const int least = std::stoi(c.options[1]);
    // The regions must add up to all 214 pairs. Otherwise a tool that dropped short pieces instead
    // of avoiding them would meet the length test too.
    int covered = 0;
    for (const ReportRegion& region : report.regions) {
      EXPECT_GE(region.pairs, least) << region.p_residues;
      covered += region.pairs;
    }
    EXPECT_EQ(covered, 214);
  }
}

// Each case must end with status 1, nothing on standard output and exactly one expected message.
// The messages are compared in full, so a change of wording in the tool has to be made here as
// well.
TEST(CompareErrors, RefusedCallsGiveOneLineAndStatusOne) {
  const std::string tmp = make_temp_dir();
  const std::string open = example_path("4ake_A_open.pdb");
  const std::string closed = example_path("1ake_A_closed.pdb");
  const std::string missing = tmp + "/missing.pdb";
  // Four residues (so an amino-acid chain) numbered apart from adenylate kinase's
  // 1-214 but for one.
  const std::string few = tmp + "/few.pdb";
  // Residue 10 exists in adenylate kinase's 1-214 while 500 to 502 do not, so pairing by number
  // finds one pair, one short of the two needed.
  write_file(few,
             "ATOM      1  CA  GLY A  10       1.000   2.000   3.000  1.00  0.00           C\n"
             "ATOM      2  CA  GLY A 500       4.000   2.000   3.000  1.00  0.00           C\n"
             "ATOM      3  CA  GLY A 501       7.000   2.000   3.000  1.00  0.00           C\n"
             "ATOM      4  CA  GLY A 502      10.000   2.000   3.000  1.00  0.00           C\n"
             "TER       5      GLY A 502\nEND\n");
  // Numbers 600 to 603 lie wholly outside 1-214, which gives no pair at all and the plural form of
  // the message.
  const std::string none = tmp + "/none.pdb";
  write_file(none,
             "ATOM      1  CA  GLY A 600       1.000   2.000   3.000  1.00  0.00           C\n"
             "ATOM      2  CA  GLY A 601       4.000   2.000   3.000  1.00  0.00           C\n"
             "ATOM      3  CA  GLY A 602       7.000   2.000   3.000  1.00  0.00           C\n"
             "ATOM      4  CA  GLY A 603      10.000   2.000   3.000  1.00  0.00           C\n"
             "TER       5      GLY A 603\nEND\n");
  const std::string dna_only = example_path("304d_dna_only.pdb");
  const std::string pre = "hingefit-tools: compare: ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // The cases with too few pairs ask for --pair number, so that the choice of the pairing is not
  // left to the automatic rule. Those that name a wrong value take real files for P and Q, so that
  // the value is the thing refused.
  const Case kCases[] = {
      {"missing chain", {open + ":Z", closed}, pre + "no chain 'Z' in model 1 of '" + open + "' (its chains: 'A')\n"},
      {"missing file", {missing, closed}, pre + "cannot open '" + missing + "': No such file or directory\n"},
      {"missing file as Q", {open, missing + ":A"}, pre + "cannot open '" + missing + "': No such file or directory\n"},
      {"no file name", {":A", closed}, pre + "no file name in ':A'\n"},
      {"no amino-acid chain",
       {dna_only, closed},
       pre + "no amino-acid chain in model 1 of '" + dna_only + "' (name a chain as FILE:CHAIN)\n"},
      {"no such model", {"--model", "2", open, closed}, pre + "'" + open + "' has no model 2 (it has 1)\n"},
      {"k not a number", {"-k", "six", open, closed}, pre + "bad number of hinges 'six'\n"},
      {"negative k", {"-k", "-1", open, closed}, pre + "bad number of hinges '-1'\n"},
      {"k with trailing text", {"-k", "6x", open, closed}, pre + "bad number of hinges '6x'\n"},
      {"k and limit", {"-k", "2", "--max-rmsd", "1", open, closed}, pre + "give either -k or --max-rmsd, not both\n"},
      {"limit not a number", {"--max-rmsd", "one", open, closed}, pre + "bad RMSD limit 'one'\n"},
      {"negative limit", {"--max-rmsd", "-0.5", open, closed}, pre + "bad RMSD limit '-0.5'\n"},
      {"infinite limit", {"--max-rmsd", "inf", open, closed}, pre + "bad RMSD limit 'inf'\n"},
      {"unknown rule", {"--choose", "best", open, closed}, pre + "bad rule 'best' for --choose (auto or max-rmsd)\n"},
      {"auto and a limit",
       {"--choose", "auto", "--max-rmsd", "1", open, closed},
       pre + "--choose auto and --max-rmsd choose k both\n"},
      {"a rule and k", {"--choose", "max-rmsd", "-k", "2", open, closed}, pre + "--choose max-rmsd and -k choose k both\n"},
      {"domain size 0", {"--min-domain", "0", open, closed}, pre + "bad least domain size '0'\n"},
      {"rotation not a number", {"--min-rotation", "five", open, closed}, pre + "bad least rotation 'five'\n"},
      {"rotation above a half turn",
       {"--min-rotation", "200", open, closed},
       pre + "bad least rotation 200 (0 to 180 degrees)\n"},
      {"negative motion", {"--min-motion", "-1", open, closed}, pre + "bad least motion -1 (times the noise, at least 0)\n"},
      {"negative noise", {"--noise", "-0.5", open, closed}, pre + "bad noise -0.5 (angstroms, at least 0; 0 estimates it)\n"},
      {"the ratio replaced", {"--min-ratio", "1.5", open, closed},
       pre + "--min-ratio is replaced by --min-motion X (the smaller domain's RMS displacement in units of the noise)\n"},
      {"no such reference residue", {"--reference-residue", "A999", open, closed},
       pre + "reference residue 'A999' is not among the paired residues of P\n"},
      {"level 0", {"--significance", "0", open, closed}, pre + "bad significance level 0 (between 0 and 1)\n"},
      {"least length 0", {"--min-region", "0", open, closed}, pre + "bad least region length '0'\n"},
      {"least length 1.5", {"--min-region", "1.5", open, closed}, pre + "bad least region length '1.5'\n"},
      {"least length too long",
       {"--min-region", "215", open, closed},
       pre + "--min-region 215 exceeds the 214 paired residues\n"},
      {"model 0", {"--model", "0", open, closed}, pre + "bad model number '0' (models count from 1)\n"},
      {"atom name too long",
       {"--atom", "CAXYZ", open, closed},
       pre + "atom name 'CAXYZ' must have 1 to 4 characters\n"},
      {"no such atom",
       {"--atom", "XX", open, closed},
       pre + "chain 'A' of model 1 of '" + open + "' has no atom ' XX '\n"},
      {"one residue paired",
       {"--pair", "number", open, few},
       pre + "only 1 residue paired; at least 2 are needed (--pair sequence pairs them by sequence)\n"},
      {"none paired",
       {"--pair", "number", open, none},
       pre + "only 0 residues paired; at least 2 are needed (--pair sequence pairs them by sequence)\n"},
      {"output in a missing directory",
       {"--json", tmp + "/no/such/dir.json", open, closed},
       pre + "cannot open '" + tmp + "/no/such/dir.json' for writing: No such file or directory\n"},
      {"output over an input",
       {"--plot", closed, open, closed},
       pre + "output '" + closed + "' would replace the input '" + closed + "'\n"},
      {"two outputs, one file",
       {"--json", tmp + "/x", "--pymol", tmp + "/x", open, closed},
       pre + "two outputs name the same file '" + tmp + "/x'\n"},
      {"page and document, one file",
       {"--json", tmp + "/x", "--html", tmp + "/x", open, closed},
       pre + "two outputs name the same file '" + tmp + "/x'\n"},
      {"page over an input",
       {"--html", open, open, closed},
       pre + "output '" + open + "' would replace the input '" + open + "'\n"},
      {"one file only",
       {open},
       pre + "missing arguments (usage: hingefit-tools compare [options] P.pdb[:CHAIN] Q.pdb[:CHAIN])\n"},
      {"three files",
       {open, closed, closed},
       pre + "too many arguments (usage: hingefit-tools compare [options] P.pdb[:CHAIN] Q.pdb[:CHAIN])\n"},
      {"unknown option", {"--chain", "A", open, closed}, pre + "unknown option '--chain'\n"},
      {"option without value", {open, closed, "--json"}, pre + "option '--json' needs a value FILE\n"},
  };
  // One case names this file as the plot's output. Its content is kept from before the runs, so
  // that the comparison after the loop can show that the refusal came before anything was written.
  const std::string closed_before = read_file(closed);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CommandResult r = run_compare(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read_file(closed), closed_before);
  // Two cases give this name to two outputs at once. No output may have put text into it before
  // the call was refused.
  EXPECT_EQ(read_file(tmp + "/x"), "");
}

TEST(CompareErrors, HelpNamesEveryOption) {
  CommandResult r = run_tools({"compare", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("Usage: hingefit-tools compare [options] P.pdb[:CHAIN] Q.pdb[:CHAIN]\n", 0), 0u);
  // Every option the command takes, each on a line of its own with its value's
  // name, the output files' among them.
  const ToolCommand& command = *compare_tool_command();
  // The loop below checks as many options as the table holds, so a table that lost its entries
  // would pass unnoticed without this lower bound.
  ASSERT_GE(command.n_options, 20);
  for (INT i = 0; i < command.n_options; i++) {
    const ToolOption& option = command.options[i];
    // The label is the option's name and, for an option that takes a value, a space and the
    // value's name, as in "--json FILE". A null value_name marks an option without a value and
    // must not be made into a string.
    const std::string label = std::string(option.name) + (option.value_name != nullptr ? " " : "") +
                              (option.value_name != nullptr ? option.value_name : "");
    // The two spaces after the label are the gap before the description. They keep a label from
    // matching where it is merely the beginning of a longer one.
    EXPECT_NE(r.out.find(label + "  "), std::string::npos) << label;
  }
  // These are spelled out here instead of being taken from the table, so a renamed option or a
  // lost short form is noticed even though help and table still agree.
  for (const char* option : {"--chimerax FILE", "--min-domain N", "--q-model N", "-a, --atom NAME"}) {
    EXPECT_NE(r.out.find("\n  " + std::string(option)), std::string::npos) << option;
  }
  CommandResult list = run_tools({"--help"});
  EXPECT_NE(list.out.find("\n  compare      "), std::string::npos) << list.out;
}

TEST(CompareErrorsDeathTest, LookUpOfAnOptionTheCommandLacksEndsTheProcess) {
  // A misspelt name in the program would otherwise read as "not given".
  const ToolCommand& command = *compare_tool_command();
  std::vector<std::string> words = {"-k", "2", "p.pdb", "q.pdb"};
  // The pointers lead into the strings of words, so words must outlive argv and must not grow once
  // they are taken. The list begins with the first option: program and command names are not part
  // of it.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  ToolArgs args;
  BOOL help = FALSE;
  ASSERT_TRUE(scan_tool_args(command, static_cast<int>(argv.size()), argv.data(), &args, &help));
  EXPECT_STREQ(find_tool_option(args, "-k"), "2");
  // A null result means that the command knows the option but the call did not give it. That is
  // why a name missing from the table has to be told apart in a different way.
  EXPECT_EQ(find_tool_option(args, "--json"), nullptr);
  // EXPECT_DEATH runs the look-up in a child process, so the test itself goes on. The text is
  // matched against what the child writes to standard error.
  EXPECT_DEATH(find_tool_option(args, "--jsn"), "compare: internal error: look-up of '--jsn'");
}

}  // namespace
}  // namespace hingefit_test
