// A whole-atom model of Q fitted onto P domain by domain: every atom of Q's chain
// moved by the fit of the domain its residue belongs to, written as a PDB or an
// mmCIF file, so that a viewer shows what each residue did once its domain's motion
// is taken out.
#pragma once

#include <string>
#include <vector>

#include "io/database.h"
#include "types.h"

namespace hingefit {

struct CompareResult;

/// One atom of a compared chain, as the file gives it.
struct CompareAtom {
  INT serial = -1;  ///< -1 when blank
  CHAR type = 0;    ///< 0 ATOM, 1 HETATM
  CHAR atom_name[4];
  CHAR alternate = ' ';
  CHAR residue_name[3];
  INT residue_no = 0;
  CHAR insertion_code = ' ';
  Coordinates position;
  INT residue = -1;  ///< index into the side's residues; -1 for a residue without the compared atom
};

/// The fitted model's format, by the file name: mmCIF for a name ending in ".cif"
/// or ".mmcif" (any case), PDB otherwise.
BOOL fitted_model_is_mmcif(const std::string& path);

/// Index into the domains of each of Q's residues: a paired residue's is its pair's;
/// an unpaired one takes that of the nearest paired residue along Q's chain (the
/// earlier one when two are as near).
std::vector<INT> fitted_residue_domains(const CompareResult& result);

/// The text of the fitted model of a result whose Q side kept its atoms
/// (CompareSide::keep_atoms): PDB, or mmCIF when mmcif is TRUE. Each atom's
/// B-factor column holds the number (from 1) of the domain that moved it. FALSE with
/// the reason when Q kept no atoms, or a number or coordinate does not fit the PDB
/// columns (the mmCIF form holds any).
BOOL make_fitted_model(const CompareResult& result, BOOL mmcif, std::string* p_text, std::string* p_reason);

}  // namespace hingefit
