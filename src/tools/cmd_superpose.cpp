// superpose: Q moved onto P by the best superposition of the residues compare pairs,
// or (--by-position) every model of Q onto the model of P with the same index, atoms
// paired by position; the moved Q written as a PDB file and the RMSD printed.
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

int run_superpose_by_position(const ToolCommand& command, const ToolArgs& args) {
  if (!check_by_position_options(command, args, {})) return 1;
  const char* p_path = args.positional[0];
  const char* q_path = args.positional[1];
  const char* out_path = args.positional[2];
  StoreGuard p_store;
  StoreGuard q_store;
  if (!load_tool_file_pair(command, args, &p_store, &q_store)) return 1;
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

int run_superpose(const ToolCommand& command, const ToolArgs& args) {
  if (find_tool_option(args, "--by-position") != nullptr) return run_superpose_by_position(command, args);
  ResidueFit fit;
  // One superposition of all pairs: the analysis without hinges.
  fit.request.choice.requested_k = 0;
  if (!run_residue_fit(command, args, &fit)) return 1;
  const CompareResult& result = *fit.result;
  RotMatrix rotation = result.analysis.regions[0].rotation;
  Coordinates shift = result.analysis.regions[0].shift;
  // The whole model moves, every chain, ligand and water with the chain compared.
  convert_coordinates_list(&fit.q_store.database.data[0].models[result.q.model - 1].coordinates_list, &rotation,
                           &shift);
  if (!save_pdb_data(command, args.positional[2], &fit.q_store.database.data[0])) return 1;
  print_residue_fit_sides(result);
  std::printf("RMSD = %f\n", static_cast<double>(result.analysis.rmsd));
  return 0;
}

/// What a superposition pairs (compare's options for chains, models, pairing and
/// atom), then --by-position.
const ToolOption kSuperposeOptions[] = {
    {"--model", nullptr, "N"},   {"--p-model", nullptr, "N"},    {"--q-model", nullptr, "N"},
    {"--residues", nullptr, "RANGES"}, {"--pair", nullptr, "HOW"}, {"--atom", "-a", "NAME"},
    {"--precision", nullptr, "P"}, {"--by-position", nullptr, nullptr},
};

const ToolCommand kSuperposeCommand = {
    "superpose",
    "superpose [options] P.pdb[:CHAIN] Q.pdb[:CHAIN] OUT.pdb",
    "Moves Q onto P by the best superposition of their paired residues and writes the moved Q.",
    "Chains, models, the pairing of residues and the atom of each residue are chosen\n"
    "as compare chooses them, with the same options (compare --help); the one\n"
    "superposition of all pairs moves every atom of Q's model (the file's other models\n"
    "stay as they are). Standard output:\n"
    "  P: FILE:CHAIN, model M: N residues with atom NAME     and the same for Q\n"
    "  Paired: N residues by HOW\n"
    "  RMSD = R\n"
    "With --by-position, for files made to correspond atom by atom, every model of Q\n"
    "moves onto the model of P with the same index, atoms paired by position within\n"
    "each model (all atoms, every name); both files must have the same number of\n"
    "models, each model pair the same number of atoms, no other option applies, and\n"
    "standard output has one line per model pair, counted from 0:\n"
    "  model M: A atoms, RMSD = R\n"
    "Options:\n"
    "  --model N, --p-model N, --q-model N, --residues RANGES, --pair HOW,\n"
    "  -a NAME, --atom NAME, --precision P   as compare takes them\n"
    "  --by-position     pair atoms by position, model by model\n",
    kSuperposeOptions,
    static_cast<INT>(sizeof kSuperposeOptions / sizeof kSuperposeOptions[0]),
    3,
    3,
    run_superpose,
};

}  // namespace

const ToolCommand* superpose_tool_command() { return &kSuperposeCommand; }

}  // namespace hingefit
