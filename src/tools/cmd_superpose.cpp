// superpose: every model of Q moved onto the model of P with the same index, the
// moved Q written as a PDB file and the RMSD of each model pair printed.
#include <vector>

#include "geometry/geometry.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

int run_superpose(const ToolCommand& command, const ToolArgs& args) {
  const char* p_path = args.positional[0];
  const char* q_path = args.positional[1];
  const char* out_path = args.positional[2];
  if (!check_tool_outputs(command, {out_path}, {p_path, q_path})) return 1;
  StoreGuard p_store;
  StoreGuard q_store;
  if (!load_pdb_file(command, p_path, &p_store.database)) return 1;
  if (!load_pdb_file(command, q_path, &q_store.database)) return 1;
  pPDBData pP = &p_store.database.data[0];
  pPDBData pQ = &q_store.database.data[0];

  // Checked for every model before any is moved, so that a mismatch writes nothing.
  if (pP->n_models != pQ->n_models) {
    return tool_error(&command, "'%s' has %d models, '%s' has %d", p_path, pP->n_models, q_path, pQ->n_models);
  }
  for (INT m = 0; m < pP->n_models; m++) {
    const INT n_p = pP->models[m].coordinates_list.n;
    const INT n_q = pQ->models[m].coordinates_list.n;
    if (n_p != n_q) {
      return tool_error(&command, "model %d: '%s' has %d atoms, '%s' has %d", m, p_path, n_p, q_path, n_q);
    }
    if (n_p == 0) return tool_error(&command, "model %d has no atoms", m);
  }

  // What move_dataQ_to_dataP does, one model pair at a time, to keep each RMSD.
  std::vector<AtomRealType> rmsds(static_cast<size_t>(pP->n_models));
  for (INT m = 0; m < pP->n_models; m++) {
    if (!move_modelQ_to_modelP(&rmsds[static_cast<size_t>(m)], &pP->models[m], &pQ->models[m])) {
      return tool_error(&command, "cannot superpose model %d", m);
    }
  }
  if (!save_pdb_data(command, out_path, pQ)) return 1;
  for (INT m = 0; m < pP->n_models; m++) {
    std::printf("model %d: %d atoms, RMSD = %f\n", m, pP->models[m].coordinates_list.n,
                static_cast<double>(rmsds[static_cast<size_t>(m)]));
  }
  return 0;
}

const ToolCommand kSuperposeCommand = {
    "superpose",
    "superpose P.pdb Q.pdb OUT.pdb",
    "Moves every model of Q onto the model of P with the same index and writes the moved Q.",
    "Atoms are paired by position within each model (all atoms, every name). Both\n"
    "files must have the same number of models, and each model pair the same number\n"
    "of atoms. Standard output has one line per model pair, counted from 0:\n"
    "  model M: A atoms, RMSD = R\n",
    nullptr,
    0,
    3,
    3,
    run_superpose,
};

}  // namespace

const ToolCommand* superpose_tool_command() { return &kSuperposeCommand; }

}  // namespace hingefit
