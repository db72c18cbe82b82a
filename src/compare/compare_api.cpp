// The comparison as one request: the values checked, the output files checked, both
// files read, the chains chosen, the residues paired and the analysis run, with the
// result handed back. hingefit-tools compare and the Python module both come here.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/compare_html.h"
#include "io/io_guards.h"
#include "io/output_file.h"
#include "compare/structure_file.h"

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
  const DomainSettings& domains = choice.domains;
  if (domains.min_domain < 1) {
    *p_reason = format_text("bad least domain size %d", domains.min_domain);
    return FALSE;
  }
  if (!(domains.min_rotation_deg >= 0.0 && domains.min_rotation_deg <= 180.0)) {
    *p_reason = format_text("bad least rotation %g (0 to 180 degrees)", domains.min_rotation_deg);
    return FALSE;
  }
  if (!(domains.min_motion >= 0.0 && std::isfinite(domains.min_motion))) {
    *p_reason = format_text("bad least motion %g (times the noise, at least 0)", domains.min_motion);
    return FALSE;
  }
  if (!(domains.noise >= 0.0 && std::isfinite(domains.noise))) {
    *p_reason = format_text("bad noise %g (angstroms, at least 0; 0 estimates it)", domains.noise);
    return FALSE;
  }
  if (!(domains.significance > 0.0 && domains.significance < 1.0)) {
    *p_reason = format_text("bad significance level %g (between 0 and 1)", domains.significance);
    return FALSE;
  }
  if (choice.min_region < 1) {
    *p_reason = format_text("bad least region length %d", choice.min_region);
    return FALSE;
  }
  for (INT model : {request.p_model, request.q_model}) {
    if (model < 1) {
      *p_reason = format_text("bad model number %d (models count from 1)", model);
      return FALSE;
    }
  }
  if (request.pair != ComparePairMethod::kAuto && request.pair != ComparePairMethod::kNumber &&
      request.pair != ComparePairMethod::kSequence) {
    *p_reason = "bad pairing method";
    return FALSE;
  }
  return TRUE;
}

/// The output files asked for, in the order json, pymol, chimerax, plot, html (null
/// where not asked for).
std::vector<const char*> compare_output_paths(const CompareRequest& request) {
  const std::optional<std::string>* outputs[] = {&request.json_path, &request.pymol_path, &request.chimerax_path,
                                                 &request.plot_path, &request.html_path};
  std::vector<const char*> paths;
  for (const std::optional<std::string>* output : outputs) paths.push_back(output->has_value() ? (*output)->c_str() : nullptr);
  return paths;
}

/// Refused when two outputs are one file or one would replace an input, compared as
/// files (a link, "./x" and "x" are the same file), before anything is read.
BOOL check_compare_outputs(const CompareRequest& request, std::string* p_reason) {
  return check_output_paths(compare_output_paths(request), {request.p_path, request.q_path}, p_reason);
}

}  // namespace

namespace {

/// The request's values checked and the result's sides named as the request names
/// them, before any file is read.
BOOL start_compare_result(const CompareRequest& request, CompareResult* p_result, std::string* p_reason) {
  if (!check_compare_request(request, p_reason)) return FALSE;
  if (request.atom_name.find('\0') != std::string::npos ||
      !make_atom_name_field(request.atom_name.c_str(), p_result->atom_name)) {
    *p_reason = format_text("atom name '%s' must have 1 to 4 characters", request.atom_name.c_str());
    return FALSE;
  }
  p_result->choice = request.choice;
  p_result->residues.clear();
  if (!request.residues.empty() && !parse_residue_ranges(request.residues, &p_result->residues, p_reason)) {
    return FALSE;
  }
  p_result->p = CompareSide();
  p_result->q = CompareSide();
  p_result->pairing = ComparePairing();
  p_result->analysis = CompareAnalysis();
  p_result->p.path = request.p_path;
  p_result->p.chain_named = request.p_chain_named;
  p_result->p.chain_name = request.p_chain_named ? request.p_chain : std::string();
  p_result->p.model = request.p_model;
  p_result->q.path = request.q_path;
  p_result->q.chain_named = request.q_chain_named;
  p_result->q.chain_name = request.q_chain_named ? request.q_chain : std::string();
  p_result->q.model = request.q_model;
  return TRUE;
}

/// The pairing and the analysis of the selected sides.
BOOL finish_compare_result(const CompareRequest& request, CompareResult* p_result, std::string* p_reason) {
  if (!pair_compare_sides(p_result->p, p_result->q, request.pair, &p_result->pairing, p_reason)) return FALSE;
  if (!restrict_compare_pairs(p_result->p, p_result->residues, &p_result->pairing, p_reason)) return FALSE;
  return run_compare_analysis(p_result, p_reason, request.n_threads, request.p_cancel);
}

}  // namespace

