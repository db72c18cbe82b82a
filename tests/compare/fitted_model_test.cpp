// The fitted model of Q: every atom of Q written back, each domain landing on P with
// its domain's RMSD, the same model as PDB and as mmCIF, names of any kind kept, and
// the rule that gives a residue without a pair the domain of its nearest paired one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/structure_file.h"
#include "io/io_guards.h"

namespace hingefit_test {
namespace {

using namespace hingefit;

std::string example(const std::string& name) { return std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name; }
std::string data(const std::string& name) { return std::string(HINGEFIT_TEST_DATA_DIR) + "/" + name; }

/// A text written to a temporary file and read back as a compared side (all atoms kept).
CompareSide read_back(const std::string& text, const char* suffix) {
  std::string path = testing::TempDir() + "fitted_XXXXXX" + suffix;
  const int fd = mkstemps(path.data(), static_cast<int>(std::strlen(suffix)));
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  StoreGuard store;
  std::string reason;
  CompareSide side;
  side.path = path;
  side.keep_atoms = TRUE;
  const CHAR atom_name[5] = " CA ";
  EXPECT_TRUE(load_structure_file(path.c_str(), &store.database, &reason)) << reason;
  EXPECT_TRUE(select_compare_side(&store.database, 0, atom_name, &side, &reason)) << reason;
  unlink(path.c_str());
  return side;
}

/// Lines of a PDB file whose record is ATOM or HETATM, counted from the text itself.
size_t count_atom_lines(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) n += line.rfind("ATOM  ", 0) == 0 || line.rfind("HETATM", 0) == 0;
  return n;
}

TEST(FittedModel, EachDomainOfTheWholeAtomModelLandsOnPWithItsRMSD) {
  CompareRequest request;
  request.p_path = example("4ake_A_open.pdb");
  request.q_path = example("1ake_A_closed.pdb");
  request.fitted_path = "unused.pdb";
  CompareResult result;
  std::string reason;
  ASSERT_TRUE(run_compare_request(request, &result, &reason)) << reason;
  const CompareAnalysis& an = result.analysis;
  ASSERT_EQ(an.domains.domains.size(), 3u);  // adenylate kinase: CORE, NMP and LID

  std::string pdb_text;
  std::string cif_text;
  ASSERT_TRUE(make_fitted_model(result, FALSE, &pdb_text, &reason)) << reason;
  ASSERT_TRUE(make_fitted_model(result, TRUE, &cif_text, &reason)) << reason;
  const CompareSide pdb = read_back(pdb_text, ".pdb");
  const CompareSide cif = read_back(cif_text, ".cif");

  // Every atom of 1AKE's chain, both alternate locations of its arginine included.
  const size_t n_atoms = count_atom_lines(request.q_path);
  ASSERT_EQ(pdb.atoms.size(), n_atoms);
  ASSERT_EQ(cif.atoms.size(), n_atoms);
  for (size_t a = 0; a < n_atoms; a++) {
    SCOPED_TRACE(a);
    const CompareAtom& q = result.q.atoms[a];
    for (const CompareSide* side : {&pdb, &cif}) {
      const CompareAtom& back = side->atoms[a];
      EXPECT_EQ(std::string(back.atom_name, 4), std::string(q.atom_name, 4));
      EXPECT_EQ(std::string(back.residue_name, 3), std::string(q.residue_name, 3));
      EXPECT_EQ(back.residue_no, q.residue_no);
      EXPECT_EQ(back.alternate, q.alternate);
      EXPECT_EQ(back.serial, q.serial);
    }
    // Both forms print the same three decimals of one moved position.
    for (int c = 0; c < 3; c++) EXPECT_EQ(pdb.atoms[a].position.c[c], cif.atoms[a].position.c[c]);
  }

  // Each domain's C-alpha atoms of the fitted file against P's, measured directly:
  // the domain's RMSD as the report gives it, to the rounding of three decimals.
  ASSERT_EQ(pdb.residues.size(), result.q.residues.size());
  for (size_t d = 0; d < an.domains.domains.size(); d++) {
    SCOPED_TRACE(d);
    double sum = 0.0;
    INT n = 0;
    for (INT r : an.domains.domains[d].regions) {
      for (INT t = an.regions[static_cast<size_t>(r)].first; t <= an.regions[static_cast<size_t>(r)].last; t++) {
        const Coordinates& p = result.p.residues[static_cast<size_t>(result.pairing.p_index[static_cast<size_t>(t)])].position;
        const Coordinates& f = pdb.residues[static_cast<size_t>(result.pairing.q_index[static_cast<size_t>(t)])].position;
        for (int c = 0; c < 3; c++) sum += std::pow(static_cast<double>(f.c[c]) - p.c[c], 2);
        n++;
      }
    }
    EXPECT_EQ(n, an.domains.domains[d].n_residues);
    EXPECT_NEAR(std::sqrt(sum / n), an.domains.domains[d].rmsd, 1.5e-3);
  }
}

TEST(FittedModel, AnyChainNameComesBackFromTheMmcifForm) {
  // A chain name with a newline, quotes and a semicolon: the mmCIF form writes it as
  // a text field, and the reader gives the same name back.
  CompareRequest request;
  request.p_path = data("hostile_chain_name.cif");
  request.q_path = data("hostile_chain_name.cif");
  request.fitted_path = "unused.cif";
  request.choice.requested_k = 0;
  CompareResult result;
  std::string reason;
  ASSERT_TRUE(run_compare_request(request, &result, &reason)) << reason;
  ASSERT_NE(result.q.chain_name.find('\n'), std::string::npos);
  std::string text;
  ASSERT_TRUE(make_fitted_model(result, TRUE, &text, &reason)) << reason;
  const CompareSide back = read_back(text, ".cif");
  EXPECT_EQ(back.chain_name, result.q.chain_name);
  ASSERT_EQ(back.atoms.size(), result.q.atoms.size());
  for (size_t a = 0; a < back.atoms.size(); a++) {
    for (int c = 0; c < 3; c++) EXPECT_NEAR(back.atoms[a].position.c[c], result.q.atoms[a].position.c[c], 6e-4);
  }
}

TEST(FittedModel, AResidueWithoutAPairTakesItsNearestPairedResiduesDomain) {
  struct Case {
    const char* name;
    size_t n_q;
    std::vector<INT> paired;   // Q residues with a pair, in pair order
    std::vector<INT> domains;  // the domain of each pair
    std::vector<INT> expected;
  };
  const Case kCases[] = {
      {"every residue paired", 3, {0, 1, 2}, {0, 1, 1}, {0, 1, 1}},
      {"ends take the first and last pair's", 6, {2, 3}, {1, 0}, {1, 1, 1, 0, 0, 0}},
      {"the nearer side wins", 7, {1, 2, 5}, {0, 0, 1}, {0, 0, 0, 0, 1, 1, 1}},
      {"the earlier of two as near", 5, {1, 3}, {0, 1}, {0, 0, 0, 1, 1}},
      {"pairs out of Q's order", 5, {4, 0}, {1, 0}, {0, 0, 0, 1, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CompareResult result;
    result.q.residues.resize(c.n_q);
    result.pairing.q_index = c.paired;
    for (INT d : c.domains) {
      ResidueDeviation r;
      r.domain = d;
      result.analysis.residues.push_back(r);
    }
    EXPECT_EQ(fitted_residue_domains(result), c.expected);
  }
}

TEST(FittedModel, WhatAPdbFileCannotHoldIsRefusedWithTheWayOut) {
  CompareResult result;
  result.q.residues.resize(1);
  result.pairing.q_index = {0};
  result.analysis.residues.resize(1);
  result.analysis.domain_fits.resize(1);
  CompareAtom atom;
  std::memcpy(atom.atom_name, " CA ", 4);
  std::memcpy(atom.residue_name, "GLY", 3);
  atom.residue = 0;
  atom.position = {{1.0f, 2.0f, 3.0f}};
  std::string text;
  std::string reason;
  EXPECT_FALSE(make_fitted_model(result, FALSE, &text, &reason));
  EXPECT_EQ(reason, "no atoms of Q kept for the fitted model");

  atom.residue_no = 12345;
  result.q.atoms = {atom};
  EXPECT_FALSE(make_fitted_model(result, FALSE, &text, &reason));
  EXPECT_EQ(reason, "residue number 12345 does not fit a PDB file (write the fitted model as .cif)");
  EXPECT_TRUE(make_fitted_model(result, TRUE, &text, &reason)) << reason;
  EXPECT_NE(text.find(" 12345 "), std::string::npos);

  atom.residue_no = 1;
  atom.position = {{12345.0f, 2.0f, 3.0f}};
  result.q.atoms = {atom};
  EXPECT_FALSE(make_fitted_model(result, FALSE, &text, &reason));
  EXPECT_EQ(reason, "fitted coordinate 12345.000 does not fit a PDB file (write the fitted model as .cif)");
}

}  // namespace
}  // namespace hingefit_test
