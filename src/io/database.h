// The PDB structure store: coordinates, the nested store records, the reader,
// the summary, atom-name extraction and the writer.
#pragma once

#include <cstdio>
#include <string>

#include "types.h"

namespace hingefit {

/// Type of every coordinate and geometric quantity: geometry runs in single precision.
using AtomRealType = FLOAT;

struct Coordinates {
  AtomRealType c[3];  ///< x, y, z
};
using pCoordinates = Coordinates*;

/// A growable list of points. A negative n_allocated marks a view into storage
/// owned by another list; a view is never grown, trimmed or released.
struct CoordinatesList {
  INT n;
  INT n_allocated;
  Coordinates* list;
};
using pCoordinatesList = CoordinatesList*;

// ---------------------------------------------------------------------------
// Store records
// ---------------------------------------------------------------------------

struct PDBAtom {
  INT id;               ///< serial number; -1 when blank
  INT residue_no;       ///< residue sequence number; -1 when blank
  CHAR type;            ///< 0 ATOM, 1 HETATM
  CHAR atom_name[4];
  CHAR residue_name[3];
  CHAR alternate;
  CHAR chain_id;         ///< one column; the first character of a longer name
  CHAR insertion_code;
  INT chain_name_no;     ///< 0: chain_id is the whole name; n: the name is its data's chain_names[n - 1]
};
using pPDBAtom = PDBAtom*;

/// A window on a run of consecutive atoms of its model; owns nothing.
struct PDBChain {
  PDBAtom* atoms;                   ///< view into the model's atoms
  CoordinatesList coordinates_list; ///< view: n_allocated is -1
  INT n_atoms;
  INT last_atom_index;
  INT id;                           ///< TER serial; -1 when blank or without TER
  INT residue_no;                   ///< TER residue number; -1 when blank or without TER
  INT chain_no;
  INT model_no;
  INT data_no;
  CHAR residue_name[3];
  CHAR chain_id;
  CHAR insertion_code;
  CHAR chain_type;                  ///< 0 amino acid, 1 nucleic acid, 2 neither
  BOOL with_ter;
  INT chain_name_no;                ///< as an atom's: 0 when chain_id is the whole name
};
using pPDBChain = PDBChain*;

struct PDBModel {
  INT id;                 ///< MODEL serial; -1 for the implicit model
  INT n_atoms;
  INT n_atoms_allocated;
  INT n_chains;
  INT n_chains_allocated;
  INT model_no;
  INT data_no;
  PDBAtom* atoms;
  CoordinatesList coordinates_list;
  PDBChain* chains;
};
using pPDBModel = PDBModel*;

struct PDBData {
  CHAR PDBid[4];
  INT seq_length;
  INT n_models;
  INT n_models_allocated;
  INT n_atoms;
  INT n_chains;
  INT data_no;
  CHAR* sequence;
  PDBModel* models;
  /// Chain names longer than the one column (mmCIF's auth_asym_id), each owned and
  /// terminated, once each; atoms and chains refer to them by chain_name_no.
  INT n_chain_names;
  INT n_chain_names_allocated;
  CHAR** chain_names;
  /// Atoms whose names realign_pdb_atom_names moved into their columns (0 unless a
  /// reader of the tools asked for it).
  INT n_realigned_atom_names;
};
using pPDBData = PDBData*;

struct PDBDatabase {
  LONG n_data;
  LONG n_data_allocated;
  PDBData* data;
};
using pPDBDatabase = PDBDatabase*;

// ---------------------------------------------------------------------------
// Store operations (store.cpp)
// ---------------------------------------------------------------------------

void init_pdb_database(pPDBDatabase ppdb);
void init_pdb_data(pPDBData ppd);
void init_pdb_model(pPDBModel ppm);
void free_pdb_database(pPDBDatabase ppdb);
void free_pdb_data(pPDBData ppd);
void free_pdb_model(pPDBModel ppm);

/// Growth by doubling: room for n more entries; FALSE leaves count, capacity and array as they were.
BOOL more_alloc_pdb_data(LONG n, pPDBDatabase ppdb);
BOOL more_alloc_pdb_models(INT n_models, pPDBData ppd);
BOOL more_alloc_pdb_chains(INT n_chains, pPDBModel ppm);
BOOL more_alloc_pdb_atoms(INT n_atoms, pPDBModel ppm);

/// Trim to exact size.
BOOL realloc_pdb_data(pPDBDatabase ppdb);
BOOL realloc_pdb_models(pPDBData ppd);
BOOL realloc_pdb_chains(pPDBModel ppm);
BOOL realloc_pdb_atoms(pPDBModel ppm);
/// A finished model's atoms, chains and coordinates trimmed to their counts, in that
/// order: 0 when all three are, else the step that failed (1, 2 or 3), the later
/// ones not tried.
INT trim_pdb_model(pPDBModel ppm);

/// Appends a copy of a chain name (n characters, not necessarily terminated) to the
/// data's table; *p_name_no is the number atoms and chains refer to it by (from 1).
/// FALSE, with the table unchanged, when there is no room.
BOOL add_pdb_chain_name(pPDBData ppd, const CHAR* name, INT n, INT* p_name_no);
/// The whole chain name of an atom or a chain of data ppd, terminated, living as long
/// as the data: the reader's longer name, or else the chain_id column alone ("" when
/// it is blank: the file names no chain).
const CHAR* pdb_atom_chain_name(const PDBData* ppd, const PDBAtom* pa);
const CHAR* pdb_chain_name(const PDBData* ppd, const PDBChain* pc);

BOOL init_coordinates_list(pCoordinatesList pc, INT n);
BOOL realloc_coordinates_list(pCoordinatesList pc, INT n);
BOOL duplicate_coordinates_list(pCoordinatesList from, pCoordinatesList to);
void free_coordinates_list(pCoordinatesList pc);

/// Code 0..24 of a three-character residue name (see the table in store.cpp).
INT residue_name_code(const CHAR* residue_name);
BOOL is_amino_acid_name(const CHAR* residue_name);
BOOL is_nucleic_acid_name(const CHAR* residue_name);
/// 0 amino-acid chain, 1 nucleic-acid chain, 2 neither.
CHAR pdb_chain_type(pPDBChain pc);

/// State of the alternate-location rule shared by the counting walks over a chain:
/// within a run of one residue number each distinct alternate-location character counts once.
struct AlternateLocationState {
  INT residue_no;
  BOOL seen[256];
};
void init_alternate_location_state(AlternateLocationState* ps);
/// TRUE when the atom counts under the rule; updates the state.
BOOL alternate_location_counts(AlternateLocationState* ps, const PDBAtom* pa);

// ---------------------------------------------------------------------------
// PDB reader (pdb_reader.cpp)
// ---------------------------------------------------------------------------

constexpr INT PDB_REC_ERROR = -1;
constexpr INT PDB_REC_OTHER = 0;
constexpr INT PDB_REC_HEADER = 1;
constexpr INT PDB_REC_TITLE = 2;
constexpr INT PDB_REC_END = 3;
constexpr INT PDB_REC_SEQRES = 4;
constexpr INT PDB_REC_MODEL = 5;
constexpr INT PDB_REC_ATOM = 6;
constexpr INT PDB_REC_HETATM = 7;
constexpr INT PDB_REC_TER = 8;
constexpr INT PDB_REC_ENDMDL = 9;
constexpr INT PDB_REC_MASTER = 10;
constexpr INT PDB_REC_DBREF = 11;

/// Reads one PDB text stream and appends one PDBData; prints its own messages on failure.
BOOL read_pdb_database(FILE* fp, pPDBDatabase ppdb);
/// read_pdb_database with its messages appended to *p_messages, one line each,
/// instead of printed: for a caller that reports them together with its own.
BOOL read_pdb_database_noting(FILE* fp, pPDBDatabase ppdb, std::string* p_messages);
/// Where a read that failed gave up: on an ATOM or HETATM line whose fields could
/// not be read, or elsewhere.
enum class PdbReadFailure { kNone, kAtomLine, kOther };
/// read_pdb_database_noting that also says where it gave up (kNone when it did not).
BOOL read_pdb_database_telling(FILE* fp, pPDBDatabase ppdb, std::string* p_messages, PdbReadFailure* p_failure);

/// The atom-name field of an atom of an amino-acid or nucleic-acid residue (the
/// store's names, and amino acids as simulation packages name their protonation
/// states: HIE, HSD, CYX, ...; MSE and other common modified ones) as the name it spells, placed as PDB files align names: a name of one to three characters
/// starting with the letter of a one-letter element (C, N, O, S, H, P) begins in the
/// field's second column, so that "CA  " and "  CA" (as some simulation packages
/// write them) are " CA ". Four-character names, names led by a digit ("1HB ") and
/// SE (the selenium of MSE, which is written from the first column) stay as they
/// are. TRUE when the field was moved.
BOOL realign_pdb_atom_name(CHAR atom_name[4], const CHAR residue_name[3]);

/// realign_pdb_atom_name on every atom of the data record, its count added to
/// n_realigned_atom_names and each chain's type found again from the names. The
/// comparison command's reader keeps the columns as they are.
void realign_pdb_atom_names(pPDBData ppd);
/// Opens and reads one file; FALSE without a message when it cannot be opened.
BOOL read_pdb_file(const CHAR* filename, pPDBDatabase ppdb);
/// Reads every file with the .pdb suffix (any case) of a directory, in listing order.
BOOL read_pdb_directory(const char* dirname, pPDBDatabase ppdb);
INT pdb_line_record_id(const CHAR* line);
/// Closes a chain without a TER record over the model's atoms since its last chain
/// (blank identifying fields, with_ter FALSE); FALSE when there is no room for it.
BOOL create_ter_info(pPDBModel ppm);
/// Last steps of reading a data record, shared by every reader that fills the store:
/// sets each chain's views into its model's arrays (at their final size) and its chain type,
void post_process_chain_info_for_data(pPDBData ppd);
/// and numbers the data, its models and chains by the indices at which they stand.
void write_in_pdb_data_numbers(pPDBData ppd, INT data_no);

// ---------------------------------------------------------------------------
// Summary (summary.cpp)
// ---------------------------------------------------------------------------

void output_database_info(FILE* fp, pPDBDatabase pdb);
BOOL is_amino_acid_chain(pPDBChain pc);
/// Atoms of the given four-character name in amino-acid residues, under the alternate-location rule.
INT count_atom_names_in_pdb_chain(pPDBChain pc, const CHAR* atom_name);

// ---------------------------------------------------------------------------
// Atom-name extraction (extract.cpp)
// ---------------------------------------------------------------------------

struct CoordinatesListInfo {
  PDBDatabase* p_database;  ///< not owned
  INT data_no;
  INT model_no;
  INT chain_no;
  INT n;
  INT n_allocated;
  INT* atom_no_list;        ///< owned: index within the source chain's atoms of each entry
};
using pCoordinatesListInfo = CoordinatesListInfo*;

struct CoordinatesListSet {
  INT n;
  INT n_allocated;
  CoordinatesList* list_set;
  CoordinatesListInfo* info_set;
};
using pCoordinatesListSet = CoordinatesListSet*;

void init_coordinates_list_set(pCoordinatesListSet pcls);
BOOL more_alloc_coordinates_list_set(pCoordinatesListSet pcls);
pCoordinatesList make_new_coordinates_list_set_member(pCoordinatesListSet pcls, PDBDatabase* p_database,
                                                      INT data_no, INT model_no, INT chain_no);
void free_coordinates_list_info(pCoordinatesListInfo pcli);
void free_coordinates_list_set(pCoordinatesListSet pcls);
BOOL extract_atom_name_coordinates(PDBDatabase* ppdb, pCoordinatesListSet pcls, const CHAR* atom_name);

// ---------------------------------------------------------------------------
// PDB writer (pdb_writer.cpp)
// ---------------------------------------------------------------------------

BOOL write_pdb_data(FILE* fp, pPDBData ppd);
BOOL write_pdb_data_header(FILE* fp, pPDBData ppd);
BOOL write_pdb_models(FILE* fp, pPDBData ppd);
BOOL write_pdb_model_atoms(FILE* fp, pPDBModel ppm);
BOOL write_pdb_atom(FILE* fp, pPDBAtom ppa, pCoordinates pc);
BOOL write_pdb_ter(FILE* fp, pPDBChain ppc);
BOOL write_pdb_data_eof(FILE* fp, pPDBData ppd);
BOOL write_coordinates_list_in_pdb_format(FILE* fp, pCoordinatesList pcl, const CHAR* atom_name);
BOOL write_coordinates_list_in_pdb_format_with_info(FILE* fp, pCoordinatesList pcl, pCoordinatesListInfo pci,
                                                    const CHAR* atom_name, const CHAR* pdb_id, CHAR chain_id);
BOOL write_pdb_database_atom_name_coordinates(const CHAR* filename_prefix, PDBDatabase* ppdb,
                                              const CHAR* atom_name);

}  // namespace hingefit
