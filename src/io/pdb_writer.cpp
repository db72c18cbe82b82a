// PDB writer: whole data records of the store, and coordinate lists as small
// self-contained PDB files, in fixed-column text.
#include <cstdio>
#include <memory>
#include <string>

#include "io/io_guards.h"
#include "io/database.h"

namespace hingefit {

namespace {

/// A zero byte in a fixed-column text file breaks the tools people open it
/// with; an identifier never set by a HEADER or DBREF record is all zero bytes.
CHAR printable_id_char(CHAR c) { return c == '\0' ? ' ' : c; }

/// "%5d" of a number, or five blanks when the record has none (-1).
void write_optional_number(FILE* fp, INT value, int width) {
  if (value == -1) {
    std::fprintf(fp, "%*s", width, "");
  } else {
    std::fprintf(fp, "%*d", width, value);
  }
}

void write_master(FILE* fp, INT n_coordinates, INT n_ter) {
  std::fprintf(fp, "MASTER    %5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d%5d\n", 4, 0, 0, 0, 0, 0, 0, 6, n_coordinates, n_ter, 0,
               1);
}

void write_end(FILE* fp) {
  std::fputs("END                                                                   \n", fp);
}

// Fixed tails shared by CRYST1, ORIGXn and SCALEn of the data writer (80 columns).
constexpr const char* kDataCryst1Tail = "    1.000    1.000    1.000  90.00  90.00  90.00 P 1           1          \n";
constexpr const char* kDataMatrixTails[3] = {
    "      1.000000  0.000000  0.000000        0.00000                         \n",
    "      0.000000  1.000000  0.000000        0.00000                         \n",
    "      0.000000  0.000000  1.000000        0.00000                         \n",
};

/// The 21 header lines of the list writers, 70 columns each.
void write_pdb_dummy_header(FILE* fp, const CHAR* pdb_id) {
  const CHAR id[4] = {printable_id_char(pdb_id[0]), printable_id_char(pdb_id[1]), printable_id_char(pdb_id[2]),
                      printable_id_char(pdb_id[3])};
  std::fprintf(fp, "HEADER%56s%c%c%c%c    \n", "", id[0], id[1], id[2], id[3]);
  std::fputs("TITLE                                                                 \n", fp);
  std::fputs("COMPND                                                                \n", fp);
  std::fputs("SOURCE                                                                \n", fp);
  std::fputs("KEYWDS                                                                \n", fp);
  std::fputs("EXPDTA                                                                \n", fp);
  std::fputs("AUTHOR                                                                \n", fp);
  std::fputs("REVDAT                                                                \n", fp);
  std::fputs("REMARK   1                                                            \n", fp);
  std::fputs("REMARK   2                                                            \n", fp);
  std::fputs("REMARK   2 RESOLUTION. NOT APPLICABLE.                                \n", fp);
  std::fputs("REMARK   3                                                            \n", fp);
  std::fprintf(fp, "DBREF  %c%c%c%c                                                           \n", id[0], id[1], id[2],
               id[3]);
  std::fputs("SEQRES                                                                \n", fp);
  std::fputs("CRYST1    1.000    1.000    1.000  90.00  90.00  90.00 P 1           1\n", fp);
  std::fputs("ORIGX1      1.000000  0.000000  0.000000        0.00000               \n", fp);
  std::fputs("ORIGX2      0.000000  1.000000  0.000000        0.00000               \n", fp);
  std::fputs("ORIGX3      0.000000  0.000000  1.000000        0.00000               \n", fp);
  std::fputs("SCALE1      1.000000  0.000000  0.000000        0.00000               \n", fp);
  std::fputs("SCALE2      0.000000  1.000000  0.000000        0.00000               \n", fp);
  std::fputs("SCALE3      0.000000  0.000000  1.000000        0.00000               \n", fp);
}

/// TER numbered one past the last ATOM serial, MASTER and END of a list file.
void write_pdb_dummy_end(FILE* fp, pCoordinatesList pcl, CHAR chain_id) {
  std::fprintf(fp, "TER   %5d          %c                                                          \n", pcl->n,
               chain_id);
  write_master(fp, pcl->n, 1);
  write_end(fp);
}

/// Compact ATOM record: one number serves as serial and residue number.
void write_coordinates_in_pdb_format(FILE* fp, INT id, pCoordinates pc, const CHAR* atom_name,
                                     const CHAR* residue_name, CHAR chain_id) {
  std::fprintf(fp, "ATOM  %5d %c%c%c%c %c%c%c %c%4d    %8.3f%8.3f%8.3f                          \n", id, atom_name[0],
               atom_name[1], atom_name[2], atom_name[3], residue_name[0], residue_name[1], residue_name[2], chain_id,
               id, (double)pc->c[0], (double)pc->c[1], (double)pc->c[2]);
}

}  // namespace

/// Header block, models and MASTER/END of one data record; FALSE at the first failed step.
BOOL write_pdb_data(FILE* fp, pPDBData ppd) {
  if (!write_pdb_data_header(fp, ppd)) return FALSE;
  if (!write_pdb_models(fp, ppd)) return FALSE;
  return write_pdb_data_eof(fp, ppd);
}

/// The 21-line header block of the data writer; FALSE only for a null data record.
BOOL write_pdb_data_header(FILE* fp, pPDBData ppd) {
  if (ppd == nullptr) return FALSE;
  const CHAR id[4] = {printable_id_char(ppd->PDBid[0]), printable_id_char(ppd->PDBid[1]),
                      printable_id_char(ppd->PDBid[2]), printable_id_char(ppd->PDBid[3])};
  std::fprintf(fp, "HEADER%56s%c%c%c%c%5s\n", "", id[0], id[1], id[2], id[3], "");
  for (const char* name : {"TITLE ", "COMPND", "SOURCE", "KEYWDS", "EXPDTA", "AUTHOR", "REVDAT"}) {
    std::fprintf(fp, "%s%64s\n", name, "");
  }
  std::fprintf(fp, "REMARK   1%60s\n", "");
  std::fprintf(fp, "REMARK   2%60s\n", "");
  std::fprintf(fp, "REMARK   2 RESOLUTION. NOT APPLICABLE.%32s\n", "");
  std::fprintf(fp, "REMARK   3%60s\n", "");
  std::fprintf(fp, "DBREF  %c%c%c%c%59s\n", id[0], id[1], id[2], id[3], "");
  std::fprintf(fp, "SEQRES%64s\n", "");
  std::fprintf(fp, "CRYST1%s", kDataCryst1Tail);
  for (int i = 0; i < 3; ++i) std::fprintf(fp, "ORIGX%d%s", i + 1, kDataMatrixTails[i]);
  for (int i = 0; i < 3; ++i) std::fprintf(fp, "SCALE%d%s", i + 1, kDataMatrixTails[i]);
  return TRUE;
}

/// Every model's records, enclosed in MODEL/ENDMDL when there is more than one.
BOOL write_pdb_models(FILE* fp, pPDBData ppd) {
  if (ppd == nullptr) return FALSE;
  const BOOL several = ppd->n_models > 1;
  for (INT m = 0; m < ppd->n_models; ++m) {
    if (several) std::fprintf(fp, "MODEL     %4d\n", ppd->models[m].id);
    if (!write_pdb_model_atoms(fp, &ppd->models[m])) return FALSE;
    if (several) std::fputs("ENDMDL\n", fp);
  }
  return TRUE;
}

/// ATOM/HETATM records of one model, each chain followed by its TER record when
/// it was closed by one. FALSE for a null model or a record that cannot be written.
BOOL write_pdb_model_atoms(FILE* fp, pPDBModel ppm) {
  if (ppm == nullptr) return FALSE;
  INT c = 0;
  // Atoms behind the last chain (ligands and water after the last TER) belong to
  // no chain, so the chain index is bounded. An empty chain ends where the chain
  // before it ended (or before atom 0), so its TER follows that chain's TER at once.
  auto write_ters_ending_at = [&](INT j) -> BOOL {
    while (c < ppm->n_chains && ppm->chains[c].last_atom_index == j) {
      if (ppm->chains[c].with_ter && !write_pdb_ter(fp, &ppm->chains[c])) return FALSE;
      ++c;
    }
    return TRUE;
  };
  if (!write_ters_ending_at(-1)) return FALSE;
  for (INT j = 0; j < ppm->n_atoms; ++j) {
    if (!write_pdb_atom(fp, &ppm->atoms[j], &ppm->coordinates_list.list[j])) return FALSE;
    if (!write_ters_ending_at(j)) return FALSE;
  }
  return TRUE;
}

/// One 80-column ATOM (type 0) or HETATM (type 1) record; FALSE, with nothing
/// written, for a null atom or position or any other type.
BOOL write_pdb_atom(FILE* fp, pPDBAtom ppa, pCoordinates pc) {
  if (ppa == nullptr || pc == nullptr) return FALSE;
  if (ppa->type == 0) {
    std::fputs("ATOM  ", fp);
  } else if (ppa->type == 1) {
    std::fputs("HETATM", fp);
  } else {
    return FALSE;
  }
  write_optional_number(fp, ppa->id, 5);
  std::fprintf(fp, " %c%c%c%c%c%c%c%c %c", ppa->atom_name[0], ppa->atom_name[1], ppa->atom_name[2],
               ppa->atom_name[3], ppa->alternate, ppa->residue_name[0], ppa->residue_name[1], ppa->residue_name[2],
               ppa->chain_id);
  write_optional_number(fp, ppa->residue_no, 4);
  std::fprintf(fp, "%c   %8.3f%8.3f%8.3f%26s\n", ppa->insertion_code, (double)pc->c[0], (double)pc->c[1],
               (double)pc->c[2], "");
  return TRUE;
}

/// One 70-column TER record from the chain's TER fields; FALSE for a null chain.
BOOL write_pdb_ter(FILE* fp, pPDBChain ppc) {
  if (ppc == nullptr) return FALSE;
  std::fputs("TER   ", fp);
  write_optional_number(fp, ppc->id, 5);
  std::fprintf(fp, "%6s%c%c%c %c", "", ppc->residue_name[0], ppc->residue_name[1], ppc->residue_name[2],
               ppc->chain_id);
  write_optional_number(fp, ppc->residue_no, 4);
  std::fprintf(fp, "%c%43s\n", ppc->insertion_code, "");
  return TRUE;
}

/// MASTER (atoms and TER count of the data) and END; FALSE only for a null data record.
BOOL write_pdb_data_eof(FILE* fp, pPDBData ppd) {
  if (ppd == nullptr) return FALSE;
  write_master(fp, ppd->n_atoms, ppd->n_chains);
  write_end(fp);
  return TRUE;
}

/// A list as a small PDB file with identifier NNNN and residue LEU in chain A.
/// TRUE with nothing written for an empty list; FALSE for a null one.
BOOL write_coordinates_list_in_pdb_format(FILE* fp, pCoordinatesList pcl, const CHAR* atom_name) {
  if (pcl == nullptr) return FALSE;
  if (pcl->n <= 0) return TRUE;
  static constexpr CHAR kPdbId[4] = {'N', 'N', 'N', 'N'};
  static constexpr CHAR kResidueName[3] = {'L', 'E', 'U'};
  write_pdb_dummy_header(fp, kPdbId);
  for (INT i = 0; i < pcl->n; ++i) write_coordinates_in_pdb_format(fp, i, &pcl->list[i], atom_name, kResidueName, 'A');
  write_pdb_dummy_end(fp, pcl, 'A');
  return TRUE;
}

/// A list as a small PDB file whose residue names come from the atoms the
/// coordinates were taken from. TRUE with nothing written for an empty list;
/// FALSE for a null list or, when there is something to write, a null info record.
BOOL write_coordinates_list_in_pdb_format_with_info(FILE* fp, pCoordinatesList pcl, pCoordinatesListInfo pci,
                                                    const CHAR* atom_name, const CHAR* pdb_id, CHAR chain_id) {
  if (pcl == nullptr) return FALSE;
  if (pcl->n <= 0) return TRUE;
  if (pci == nullptr || pci->p_database == nullptr) return FALSE;
  const PDBChain* source =
      &pci->p_database->data[pci->data_no].models[pci->model_no].chains[pci->chain_no];
  write_pdb_dummy_header(fp, pdb_id);
  for (INT i = 0; i < pcl->n; ++i) {
    const PDBAtom* pa = &source->atoms[pci->atom_no_list[i]];
    write_coordinates_in_pdb_format(fp, i, &pcl->list[i], atom_name, pa->residue_name, chain_id);
  }
  write_pdb_dummy_end(fp, pcl, chain_id);
  return TRUE;
}

/// Extracts the atoms of the name chain by chain and writes member i to
/// "<prefix>.<i + 1>.pdb". FALSE when the extraction fails or a file cannot be
/// opened or written; files written before a failure stay on disk.
BOOL write_pdb_database_atom_name_coordinates(const CHAR* filename_prefix, PDBDatabase* ppdb,
                                              const CHAR* atom_name) {
  if (filename_prefix == nullptr) return FALSE;
  CoordinatesListSet set;
  init_coordinates_list_set(&set);
  // Released on every path, the failures included.
  CoordinatesListSetGuard set_guard(&set);
  if (!extract_atom_name_coordinates(ppdb, &set, atom_name)) return FALSE;

  for (INT i = 0; i < set.n; ++i) {
    // Built without a fixed limit, so that a long prefix works.
    const std::string filename = std::string(filename_prefix) + "." + std::to_string(i + 1) + ".pdb";
    FILE* raw = std::fopen(filename.c_str(), "w");
    if (raw == nullptr) return FALSE;
    FilePtr fp(raw);
    const CoordinatesListInfo* pci = &set.info_set[i];
    const PDBData* ppd = &ppdb->data[pci->data_no];
    const CHAR chain_id = ppd->models[pci->model_no].chains[pci->chain_no].chain_id;
    if (!write_coordinates_list_in_pdb_format_with_info(fp.get(), &set.list_set[i], &set.info_set[i], atom_name,
                                                        ppd->PDBid, chain_id)) {
      return FALSE;
    }
    // A full disk shows only when the buffered text is flushed.
    const bool write_failed = std::ferror(fp.get()) != 0;
    if (std::fclose(fp.release()) != 0 || write_failed) return FALSE;
  }
  return TRUE;
}

}  // namespace hingefit
