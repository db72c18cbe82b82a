// Tests of the atom-name extraction: which chains become members, which atoms
// they take, their origin records and the growth of the set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/database.h"
#include "io/hand_store.h"

namespace {

using namespace hingefit;
using hingefit_test::HandStore;
using hingefit_test::make_atom;

/// Holds a set for one test and frees it on every exit.
struct SetHolder {
  CoordinatesListSet set;
  SetHolder() { init_coordinates_list_set(&set); }
  // A failed ASSERT returns from the test body at once, and the destructor still runs then. It
  // also runs after a test has freed the set itself, so the release has to leave the set in a
  // state that can be freed again.
  ~SetHolder() { free_coordinates_list_set(&set); }
};

// The two chains sit on either side of the minimum length: chain 0 has three C-alpha atoms and is
// passed over, chain 1 has four and is taken.
TEST(ExtractMembers, ThreeCAlphaAtomsGiveNoMemberFourGiveOne) {
  HandStore s;
  s.add_data();
  s.add_model();
  s.add_ca_run(3, 1);
  s.close_chain_ter(4, "ALA", 'A', 3);
  s.add_atom(make_atom(0, 10, " N  ", ' ', "GLY", 'B', 1), 9, 9, 9);  // not a C-alpha: skipped
  s.add_ca_run(4, 1);
  s.close_chain_ter(15, "ALA", 'B', 4);
  PDBDatabase* db = s.finish();
  SetHolder h;
  ASSERT_TRUE(extract_atom_name_coordinates(db, &h.set, " CA "));
  ASSERT_EQ(h.set.n, 1);
  // The first member brings room for 128 at once, while the member's own arrays below are sized to
  // exactly its four atoms.
  EXPECT_EQ(h.set.n_allocated, 128);
  const CoordinatesList& list = h.set.list_set[0];
  const CoordinatesListInfo& info = h.set.info_set[0];
  EXPECT_EQ(info.p_database, db);
  EXPECT_EQ(info.data_no, 0);
  EXPECT_EQ(info.model_no, 0);
  // The origin is the chain's position in its model, not the member's position in the set: member
  // 0 comes from chain 1 because chain 0 was too short.
  EXPECT_EQ(info.chain_no, 1);
  ASSERT_EQ(list.n, 4);
  EXPECT_EQ(list.n_allocated, 4);
  ASSERT_EQ(info.n, 4);
  EXPECT_EQ(info.n_allocated, 4);
  // The run of residues 1..4 sits at (r, 2r, -r/2); atom 0 of the chain is the N.
  for (INT m = 0; m < 4; ++m) {
    EXPECT_EQ(info.atom_no_list[m], m + 1);
    const float r = (float)(m + 1);
    EXPECT_EQ(list.list[m].c[0], r);
    EXPECT_EQ(list.list[m].c[1], 2.0f * r);
    EXPECT_EQ(list.list[m].c[2], -0.5f * r);
  }
}

TEST(ExtractMembers, NoQualifyingChainGivesEmptySet) {
  HandStore s;
  // This first data record gets no model, so finish() leaves it with a null model array and a
  // count of zero, which the extraction has to step over.
  s.add_data();
  s.add_data();
  s.add_model();
  s.add_ca_run(3, 1);
  s.close_chain_without_ter();
  SetHolder h;
  // Finding nothing is still a success. The set stays empty and no room is reserved, since
  // allocation waits for the first member.
  ASSERT_TRUE(extract_atom_name_coordinates(s.finish(), &h.set, " CA "));
  EXPECT_EQ(h.set.n, 0);
  EXPECT_EQ(h.set.n_allocated, 0);
}

TEST(ExtractMembers, AtomsThatCountAndAtomsThatDoNot) {
  // Atom index in the chain: 0 ALA 1, 1 SER 2 A, 2 SER 2 B, 3 SER 2 A again,
  // 4 MSE 3 (HETATM), 5 GLY 4 (HETATM), 6 water, 7 LEU 5 B, 8 " CA " of nucleotide.
  HandStore s;
  s.add_data();
  s.add_model();
  s.add_atom(make_atom(0, 1, " CA ", ' ', "ALA", 'A', 1), 1, 0, 0);
  s.add_atom(make_atom(0, 2, " CA ", 'A', "SER", 'A', 2), 2, 0, 0);
  s.add_atom(make_atom(0, 3, " CA ", 'B', "SER", 'A', 2), 3, 0, 0);
  // Residue 2 already has a location A, so this repeat is dropped, whereas location B before it
  // counted as an entry of its own.
  s.add_atom(make_atom(0, 4, " CA ", 'A', "SER", 'A', 2), 4, 0, 0);
  // The record type alone does not decide: this HETATM residue is left out, while the HETATM
  // glycine after it is taken.
  s.add_atom(make_atom(1, 5, " CA ", ' ', "MSE", 'A', 3), 5, 0, 0);
  s.add_atom(make_atom(1, 6, " CA ", ' ', "GLY", 'A', 4), 6, 0, 0);
  s.add_atom(make_atom(1, 7, " O  ", ' ', "HOH", 'A', 5), 7, 0, 0);
  // A location B with no A before it still counts.
  s.add_atom(make_atom(0, 8, " CA ", 'B', "LEU", 'A', 5), 8, 0, 0);
  s.add_atom(make_atom(0, 9, " CA ", ' ', "  A", 'A', 6), 9, 0, 0);
  s.close_chain_without_ter();
  SetHolder h;
  ASSERT_TRUE(extract_atom_name_coordinates(s.finish(), &h.set, " CA "));
  ASSERT_EQ(h.set.n, 1);
  // These are indices into the chain's atoms, so they skip the rejected ones. Each atom was stored
  // with x equal to its index plus one, so index 5 must come back with x = 6.
  const std::vector<INT> expected_atoms = {0, 1, 2, 5, 7};
  const CoordinatesListInfo& info = h.set.info_set[0];
  ASSERT_EQ(h.set.list_set[0].n, (INT)expected_atoms.size());
  ASSERT_EQ(info.n, (INT)expected_atoms.size());
  for (std::size_t m = 0; m < expected_atoms.size(); ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(info.atom_no_list[m], expected_atoms[m]);
    EXPECT_EQ(h.set.list_set[0].list[m].c[0], (float)(expected_atoms[m] + 1));
  }
}

TEST(ExtractMembers, OrderAcrossDataAndModelsAndOtherNames) {
  HandStore s;
  s.add_data();
  s.add_model(1);
  s.add_ca_run(5, 1);
  s.close_chain_ter(1, "ALA", 'A', 5);
  s.add_model(2);
  // This two-atom chain gives no member but still uses up chain number 0 of its model, so the
  // six-atom chain after it is recorded as chain 1.
  s.add_ca_run(2, 1);
  s.close_chain_ter(1, "ALA", 'A', 2);
  s.add_ca_run(6, 1);
  s.close_chain_without_ter();
  s.add_data();
  s.add_model();
  s.add_ca_run(4, 10);
  s.close_chain_ter(1, "ALA", 'A', 13);
  PDBDatabase* db = s.finish();
  SetHolder h;
  ASSERT_TRUE(extract_atom_name_coordinates(db, &h.set, " CA "));
  struct Origin {
    INT data_no, model_no, chain_no, n;
  };
  // Model numbers are positions counted from 0 within each data record, not the ids 1 and 2 given
  // above. The chain of six has no TER and qualifies all the same.
  const Origin expected[] = {{0, 0, 0, 5}, {0, 1, 1, 6}, {1, 0, 0, 4}};
  ASSERT_EQ(h.set.n, 3);
  for (INT i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(h.set.info_set[i].data_no, expected[i].data_no);
    EXPECT_EQ(h.set.info_set[i].model_no, expected[i].model_no);
    EXPECT_EQ(h.set.info_set[i].chain_no, expected[i].chain_no);
    EXPECT_EQ(h.set.list_set[i].n, expected[i].n);
  }
  // The members are copies: moving the store leaves them where they were.
  db->data[1].models[0].coordinates_list.list[0].c[0] = 1000.0f;
  EXPECT_EQ(h.set.list_set[2].list[0].c[0], 10.0f);

  // No atom of another name qualifies.
  SetHolder other;
  ASSERT_TRUE(extract_atom_name_coordinates(db, &other.set, " CB "));
  EXPECT_EQ(other.set.n, 0);
}

TEST(ExtractSet, GrowsOnlyWhenFull) {
  // 128 chains fill the first allocation exactly and must not trigger growth; the 129th doubles it
  // to 256.
  for (const INT n_chains : {128, 129}) {
    SCOPED_TRACE(n_chains);
    HandStore s;
    s.add_data();
    s.add_model();
    for (INT k = 0; k < n_chains; ++k) {
      s.add_ca_run(4, 1);
      s.close_chain_ter(k, "ALA", 'A', 4);
    }
    SetHolder h;
    ASSERT_TRUE(extract_atom_name_coordinates(s.finish(), &h.set, " CA "));
    ASSERT_EQ(h.set.n, n_chains);
    EXPECT_EQ(h.set.n_allocated, n_chains == 128 ? 128 : 256);
    // The members made before the growth survived the move of the arrays.
    EXPECT_EQ(h.set.info_set[0].chain_no, 0);
    EXPECT_EQ(h.set.info_set[n_chains - 1].chain_no, n_chains - 1);
    // Entry 3 of the first member is residue 4, whose y is 2 * 4 = 8.
    EXPECT_EQ(h.set.list_set[0].list[3].c[1], 8.0f);
  }
}

TEST(ExtractSet, MemberRecordsAndRelease) {
  SetHolder h;
  PDBDatabase db;
  init_pdb_database(&db);
  // Three different numbers show up any swap of data, model and chain. The database is empty, so
  // they are recorded as given and not looked up in it.
  pCoordinatesList pcl = make_new_coordinates_list_set_member(&h.set, &db, 3, 2, 1);
  ASSERT_NE(pcl, nullptr);
  // The result points into the set's own array, so it holds only until a later member makes that
  // array grow and move.
  EXPECT_EQ(pcl, &h.set.list_set[0]);
  EXPECT_EQ(pcl->n, 0);
  EXPECT_EQ(pcl->n_allocated, 0);
  EXPECT_EQ(pcl->list, nullptr);
  const CoordinatesListInfo& info = h.set.info_set[0];
  EXPECT_EQ(info.p_database, &db);
  EXPECT_EQ(info.data_no, 3);
  EXPECT_EQ(info.model_no, 2);
  EXPECT_EQ(info.chain_no, 1);
  EXPECT_EQ(info.n, 0);
  EXPECT_EQ(info.n_allocated, 0);
  EXPECT_EQ(info.atom_no_list, nullptr);
  EXPECT_EQ(h.set.n, 1);
  EXPECT_EQ(h.set.n_allocated, 128);

  free_coordinates_list_set(&h.set);
  EXPECT_EQ(h.set.n, 0);
  EXPECT_EQ(h.set.n_allocated, 0);
  EXPECT_EQ(h.set.list_set, nullptr);
  EXPECT_EQ(h.set.info_set, nullptr);
  free_coordinates_list_set(&h.set);  // freeing an empty set does nothing

  // An allocated count of -1, the mark that views carry in the store's lists, makes the set refuse
  // to grow; creating a member then reports this by returning null.
  CoordinatesListSet refused = {0, -1, nullptr, nullptr};
  EXPECT_FALSE(more_alloc_coordinates_list_set(&refused));
  EXPECT_EQ(make_new_coordinates_list_set_member(&refused, &db, 0, 0, 0), nullptr);

  CoordinatesListInfo empty_info = {&db, 0, 0, 0, 0, 0, nullptr};
  free_coordinates_list_info(&empty_info);
  EXPECT_EQ(empty_info.atom_no_list, nullptr);
}

TEST(ExtractMembers, RealFileTakesEveryCountedCAlphaOfEachChain) {
  const std::string path = std::string(HINGEFIT_EXAMPLES_DIR) + "/1ewk_glu_closed-open.pdb";
  PDBDatabase db;
  init_pdb_database(&db);
  ASSERT_TRUE(read_pdb_file(path.c_str(), &db));
  SetHolder h;
  ASSERT_TRUE(extract_atom_name_coordinates(&db, &h.set, " CA "));
  // Chains A and B, 448 and 449 residues, CYS 289 in two locations in each; the
  // glutamate ligands after the last TER belong to no chain.
  ASSERT_EQ(h.set.n, 2);
  // One more than the residue count of each chain, because both locations of CYS 289 are taken:
  // 448 + 1 and 449 + 1.
  const INT expected_n[2] = {449, 450};
  for (INT i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const CoordinatesList& list = h.set.list_set[i];
    const CoordinatesListInfo& info = h.set.info_set[i];
    ASSERT_EQ(list.n, expected_n[i]);
    const PDBChain& chain = db.data[0].models[0].chains[info.chain_no];
    EXPECT_EQ(info.chain_no, i);
    // Starting at -1 lets atom 0 pass the first comparison; after that the indices must strictly
    // rise, so no atom is taken twice and file order is kept.
    INT previous = -1;
    for (INT m = 0; m < list.n; ++m) {
      const INT a = info.atom_no_list[m];
      ASSERT_GT(a, previous);
      previous = a;
      // The name field holds four characters without a terminator, so the length has to be given.
      EXPECT_EQ(std::string(chain.atoms[a].atom_name, 4), " CA ");
      EXPECT_EQ(list.list[m].c[0], chain.coordinates_list.list[a].c[0]);
      EXPECT_EQ(list.list[m].c[2], chain.coordinates_list.list[a].c[2]);
    }
    // The two locations of CYS 289 are consecutive entries, A before B.
    std::string locations;
    for (INT m = 0; m < list.n; ++m) {
      const PDBAtom& atom = chain.atoms[info.atom_no_list[m]];
      if (atom.residue_no == 289) locations += atom.alternate;
      if (atom.residue_no == 289 && atom.alternate == 'B') {
        EXPECT_EQ(chain.atoms[info.atom_no_list[m - 1]].alternate, 'A');
        EXPECT_EQ(info.atom_no_list[m - 1] + 1, info.atom_no_list[m]);
      }
    }
    // Without this check the comparisons above would also pass if no location B had been extracted
    // at all.
    EXPECT_EQ(locations, "AB");
  }
  // The holder is destroyed after this call, which works because its members are copies and do not
  // point into the store's coordinates.
  free_pdb_database(&db);
}

}  // namespace
