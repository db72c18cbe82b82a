// Global alignment of two chains' residue sequences, for pairing the residues of two
// structures that are numbered differently (constructs, mutants, homologs).
#pragma once

#include <string>
#include <vector>

#include "types.h"

namespace hingefit {

/// The aligned residues of two sequences P and Q and what the alignment says of them.
struct SequenceAlignment {
  std::vector<INT> p_index;  ///< pair t: index into P's sequence, increasing
  std::vector<INT> q_index;  ///< pair t: index into Q's sequence, increasing
  INT n_identical = 0;       ///< pairs with the same residue name
  INT n_mismatched = 0;      ///< pairs with different names (n_aligned - n_identical)
  INT n_p_left_out = 0;      ///< P's residues facing a gap
  INT n_q_left_out = 0;      ///< Q's residues facing a gap
  double identity = 0.0;     ///< identical pairs over the length of the shorter sequence, 0 to 1
  INT score = 0;             ///< the alignment's score
};

/// The name the aligner scores a residue by: one of the twenty amino acids ("ALA" ..
/// "VAL"), a modified or differently named amino acid as its parent (MSE as MET, SEP
/// as SER, HIE as HIS, ...), and any other name (UNK, nucleotides, ligands) as "X".
/// Blanks around the name do not count.
std::string amino_acid_letter(const std::string& name);

/// Aligns two sequences of residue names ("ALA", "  A", "MSE"; blanks around a name
/// do not count) from end to end, scored with BLOSUM62 over the names as
/// amino_acid_letter gives them (X scored as BLOSUM62 scores it), a gap opening of 10
/// and an extension of 1, and pairs the residues aligned with one another; identity
/// counts pairs of the same name as written. FALSE with a one-line reason when a
/// sequence is empty or when the alignment's table would not fit in memory.
BOOL align_residue_sequences(const std::vector<std::string>& p_names, const std::vector<std::string>& q_names,
                             SequenceAlignment* p_alignment, std::string* p_reason);

}  // namespace hingefit