BOOL run_compare_request(const CompareRequest& request, CompareResult* p_result, std::string* p_reason) {
  if (!start_compare_result(request, p_result, p_reason)) return FALSE;
  if (!check_compare_outputs(request, p_reason)) return FALSE;
  if (request.html_path.has_value() && !compare_html_available()) {
    *p_reason = "this build has no HTML reports (its 3D viewer could not be installed when it was built)";
    return FALSE;
  }

  CompareSide* sides[2] = {&p_result->p, &p_result->q};
  StoreGuard store;
  for (CompareSide* side : sides) {
    if (!load_structure_file(side->path.c_str(), &store.database, p_reason, request.max_text_bytes)) return FALSE;
    if (!select_compare_side(&store.database, store.database.n_data - 1, p_result->atom_name, side, p_reason)) {
      return FALSE;
    }
  }
  return finish_compare_result(request, p_result, p_reason);
}

BOOL run_compare_request_on_stores(const CompareRequest& request, pPDBDatabase p_database, LONG p_data,
                                   pPDBDatabase q_database, LONG q_data, CompareResult* p_result,
                                   std::string* p_reason) {
  if (!start_compare_result(request, p_result, p_reason)) return FALSE;
  if (!select_compare_side(p_database, p_data, p_result->atom_name, &p_result->p, p_reason) ||
      !select_compare_side(q_database, q_data, p_result->atom_name, &p_result->q, p_reason)) {
    return FALSE;
  }
  return finish_compare_result(request, p_result, p_reason);
}

BOOL write_compare_outputs(const CompareRequest& request, const CompareResult& result, std::string* p_reason) {
  // Every text is formed in memory first; then all are written, each through its own
  // temporary file, and renamed into place only when every one is complete. A
  // failure on any (a directory named as output, a full disk) leaves none behind.
  try {
    std::vector<OutputText> outputs;
    std::string json_text;
    if ((request.json_path.has_value() || request.html_path.has_value()) && !make_compare_json(result, &json_text)) {
      // Every value has a text (bytes of a name that are not UTF-8 are replaced), so
      // only memory can be missing.
      *p_reason = "out of memory for the JSON document";
      return FALSE;
    }
    if (request.json_path.has_value()) outputs.push_back({request.json_path->c_str(), json_text});
    if (request.pymol_path.has_value()) outputs.push_back({request.pymol_path->c_str(), make_compare_pymol_script(result)});
    if (request.chimerax_path.has_value()) {
      outputs.push_back({request.chimerax_path->c_str(), make_compare_chimerax_script(result)});
    }
    if (request.plot_path.has_value()) outputs.push_back({request.plot_path->c_str(), make_compare_svg_plot(result)});
    if (request.html_path.has_value()) {
      // The page is made from the very document --json writes, read back from its text.
      std::string page;
      if (!make_compare_html(json_text, make_html_pairs(result), &page, p_reason)) return FALSE;
      outputs.push_back({request.html_path->c_str(), std::move(page)});
    }
    if (outputs.empty()) return TRUE;
    return write_output_set(outputs, {request.p_path, request.q_path}, p_reason);
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory";
    return FALSE;
  }
}

BOOL make_compare_request_json(const CompareRequest& request, std::string* p_text, std::string* p_reason) {
  CompareResult result;
  if (!run_compare_request(request, &result, p_reason)) return FALSE;
  if (!make_compare_json(result, p_text)) {
    *p_reason = "out of memory for the JSON document";
    return FALSE;
  }
  return TRUE;
}

}  // namespace hingefit
