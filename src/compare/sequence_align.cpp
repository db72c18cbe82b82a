// Global sequence alignment of two chains through gemmi's aligner (the one gemmi uses
// to align a model's residues with its sequence), with BLOSUM62 scores, turned into
// the pairs of residue indices that the comparison superposes.
#include "compare/sequence_align.h"

#include <gemmi/seqalign.hpp>

#include <exception>
#include <map>
#include <new>
#include <utility>

#include "rmsdh/memory_limit.h"
#include "rmsdh/rmsdh.h"

namespace hingefit {

namespace {

/// gemmi codes residue names in one byte.
constexpr size_t kMaxNames = 255;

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

BOOL align_residue_sequences(const std::vector<std::string>& p_names, const std::vector<std::string>& q_names,
                             SequenceAlignment* p_alignment, std::string* p_reason) {
  if (p_names.empty() || q_names.empty()) return fail_with(p_reason, "an empty sequence cannot be aligned");
  // The aligner keeps one byte of its path for every cell of the table.
  if (!memory_request_fits((double)p_names.size() * (double)q_names.size())) {
    return fail_with(p_reason, "the sequences are too long to align in this machine's memory");
  }
  try {
    const gemmi::AlignmentScoring scoring = gemmi::prepare_blosum62_scoring();
    std::vector<std::string> p;
    std::vector<std::string> q;
    p.reserve(p_names.size());
    q.reserve(q_names.size());
    std::map<std::string, bool> names;
    for (const std::string& s : scoring.matrix_encoding) names[s] = true;
    for (const std::string& s : p_names) names[p.emplace_back(trimmed_name(s))] = true;
    for (const std::string& s : q_names) names[q.emplace_back(trimmed_name(s))] = true;
    if (names.size() > kMaxNames) return fail_with(p_reason, "too many different residue names to align");
    // P is gemmi's query, Q its target; no gap opens for free.
    const gemmi::AlignmentResult result = gemmi::align_string_sequences(p, q, std::vector<bool>(), scoring);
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
