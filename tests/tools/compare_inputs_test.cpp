// compare on real inputs as they come: renumbered and shortened chains paired by
// sequence, chain names of any length, one model for each side, residue ranges and
// gzip-compressed files, each checked against a comparison whose answer is known.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "compare_test_util.h"

namespace hingefit_test {
namespace {

/// A range label without its chain: "A:1-29" and "AA:1-29" are the same residues of
/// two copies of one chain.
std::string without_chain(const std::string& label) { return label.substr(label.rfind(':') + 1); }

/// The figures that must agree between two comparisons of the same residues: RMSD,
/// RMSDh(k) for every k, the chosen k and the regions as residues of P.
void expect_same_figures(const CommandResult& got, const CommandResult& want) {
  ASSERT_EQ(got.status, 0) << got.err;
  ASSERT_EQ(want.status, 0) << want.err;
  const CompareReport g = parse_compare_report(got.out);
  const CompareReport w = parse_compare_report(want.out);
  ASSERT_TRUE(g.ok) << got.out;
  ASSERT_TRUE(w.ok) << want.out;
  EXPECT_EQ(g.lines.at("Paired"), w.lines.at("Paired").substr(0, w.lines.at("Paired").find(" by ")) +
                                      g.lines.at("Paired").substr(g.lines.at("Paired").find(" by ")));
  EXPECT_EQ(g.rmsd, w.rmsd);
  EXPECT_EQ(g.rmsdh, w.rmsdh);
  EXPECT_EQ(g.chosen_k, w.chosen_k);
  ASSERT_EQ(g.regions.size(), w.regions.size());
  for (size_t r = 0; r < g.regions.size(); r++) {
    EXPECT_EQ(without_chain(g.regions[r].p_residues), without_chain(w.regions[r].p_residues));
    EXPECT_EQ(g.regions[r].pairs, w.regions[r].pairs);
    EXPECT_EQ(g.regions[r].positions, w.regions[r].positions);
    EXPECT_EQ(g.regions[r].rmsd, w.regions[r].rmsd);
  }
}

/// Renumbered copies of 1ake (tests/data/make_input_fixtures.py) against 4ake with
/// the default pairing: the pairs of the original files for the residues they share,
/// so the same figures; the copy without residues 1-2 and 125-128 gives those of the
/// original files restricted to the other residues.
TEST(CompareBySequence, RenumberedChainsGiveTheFiguresOfTheOriginal) {
  const std::string open = example_path("4ake_A_ca.pdb");
  const std::string closed = example_path("1ake_A_ca.pdb");
  const struct {
    const char* name;
    std::string q;
    std::vector<std::string> original_options;
    const char* q_first_region;  ///< Q's residues of region 1, as the copy numbers them
  } kCases[] = {
      {"numbers + 100", data_path("1ake_A_ca_plus100.pdb"), {}, "A:101-129"},
      {"numbers + 1000", data_path("1ake_A_ca_plus1000.pdb"), {}, "A:1001-1029"},
      {"six residues deleted, renumbered", data_path("1ake_A_ca_del6.pdb"), {"--residues", "3-124,129-214"},
       "A:1-27"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> original = c.original_options;
    original.push_back(open);
    original.push_back(closed);
    const CommandResult want = run_compare(original);
    const CommandResult got = run_compare({open, c.q});
    expect_same_figures(got, want);
    const CompareReport g = parse_compare_report(got.out);
    ASSERT_FALSE(g.regions.empty());
    EXPECT_EQ(g.regions[0].q_residues, c.q_first_region);
    EXPECT_EQ(g.lines.at("Paired").find("by sequence alignment"), g.lines.at("Paired").size() - 21) << got.out;
    EXPECT_NE(g.lines.at("Pairing").find("sequence identity 100.0%"), std::string::npos) << got.out;
  }
}

/// --pair number keeps the old pairing of a renumbered copy: only the numbers both
/// hold, under other residues, which do not superpose (refused, with the way out,
/// unless --allow-unrelated); --pair sequence pairs the originals as numbers do.
TEST(CompareBySequence, PairOptionChoosesTheMethod) {
  const std::string open = example_path("4ake_A_ca.pdb");
  const std::string closed = example_path("1ake_A_ca.pdb");
  const std::string plus100 = data_path("1ake_A_ca_plus100.pdb");
  CommandResult r = run_compare({"--pair", "number", open, plus100});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("hingefit-tools: compare: the pairs by number do not superpose as one protein: TM-score 0.", 0),
            0u)
      << r.err;
  r = run_compare({"--pair", "number", "--allow-unrelated", open, plus100});
  ASSERT_EQ(r.status, 0) << r.err;
  CompareReport report = parse_compare_report(r.out);
  EXPECT_EQ(report.lines.at("Paired"), "114 residues by residue number and insertion code");
  EXPECT_EQ(report.lines.at("Pairing"),
            "number (--pair number); sequence identity 2.8%; 114 aligned, 108 mismatched, 100 + 100 left out");
  expect_same_figures(run_compare({"--pair", "sequence", open, closed}), run_compare({open, closed}));
  r = run_compare({"--pair", "sequence", open, closed});
  EXPECT_NE(r.out.find("\nPairing: sequence (--pair sequence); sequence identity 100.0%; 214 aligned, 0 mismatched, "
                       "0 + 0 left out\n"),
            std::string::npos)
      << r.out;
}

/// An antibody's light and heavy chains share little sequence: by number they pair
/// different residues, by sequence too few are identical to trust, so auto pairs
/// them by structure (both are immunoglobulin folds, two domains each); --pair
/// sequence still pairs them by sequence.
TEST(CompareBySequence, LowIdentityFallsBackToStructure) {
  const std::string fab = example_path("1a0q_icode.pdb");
  CommandResult r = run_compare({fab + ":L", fab + ":H"});
  ASSERT_EQ(r.status, 0) << r.err;
  CompareReport report = parse_compare_report(r.out);
  EXPECT_EQ(report.lines.at("Pairing").rfind("structure (auto: 13 of the shorter chain's 205 residues pair by number", 0),
            0u);
  // The flexible refinement pairs the variable and constant domains each under its
  // own superposition: far above the rigid TM-score.
  EXPECT_NE(report.lines.at("TM-score").find("; flexible, domain by domain: 0.8"), std::string::npos)
      << report.lines.at("TM-score");
  r = run_compare({"--pair", "sequence", fab + ":L", fab + ":H"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nPaired: 189 residues by sequence alignment\nPairing: sequence (--pair sequence); sequence "
                       "identity 27.3%; 189 aligned, 133 mismatched, 22 + 16 left out\n"),
            std::string::npos)
      << r.out;
}

/// The mmCIF file with chains AA, AB, BA and B (made with gemmi from 4ake A, 1ake A,
/// 1d66 A and 1d66 B): each name selects its own chain, whatever other names start with.
TEST(CompareChainNames, EachNameSelectsItsOwnChain) {
  const std::string cif = data_path("chain_names.cif");
  const std::string d66 = example_path("1d66_dna.pdb");
  expect_same_figures(run_compare({cif + ":AA", cif + ":AB"}),
                      run_compare({example_path("4ake_A_ca.pdb"), example_path("1ake_A_ca.pdb")}));
  expect_same_figures(run_compare({cif + ":BA", cif + ":B"}), run_compare({d66 + ":A", d66 + ":B"}));
  const struct {
    const char* chain;
    const char* p_line;
    const char* first_region;
  } kCases[] = {
      {"AA", "model 1, chain 'AA' (store chain 0): 214 residues with atom CA", "AA:1-214"},
      {"AB", "model 1, chain 'AB' (store chain 1): 214 residues with atom CA", "AB:1-214"},
      {"BA", "model 1, chain 'BA' (store chain 2): 57 residues with atom CA", "BA:8-64"},
      {"B", "model 1, chain 'B' (store chain 3): 57 residues with atom CA", "B:8-64"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.chain);
    const CommandResult r = run_compare({"-k", "0", cif + ":" + c.chain, cif + ":" + c.chain});
    ASSERT_EQ(r.status, 0) << r.err;
    const CompareReport report = parse_compare_report(r.out);
    EXPECT_EQ(report.lines.at("P"), cif + ", " + c.p_line);
    ASSERT_EQ(report.regions.size(), 1u);
    EXPECT_EQ(report.regions[0].p_residues, c.first_region);
  }
  // A name is matched whole: "A" begins two names but is none of them.
  for (const char* chain : {"A", "C", "BAB"}) {
    SCOPED_TRACE(chain);
    const CommandResult r = run_compare({cif + ":" + chain, cif + ":AB"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hingefit-tools: compare: no chain '" + std::string(chain) + "' in model 1 of '" + cif +
                         "' (its chains: 'AA', 'AB', 'BA', 'B')\n");
  }
}

/// A residue label sets a longer chain name off from the number.
TEST(CompareChainNames, LabelsAndJsonCarryTheWholeName) {
  const std::string cif = data_path("chain_names.cif");
  const std::string json_path = make_temp_dir() + "/names.json";
  const CommandResult r = run_compare({"--json", json_path, "--residues", "AA:1-5,AA:10", cif + ":AA", cif + ":AB"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nResidues of P taking part (--residues): AA:1-5, AA:10; 208 pairs outside them left out\n"),
            std::string::npos)
      << r.out;
  const nlohmann::json doc = nlohmann::json::parse(read_file(json_path));
  EXPECT_EQ(doc["inputs"]["P"]["chain_id"], "AA");
  EXPECT_EQ(doc["inputs"]["Q"]["chain_id"], "AB");
  EXPECT_EQ(doc["options"]["residues"], nlohmann::json::array({"AA:1-5", "AA:10"}));
  EXPECT_EQ(doc["pairing"]["n_paired"], 6);
  EXPECT_EQ(doc["pairing"]["n_outside_ranges"], 208);
  EXPECT_EQ(doc["regions"][0]["p_residues"]["first"]["label"], "AA:1");
  EXPECT_EQ(doc["regions"][0]["q_residues"]["label"].get<std::string>().substr(0, 5), "AB:1-");
}

/// Model 1 against model 7 of one NMR ensemble in one call equals the comparison of
/// the two models written to files of their own.
TEST(CompareModels, EachSideItsOwnModel) {
  const std::string nmr = example_path("1d3z_nmr.pdb");
  const std::string tmp = make_temp_dir();
  const auto model_file = [&](int model, const std::string& path) {
    bool inside = false;
    return edited_copy(nmr, path, [&](std::string& line) {
      int number = 0;
      if (std::sscanf(line.c_str(), "MODEL %d", &number) == 1) {
        inside = number == model;
        return false;
      }
      if (starts_with(line, "ENDMDL")) inside = false;
      return inside;
    });
  };
  const std::string one = model_file(1, tmp + "/model1.pdb");
  const std::string seven = model_file(7, tmp + "/model7.pdb");
  expect_same_figures(run_compare({"--p-model", "1", "--q-model", "7", nmr, nmr}), run_compare({one, seven}));
  expect_same_figures(run_compare({"--model", "7", "--p-model", "1", nmr, nmr}), run_compare({one, seven}));
  const CommandResult r = run_compare({"--q-model", "7", nmr, nmr});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(parse_compare_report(r.out).lines.at("Q").substr(nmr.size(), 18), ", model 7, chain '");
}

TEST(CompareInputs, RefusedOptionsGiveOneLineAndStatusOne) {
  const std::string open = example_path("4ake_A_ca.pdb");
  const std::string closed = example_path("1ake_A_ca.pdb");
  const std::string pre = "hingefit-tools: compare: ";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } kCases[] = {
      {"model twice", {"--model", "1", "--model", "2", open, closed}, pre + "--model given twice, as '1' and as '2'\n"},
      {"Q's model twice",
       {"--q-model", "3", "--q-model", "03", open, closed},
       pre + "--q-model given twice, as '3' and as '03'\n"},
      {"bad P model", {"--p-model", "0", open, closed}, pre + "bad model number '0' (models count from 1)\n"},
      {"no such Q model", {"--q-model", "2", open, closed}, pre + "'" + closed + "' has no model 2 (it has 1)\n"},
      {"bad pairing", {"--pair", "helix", open, closed}, pre + "bad pairing method 'helix' (number, sequence, structure or auto)\n"},
      {"pairing twice", {"--pair", "number", "--pair", "auto", open, closed}, pre + "--pair given twice, as 'number' and as 'auto'\n"},
      {"bad range", {"--residues", "10-", open, closed},
       pre + "bad residue range '10-' (write FIRST-LAST or CHAIN:FIRST-LAST, as in A:10-200 or 52A-60)\n"},
      {"range of another chain", {"--residues", "A:1-10,B:1-10", open, closed},
       pre + "residue range 'B:1-10' names chain 'B', but P is chain 'A'\n"},
      {"range without residues", {"--residues", "300-400", open, closed},
       pre + "residue range '300-400' holds no residue of P's chain 'A'\n"},
      {"too few pairs in the ranges", {"--residues", "7", open, closed}, pre + "only 1 residue paired; at least 2 are needed\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = run_compare(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // The same value twice is no conflict.
  EXPECT_EQ(run_compare({"--model", "1", "--model", "1", open, closed}).status, 0);
}

/// A file written compressed by zlib's gzip writer.
std::string gzipped(const std::string& from, const std::string& to) {
  const std::string text = read_file(from);
  gzFile out = gzopen(to.c_str(), "wb");
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return to;
  EXPECT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  gzclose(out);
  return to;
}

/// Compressed PDB and mmCIF files give every subcommand the output of the plain files,
/// byte for byte once the names are the same: each compressed file is named as its
/// plain twin in a folder of its own.
TEST(CompressedInput, EverySubcommandReadsGzipLikeThePlainFile) {
  const std::string plain_dir = make_temp_dir();
  const std::string gz_dir = make_temp_dir();
  const std::vector<std::string> names = {"4ake_A_open.pdb", "1ake_A_closed.cif", "2k39_nmr_truncated.pdb",
                                          "4ake_A_ca.pdb", "1ake_A_ca.pdb"};
  for (const std::string& name : names) {
    write_file(plain_dir + "/" + name, read_file(example_path(name)));
    gzipped(example_path(name), gz_dir + "/" + name);
    ASSERT_NE(read_file(gz_dir + "/" + name).substr(0, 2), read_file(example_path(name)).substr(0, 2));
  }
  const std::vector<std::vector<std::string>> kCalls = {
      {"compare", "--json", "@OUT/r.json", "4ake_A_open.pdb", "1ake_A_closed.cif"},
      {"compare", "--q-model", "3", "2k39_nmr_truncated.pdb", "2k39_nmr_truncated.pdb"},
      {"summary", "4ake_A_open.pdb", "1ake_A_closed.cif"},
      {"fit-regions", "-k", "2", "4ake_A_open.pdb", "1ake_A_closed.cif", "@OUT/fitted.pdb"},
      {"superpose", "4ake_A_ca.pdb", "1ake_A_ca.pdb", "@OUT/moved.pdb"},
  };
  for (const auto& call : kCalls) {
    SCOPED_TRACE(call[0] + " " + call[1]);
    std::string outputs[2];
    CommandResult results[2];
    for (int g = 0; g < 2; g++) {
      const std::string dir = g == 0 ? plain_dir : gz_dir;
      const std::string out_dir = make_temp_dir();
      std::vector<std::string> args;
      for (const std::string& word : call) {
        args.push_back(starts_with(word, "@OUT/") ? out_dir + "/" + word.substr(5) : word);
      }
      results[g] = run_command(HINGEFIT_TOOLS_BINARY, args, "", dir);
      for (const std::string& word : call) {
        if (starts_with(word, "@OUT/")) outputs[g] += read_file(out_dir + "/" + word.substr(5));
      }
    }
    EXPECT_EQ(results[1].status, 0) << results[1].err;
    EXPECT_EQ(results[1].status, results[0].status);
    EXPECT_EQ(results[1].out, results[0].out);
    EXPECT_EQ(results[1].err, results[0].err);
    EXPECT_EQ(outputs[1], outputs[0]);
  }
}

/// A compressed file cut short is an error of reading, never a shorter structure.
TEST(CompressedInput, DamagedFilesAreRefused) {
  const std::string tmp = make_temp_dir();
  const std::string whole = gzipped(example_path("4ake_A_open.pdb"), tmp + "/whole.pdb.gz");
  const std::string bytes = read_file(whole);
  const std::string cut = tmp + "/cut.pdb.gz";
  write_file(cut, bytes.substr(0, bytes.size() / 2));
  const CommandResult r = run_compare({cut, example_path("1ake_A_closed.pdb")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "hingefit-tools: compare: error in reading '" + cut + "': the gzip data is damaged or cut short\n");
}

}  // namespace
}  // namespace hingefit_test

namespace hingefit_test {
namespace {

/// compare's report without the lines that name P's file or note its names.
std::string report_but_p(const std::string& report) {
  std::string out;
  for (const std::string& line : split_lines(report)) {
    if (!starts_with(line, "P: ") && !starts_with(line, "Note: ")) out += line + "\n";
  }
  return out;
}

// Atom names written from the field's first or last column (as some simulation
// packages write them) are read as the names they spell: the same comparison as on
// the file in the standard columns, with a note that says so. A file in the
// standard columns gives no note.
TEST(CompareInputs, MisalignedAtomNamesGiveTheSameComparison) {
  const std::string tmp = make_temp_dir();
  const std::string open = example_path("4ake_A_open.pdb");
  const std::string closed = example_path("1ake_A_closed.pdb");
  const CommandResult standard = run_compare({open, closed});
  ASSERT_EQ(standard.status, 0) << standard.err;
  EXPECT_EQ(standard.out.find("\nNote: "), std::string::npos);
  const struct {
    const char* name;
    bool left;
  } kCases[] = {{"left-justified", true}, {"right-justified", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int n_moved = 0;
    const std::string path = edited_copy(open, tmp + "/" + c.name + ".pdb", [&](std::string& line) {
      if (!is_atom_line(line)) return true;
      std::string name = line.substr(12, 4);
      const size_t first = name.find_first_not_of(' ');
      const size_t last = name.find_last_not_of(' ');
      const std::string spelt = name.substr(first, last - first + 1);
      if (spelt.size() > 3 || first != 1) return true;
      const std::string moved =
          c.left ? spelt + std::string(4 - spelt.size(), ' ') : std::string(4 - spelt.size(), ' ') + spelt;
      line.replace(12, 4, moved);
      if (moved != name) n_moved++;
      return true;
    });
    ASSERT_GT(n_moved, 1000);
    const CommandResult r = run_compare({path, closed});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report_but_p(r.out), report_but_p(standard.out));
    EXPECT_NE(r.out.find("\nNote: " + std::to_string(n_moved) +
                         " atom names of P's file stand outside the name columns; read as the names they spell\n"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace hingefit_test
