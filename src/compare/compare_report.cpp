// compare: the report a person reads on standard output, and the writing of the
// output files.
#include <algorithm>
#include <cstring>
#include <string>

#include "compare/compare.h"
#include "compare/compare_text.h"
#include "compare/compare_view.h"
#include "io/output_file.h"

namespace hingefit {

namespace {

/// RMSDh values per line of the table.
constexpr INT kTableColumns = 8;
/// Rows of the short table before it keeps only the chosen k's row.
constexpr INT kShortTableRows = 2;
/// Residue-name differences listed by name before the rest is only counted.
constexpr size_t kListedMismatches = 10;

std::string trimmed_atom_name(const CHAR* field) {
  std::string name(field, 4);
  const size_t first = name.find_first_not_of(' ');
  const size_t last = name.find_last_not_of(' ');
  return first == std::string::npos ? name : name.substr(first, last - first + 1);
}

// Every name from the input (file, chain, residue, atom and the labels built of them)
// goes through escape_control_bytes on its way into the report: an mmCIF chain name
// or a file name may hold a newline or a terminal's escape.

void fprint_side(FILE* fp, const char* label, const CompareSide& side, const std::string& atom) {
  std::fprintf(fp, "%s: %s, model %d, chain '%s' (store chain %d%s): %zu residues with atom %s", label,
               escape_control_bytes(side.path).c_str(), side.model, escape_control_bytes(side.chain_name).c_str(),
               side.store_chain, side.chain_named ? "" : ", the first amino-acid chain", side.residues.size(),
               escape_control_bytes(atom).c_str());
  if (side.n_with_alternates > 0) {
    std::fprintf(fp, ", %d with alternate locations (the first is used)", side.n_with_alternates);
  }
  std::fprintf(fp, "\n");
  if (side.n_realigned_atom_names > 0) {
    std::fprintf(fp, "Note: %d atom names of %s's file stand outside the name columns; read as the names they spell\n",
                 side.n_realigned_atom_names, label);
  }
}

/// The residue's name as "%.3s" would print it (up to a NUL), escaped.
std::string residue_name_shown(const CompareResidue& r) {
  return escape_control_bytes(std::string(r.residue_name, strnlen(r.residue_name, 3)));
}

BOOL prints_as_zero(AtomRealType x) {
  char text[32];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(x));
  return std::strcmp(text, "0.000000") == 0;
}

/// Q's residues need a column of their own when a pair joins residues of different
/// chains or numbers (another chain name, sequence pairing of renumbered chains).
BOOL any_label_differs(const CompareResult& result) {
  const ComparePairing& pairing = result.pairing;
  for (size_t t = 0; t < pairing.p_index.size(); t++) {
    const CompareResidue& rp = result.p.residues[static_cast<size_t>(pairing.p_index[t])];
    const CompareResidue& rq = result.q.residues[static_cast<size_t>(pairing.q_index[t])];
    if (rp.chain_name != rq.chain_name || rp.residue_no != rq.residue_no || rp.insertion_code != rq.insertion_code) {
      return TRUE;
    }
  }
  return FALSE;
}

/// The Domains and Hinges sections: each domain's residues, size and motion
/// relative to the reference domain, and the residues on both sides of each hinge.
void fprint_domains(FILE* fp, const CompareResult& result, const CompareView& view) {
  std::fprintf(fp, "Domains (motions relative to domain %d, %s; screw axes in P's frame):\n", view.reference_domain + 1,
               result.choice.reference_residue.empty() ? "the largest" : "holding the reference residue");
  std::fprintf(fp, "  domain   size  rotation  translation      RMSD  residues\n");
  for (size_t d = 0; d < view.domains.size(); d++) {
    const ViewDomain& domain = view.domains[d];
    std::string ranges;
    for (const std::string& label : domain.ranges) ranges += (ranges.empty() ? "" : ", ") + label;
    if (domain.reference) {
      std::fprintf(fp, "  %6zu  %5d  %-21s %9.3f  %s\n", d + 1, domain.n_residues, "reference", domain.rmsd,
                   escape_control_bytes(ranges).c_str());
    } else {
      std::fprintf(fp, "  %6zu  %5d  %8.2f  %11.2f %9.3f  %s\n", d + 1, domain.n_residues, domain.rotation_deg,
                   domain.translation, domain.rmsd, escape_control_bytes(ranges).c_str());
    }
  }
  std::fprintf(fp, "Hinges:%s\n", view.hinges.empty() ? " none" : "");
  if (view.hinges.empty()) return;
  std::fprintf(fp, "  hinge  domains  residues\n");
  std::string bending;
  for (size_t h = 0; h < view.hinges.size(); h++) {
    const ViewHinge& hinge = view.hinges[h];
    const std::string between = std::to_string(hinge.domain_before + 1) + "-" + std::to_string(hinge.domain_after + 1);
    std::fprintf(fp, "  %5zu  %-7s  %s | %s\n", h + 1, between.c_str(),
                 escape_control_bytes(hinge.before_label).c_str(), escape_control_bytes(hinge.after_label).c_str());
    if (!hinge.bending.empty()) bending += (bending.empty() ? "" : "; ") + std::to_string(h + 1) + " " + hinge.bending;
  }
  if (!bending.empty()) {
    std::fprintf(fp, "Bending residues (where each hinge can lie within the noise): %s\n",
                 escape_control_bytes(bending).c_str());
  }
}

/// The regions that do not move as one body, and whether the motion looks rigid at all.
void fprint_rigidity(FILE* fp, const CompareResult& result) {
  const CompareAnalysis& an = result.analysis;
  const DomainResult& dr = an.domains;
  std::string loose;
  for (size_t r = 0; r < dr.region_rigid.size(); r++)
    if (!dr.region_rigid[r]) loose += (loose.empty() ? "" : ", ") + std::to_string(r + 1);
  std::fprintf(fp, "Noise: %.3f A RMS an atom (%s)\n", dr.noise,
               result.choice.domains.noise > 0.0 ? "--noise" : "estimated from the residuals within the regions");
  if (!loose.empty()) {
    std::fprintf(fp, "Not rigid: region%s %s (own RMSD above twice the noise; joined to the domain that fits best, "
                 "merging none)\n", loose.find(',') == std::string::npos ? "" : "s", loose.c_str());
  }
  if (an.rule == CompareRule::kAuto && an.domain_choice.continuous) {
    std::fprintf(fp, "The motion looks like a continuous deformation rather than rigid domains: RMSDh(k) keeps "
                 "falling beyond the chosen cut.\n");
  }
}

/// How the pairs were made and what the two sequences have in common.
void fprint_pairing(FILE* fp, const CompareResult& result) {
  const ComparePairing& pairing = result.pairing;
  std::fprintf(fp, "Pairing: %s (", compare_pair_method_name(pairing.method));
  if (pairing.requested == ComparePairMethod::kAuto) {
    std::fprintf(fp, "auto: %d of the shorter chain's %d residues pair by number with the same name, 90%% needed",
                 pairing.n_same_name_by_number, pairing.n_shorter);
  } else {
    std::fprintf(fp, "--pair %s", compare_pair_method_name(pairing.requested));
  }
  std::fprintf(fp, "); sequence identity %.1f%%; %d aligned, %d mismatched, %d + %d left out\n",
               100.0 * pairing.identity, pairing.n_aligned, pairing.n_aligned - pairing.n_identical,
               pairing.n_p_left_out, pairing.n_q_left_out);
  if (!result.residues.empty()) {
    std::string ranges;
    for (const ResidueRange& range : result.residues) {
      if (!ranges.empty()) ranges += ", ";
      ranges += format_residue_range(range, result.p.chain_name);
    }
    std::fprintf(fp, "Residues of P taking part (--residues): %s; %d pair%s outside them left out\n",
                 escape_control_bytes(ranges).c_str(), pairing.n_outside_ranges,
                 pairing.n_outside_ranges == 1 ? "" : "s");
  }
}

// --- Structural scores of the pairing ---

/// The TM-scores of the pairs, the figures of the alignment and, when the chains
/// looked unrelated but were compared all the same, a warning.
void fprint_pairing_scores(FILE* fp, const ComparePairing& pairing) {
  std::fprintf(fp, "TM-score: %.4f (normalised by P), %.4f (by Q)", pairing.tm_p, pairing.tm_q);
  if (pairing.has_flexible_tm) {
    std::fprintf(fp, "; rigid alignment of %d pairs; flexible, domain by domain: %.4f (by P), %.4f (by Q)",
                 pairing.n_rigid_aligned, pairing.flexible_tm_p, pairing.flexible_tm_q);
  }
  std::fprintf(fp, "\nAligned: %d pairs, RMSD %.2f A after one fit, %.1f%% identical\n", pairing.n_aligned,
               pairing.aligned_rmsd, 100.0 * pairing.aligned_identity);
  if (pairing.allowed_unrelated) {
    std::fprintf(fp,
                 "Warning: P and Q look unrelated (TM-score %.3f by the shorter chain, sequence alignment %.1f "
                 "standard deviations above shuffled); compared as --allow-unrelated asks\n",
                 pairing.tm_shorter, pairing.sequence_z);
  }
}

// --- end of the structural scores ---

/// RMSDh(k), eight values a row. The short table holds the first rows and the row
/// of the chosen k, "..." standing for the rows between and after.
void fprint_rmsdh_table(FILE* fp, const CompareResult& result, CompareTable table) {
  const CompareAnalysis& an = result.analysis;
  // Once enough hinges cut the fragment into pieces that fit exactly, the rest of
  // the table prints as zeros: those rows shrink to one line.
  INT first_zero = an.max_k + 1;
  while (first_zero > 0 && prints_as_zero(an.rmsdh[static_cast<size_t>(first_zero) - 1])) first_zero--;
  INT last_row = an.max_k;
  if (first_zero <= an.max_k) last_row = std::min(an.max_k, (first_zero / kTableColumns + 1) * kTableColumns - 1);
  const INT chosen_row = an.k / kTableColumns * kTableColumns;
  auto shown = [&](INT row) {
    return table == CompareTable::kFull || row < kShortTableRows * kTableColumns || row == chosen_row;
  };
  BOOL omits = FALSE;
  for (INT row = 0; row <= an.max_k; row += kTableColumns) omits = omits || !shown(row);
  std::fprintf(fp, "RMSDh(k) for k = 0..%d hinges", an.max_k);
  if (result.choice.min_region > 1) std::fprintf(fp, ", regions of at least %d residues", result.choice.min_region);
  std::fprintf(fp, " (row k + column%s):\n", omits ? "; --table full for every row" : "");
  std::fprintf(fp, "     k");
  for (INT c = 0; c < kTableColumns; c++) std::fprintf(fp, "        +%d", c);
  std::fprintf(fp, "\n");
  BOOL skipped = FALSE;
  for (INT row = 0; row <= last_row; row += kTableColumns) {
    if (!shown(row)) {
      skipped = TRUE;
      continue;
    }
    if (skipped) std::fprintf(fp, "   ...\n");
    skipped = FALSE;
    std::fprintf(fp, "%6d", row);
    for (INT k = row; k <= last_row && k < row + kTableColumns; k++) {
      std::fprintf(fp, " %9f", static_cast<double>(an.rmsdh[static_cast<size_t>(k)]));
    }
    std::fprintf(fp, "\n");
  }
  if (skipped) {
    std::fprintf(fp, "   ...\n");
  } else if (last_row < an.max_k) {
    std::fprintf(fp, "%6d-%d: %f\n", last_row + 1, an.max_k, 0.0);
  }
}

}  // namespace

