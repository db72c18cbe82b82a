// compare: the whole result as one JSON document for programs (described by
// schema/compare.schema.json).
#include <cmath>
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
    case CompareRule::kAuto:
      return "auto";
  }
  return "";
}

Json range_json(const CompareSide& side, const std::vector<INT>& index, const CompareRegion& region) {
  const CompareResidue& first = side.residues[static_cast<size_t>(index[static_cast<size_t>(region.first)])];
  const CompareResidue& last = side.residues[static_cast<size_t>(index[static_cast<size_t>(region.last)])];
  return Json{
      {"label", compare_range_label(first, last)}, {"first", residue_json(first)}, {"last", residue_json(last)}};
}

/// A double-precision figure of the domain analysis to 6 decimals: its angles come
/// through the mathematical library, whose last bits may differ between processors
/// (fused multiply-add variants), and the document should not.
double rounded(double x) { return std::round(x * 1e6) / 1e6 + 0.0; }

Json vector_json(const double v[3]) { return Json{rounded(v[0]), rounded(v[1]), rounded(v[2])}; }

/// The domains of the chosen cut, each with its motion relative to the reference.
Json domains_json(const CompareResult& result) {
  const DomainResult& dr = result.analysis.domains;
  Json domains = Json::array();
  for (size_t d = 0; d < dr.domains.size(); d++) {
    const Domain& domain = dr.domains[d];
    Json regions = Json::array();
    for (INT r : domain.regions) regions.push_back(r + 1);
    Json axis = nullptr;
    if (!domain.reference && domain.motion.has_axis) {
      axis = Json{{"direction", vector_json(domain.motion.direction)},
                  {"point", vector_json(domain.motion.point)},
                  {"translation", rounded(domain.motion.translation)}};
    }
    domains.push_back(Json{{"domain", d + 1},
                           {"residues", compare_domain_ranges(result, d)},
                           {"regions", regions},
                           {"n_residues", domain.n_residues},
                           {"reference", static_cast<bool>(domain.reference)},
                           {"rmsd", rounded(domain.rmsd)},
                           {"rotation_deg", domain.reference ? 0.0 : rounded(domain.motion.rotation_deg)},
                           {"screw_axis", axis}});
  }
  return domains;
}

Json hinges_json(const CompareResult& result) {
  const DomainResult& dr = result.analysis.domains;
  Json hinges = Json::array();
  for (size_t h = 0; h < dr.hinges.size(); h++) {
    const DomainHinge& hinge = dr.hinges[h];
    const CompareResidue& before =
        result.p.residues[static_cast<size_t>(result.pairing.p_index[static_cast<size_t>(hinge.last_before)])];
    const CompareResidue& after =
        result.p.residues[static_cast<size_t>(result.pairing.p_index[static_cast<size_t>(hinge.first_after)])];
    hinges.push_back(Json{{"hinge", h + 1},
                          {"domains", Json{hinge.domain_before + 1, hinge.domain_after + 1}},
                          {"residues", Json{compare_residue_label(before), compare_residue_label(after)}},
                          {"positions", Json{hinge.last_before + 1, hinge.first_after + 1}}});
  }
  return hinges;
}

Json choice_json(const CompareResult& result) {
  const CompareAnalysis& an = result.analysis;
  Json choice = Json{{"k", an.k},
                     {"rule", rule_name(an.rule)},
                     {"reason", compare_choice_reason(result)},
                     {"rmsdh", real(an.rmsdh[static_cast<size_t>(an.k)])}};
  if (an.rule == CompareRule::kAuto) {
    const DomainChoice& dc = an.domain_choice;
    choice["test"] = Json{{"candidates", dc.n_candidates},
                          {"against_k", dc.k > 0 ? Json(dc.tested_against) : Json(nullptr)},
                          {"f_statistic", dc.k > 0 ? Json(rounded(dc.f_statistic)) : Json(nullptr)},
                          {"log10_p", dc.k > 0 ? Json(rounded(dc.log10_p)) : Json(nullptr)}};
  }
  return choice;
}

const char* choose_name(const CompareChoice& choice) {
  if (choice.requested_k >= 0) return "k";
  return choice.by_max_rmsd ? "max_rmsd" : "auto";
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
                       {"min_region", result.choice.min_region},
                       {"choose", choose_name(result.choice)},
                       {"min_domain", result.choice.domains.min_domain},
                       {"min_rotation", result.choice.domains.min_rotation_deg},
                       {"min_ratio", result.choice.domains.min_ratio},
                       {"significance", result.choice.domains.significance}}},
      {"pairing", Json{{"n_paired", an.n},
                       {"p_only", left_out_json(result.p, pairing.p_only)},
                       {"q_only", left_out_json(result.q, pairing.q_only)},
                       {"order_breaks", pairing.order_breaks},
                       {"name_mismatches", mismatches}}},
      {"rmsd", real(an.rmsd)},
      {"max_k", an.max_k},
      {"rmsdh", rmsdh},
      {"choice", choice_json(result)},
      {"motion", "new = rotation (q + shift) carries a point q of Q's region onto P"},
      {"regions", regions},
      {"domains", domains_json(result)},
      {"hinges", hinges_json(result)},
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
