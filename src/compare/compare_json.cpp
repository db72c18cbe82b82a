// compare: the whole result as one JSON document for programs (described by
// schema/compare.schema.json).
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/compare_view.h"
#include "compare/json_writer.h"

namespace hingefit {

namespace {

/// A character field as text: a blank (no chain identifier, no insertion code) is "".
std::string field_text(CHAR c) { return c == ' ' ? std::string() : std::string(1, c); }

// Strips blanks at both ends of a fixed-width field. The field carries no terminator, so its
// length must be given: "  A" with n = 3 becomes "A", and "ALA" stays as it is.
std::string trimmed(const CHAR* chars, size_t n) {
  std::string text(chars, n);
  const size_t first = text.find_first_not_of(' ');
  // An all-blank field must leave here: substr with a start of npos would throw.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

/// Single-precision figures go out widened to double, so that "%f" of a value read
/// back prints what the report prints.
double real(AtomRealType x) { return static_cast<double>(x); }

// The number, insertion code and name stand apart for programs, and the label joins them for
// people: chain "A", number 35 and code 'B' give "A35B", while chain "A1" with number 35 gives
// "A1:35".
void write_residue(JsonWriter* w, const CompareResidue& r) {
  json_open(w, '{');
  json_member(w, "chain_id", r.chain_name);
  json_member(w, "residue_no", r.residue_no);
  json_member(w, "insertion_code", field_text(r.insertion_code));
  json_member(w, "residue_name", trimmed(r.residue_name, 3));
  json_member(w, "label", compare_residue_label(r));
  json_close(w, '}');
}

// Both sides get the same atom_name, since one atom name serves the whole comparison. It is
// written at its full four characters, blanks included, because their placing is part of the name;
// residue names are trimmed instead.
void write_side(JsonWriter* w, const CompareSide& side, const CHAR* atom_name) {
  json_open(w, '{');
  json_member(w, "path", side.path);
  json_member(w, "model", side.model);
  json_member(w, "chain_id", side.chain_name);
  json_member(w, "chain_named", side.chain_named);
  json_member(w, "store_chain", side.store_chain);
  json_member(w, "chain_type", static_cast<int>(side.chain_type));
  json_member(w, "atom_name", std::string(atom_name, 4));
  json_member(w, "n_residues", side.residues.size());
  json_member(w, "n_with_alternates", side.n_with_alternates);
  json_close(w, '}');
}

// The indices point into side.residues directly, not into the list of pairs, so p_only must go
// with P and q_only with Q.
void write_left_out(JsonWriter* w, const CompareSide& side, const std::vector<INT>& indices) {
  json_open(w, '{');
  json_member(w, "count", indices.size());
  // compare_compact_ranges answers "none" for an empty list, which suits a report but would look
  // like a label here, so an empty list is written as an empty string.
  json_member(w, "ranges", indices.empty() ? std::string() : compare_compact_ranges(side, indices));
  json_key(w, "residues");
  json_open(w, '[');
  for (INT i : indices) {
    json_begin_item(w);
    write_residue(w, side.residues[static_cast<size_t>(i)]);
  }
  json_close(w, ']');
  json_close(w, '}');
}

// Names how the chosen k came about, including the two outcomes where the request was not met as
// given. choose_name below tells only what was asked for.
const char* rule_name(CompareRule rule) {
  switch (rule) {
    case CompareRule::kRequested:
      return "k";
    case CompareRule::kRequestedLowered:
      return "k_lowered";
    case CompareRule::kMaxRMSD:
      return "max_rmsd";
    case CompareRule::kMaxRMSDUnreached:
      return "max_rmsd_unreached";
    case CompareRule::kAuto:
      return "auto";
  }
  return "";
}

// A negative requested_k means that no k was given, so k = 0 is a request like any other. A given
// k goes before a limit on the RMSD, and "auto" is what remains when neither was set.
const char* choose_name(const CompareChoice& choice) {
  if (choice.requested_k >= 0) return "k";
  return choice.by_max_rmsd ? "max_rmsd" : "auto";
}

// Each component passes through document_figure, as the single figures of the domains do. The
// rotation and shift of a region go out through json_triple instead.
void write_rounded_triple(JsonWriter* w, const double* values) {
  json_open(w, '[');
  for (int c = 0; c < 3; c++) {
    json_begin_item(w);
    json_value(w, document_figure(values[c]));
  }
  json_close(w, ']');
}

// --- Structural scores of the pairing ---

/// {"p": ..., "q": ...}: a score normalised by P and by Q.
void write_pq(JsonWriter* w, const char* key, double p, double q) {
  json_key(w, key);
  json_open(w, '{');
  json_member(w, "p", p);
  json_member(w, "q", q);
  json_close(w, '}');
}

/// The pairs as labels, the TM-scores, the figures of the alignment and of the
/// relatedness check, as members of the open pairing object.
void write_pairing_scores(JsonWriter* w, const CompareResult& result) {
  const ComparePairing& pairing = result.pairing;
  json_key(w, "pairs");
  json_open(w, '[');
  // p_index and q_index run in parallel: entry t of each names the two residues of pair t. The
  // array keeps that order, so the 1-based positions given elsewhere in the pairing count along
  // it.
  for (size_t t = 0; t < pairing.p_index.size(); t++) {
    json_begin_item(w);
    json_open(w, '[');
    json_begin_item(w);
    json_value(w, compare_residue_label(result.p.residues[static_cast<size_t>(pairing.p_index[t])]));
    json_begin_item(w);
    json_value(w, compare_residue_label(result.q.residues[static_cast<size_t>(pairing.q_index[t])]));
    json_close(w, ']');
  }
  json_close(w, ']');
  write_pq(w, "tm_score", pairing.tm_p, pairing.tm_q);
  if (pairing.has_flexible_tm) {
    write_pq(w, "flexible_tm_score", pairing.flexible_tm_p, pairing.flexible_tm_q);
  } else {
    // A figure that was not made is written as null and its key kept, so a reader can tell it from
    // a score of zero.
    json_member(w, "flexible_tm_score", nullptr);
  }
  json_key(w, "aligned");
  json_open(w, '{');
  // This count is taken when the whole chains are paired, and restrict_compare_pairs leaves it
  // alone. With 200 pairs of which residue ranges keep 50, "n" stays 200 while the "pairs" array
  // holds 50.
  json_member(w, "n", pairing.n_aligned);
  json_member(w, "rmsd", pairing.aligned_rmsd);
  json_member(w, "identity", pairing.aligned_identity);
  // Only pair_by_structure counts the pairs of the rigid alignment, before the refinement by
  // domains changes them. For the other methods the field holds no result.
  if (pairing.method == ComparePairMethod::kStructure) {
    json_member(w, "n_rigid", pairing.n_rigid_aligned);
  } else {
    json_member(w, "n_rigid", nullptr);
  }
  json_close(w, '}');
  json_key(w, "relatedness");
  json_open(w, '{');
  json_member(w, "tm_score_shorter", pairing.tm_shorter);
  json_member(w, "identity_shorter", pairing.identity);
  // check_relatedness leaves sequence_z at 0.0 when it makes no score, for example at an identity
  // of 0.5 or more, or when a chain has fewer than 30 residues. The flag keeps that zero from
  // being read as a measured one.
  if (pairing.has_sequence_z) {
    json_member(w, "sequence_z", pairing.sequence_z);
  } else {
    json_member(w, "sequence_z", nullptr);
  }
  json_member(w, "unrelated", static_cast<bool>(pairing.unrelated));
  json_close(w, '}');
}

// --- end of the structural scores ---

/// The domains of the chosen cut, each with its motion relative to the reference.
void write_domains(JsonWriter* w, const CompareView& view) {
  json_object_list(w, view.domains.size(), [&](size_t d) {
    const ViewDomain& domain = view.domains[d];
    json_member(w, "domain", d + 1);
    json_key(w, "residues");
    json_list(w, domain.ranges);
    // The view counts regions from 0 and the document from 1, so regions 0 and 2 are written as
    // [1, 3] and match the "region" numbers of the regions list.
    std::vector<INT> regions;
    for (INT r : domain.regions) regions.push_back(r + 1);
    json_key(w, "regions");
    json_list(w, regions);
    json_member(w, "n_residues", domain.n_residues);
    json_member(w, "reference", static_cast<bool>(domain.reference));
    json_member(w, "rmsd", document_figure(domain.rmsd));
    json_member(w, "rotation_deg", document_figure(domain.rotation_deg));
    json_key(w, "screw_axis");
    if (domain.has_axis) {
      json_open(w, '{');
      json_key(w, "direction");
      write_rounded_triple(w, domain.direction);
      json_key(w, "point");
      write_rounded_triple(w, domain.point);
      json_member(w, "translation", document_figure(domain.translation));
      json_close(w, '}');
    } else {
      json_value(w, nullptr);
    }
  });
}

// Domains and positions are shifted to count from 1, like the numbers in the other lists:
// last_before = 41 and first_after = 42 give positions [42, 43].
void write_hinges(JsonWriter* w, const CompareView& view) {
  json_object_list(w, view.hinges.size(), [&](size_t h) {
    const ViewHinge& hinge = view.hinges[h];
    json_member(w, "hinge", h + 1);
    json_key(w, "domains");
    json_list(w, std::vector<INT>{hinge.domain_before + 1, hinge.domain_after + 1});
    json_key(w, "residues");
    json_list(w, std::vector<std::string>{hinge.before_label, hinge.after_label});
    json_key(w, "positions");
    json_list(w, std::vector<INT>{hinge.last_before + 1, hinge.first_after + 1});
    if (!hinge.bending.empty()) {
      json_member(w, "bending_residues", hinge.bending);
    } else {
      json_member(w, "bending_residues", nullptr);
    }
  });
}

/// What each pair did: its distance after the global fit and after its domain's.
void write_residue_deviations(JsonWriter* w, const CompareView& view) {
  json_object_list(w, view.pairs.size(), [&](size_t t) {
    const ViewPair& pair = view.pairs[t];
    json_member(w, "label", pair.p_label);
    // Counted from 1, so that it matches the "domain" number in the domains list.
    json_member(w, "domain", pair.domain + 1);
    json_member(w, "d_global", document_figure(pair.d_global));
    json_member(w, "d_domain", document_figure(pair.d_domain));
  });
}

// A region's ends are positions in the list of pairs, so a residue is found in two steps: with
// region.first = 10 and index[10] = 12, the range starts at side.residues[12]. The index list must
// belong to the side passed with it; the same region then gives P's range or Q's.
void write_range(JsonWriter* w, const CompareSide& side, const std::vector<INT>& index, const CompareRegion& region) {
  const CompareResidue& first = side.residues[static_cast<size_t>(index[static_cast<size_t>(region.first)])];
  const CompareResidue& last = side.residues[static_cast<size_t>(index[static_cast<size_t>(region.last)])];
  json_open(w, '{');
  json_member(w, "label", compare_range_label(first, last));
  json_key(w, "first");
  write_residue(w, first);
  json_key(w, "last");
  write_residue(w, last);
  json_close(w, '}');
}

// The pairing, the curve and the regions are read from the result, but the domains, hinges and
// deviations from the view. The view must therefore be made from this same result, or the region
// numbers in the domains would not fit the regions list.
void write_document(JsonWriter* w, const CompareResult& result, const CompareView& view) {
  const ComparePairing& pairing = result.pairing;
  const CompareAnalysis& an = result.analysis;
  json_open(w, '{');
  json_member(w, "format", "hingefit-tools compare");
  json_member(w, "version", 1);
  json_key(w, "inputs");
  json_open(w, '{');
  json_key(w, "P");
  write_side(w, result.p, result.atom_name);
  json_key(w, "Q");
  write_side(w, result.q, result.atom_name);
  json_close(w, '}');

  json_key(w, "options");
  json_open(w, '{');
  // Zero is a valid request, so the test is for a negative value and not for zero.
  if (result.choice.requested_k >= 0) {
    json_member(w, "k", result.choice.requested_k);
  } else {
    json_member(w, "k", nullptr);
  }
  json_member(w, "max_rmsd", result.choice.max_rmsd);
  json_member(w, "min_region", result.choice.min_region);
  json_member(w, "precision", analysis_precision_name(result.choice.precision));
  json_member(w, "pair", compare_pair_method_name(pairing.requested));
  json_key(w, "residues");
  json_open(w, '[');
  for (const ResidueRange& range : result.residues) {
    json_begin_item(w);
    json_value(w, format_residue_range(range, result.p.chain_name));
  }
  json_close(w, ']');
  json_member(w, "choose", choose_name(result.choice));
  json_member(w, "min_domain", result.choice.domains.min_domain);
  json_member(w, "min_rotation", result.choice.domains.min_rotation_deg);
  json_member(w, "min_motion", result.choice.domains.min_motion);
  json_member(w, "significance", result.choice.domains.significance);
  // A noise level that is not above zero counts as not given. The level found by the automatic
  // choice is written separately, under "choice".
  if (result.choice.domains.noise > 0.0) {
    json_member(w, "noise", result.choice.domains.noise);
  } else {
    json_member(w, "noise", nullptr);
  }
  if (!result.choice.reference_residue.empty()) {
    json_member(w, "reference_residue", result.choice.reference_residue);
  } else {
    json_member(w, "reference_residue", nullptr);
  }
  json_close(w, '}');

  json_key(w, "pairing");
  json_open(w, '{');
  json_member(w, "n_paired", an.n);
  json_member(w, "method", compare_pair_method_name(pairing.method));
  json_member(w, "identity", pairing.identity);
  json_member(w, "n_aligned", pairing.n_aligned);
  json_member(w, "n_identical", pairing.n_identical);
  // Derived from the whole-chain counts: 200 aligned and 190 identical give 10. The
  // name_mismatches list below can be shorter, since restrict_compare_pairs drops entries outside
  // the chosen ranges but keeps these counts.
  json_member(w, "n_mismatched", pairing.n_aligned - pairing.n_identical);
  json_member(w, "n_p_left_out", pairing.n_p_left_out);
  json_member(w, "n_q_left_out", pairing.n_q_left_out);
  json_member(w, "n_outside_ranges", pairing.n_outside_ranges);
  json_key(w, "p_only");
  // After a restriction to ranges this list holds only P's unpaired residues inside them, so its
  // count can be below n_p_left_out. Q's list is not narrowed.
  write_left_out(w, result.p, pairing.p_only);
  json_key(w, "q_only");
  write_left_out(w, result.q, pairing.q_only);
  json_member(w, "order_breaks", pairing.order_breaks);
  write_pairing_scores(w, result);
  json_key(w, "name_mismatches");
  json_open(w, '[');
  // Each entry is a position in the list of pairs, not a residue index, and so has to go through
  // p_index and q_index to reach the residues.
  for (INT t : pairing.name_mismatches) {
    json_begin_item(w);
    json_open(w, '{');
    json_member(w, "position", t + 1);
    json_key(w, "p");
    write_residue(w, result.p.residues[static_cast<size_t>(pairing.p_index[t])]);
    json_key(w, "q");
    write_residue(w, result.q.residues[static_cast<size_t>(pairing.q_index[t])]);
    json_close(w, '}');
  }
  json_close(w, ']');
  json_close(w, '}');

  json_member(w, "rmsd", real(an.rmsd));
  json_member(w, "max_k", an.max_k);
  json_key(w, "rmsdh");
  json_open(w, '[');
  // The entries run from k = 0 upwards, so a reader can use k itself as the index, as the "rmsdh"
  // member of the choice does with an.k.
  for (AtomRealType x : an.rmsdh) {
    json_begin_item(w);
    json_value(w, real(x));
  }
  json_close(w, ']');

  json_key(w, "choice");
  json_open(w, '{');
  json_member(w, "k", an.k);
  json_member(w, "rule", rule_name(an.rule));
  json_member(w, "reason", compare_choice_reason(result));
  json_member(w, "rmsdh", real(an.rmsdh[static_cast<size_t>(an.k)]));
  // The test, noise and continuous members belong to the automatic choice. Under the other rules
  // their keys are left out, not set to null.
  if (an.rule == CompareRule::kAuto) {
    const DomainChoice& dc = an.domain_choice;
    json_key(w, "test");
    json_open(w, '{');
    json_member(w, "candidates", dc.n_candidates);
    // At k = 0 there is no smaller k to have tested against, so the three figures are null; the
    // number of candidates is still given.
    if (dc.k > 0) {
      json_member(w, "against_k", dc.tested_against);
      json_member(w, "f_statistic", document_figure(dc.f_statistic));
      json_member(w, "log10_p", document_figure(dc.log10_p));
    } else {
      json_member(w, "against_k", nullptr);
      json_member(w, "f_statistic", nullptr);
      json_member(w, "log10_p", nullptr);
    }
    json_close(w, '}');
    json_member(w, "noise", document_figure(an.domain_choice.noise));
    json_member(w, "continuous", static_cast<bool>(an.domain_choice.continuous));
  }
  json_close(w, '}');

  // States the order of the two steps, because it changes the result: with a shift of (1, 0, 0)
  // and a quarter turn about z, the origin goes to (0, 1, 0), whereas turning first and shifting
  // after would give (1, 0, 0).
  json_member(w, "motion", "new = rotation (q + shift) carries a point q of Q's region onto P");
  json_key(w, "regions");
  json_open(w, '[');
  for (size_t r = 0; r < an.regions.size(); r++) {
    const CompareRegion& region = an.regions[r];
    json_begin_item(w);
    json_open(w, '{');
    json_member(w, "region", r + 1);
    json_key(w, "p_residues");
    write_range(w, result.p, pairing.p_index, region);
    json_key(w, "q_residues");
    write_range(w, result.q, pairing.q_index, region);
    json_key(w, "positions");
    json_open(w, '{');
    json_member(w, "first", region.first + 1);
    json_member(w, "last", region.last + 1);
    json_close(w, '}');
    // Both ends belong to the region, hence the added one: first = 10 and last = 24 make 15 pairs.
    json_member(w, "n_pairs", region.last - region.first + 1);
    json_member(w, "rmsd", real(region.rmsd));
    json_key(w, "rotation");
    json_open(w, '[');
    for (const auto& row : region.rotation.r) {
      json_begin_item(w);
      json_triple(w, row);
    }
    json_close(w, ']');
    json_key(w, "shift");
    json_triple(w, region.shift.c);
    // region_rigid may hold fewer entries than there are regions. The bound check prevents a read
    // past its end, and a region without an entry gets no "rigid" key.
    if (r < an.domains.region_rigid.size()) {
      json_member(w, "rigid", static_cast<bool>(an.domains.region_rigid[r]));
    }
    json_close(w, '}');
  }
  json_close(w, ']');
  json_key(w, "domains");
  write_domains(w, view);
  json_key(w, "hinges");
  write_hinges(w, view);
  json_key(w, "residues");
  write_residue_deviations(w, view);
  json_close(w, '}');
}

}  // namespace

// The text is built in a local writer and moved out only when complete, so on an exception the
// caller gets FALSE and *p_text keeps what it held.
BOOL make_compare_json(const CompareResult& result, const CompareView& view, std::string* p_text) {
  try {
    JsonWriter w;
    write_document(&w, result, view);
    w.text += '\n';
    *p_text = std::move(w.text);
    return TRUE;
  } catch (const std::exception&) {
    return FALSE;
  }
}

// For callers without a view. The view is made first, and if that fails nothing is written; its
// reason is dropped, so the caller learns only that the call failed.
BOOL make_compare_json(const CompareResult& result, std::string* p_text) {
  CompareView view;
  std::string reason;
  return make_compare_view(result, &view, &reason) && make_compare_json(result, view, p_text);
}

}  // namespace hingefit
