// compare: the whole result as one JSON document for programs (described by
// schema/compare.schema.json).
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "compare/compare.h"

namespace hingefit {

namespace {

using Json = nlohmann::ordered_json;

// The document is written as text here, laid out exactly as nlohmann's dump(2) lays
// out a json object, with nlohmann formatting each single value (numbers, strings
// with their escapes). A tree of nlohmann objects and arrays is not used: its
// destructor allocates a working list to take the tree apart, and when memory runs
// out that throws inside a destructor, which ends the process instead of failing.

/// The text so far, and for each container still open whether it has an item yet.
struct JsonWriter {
  std::string text;
  std::vector<bool> has_items;
};

/// One value as nlohmann writes it. A byte of a file name that is not UTF-8 becomes
/// U+FFFD rather than an error, so that the document can always be written.
template <typename T>
void write_value(JsonWriter* w, const T& value) {
  w->text += Json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

/// The comma, newline and indentation before the next item of the open container.
void begin_item(JsonWriter* w) {
  if (w->has_items.back()) w->text += ',';
  w->text += '\n';
  w->text.append(2 * w->has_items.size(), ' ');
  w->has_items.back() = true;
}

void open_container(JsonWriter* w, char bracket) {
  w->text += bracket;
  w->has_items.push_back(false);
}

/// An empty container stays on one line ("[]", "{}"), as nlohmann writes it.
void close_container(JsonWriter* w, char bracket) {
  const bool had_items = w->has_items.back();
  w->has_items.pop_back();
  if (had_items) {
    w->text += '\n';
    w->text.append(2 * w->has_items.size(), ' ');
  }
  w->text += bracket;
}

void write_key(JsonWriter* w, const char* key) {
  begin_item(w);
  write_value(w, key);
  w->text += ": ";
}

/// "key": value, as one member of the open object.
template <typename T>
void write_member(JsonWriter* w, const char* key, const T& value) {
  write_key(w, key);
  write_value(w, value);
}

/// A character field as text: a blank (no chain identifier, no insertion code) is "".
std::string field_text(CHAR c) { return c == ' ' ? std::string() : std::string(1, c); }

std::string trimmed(const CHAR* chars, size_t n) {
  std::string text(chars, n);
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

/// Single-precision figures go out widened to double, so that "%f" of a value read
/// back prints what the report prints.
double real(AtomRealType x) { return static_cast<double>(x); }

void write_residue(JsonWriter* w, const CompareResidue& r) {
  open_container(w, '{');
  write_member(w, "chain_id", r.chain_name);
  write_member(w, "residue_no", r.residue_no);
  write_member(w, "insertion_code", field_text(r.insertion_code));
  write_member(w, "residue_name", trimmed(r.residue_name, 3));
  write_member(w, "label", compare_residue_label(r));
  close_container(w, '}');
}

void write_side(JsonWriter* w, const CompareSide& side, const CHAR* atom_name) {
  open_container(w, '{');
  write_member(w, "path", side.path);
  write_member(w, "model", side.model);
  write_member(w, "chain_id", side.chain_name);
  write_member(w, "chain_named", side.chain_named);
  write_member(w, "store_chain", side.store_chain);
  write_member(w, "chain_type", static_cast<int>(side.chain_type));
  write_member(w, "atom_name", std::string(atom_name, 4));
  write_member(w, "n_residues", side.residues.size());
  write_member(w, "n_with_alternates", side.n_with_alternates);
  close_container(w, '}');
}

void write_left_out(JsonWriter* w, const CompareSide& side, const std::vector<INT>& indices) {
  open_container(w, '{');
  write_member(w, "count", indices.size());
  write_member(w, "ranges", indices.empty() ? std::string() : compare_compact_ranges(side, indices));
  write_key(w, "residues");
  open_container(w, '[');
  for (INT i : indices) {
    begin_item(w);
    write_residue(w, side.residues[static_cast<size_t>(i)]);
  }
  close_container(w, ']');
  close_container(w, '}');
}

/// Three numbers as an array.
void write_triple(JsonWriter* w, const AtomRealType* values) {
  open_container(w, '[');
  for (int c = 0; c < 3; c++) {
    begin_item(w);
    write_value(w, real(values[c]));
  }
  close_container(w, ']');
}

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

const char* choose_name(const CompareChoice& choice) {
  if (choice.requested_k >= 0) return "k";
  return choice.by_max_rmsd ? "max_rmsd" : "auto";
}

/// A double-precision figure of the domain analysis to 6 decimals: its angles come
/// through the mathematical library, whose last bits may differ between processors
/// (fused multiply-add variants), and the document should not.
double rounded(double x) { return std::round(x * 1e6) / 1e6 + 0.0; }

void write_rounded_triple(JsonWriter* w, const double* values) {
  open_container(w, '[');
  for (int c = 0; c < 3; c++) {
    begin_item(w);
    write_value(w, rounded(values[c]));
  }
  close_container(w, ']');
}

/// A list of integers or of strings as an array.
template <typename T>
void write_list(JsonWriter* w, const std::vector<T>& values) {
  open_container(w, '[');
  for (const T& value : values) {
    begin_item(w);
    write_value(w, value);
  }
  close_container(w, ']');
}

/// The domains of the chosen cut, each with its motion relative to the reference.
void write_domains(JsonWriter* w, const CompareResult& result) {
  const DomainResult& dr = result.analysis.domains;
  open_container(w, '[');
  for (size_t d = 0; d < dr.domains.size(); d++) {
    const Domain& domain = dr.domains[d];
    begin_item(w);
    open_container(w, '{');
    write_member(w, "domain", d + 1);
    write_key(w, "residues");
    write_list(w, compare_domain_ranges(result, d));
    std::vector<INT> regions;
    for (INT r : domain.regions) regions.push_back(r + 1);
    write_key(w, "regions");
    write_list(w, regions);
    write_member(w, "n_residues", domain.n_residues);
    write_member(w, "reference", static_cast<bool>(domain.reference));
    write_member(w, "rmsd", rounded(domain.rmsd));
    write_member(w, "rotation_deg", domain.reference ? 0.0 : rounded(domain.motion.rotation_deg));
    write_key(w, "screw_axis");
    if (!domain.reference && domain.motion.has_axis) {
      open_container(w, '{');
      write_key(w, "direction");
      write_rounded_triple(w, domain.motion.direction);
      write_key(w, "point");
      write_rounded_triple(w, domain.motion.point);
      write_member(w, "translation", rounded(domain.motion.translation));
      close_container(w, '}');
    } else {
      write_value(w, nullptr);
    }
    close_container(w, '}');
  }
  close_container(w, ']');
}

void write_hinges(JsonWriter* w, const CompareResult& result) {
  const DomainResult& dr = result.analysis.domains;
  open_container(w, '[');
  for (size_t h = 0; h < dr.hinges.size(); h++) {
    const DomainHinge& hinge = dr.hinges[h];
    const CompareResidue& before =
        result.p.residues[static_cast<size_t>(result.pairing.p_index[static_cast<size_t>(hinge.last_before)])];
    const CompareResidue& after =
        result.p.residues[static_cast<size_t>(result.pairing.p_index[static_cast<size_t>(hinge.first_after)])];
    begin_item(w);
    open_container(w, '{');
    write_member(w, "hinge", h + 1);
    write_key(w, "domains");
    write_list(w, std::vector<INT>{hinge.domain_before + 1, hinge.domain_after + 1});
    write_key(w, "residues");
    write_list(w, std::vector<std::string>{compare_residue_label(before), compare_residue_label(after)});
    write_key(w, "positions");
    write_list(w, std::vector<INT>{hinge.last_before + 1, hinge.first_after + 1});
    const std::string bending = compare_bending_label(result, h);
    if (!bending.empty()) {
      write_member(w, "bending_residues", bending);
    } else {
      write_member(w, "bending_residues", nullptr);
    }
    close_container(w, '}');
  }
  close_container(w, ']');
}

void write_range(JsonWriter* w, const CompareSide& side, const std::vector<INT>& index, const CompareRegion& region) {
  const CompareResidue& first = side.residues[static_cast<size_t>(index[static_cast<size_t>(region.first)])];
  const CompareResidue& last = side.residues[static_cast<size_t>(index[static_cast<size_t>(region.last)])];
  open_container(w, '{');
  write_member(w, "label", compare_range_label(first, last));
  write_key(w, "first");
  write_residue(w, first);
  write_key(w, "last");
  write_residue(w, last);
  close_container(w, '}');
}

void write_document(JsonWriter* w, const CompareResult& result) {
  const ComparePairing& pairing = result.pairing;
  const CompareAnalysis& an = result.analysis;
  open_container(w, '{');
  write_member(w, "format", "hingefit-tools compare");
  write_member(w, "version", 1);
  write_key(w, "inputs");
  open_container(w, '{');
  write_key(w, "P");
  write_side(w, result.p, result.atom_name);
  write_key(w, "Q");
  write_side(w, result.q, result.atom_name);
  close_container(w, '}');

  write_key(w, "options");
  open_container(w, '{');
  if (result.choice.requested_k >= 0) {
    write_member(w, "k", result.choice.requested_k);
  } else {
    write_member(w, "k", nullptr);
  }
  write_member(w, "max_rmsd", result.choice.max_rmsd);
  write_member(w, "min_region", result.choice.min_region);
  write_member(w, "precision", analysis_precision_name(result.choice.precision));
  write_member(w, "pair", compare_pair_method_name(pairing.requested));
  write_key(w, "residues");
  open_container(w, '[');
  for (const ResidueRange& range : result.residues) {
    begin_item(w);
    write_value(w, format_residue_range(range, result.p.chain_name));
  }
  close_container(w, ']');
  write_member(w, "choose", choose_name(result.choice));
  write_member(w, "min_domain", result.choice.domains.min_domain);
  write_member(w, "min_rotation", result.choice.domains.min_rotation_deg);
  write_member(w, "min_motion", result.choice.domains.min_motion);
  write_member(w, "significance", result.choice.domains.significance);
  if (result.choice.domains.noise > 0.0) {
    write_member(w, "noise", result.choice.domains.noise);
  } else {
    write_member(w, "noise", nullptr);
  }
  if (!result.choice.reference_residue.empty()) {
    write_member(w, "reference_residue", result.choice.reference_residue);
  } else {
    write_member(w, "reference_residue", nullptr);
  }
  close_container(w, '}');

  write_key(w, "pairing");
  open_container(w, '{');
  write_member(w, "n_paired", an.n);
  write_member(w, "method", compare_pair_method_name(pairing.method));
  write_member(w, "identity", pairing.identity);
  write_member(w, "n_aligned", pairing.n_aligned);
  write_member(w, "n_identical", pairing.n_identical);
  write_member(w, "n_mismatched", pairing.n_aligned - pairing.n_identical);
  write_member(w, "n_p_left_out", pairing.n_p_left_out);
  write_member(w, "n_q_left_out", pairing.n_q_left_out);
  write_member(w, "n_outside_ranges", pairing.n_outside_ranges);
  write_key(w, "p_only");
  write_left_out(w, result.p, pairing.p_only);
  write_key(w, "q_only");
  write_left_out(w, result.q, pairing.q_only);
  write_member(w, "order_breaks", pairing.order_breaks);
  write_key(w, "name_mismatches");
  open_container(w, '[');
  for (INT t : pairing.name_mismatches) {
    begin_item(w);
    open_container(w, '{');
    write_member(w, "position", t + 1);
    write_key(w, "p");
    write_residue(w, result.p.residues[static_cast<size_t>(pairing.p_index[t])]);
    write_key(w, "q");
    write_residue(w, result.q.residues[static_cast<size_t>(pairing.q_index[t])]);
    close_container(w, '}');
  }
  close_container(w, ']');
  close_container(w, '}');

  write_member(w, "rmsd", real(an.rmsd));
  write_member(w, "max_k", an.max_k);
  write_key(w, "rmsdh");
  open_container(w, '[');
  for (AtomRealType x : an.rmsdh) {
    begin_item(w);
    write_value(w, real(x));
  }
  close_container(w, ']');

  write_key(w, "choice");
  open_container(w, '{');
  write_member(w, "k", an.k);
  write_member(w, "rule", rule_name(an.rule));
  write_member(w, "reason", compare_choice_reason(result));
  write_member(w, "rmsdh", real(an.rmsdh[static_cast<size_t>(an.k)]));
  if (an.rule == CompareRule::kAuto) {
    const DomainChoice& dc = an.domain_choice;
    write_key(w, "test");
    open_container(w, '{');
    write_member(w, "candidates", dc.n_candidates);
    if (dc.k > 0) {
      write_member(w, "against_k", dc.tested_against);
      write_member(w, "f_statistic", rounded(dc.f_statistic));
      write_member(w, "log10_p", rounded(dc.log10_p));
    } else {
      write_member(w, "against_k", nullptr);
      write_member(w, "f_statistic", nullptr);
      write_member(w, "log10_p", nullptr);
    }
    close_container(w, '}');
    write_member(w, "noise", rounded(an.domain_choice.noise));
    write_member(w, "continuous", static_cast<bool>(an.domain_choice.continuous));
  }
  close_container(w, '}');

  write_member(w, "motion", "new = rotation (q + shift) carries a point q of Q's region onto P");
  write_key(w, "regions");
  open_container(w, '[');
  for (size_t r = 0; r < an.regions.size(); r++) {
    const CompareRegion& region = an.regions[r];
    begin_item(w);
    open_container(w, '{');
    write_member(w, "region", r + 1);
    write_key(w, "p_residues");
    write_range(w, result.p, pairing.p_index, region);
    write_key(w, "q_residues");
    write_range(w, result.q, pairing.q_index, region);
    write_key(w, "positions");
    open_container(w, '{');
    write_member(w, "first", region.first + 1);
    write_member(w, "last", region.last + 1);
    close_container(w, '}');
    write_member(w, "n_pairs", region.last - region.first + 1);
    write_member(w, "rmsd", real(region.rmsd));
    write_key(w, "rotation");
    open_container(w, '[');
    for (const auto& row : region.rotation.r) {
      begin_item(w);
      write_triple(w, row);
    }
    close_container(w, ']');
    write_key(w, "shift");
    write_triple(w, region.shift.c);
    if (r < an.domains.region_rigid.size()) {
      write_member(w, "rigid", static_cast<bool>(an.domains.region_rigid[r]));
    }
    close_container(w, '}');
  }
  close_container(w, ']');
  write_key(w, "domains");
  write_domains(w, result);
  write_key(w, "hinges");
  write_hinges(w, result);
  close_container(w, '}');
}

}  // namespace

BOOL make_compare_json(const CompareResult& result, std::string* p_text) {
  try {
    JsonWriter w;
    write_document(&w, result);
    w.text += '\n';
    *p_text = std::move(w.text);
    return TRUE;
  } catch (const std::exception&) {
    return FALSE;
  }
}

}  // namespace hingefit
