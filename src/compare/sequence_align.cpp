// Global sequence alignment of two chains through gemmi's aligner (the one gemmi uses
// to align a model's residues with its sequence), with BLOSUM62 scores, turned into
// the pairs of residue indices that the comparison superposes.
#include "compare/sequence_align.h"

#include <gemmi/seqalign.hpp>

#include <cstdint>
#include <exception>
#include <iterator>
#include <new>
#include <utility>

#include "rmsdh/memory_limit.h"
#include "rmsdh/rmsdh.h"

namespace hingefit {

namespace {

/// The twenty amino acids in the order of gemmi's BLOSUM62 matrix, then X.
constexpr const char* kStandard[] = {"ALA", "ARG", "ASN", "ASP", "CYS", "GLN", "GLU", "GLY", "HIS", "ILE", "LEU",
                                     "LYS", "MET", "PHE", "PRO", "SER", "THR", "TRP", "TYR", "VAL", "X"};
constexpr size_t kLetters = sizeof kStandard / sizeof kStandard[0];

/// BLOSUM62's row of X against the twenty amino acids in that order, and X against X.
constexpr signed char kBlosumX[kLetters] = {0, -1, -1, -1, -2, -1, -1, -1, -1, -1, -1,
                                            -1, -1, -1, -2, 0, 0, -2, -1, -1, -1};

/// Modified and differently named amino acids as the one they are made from: the
/// common modifications of crystal structures, D forms, and the protonation-state
/// names of simulation packages.
constexpr const char* kParents[][2] = {
    {"MSE", "MET"}, {"FME", "MET"}, {"MED", "MET"}, {"CXM", "MET"}, {"MLY", "LYS"}, {"M3L", "LYS"}, {"MLZ", "LYS"},
    {"ALY", "LYS"}, {"KCX", "LYS"}, {"LLP", "LYS"}, {"LYZ", "LYS"}, {"DLY", "LYS"}, {"LYN", "LYS"}, {"SEP", "SER"},
    {"DSN", "SER"}, {"TPO", "THR"}, {"DTH", "THR"}, {"BMT", "THR"}, {"PTR", "TYR"}, {"TYS", "TYR"}, {"DTY", "TYR"},
    {"HYP", "PRO"}, {"DPR", "PRO"}, {"CSO", "CYS"}, {"CME", "CYS"}, {"CSD", "CYS"}, {"CSS", "CYS"}, {"CSX", "CYS"},
    {"OCS", "CYS"}, {"CAS", "CYS"}, {"SMC", "CYS"}, {"SCH", "CYS"}, {"SCY", "CYS"}, {"DCY", "CYS"}, {"CYX", "CYS"},
    {"CYM", "CYS"}, {"SEC", "CYS"}, {"MLE", "LEU"}, {"NLE", "LEU"}, {"DLE", "LEU"}, {"MVA", "VAL"}, {"DVA", "VAL"},
    {"AIB", "ALA"}, {"ABA", "ALA"}, {"DAL", "ALA"}, {"SAR", "GLY"}, {"CGU", "GLU"}, {"PCA", "GLU"}, {"DGL", "GLU"},
    {"GLH", "GLU"}, {"ASH", "ASP"}, {"DAS", "ASP"}, {"IAS", "ASP"}, {"DGN", "GLN"}, {"DSG", "ASN"}, {"HIC", "HIS"},
    {"NEP", "HIS"}, {"HID", "HIS"}, {"HIE", "HIS"}, {"HIP", "HIS"}, {"HSD", "HIS"}, {"HSE", "HIS"}, {"HSP", "HIS"},
    {"DHI", "HIS"}, {"DAR", "ARG"}, {"DIL", "ILE"}, {"DPN", "PHE"}, {"DTR", "TRP"},
};

/// The scoring the aligner is given: BLOSUM62 over the twenty letters and X, so that
/// the matrix is exactly as wide as the names the sequences are written in.
gemmi::AlignmentScoring letter_scoring() {
  const gemmi::AlignmentScoring blosum = gemmi::prepare_blosum62_scoring();
  gemmi::AlignmentScoring s = blosum;
  const size_t n = blosum.matrix_encoding.size();
  s.matrix_encoding.assign(std::begin(kStandard), std::end(kStandard));
  s.score_matrix.assign(kLetters * kLetters, 0);
  for (size_t i = 0; i < kLetters; i++) {
    for (size_t j = 0; j < kLetters; j++) {
      std::int8_t score = 0;
      if (i < n && j < n) score = blosum.score_matrix[i * n + j];
      else score = kBlosumX[i < n ? i : j];
      s.score_matrix[i * kLetters + j] = score;
    }
  }
  return s;
}

std::string trimmed_name(const std::string& name) {
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const size_t last = name.find_last_not_of(' ');
  return name.substr(first, last - first + 1);
}

bool fail_with(std::string* p_reason, const char* reason) {
  *p_reason = reason;
  return false;
}

/// Walks the alignment's operations (M: a pair, I: a residue of P only, D: a residue
/// of Q only) into the pairs and the counts.
bool collect_pairs(const gemmi::AlignmentResult& result, const std::vector<std::string>& p,
                   const std::vector<std::string>& q, SequenceAlignment* a) {
  size_t i = 0;
  size_t j = 0;
  for (const gemmi::AlignmentResult::Item& item : result.cigar) {
    const size_t len = item.len();
    const char op = item.op();
    if (op == 'M') {
      if (i + len > p.size() || j + len > q.size()) return false;
      for (size_t k = 0; k < len; k++, i++, j++) {
        a->p_index.push_back((INT)i);
        a->q_index.push_back((INT)j);
        if (p[i] == q[j]) a->n_identical++;
        else a->n_mismatched++;
      }
    } else if (op == 'I') {
      a->n_p_left_out += (INT)len;
      i += len;
    } else {
      a->n_q_left_out += (INT)len;
      j += len;
    }
  }
  // Every residue of both sequences is either paired or left out, once.
  return i == p.size() && j == q.size();
}

}  // namespace

std::string amino_acid_letter(const std::string& name) {
  const std::string n = trimmed_name(name);
  for (const char* standard : kStandard) {
    if (n == standard) return n;
  }
  for (const auto& parent : kParents) {
    if (n == parent[0]) return parent[1];
  }
  return "X";
}

BOOL align_residue_sequences(const std::vector<std::string>& p_names, const std::vector<std::string>& q_names,
                             SequenceAlignment* p_alignment, std::string* p_reason) {
  if (p_names.empty() || q_names.empty()) return fail_with(p_reason, "an empty sequence cannot be aligned");
  // The aligner keeps one byte of its path for every cell of the table.
  if (!memory_request_fits((double)p_names.size() * (double)q_names.size())) {
    return fail_with(p_reason, "the sequences are too long to align in this machine's memory");
  }
  try {
    static const gemmi::AlignmentScoring scoring = letter_scoring();
    std::vector<std::string> p;
    std::vector<std::string> q;
    std::vector<std::string> p_letters;
    std::vector<std::string> q_letters;
    p.reserve(p_names.size());
    q.reserve(q_names.size());
    p_letters.reserve(p_names.size());
    q_letters.reserve(q_names.size());
    for (const std::string& s : p_names) p_letters.push_back(amino_acid_letter(p.emplace_back(trimmed_name(s))));
    for (const std::string& s : q_names) q_letters.push_back(amino_acid_letter(q.emplace_back(trimmed_name(s))));
    // P is gemmi's query, Q its target; no gap opens for free.
    const gemmi::AlignmentResult result = gemmi::align_string_sequences(p_letters, q_letters, std::vector<bool>(), scoring);
    SequenceAlignment a;
    if (!collect_pairs(result, p, q, &a)) return fail_with(p_reason, "the aligner gave an inconsistent alignment");
    a.score = result.score;
    const size_t shorter = p.size() < q.size() ? p.size() : q.size();
    a.identity = (double)a.n_identical / (double)shorter;
    *p_alignment = std::move(a);
    return TRUE;
  } catch (const std::bad_alloc&) {
    return fail_with(p_reason, "out of memory");
  } catch (const std::exception& e) {
    *p_reason = e.what();
    return FALSE;
  }
}

}  // namespace hingefit
