// compare for programs: the same reading, pairing and analysis as the subcommand,
// driven by values instead of command-line words, with the result handed back
// instead of printed (the Python module is built on it).
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "tools/compare.h"

namespace hingefit {

namespace {

/// The checks the subcommand makes on its words, made on the values, so that a
/// program that skips its own checks still gets a message and not a wrong result.
BOOL check_compare_request(const ToolCommand& command, const CompareRequest& request) {
  const CompareChoice& choice = request.choice;
  if (choice.requested_k < -1 || choice.requested_k > INT_MAX) {
    tool_error(&command, "bad number of hinges %lld", choice.requested_k);
    return FALSE;
  }
  if (!std::isfinite(choice.max_rmsd) || choice.max_rmsd < 0.0 || choice.max_rmsd > FLT_MAX) {
    tool_error(&command, "bad RMSD limit %g", choice.max_rmsd);
    return FALSE;
  }
  if (choice.min_region < 1) {
    tool_error(&command, "bad least region length %d", choice.min_region);
    return FALSE;
  }
  if (request.model < 1) {
    tool_error(&command, "bad model number %d (models count from 1)", request.model);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL run_compare_request(const CompareRequest& request, CompareResult* result) {
  const ToolCommand& command = *compare_tool_command();
  if (!check_compare_request(command, request)) return FALSE;
  if (request.atom_name.find('\0') != std::string::npos ||
      !make_atom_name_field(request.atom_name.c_str(), result->atom_name)) {
    tool_error(&command, "atom name '%s' must have 1 to 4 characters", request.atom_name.c_str());
    return FALSE;
  }
  result->choice = request.choice;
  result->p = CompareSide();
  result->q = CompareSide();
  result->pairing = ComparePairing();
  result->analysis = CompareAnalysis();
  result->p.path = request.p_path;
  result->p.chain_named = request.p_chain_named;
  result->p.chain_id = request.p_chain_named ? request.p_chain_id : ' ';
  result->q.path = request.q_path;
  result->q.chain_named = request.q_chain_named;
  result->q.chain_id = request.q_chain_named ? request.q_chain_id : ' ';

  CompareSide* sides[2] = {&result->p, &result->q};
  StoreGuard store;
  for (CompareSide* side : sides) {
    side->model = request.model;
    if (!load_pdb_file(command, side->path.c_str(), &store.database)) return FALSE;
    if (!select_compare_side(command, &store.database, store.database.n_data - 1, result->atom_name, side)) {
      return FALSE;
    }
  }
  pair_compare_residues(result->p, result->q, &result->pairing);
  return run_compare_analysis(command, result);
}

BOOL make_compare_request_json(const CompareRequest& request, std::string* p_text) {
  CompareResult result;
  if (!run_compare_request(request, &result)) return FALSE;
  if (!make_compare_json(result, p_text)) {
    tool_error(compare_tool_command(), "cannot form the JSON document");
    return FALSE;
  }
  return TRUE;
}

}  // namespace hingefit