BOOL parse_compare_table(const char* word, CompareTable* p_table) {
  static const struct {
    const char* word;
    CompareTable table;
  } kTables[] = {{"none", CompareTable::kNone}, {"short", CompareTable::kShort}, {"full", CompareTable::kFull}};
  for (const auto& entry : kTables) {
    if (word != nullptr && std::strcmp(word, entry.word) == 0) {
      *p_table = entry.table;
      return TRUE;
    }
  }
  return FALSE;
}

void fprint_compare_report(FILE* fp, const CompareResult& result, const CompareView& view, CompareTable table) {
  const std::string atom = trimmed_atom_name(result.atom_name);
  const ComparePairing& pairing = result.pairing;
  const CompareAnalysis& an = result.analysis;
  fprint_side(fp, "P", result.p, atom);
  fprint_side(fp, "Q", result.q, atom);
  std::fprintf(fp, "Paired: %d residues by %s\n", an.n,
               pairing.method == ComparePairMethod::kSequence    ? "sequence alignment"
               : pairing.method == ComparePairMethod::kStructure ? "structural alignment"
                                                                 : "residue number and insertion code");
  fprint_pairing(fp, result);
  fprint_pairing_scores(fp, pairing);
  std::fprintf(fp, "P only: %s\n", escape_control_bytes(compare_compact_ranges(result.p, pairing.p_only)).c_str());
  std::fprintf(fp, "Q only: %s\n", escape_control_bytes(compare_compact_ranges(result.q, pairing.q_only)).c_str());
  if (pairing.order_breaks > 0) {
    std::fprintf(fp, "Order: Q holds the paired residues in another order (%d break%s); pairs follow P\n",
                 pairing.order_breaks, pairing.order_breaks == 1 ? "" : "s");
  }
  if (!pairing.name_mismatches.empty()) {
    std::fprintf(fp, "Residue names differ at %zu pair%s:", pairing.name_mismatches.size(),
                 pairing.name_mismatches.size() == 1 ? "" : "s");
    for (size_t m = 0; m < pairing.name_mismatches.size() && m < kListedMismatches; m++) {
      const size_t t = static_cast<size_t>(pairing.name_mismatches[m]);
      const CompareResidue& rp = result.p.residues[static_cast<size_t>(pairing.p_index[t])];
      const CompareResidue& rq = result.q.residues[static_cast<size_t>(pairing.q_index[t])];
      std::fprintf(fp, " %s %s/%s", escape_control_bytes(compare_residue_label(rp)).c_str(),
                   residue_name_shown(rp).c_str(), residue_name_shown(rq).c_str());
    }
    if (pairing.name_mismatches.size() > kListedMismatches) std::fprintf(fp, " ...");
    std::fprintf(fp, "\n");
  }

  // The result first; the table of every k, which can run to hundreds of lines, last.
  std::fprintf(fp, "RMSD = %f\n", static_cast<double>(an.rmsd));
  std::fprintf(fp, "Chosen k = %d: %s\n", an.k, compare_choice_reason(result).c_str());
  std::fprintf(fp, "RMSDh(%d) = %f\n", an.k, static_cast<double>(an.rmsdh[static_cast<size_t>(an.k)]));

  const BOOL show_q = any_label_differs(result);
  std::fprintf(fp, "Rigid regions:\n");
  std::fprintf(fp, "  region  %-20s%s  pairs  positions        RMSD\n", show_q ? "residues in P" : "residues",
               show_q ? "  residues in Q       " : "");
  for (size_t r = 0; r < an.regions.size(); r++) {
    const CompareRegion& region = an.regions[r];
    const CompareResidue& p_first = result.p.residues[static_cast<size_t>(pairing.p_index[region.first])];
    const CompareResidue& p_last = result.p.residues[static_cast<size_t>(pairing.p_index[region.last])];
    const std::string positions = std::to_string(region.first + 1) + "-" + std::to_string(region.last + 1);
    std::fprintf(fp, "  %6zu  %-20s", r + 1, escape_control_bytes(compare_range_label(p_first, p_last)).c_str());
    if (show_q) {
      const CompareResidue& q_first = result.q.residues[static_cast<size_t>(pairing.q_index[region.first])];
      const CompareResidue& q_last = result.q.residues[static_cast<size_t>(pairing.q_index[region.last])];
      std::fprintf(fp, "  %-20s", escape_control_bytes(compare_range_label(q_first, q_last)).c_str());
    }
    std::fprintf(fp, "  %5d  %-12s %9f\n", region.last - region.first + 1, positions.c_str(),
                 static_cast<double>(region.rmsd));
  }
  fprint_domains(fp, result, view);
  fprint_rigidity(fp, result);
  if (table != CompareTable::kNone) fprint_rmsdh_table(fp, result, table);
}

BOOL write_compare_file(const char* path, const std::string& text, std::string* p_reason) {
  // The name is opened as given: no shell, no expansion, "-" is a file named "-".
  // The text goes to a temporary file renamed over the target when complete.
  return write_output_set({OutputText{path, text}}, {}, p_reason);
}

}  // namespace hingefit
