// fit-regions and superpose on residues paired as compare pairs them: the same
// chains, models, pairing and atom, so that their figures are compare's.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "compare/compare_text.h"
#include "geometry/geometry.h"
#include "tools/tools.h"

namespace hingefit {

// Fits residues by running the compare request on two loaded stores and keeping stores, request
// and result together in one ResidueFit. The run comes first and must succeed, because moving
// pairs and printing the sides read its result. Moving then changes Q's coordinates in the same
// store, ready for writing out. A separate check turns away options that have no meaning when
// pairing by position.
BOOL run_residue_fit(const ToolCommand& command, const ToolArgs& args, ResidueFit* p_fit) {
  CompareRequest* request = &p_fit->request;
  if (!parse_compare_sides(command, args, request)) return FALSE;
  if (!check_tool_outputs(command, {args.positional[2]}, {request->p_path, request->q_path})) return FALSE;
  if (!load_pdb_file(command, request->p_path.c_str(), &p_fit->p_store.database)) return FALSE;
  if (!load_pdb_file(command, request->q_path.c_str(), &p_fit->q_store.database)) return FALSE;
  p_fit->result = std::make_unique<CompareResult>();
  std::string reason;
  if (!run_compare_request_on_stores(*request, &p_fit->p_store.database, 0, &p_fit->q_store.database, 0,
                                     p_fit->result.get(), &reason)) {
    tool_failure(&command, reason);
    return FALSE;
  }
  return TRUE;
}

// Moves whole residues of Q, not just the compared atom, for pairs first to last, both included.
// Both must be valid indices into the pairing; first greater than last moves nothing. Coordinates
// change in place, so a second call adds to the first.
void move_residue_fit_pairs(ResidueFit* p_fit, INT first, INT last, pRotMatrix rotation, pCoordinates shift) {
  const CompareSide& q = p_fit->result->q;
  // Serves as a set: a residue is known by number and insertion code together, so 52 and 52A stay
  // apart.
  std::map<std::pair<INT, CHAR>, bool> moved;
  for (INT t = first; t <= last; t++) {
    const CompareResidue& r = q.residues[static_cast<size_t>(p_fit->result->pairing.q_index[static_cast<size_t>(t)])];
    moved[{r.residue_no, r.insertion_code}] = true;
  }
  PDBData* data = &p_fit->q_store.database.data[0];
  // The model number counts from 1 while the array counts from 0, so model 1 is models[0];
  // store_chain is used as an index directly.
  PDBChain* chain = &data->models[q.model - 1].chains[q.store_chain];
  for (INT a = 0; a < chain->n_atoms; a++) {
    const PDBAtom& atom = chain->atoms[a];
    // The chain's own atoms only: a chain chosen by name counts only its atoms of
    // that name, as the comparison did.
    if (std::strcmp(pdb_atom_chain_name(data, &atom), q.chain_name.c_str()) != 0) continue;
    if (moved.count({atom.residue_no, atom.insertion_code}) == 0) continue;
    convert_coordinates(&chain->coordinates_list.list[a], rotation, shift);
  }
}

void print_residue_fit_sides(const CompareResult& result) {
  const CompareSide* sides[2] = {&result.p, &result.q};
  for (size_t s = 0; s < 2; s++) {
    const CompareSide& side = *sides[s];
    // Atom names may carry padding blanks: " CA " becomes "CA ", then "CA". An all-blank name ends
    // up empty.
    std::string atom = result.atom_name;
    atom.erase(0, atom.find_first_not_of(' '));
    atom.erase(atom.find_last_not_of(' ') + 1);
    // Names from the files (and the file names) print escaped, as in compare's report.
    std::printf("%s: %s:%s, model %d: %zu residues with atom %s\n", s == 0 ? "P" : "Q",
                escape_control_bytes(side.path).c_str(), escape_control_bytes(side.chain_name).c_str(), side.model,
                side.residues.size(), escape_control_bytes(atom).c_str());
    if (side.n_realigned_atom_names > 0) {
      std::printf("Note: %d atom names of %s's file stand outside the name columns; read as the names they spell\n",
                  side.n_realigned_atom_names, s == 0 ? "P" : "Q");
    }
  }
  std::printf("Paired: %d residues by %s\n", result.analysis.n,
              result.pairing.method == ComparePairMethod::kSequence ? "sequence alignment"
                                                                    : "residue number and insertion code");
}

BOOL check_by_position_options(const ToolCommand& command, const ToolArgs& args,
                               const std::vector<std::string>& allowed) {
  // Names are compared in their long form, so a short spelling is judged alike. --force never
  // shows up here, as the scan keeps it out of values.
  for (const ToolArgs::Value& value : args.values) {
    const std::string name = value.option->name;
    if (name == "--by-position") continue;
    BOOL found = FALSE;
    for (const std::string& a : allowed) found = found || a == name;
    if (!found) {
      tool_error(&command, "%s pairs residues; it does not apply with --by-position", name.c_str());
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace hingefit
