// compare: the whole result as one JSON document for programs (described by
// schema/compare.schema.json).
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "compare/compare.h"

namespace hingefit {

namespace {

using Json = nlohmann::ordered_json;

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

Json residue_json(const CompareResidue& r) {
  return Json{{"chain_id", field_text(r.chain_id)},
              {"residue_no", r.residue_no},
              {"insertion_code", field_text(r.insertion_code)},
              {"residue_name", trimmed(r.residue_name, 3)},
              {"label", compare_residue_label(r)}};
}

Json side_json(const CompareSide& side, const CHAR* atom_name) {
  return Json{{"path", side.path},
              {"model", side.model},
              {"chain_id", field_text(side.chain_id)},
              {"chain_named", side.chain_named},
              {"store_chain", side.store_chain},
              {"chain_type", static_cast<int>(side.chain_type)},
              {"atom_name", std::string(atom_name, 4)},
              {"n_residues", side.residues.size()},
              {"n_with_alternates", side.n_with_alternates}};
}

Json left_out_json(const CompareSide& side, const std::vector<INT>& indices) {
  Json residues = Json::array();
  for (INT i : indices) residues.push_back(residue_json(side.residues[static_cast<size_t>(i)]));
  return Json{{"count", indices.size()},
              {"ranges", indices.empty() ? "" : compare_compact_ranges(side, indices)},
              {"residues", residues}};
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
  }
  return "";
}

Json range_json(const CompareSide& side, const std::vector<INT>& index, const CompareRegion& region) {
  const CompareResidue& first = side.residues[static_cast<size_t>(index[static_cast<size_t>(region.first)])];
  const CompareResidue& last = side.residues[static_cast<size_t>(index[static_cast<size_t>(region.last)])];
  return Json{
      {"label", compare_range_label(first, last)}, {"first", residue_json(first)}, {"last", residue_json(last)}};
}

Json build_json(const CompareResult& result) {
  const ComparePairing& pairing = result.pairing;
  const CompareAnalysis& an = result.analysis;
  Json mismatches = Json::array();
  for (INT t : pairing.name_mismatches) {
    mismatches.push_back(Json{{"position", t + 1},
                              {"p", residue_json(result.p.residues[static_cast<size_t>(pairing.p_index[t])])},
                              {"q", residue_json(result.q.residues[static_cast<size_t>(pairing.q_index[t])])}});
  }
  Json rmsdh = Json::array();
  for (AtomRealType x : an.rmsdh) rmsdh.push_back(real(x));
  Json regions = Json::array();
  for (size_t r = 0; r < an.regions.size(); r++) {
    const CompareRegion& region = an.regions[r];
    Json rotation = Json::array();
    for (const auto& row : region.rotation.r) rotation.push_back(Json{real(row[0]), real(row[1]), real(row[2])});
    regions.push_back(Json{
        {"region", r + 1},
        {"p_residues", range_json(result.p, pairing.p_index, region)},
        {"q_residues", range_json(result.q, pairing.q_index, region)},
        {"positions", Json{{"first", region.first + 1}, {"last", region.last + 1}}},
        {"n_pairs", region.last - region.first + 1},
        {"rmsd", real(region.rmsd)},
        {"rotation", rotation},
        {"shift", Json{real(region.shift.c[0]), real(region.shift.c[1]), real(region.shift.c[2])}},
    });
  }
  return Json{
      {"format", "hingefit-tools compare"},
      {"version", 1},
      {"inputs", Json{{"P", side_json(result.p, result.atom_name)}, {"Q", side_json(result.q, result.atom_name)}}},
      {"options", Json{{"k", result.choice.requested_k >= 0 ? Json(result.choice.requested_k) : Json(nullptr)},
                       {"max_rmsd", result.choice.max_rmsd},
                       {"min_region", result.choice.min_region}}},
      {"pairing", Json{{"n_paired", an.n},
                       {"p_only", left_out_json(result.p, pairing.p_only)},
                       {"q_only", left_out_json(result.q, pairing.q_only)},
                       {"order_breaks", pairing.order_breaks},
                       {"name_mismatches", mismatches}}},
      {"rmsd", real(an.rmsd)},
      {"max_k", an.max_k},
      {"rmsdh", rmsdh},
      {"choice", Json{{"k", an.k},
                      {"rule", rule_name(an.rule)},
                      {"reason", compare_choice_reason(result)},
                      {"rmsdh", real(an.rmsdh[static_cast<size_t>(an.k)])}}},
      {"motion", "new = rotation (q + shift) carries a point q of Q's region onto P"},
      {"regions", regions},
  };
}

}  // namespace

BOOL make_compare_json(const CompareResult& result, std::string* p_text) {
  try {
    // File names need not be UTF-8; a byte that is not becomes U+FFFD rather than
    // an error, so that the document can always be written.
    *p_text = build_json(result).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return TRUE;
  } catch (const std::exception&) {
    return FALSE;
  }
}

}  // namespace hingefit
