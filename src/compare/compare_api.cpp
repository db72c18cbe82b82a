// The comparison as one request: the values checked, the output files checked, both
// files read, the chains chosen, the residues paired and the analysis run, with the
// result handed back. hingefit-tools compare and the Python module both come here.
#include <sys/stat.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "compare/compare.h"
#include "compare/compare_html.h"
#include "guards.h"
#include "io/structure_file.h"

namespace hingefit {

namespace {

/// The checks the command makes on its words, made on the values, so that a program
/// that skips its own checks still gets a reason and not a wrong result.
BOOL check_compare_request(const CompareRequest& request, std::string* p_reason) {
  const CompareChoice& choice = request.choice;
  if (choice.requested_k < -1 || choice.requested_k > INT_MAX) {
    *p_reason = format_text("bad number of hinges %lld", choice.requested_k);
    return FALSE;
  }
  if (!std::isfinite(choice.max_rmsd) || choice.max_rmsd < 0.0 || choice.max_rmsd > FLT_MAX) {
    *p_reason = format_text("bad RMSD limit %g", choice.max_rmsd);
    return FALSE;
  }
  if (choice.min_region < 1) {
    *p_reason = format_text("bad least region length %d", choice.min_region);
    return FALSE;
  }
  if (request.model < 1) {
    *p_reason = format_text("bad model number %d (models count from 1)", request.model);
    return FALSE;
  }
  return TRUE;
}

BOOL same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// The output files, refused when two name the same file or one would replace an input.
BOOL check_output_paths(const CompareRequest& request, std::string* p_reason) {
  const std::optional<std::string>* outputs[] = {&request.json_path, &request.pymol_path, &request.plot_path,
                                                 &request.html_path};
  const std::string* inputs[] = {&request.p_path, &request.q_path};
  const size_t n = sizeof outputs / sizeof outputs[0];
  for (size_t i = 0; i < n; i++) {
    if (!outputs[i]->has_value()) continue;
    const std::string& output = **outputs[i];
    if (output.empty()) {
      *p_reason = "an output file name is empty";
      return FALSE;
    }
    for (size_t j = i + 1; j < n; j++) {
      if (outputs[j]->has_value() && **outputs[j] == output) {
        *p_reason = format_text("two outputs name the same file '%s'", output.c_str());
        return FALSE;
      }
    }
    struct stat out_stat;
    if (stat(output.c_str(), &out_stat) != 0) continue;
    for (const std::string* input : inputs) {
      struct stat in_stat;
      if (stat(input->c_str(), &in_stat) == 0 && same_file(out_stat, in_stat)) {
        *p_reason = format_text("output '%s' would replace the input '%s'", output.c_str(), input->c_str());
        return FALSE;
      }
    }
  }
  return TRUE;
}

}  // namespace

BOOL run_compare_request(const CompareRequest& request, CompareResult* p_result, std::string* p_reason) {
  if (!check_compare_request(request, p_reason)) return FALSE;
  if (request.atom_name.find('\0') != std::string::npos ||
      !make_atom_name_field(request.atom_name.c_str(), p_result->atom_name)) {
    *p_reason = format_text("atom name '%s' must have 1 to 4 characters", request.atom_name.c_str());
    return FALSE;
  }
  p_result->choice = request.choice;
  p_result->p = CompareSide();
  p_result->q = CompareSide();
  p_result->pairing = ComparePairing();
  p_result->analysis = CompareAnalysis();
  p_result->p.path = request.p_path;
  p_result->p.chain_named = request.p_chain_named;
  p_result->p.chain_id = request.p_chain_named ? request.p_chain_id : ' ';
  p_result->q.path = request.q_path;
  p_result->q.chain_named = request.q_chain_named;
  p_result->q.chain_id = request.q_chain_named ? request.q_chain_id : ' ';
  if (!check_output_paths(request, p_reason)) return FALSE;
  if (request.html_path.has_value() && !compare_html_available()) {
    *p_reason = "this build has no HTML reports (its 3D viewer could not be installed when it was built)";
    return FALSE;
  }

  CompareSide* sides[2] = {&p_result->p, &p_result->q};
  StoreGuard store;
  for (CompareSide* side : sides) {
    side->model = request.model;
    if (!load_structure_file(side->path.c_str(), &store.database, p_reason)) return FALSE;
    if (!select_compare_side(&store.database, store.database.n_data - 1, p_result->atom_name, side, p_reason)) {
      return FALSE;
    }
  }
  pair_compare_residues(p_result->p, p_result->q, &p_result->pairing);
  return run_compare_analysis(p_result, p_reason);
}

BOOL write_compare_outputs(const CompareRequest& request, const CompareResult& result, std::string* p_reason) {
  std::string json_text;
  if ((request.json_path.has_value() || request.html_path.has_value()) && !make_compare_json(result, &json_text)) {
    *p_reason = "cannot form the JSON document";
    return FALSE;
  }
  if (request.json_path.has_value() && !write_compare_file(request.json_path->c_str(), json_text, p_reason)) {
    return FALSE;
  }
  if (request.pymol_path.has_value() &&
      !write_compare_file(request.pymol_path->c_str(), make_compare_pymol_script(result), p_reason)) {
    return FALSE;
  }
  if (request.plot_path.has_value() &&
      !write_compare_file(request.plot_path->c_str(), make_compare_svg_plot(result), p_reason)) {
    return FALSE;
  }
  if (request.html_path.has_value()) {
    // The page is made from the very document --json writes, read back from its text.
    std::string page;
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(json_text, nullptr, false);
    if (document.is_discarded()) {
      *p_reason = "cannot read back the JSON document";
      return FALSE;
    }
    if (!make_compare_html(document, make_html_pairs(result), &page, p_reason)) return FALSE;
    if (!write_compare_file(request.html_path->c_str(), page, p_reason)) return FALSE;
  }
  return TRUE;
}

BOOL make_compare_request_json(const CompareRequest& request, std::string* p_text, std::string* p_reason) {
  CompareResult result;
  if (!run_compare_request(request, &result, p_reason)) return FALSE;
  if (!make_compare_json(result, p_text)) {
    *p_reason = "cannot form the JSON document";
    return FALSE;
  }
  return TRUE;
}

}  // namespace hingefit
