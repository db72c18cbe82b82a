// Tests of the structure store: growth and trim rules, coordinate lists,
// residue codes, chain types and the alternate-location rule.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/database.h"

namespace {

using namespace hingefit;

PDBAtom atom_of(const char* atom_name, const char* residue_name, INT residue_no, CHAR alternate = ' ') {
  PDBAtom a;
  std::memset(&a, 0, sizeof a);
  a.id = 1;
  a.residue_no = residue_no;
  std::memcpy(a.atom_name, atom_name, 4);
  std::memcpy(a.residue_name, residue_name, 3);
  a.alternate = alternate;
  a.chain_id = 'A';
  a.insertion_code = ' ';
  return a;
}

/// A chain viewing the given atoms, as the reader leaves it.
PDBChain chain_over(std::vector<PDBAtom>& atoms) {
  PDBChain c;
  std::memset(&c, 0, sizeof c);
  c.atoms = atoms.data();
  c.n_atoms = (INT)atoms.size();
  c.coordinates_list.n = c.n_atoms;
  c.coordinates_list.n_allocated = -1;
  c.last_atom_index = c.n_atoms - 1;
  return c;
}

TEST(StoreGrowth, AtomsStartAt256AndStayAheadOfNeed) {
  PDBModel m;
  init_pdb_model(&m);
  ASSERT_TRUE(more_alloc_pdb_atoms(1, &m));
  EXPECT_EQ(m.n_atoms_allocated, 256);
  EXPECT_EQ(m.coordinates_list.n_allocated, 256);
  EXPECT_EQ(m.n_atoms, 0);
  EXPECT_EQ(m.coordinates_list.n, 0);
  // Room that is already there changes nothing.
  PDBAtom* before = m.atoms;
  ASSERT_TRUE(more_alloc_pdb_atoms(256, &m));
  EXPECT_EQ(m.atoms, before);
  EXPECT_EQ(m.n_atoms_allocated, 256);
  free_pdb_model(&m);

  // An empty array asked for 256 gets 512: the capacity stays strictly above need.
  ASSERT_TRUE(more_alloc_pdb_atoms(256, &m));
  EXPECT_EQ(m.n_atoms_allocated, 512);
  EXPECT_EQ(m.coordinates_list.n_allocated, 512);

  // Contents survive a reallocation.
  m.atoms[0] = atom_of(" CA ", "ALA", 7);
  m.coordinates_list.list[0] = Coordinates{{1.0f, 2.0f, 3.0f}};
  m.n_atoms = m.coordinates_list.n = 512;
  ASSERT_TRUE(more_alloc_pdb_atoms(1, &m));
  EXPECT_EQ(m.n_atoms_allocated, 1024);
  EXPECT_EQ(m.coordinates_list.n_allocated, 1024);
  EXPECT_EQ(m.atoms[0].residue_no, 7);
  EXPECT_EQ(m.coordinates_list.list[0].c[2], 3.0f);
  free_pdb_model(&m);
  EXPECT_EQ(m.atoms, nullptr);
  EXPECT_EQ(m.n_atoms_allocated, 0);
  EXPECT_EQ(m.coordinates_list.list, nullptr);
}

TEST(StoreGrowth, ModelsChainsAndDataStartAt16) {
  PDBData d;
  init_pdb_data(&d);
  ASSERT_TRUE(more_alloc_pdb_models(16, &d));
  EXPECT_EQ(d.n_models_allocated, 32);  // 16 is not above need 16
  free_pdb_data(&d);
  ASSERT_TRUE(more_alloc_pdb_models(1, &d));
  EXPECT_EQ(d.n_models_allocated, 16);
  // 16 held, capacity 16, 16 more: 32 does not stay above need 32, so 64.
  for (INT i = 0; i < 16; i++) init_pdb_model(&d.models[i]);
  d.n_models = 16;
  ASSERT_TRUE(more_alloc_pdb_models(16, &d));
  EXPECT_EQ(d.n_models_allocated, 64);
  EXPECT_EQ(d.n_models, 16);
  free_pdb_data(&d);

  PDBModel m;
  init_pdb_model(&m);
  ASSERT_TRUE(more_alloc_pdb_chains(1, &m));
  EXPECT_EQ(m.n_chains_allocated, 16);
  free_pdb_model(&m);

  PDBDatabase db;
  init_pdb_database(&db);
  ASSERT_TRUE(more_alloc_pdb_data(1, &db));
  EXPECT_EQ(db.n_data_allocated, 16);
  EXPECT_EQ(db.n_data, 0);
  free_pdb_database(&db);
}

TEST(StoreGrowth, RefusesNegativeCapacityAndOverflowWithoutChange) {
  PDBModel m;
  init_pdb_model(&m);
  // A capacity that would pass INT when doubled is a failed growth.
  m.n_atoms = m.n_atoms_allocated = 1 << 30;
  EXPECT_FALSE(more_alloc_pdb_atoms(1, &m));
  EXPECT_EQ(m.n_atoms_allocated, 1 << 30);
  EXPECT_EQ(m.atoms, nullptr);
  // So is a count plus request that passes INT.
  m.n_atoms = m.n_atoms_allocated = INT_MAX;
  EXPECT_FALSE(more_alloc_pdb_atoms(1, &m));
  m.n_chains = m.n_chains_allocated = 1 << 30;
  EXPECT_FALSE(more_alloc_pdb_chains(1, &m));
  EXPECT_EQ(m.n_chains_allocated, 1 << 30);
  // A negative capacity refuses growth.
  m.n_atoms = 0;
  m.n_atoms_allocated = -1;
  EXPECT_FALSE(more_alloc_pdb_atoms(1, &m));
  EXPECT_EQ(m.n_atoms_allocated, -1);

  PDBData d;
  init_pdb_data(&d);
  d.n_models = d.n_models_allocated = 1 << 30;
  EXPECT_FALSE(more_alloc_pdb_models(1, &d));
  EXPECT_EQ(d.n_models_allocated, 1 << 30);

  PDBDatabase db;
  init_pdb_database(&db);
  db.n_data = db.n_data_allocated = LONG_MAX / 2 + 1;
  EXPECT_FALSE(more_alloc_pdb_data(1, &db));
  EXPECT_EQ(db.n_data_allocated, LONG_MAX / 2 + 1);
  // Doubling fits in LONG here, but not the bytes it would take.
  db.n_data = db.n_data_allocated = 1L << 60;
  EXPECT_FALSE(more_alloc_pdb_data(1, &db));
  EXPECT_EQ(db.data, nullptr);
}

TEST(StoreTrim, ExactSizeReleaseAndNoChange) {
  PDBModel m;
  init_pdb_model(&m);
  // A model with room but no atoms: trimming releases its arrays.
  ASSERT_TRUE(more_alloc_pdb_atoms(1, &m));
  ASSERT_TRUE(more_alloc_pdb_chains(1, &m));
  ASSERT_TRUE(realloc_pdb_atoms(&m));
  ASSERT_TRUE(realloc_pdb_chains(&m));
  ASSERT_TRUE(realloc_coordinates_list(&m.coordinates_list, -1));
  EXPECT_EQ(m.atoms, nullptr);
  EXPECT_EQ(m.n_atoms_allocated, 0);
  EXPECT_EQ(m.chains, nullptr);
  EXPECT_EQ(m.n_chains_allocated, 0);
  EXPECT_EQ(m.coordinates_list.list, nullptr);
  EXPECT_EQ(m.coordinates_list.n_allocated, 0);

  // Three atoms in room for 256: trimmed to three, contents kept.
  ASSERT_TRUE(more_alloc_pdb_atoms(3, &m));
  for (INT i = 0; i < 3; i++) {
    m.atoms[i] = atom_of(" CA ", "GLY", i + 10);
    m.coordinates_list.list[i] = Coordinates{{(float)i, 0.0f, 0.0f}};
  }
  m.n_atoms = m.coordinates_list.n = 3;
  ASSERT_TRUE(realloc_pdb_atoms(&m));
  ASSERT_TRUE(realloc_coordinates_list(&m.coordinates_list, -1));
  EXPECT_EQ(m.n_atoms_allocated, 3);
  EXPECT_EQ(m.coordinates_list.n_allocated, 3);
  EXPECT_EQ(m.atoms[2].residue_no, 12);
  EXPECT_EQ(m.coordinates_list.list[2].c[0], 2.0f);
  // Count equal to capacity: nothing moves.
  PDBAtom* before = m.atoms;
  ASSERT_TRUE(realloc_pdb_atoms(&m));
  EXPECT_EQ(m.atoms, before);
  // Growing a trimmed array doubles from its exact size.
  ASSERT_TRUE(more_alloc_pdb_atoms(1, &m));
  EXPECT_EQ(m.n_atoms_allocated, 6);
  EXPECT_EQ(m.coordinates_list.n_allocated, 6);
  EXPECT_EQ(m.atoms[1].residue_no, 11);
  free_pdb_model(&m);

  PDBData d;
  init_pdb_data(&d);
  ASSERT_TRUE(more_alloc_pdb_models(2, &d));
  init_pdb_model(&d.models[0]);
  init_pdb_model(&d.models[1]);
  d.n_models = 2;
  ASSERT_TRUE(realloc_pdb_models(&d));
  EXPECT_EQ(d.n_models_allocated, 2);
  free_pdb_data(&d);

  PDBDatabase db;
  init_pdb_database(&db);
  ASSERT_TRUE(more_alloc_pdb_data(1, &db));
  ASSERT_TRUE(realloc_pdb_data(&db));
  EXPECT_EQ(db.data, nullptr);
  EXPECT_EQ(db.n_data_allocated, 0);
}

TEST(StoreRelease, FreeingTwiceOrFreshIsHarmless) {
  PDBDatabase db;
  init_pdb_database(&db);
  free_pdb_database(&db);
  ASSERT_TRUE(more_alloc_pdb_data(1, &db));
  PDBData* d = &db.data[0];
  init_pdb_data(d);
  ASSERT_TRUE(more_alloc_pdb_models(1, d));
  init_pdb_model(&d->models[0]);
  d->n_models = 1;
  ASSERT_TRUE(more_alloc_pdb_atoms(10, &d->models[0]));
  ASSERT_TRUE(more_alloc_pdb_chains(1, &d->models[0]));
  d->sequence = static_cast<CHAR*>(std::malloc(4));
  db.n_data = 1;
  free_pdb_database(&db);
  EXPECT_EQ(db.n_data, 0);
  EXPECT_EQ(db.n_data_allocated, 0);
  EXPECT_EQ(db.data, nullptr);
  free_pdb_database(&db);

  PDBData fresh;
  init_pdb_data(&fresh);
  free_pdb_data(&fresh);
  free_pdb_data(&fresh);
  EXPECT_EQ(fresh.models, nullptr);
  PDBModel m;
  init_pdb_model(&m);
  free_pdb_model(&m);
  EXPECT_EQ(m.id, -1);
}

TEST(StoreInit, EmptyRecordsAndKeptNumbers) {
  PDBData d;
  std::memset(&d, 0x5a, sizeof d);
  d.data_no = 42;
  init_pdb_data(&d);
  const CHAR zeros[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(d.PDBid, zeros, 4), 0);
  EXPECT_EQ(d.seq_length, 0);
  EXPECT_EQ(d.n_models, 0);
  EXPECT_EQ(d.n_atoms, 0);
  EXPECT_EQ(d.n_chains, 0);
  EXPECT_EQ(d.sequence, nullptr);
  EXPECT_EQ(d.data_no, 42);

  PDBModel m;
  std::memset(&m, 0x5a, sizeof m);
  m.model_no = 3;
  m.data_no = 4;
  init_pdb_model(&m);
  EXPECT_EQ(m.id, -1);
  EXPECT_EQ(m.n_chains_allocated, 0);
  EXPECT_EQ(m.coordinates_list.n, 0);
  EXPECT_EQ(m.coordinates_list.n_allocated, 0);
  EXPECT_EQ(m.coordinates_list.list, nullptr);
  EXPECT_EQ(m.model_no, 3);
  EXPECT_EQ(m.data_no, 4);
}

/// Names longer than the one column live in the data's table; every other name is the
/// column itself, a blank one the empty name. Freeing releases the table (the leak
/// checker of the sanitizer build sees the rest).
TEST(StoreChainNames, TableAndOneColumnNames) {
  PDBData d;
  init_pdb_data(&d);
  EXPECT_EQ(d.n_chain_names, 0);
  EXPECT_EQ(d.chain_names, nullptr);
  INT first = -1;
  INT second = -1;
  ASSERT_TRUE(add_pdb_chain_name(&d, "AAxyz", 2, &first));  // only the first two characters
  ASSERT_TRUE(add_pdb_chain_name(&d, "", 0, &second));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(d.n_chain_names, 2);
  EXPECT_EQ(d.n_chain_names_allocated, 16);
  // More names than the first capacity: the table grows and keeps what it holds.
  for (int i = 0; i < 40; i++) {
    std::string name = "C";
    name += std::to_string(i);
    INT no = 0;
    ASSERT_TRUE(add_pdb_chain_name(&d, name.c_str(), (INT)name.size(), &no));
    EXPECT_EQ(no, 3 + i);
  }
  EXPECT_EQ(d.n_chain_names_allocated, 64);

  PDBAtom a = atom_of(" CA ", "ALA", 1);
  const struct {
    INT name_no;
    CHAR chain_id;
    const char* name;
  } kCases[] = {
      {0, 'A', "A"}, {0, ' ', ""}, {0, '7', "7"}, {1, 'A', "AA"}, {2, ' ', ""}, {42, 'C', "C39"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    a.chain_id = c.chain_id;
    a.chain_name_no = c.name_no;
    EXPECT_STREQ(pdb_atom_chain_name(&d, &a), c.name);
    PDBChain chain;
    std::memset(&chain, 0, sizeof chain);
    chain.chain_id = c.chain_id;
    chain.chain_name_no = c.name_no;
    EXPECT_STREQ(pdb_chain_name(&d, &chain), c.name);
  }
  free_pdb_data(&d);
  EXPECT_EQ(d.n_chain_names, 0);
  EXPECT_EQ(d.n_chain_names_allocated, 0);
  EXPECT_EQ(d.chain_names, nullptr);
  free_pdb_data(&d);
}

TEST(StoreCoordinatesList, InitReallocAndViews) {
  CoordinatesList c;
  ASSERT_TRUE(init_coordinates_list(&c, 0));
  EXPECT_EQ(c.n, 0);
  EXPECT_EQ(c.n_allocated, 0);
  EXPECT_EQ(c.list, nullptr);
  ASSERT_TRUE(init_coordinates_list(&c, 5));
  EXPECT_EQ(c.n, 0);
  EXPECT_EQ(c.n_allocated, 5);
  ASSERT_NE(c.list, nullptr);
  for (INT i = 0; i < 3; i++) c.list[i] = Coordinates{{(float)i, (float)(2 * i), (float)(3 * i)}};
  c.n = 3;

  EXPECT_FALSE(realloc_coordinates_list(&c, 2));  // entries would be lost
  EXPECT_EQ(c.n_allocated, 5);
  Coordinates* before = c.list;
  EXPECT_TRUE(realloc_coordinates_list(&c, 5));
  EXPECT_EQ(c.list, before);
  ASSERT_TRUE(realloc_coordinates_list(&c, 8));
  EXPECT_EQ(c.n_allocated, 8);
  ASSERT_TRUE(realloc_coordinates_list(&c, -1));
  EXPECT_EQ(c.n_allocated, 3);
  EXPECT_EQ(c.n, 3);
  EXPECT_EQ(c.list[2].c[2], 6.0f);

  // A view into c: never grown, trimmed or released.
  CoordinatesList view{2, -1, c.list + 1};
  EXPECT_FALSE(realloc_coordinates_list(&view, 10));
  EXPECT_FALSE(realloc_coordinates_list(&view, -1));
  EXPECT_EQ(view.n, 2);
  EXPECT_EQ(view.n_allocated, -1);
  EXPECT_EQ(view.list, c.list + 1);
  free_coordinates_list(&view);  // the storage stays with c (ASan would see a bad free)
  EXPECT_EQ(view.n, 0);
  EXPECT_EQ(view.list, nullptr);
  EXPECT_EQ(c.list[1].c[0], 1.0f);

  // Count 0 with storage: trimming releases it.
  c.n = 0;
  ASSERT_TRUE(realloc_coordinates_list(&c, -1));
  EXPECT_EQ(c.list, nullptr);
  EXPECT_EQ(c.n_allocated, 0);
  free_coordinates_list(&c);
  free_coordinates_list(&c);
}

TEST(StoreCoordinatesList, DuplicateCopiesExactly) {
  CoordinatesList from;
  ASSERT_TRUE(init_coordinates_list(&from, 10));
  for (INT i = 0; i < 4; i++) from.list[i] = Coordinates{{1.5f * i, -2.0f * i, 0.25f}};
  from.n = 4;
  CoordinatesList to;
  ASSERT_TRUE(duplicate_coordinates_list(&from, &to));
  EXPECT_EQ(to.n, 4);
  EXPECT_EQ(to.n_allocated, 4);
  ASSERT_NE(to.list, from.list);
  for (INT i = 0; i < 4; i++)
    for (int k = 0; k < 3; k++) EXPECT_EQ(to.list[i].c[k], from.list[i].c[k]);
  free_coordinates_list(&to);

  CoordinatesList empty{0, 0, nullptr};
  to.list = from.list;  // whatever the target pointed at is not released
  ASSERT_TRUE(duplicate_coordinates_list(&empty, &to));
  EXPECT_EQ(to.n, 0);
  EXPECT_EQ(to.n_allocated, 0);
  EXPECT_EQ(to.list, nullptr);
  free_coordinates_list(&from);
}

TEST(StoreResidueCodes, TableAndOthers) {
  // Code order as the vocabulary fixes it: GLN, GLU and GLY after PRO.
  const char* names[24] = {"ALA", "ARG", "ASN", "ASP", "CYS", "ILE", "LEU", "LYS", "MET", "PHE", "PRO", "GLN",
                           "GLU", "GLY", "HIS", "SER", "THR", "TRP", "TYR", "VAL", "  A", "  C", "  G", "  T"};
  for (INT code = 0; code < 24; code++) {
    SCOPED_TRACE(names[code]);
    EXPECT_EQ(residue_name_code(names[code]), code);
    EXPECT_EQ(is_amino_acid_name(names[code]), code <= 19);
    EXPECT_EQ(is_nucleic_acid_name(names[code]), code >= 20);
  }
  for (const char* other : {"ala", "  U", "MSE", " DA", "HOH", "A  ", "   "}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(residue_name_code(other), 24);
    EXPECT_FALSE(is_amino_acid_name(other));
    EXPECT_FALSE(is_nucleic_acid_name(other));
  }
  // Exactly three characters are read: no terminator is needed.
  const CHAR packed[6] = {'T', 'Y', 'R', 'V', 'A', 'L'};
  EXPECT_EQ(residue_name_code(packed), 18);
  EXPECT_EQ(residue_name_code(packed + 3), 19);
}

TEST(StoreAlternateLocation, EachLocationCountsOncePerResidueRun) {
  struct Step {
    INT residue_no;
    CHAR alternate;
    bool counts;
  };
  const Step steps[] = {
      {1, ' ', true},   // blank: always counts, state unchanged
      {1, ' ', true},
      {1, 'A', true},   // new residue number for the state (it was -1)
      {1, 'B', true},
      {1, 'A', false},  // A already seen in residue 1
      {1, ' ', true},
      {2, 'A', true},   // a new number clears the flags
      {2, 'A', false},
      {1, 'A', true},   // back to 1: a change of number again
      {-1, 'C', true},  // -1 differs from the remembered 1
      {-1, 'C', false},
  };
  AlternateLocationState state;
  init_alternate_location_state(&state);
  EXPECT_EQ(state.residue_no, -1);
  int k = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(k++);
    PDBAtom a = atom_of(" CA ", "ALA", s.residue_no, s.alternate);
    EXPECT_EQ(alternate_location_counts(&state, &a), s.counts);
  }
  // A fresh state remembers -1: a first atom numbered -1 with a location counts, its repeat does not.
  init_alternate_location_state(&state);
  PDBAtom a = atom_of(" CA ", "ALA", -1, 'A');
  EXPECT_TRUE(alternate_location_counts(&state, &a));
  EXPECT_FALSE(alternate_location_counts(&state, &a));
  // Flags are indexed by the unsigned byte: a high character works like any other.
  PDBAtom high = atom_of(" CA ", "ALA", -1, (CHAR)0xE9);
  EXPECT_TRUE(alternate_location_counts(&state, &high));
  EXPECT_FALSE(alternate_location_counts(&state, &high));
}

TEST(StoreChainType, FourthCountedAtomDecides) {
  auto ca = [](INT r, CHAR alt = ' ') { return atom_of(" CA ", "ALA", r, alt); };
  auto c1 = [](INT r) { return atom_of(" C1*", "  G", r); };
  struct Case {
    const char* name;
    std::vector<PDBAtom> atoms;
    CHAR type;
  };
  std::vector<Case> cases = {
      {"no atoms", {}, 2},
      {"three C-alpha", {ca(1), ca(2), ca(3)}, 2},
      {"four C-alpha", {ca(1), ca(2), ca(3), ca(4)}, 0},
      {"four C1* before the fourth C-alpha", {ca(1), ca(2), ca(3), c1(4), c1(5), c1(6), c1(7), ca(8)}, 1},
      {"fourth C-alpha first", {c1(1), c1(2), c1(3), ca(4), ca(5), ca(6), ca(7), c1(8)}, 0},
      {"C-alpha in A and B count twice", {ca(1, 'A'), ca(1, 'B'), ca(2, 'A'), ca(2, 'B')}, 0},
      {"repeated location counts once", {ca(5, 'A'), ca(5, 'A'), ca(5, 'A'), ca(5, 'A'), ca(6)}, 2},
      {"non-standard residue", {atom_of(" CA ", "MSE", 1, ' '), ca(2), ca(3), atom_of(" CA ", "MSE", 4, ' ')}, 2},
      {"other atom names", {atom_of(" N  ", "ALA", 1), atom_of("CA  ", "ALA", 2), ca(3), ca(4), ca(5)}, 2},
      {"C1' is not a nucleotide mark", {atom_of(" C1'", "  A", 1), atom_of(" C1'", "  A", 2),
                                        atom_of(" C1'", "  A", 3), atom_of(" C1'", "  A", 4)}, 2},
      {"C1* of an amino acid", {atom_of(" C1*", "ALA", 1), atom_of(" C1*", "ALA", 2), atom_of(" C1*", "ALA", 3),
                                atom_of(" C1*", "ALA", 4)}, 2},
      // The state is shared by both kinds: a C1* in location A hides a later A in the same number.
      {"one state for both kinds", {atom_of(" C1*", "  C", 1, 'A'), ca(1, 'A'), ca(2), ca(3), ca(4)}, 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PDBChain chain = chain_over(c.atoms);
    EXPECT_EQ(pdb_chain_type(&chain), c.type);
  }
}

}  // namespace
