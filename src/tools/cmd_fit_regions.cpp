// fit-regions: the multi-hinge analysis of chain 0 of model 0 of two files, with
// every rigid region of the chosen cut superposed on its own and the moved Q written.
#include <climits>
#include <vector>

#include "compare/compare.h"
#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

/// Chain 0 of model 0 of the file's data record, or null after the message.
pPDBChain first_chain(const ToolCommand& command, pPDBDatabase ppdb, const char* path) {
  pPDBData ppd = &ppdb->data[0];
  if (ppd->n_models < 1 || ppd->models[0].n_chains < 1) {
    tool_error(&command, "'%s' has no chain", path);
    return nullptr;
  }
  return &ppd->models[0].chains[0];
}

int run_fit_regions(const ToolCommand& command, const ToolArgs& args) {
  const char* k_word = find_tool_option(args, "-k");
  const char* limit_word = find_tool_option(args, "--max-rmsd");
  if (k_word != nullptr && limit_word != nullptr) return tool_error(&command, "give either -k or --max-rmsd, not both");
  long long requested_k = -1;
  if (k_word != nullptr && !parse_long_word(k_word, 0, INT_MAX, &requested_k)) {
    return tool_error(&command, "bad number of hinges '%s'", k_word);
  }
  double limit = 1.0;
  if (limit_word != nullptr && (!parse_real_word(limit_word, &limit) || limit < 0.0)) {
    return tool_error(&command, "bad RMSD limit '%s'", limit_word);
  }
  const char* precision_word = find_tool_option(args, "--precision");
  AnalysisPrecision precision = AnalysisPrecision::kDouble;
  if (precision_word != nullptr && !parse_analysis_precision(precision_word, &precision)) {
    return tool_error(&command, "bad precision '%s' (single or double)", precision_word);
  }
  const char* p_path = args.positional[0];
  const char* q_path = args.positional[1];
  const char* out_path = args.positional[2];
  if (!check_tool_outputs(command, {out_path}, {p_path, q_path})) return 1;

  StoreGuard p_store;
  StoreGuard q_store;
  if (!load_pdb_file(command, p_path, &p_store.database)) return 1;
  if (!load_pdb_file(command, q_path, &q_store.database)) return 1;
  pPDBChain p_chain = first_chain(command, &p_store.database, p_path);
  if (p_chain == nullptr) return 1;
  pPDBChain q_chain = first_chain(command, &q_store.database, q_path);
  if (q_chain == nullptr) return 1;
  pCoordinatesList pP = &p_chain->coordinates_list;
  pCoordinatesList pQ = &q_chain->coordinates_list;
  // Positions pair from the start of both chains, as far as the shorter one goes.
  const INT length = pP->n < pQ->n ? pP->n : pQ->n;
  if (length < 1) return tool_error(&command, "chain 0 of model 0 has no atoms");

  // RMSDh(k) up to the k asked for (at most length - 1), or for every k when the
  // limit chooses it: RMSDh(length - 1) is 0, so some k always qualifies.
  INT max_k = length - 1;
  if (requested_k >= 0 && requested_k < max_k) max_k = static_cast<INT>(requested_k);
  RigidRegionsGuard rigid;
  if (!compute_rigid_regions_of_fragment(&rigid.regions, pP, 0, pQ, 0, length, max_k, 1, precision)) {
    return tool_error(&command, "cannot compute the RMSDh table");
  }
  INT k = max_k;
  if (requested_k < 0) {
    for (INT candidate = 0; candidate <= max_k; candidate++) {
      if (rigid.regions.rmsdh[candidate] <= static_cast<AtomRealType>(limit)) {
        k = candidate;
        break;
      }
    }
  }
  const AtomRealType rmsdh_k = rigid.regions.rmsdh[k];
  // Every region's motion is found before any point moves.
  std::vector<RigidRegion> regions(static_cast<size_t>(k) + 1);
  if (!fit_rigid_regions(regions.data(), &rigid.regions, k)) {
    return tool_error(&command, "cannot trace the regions for %d hinges", k);
  }
  for (RigidRegion& region : regions) {
    for (INT t = region.first; t <= region.last; t++) convert_coordinates(&pQ->list[t], &region.rotation, &region.shift);
  }
  if (!save_pdb_data(command, out_path, &q_store.database.data[0])) return 1;

  std::printf("length = %d (positions in P: %d, in Q: %d)\n", length, pP->n, pQ->n);
  if (length == 1) {
    std::printf("k = 0 (a single position)\n");
  } else if (requested_k >= 0 && requested_k > length - 1) {
    std::printf("k = %d (-k %lld, lowered to length - 1)\n", k, requested_k);
  } else if (requested_k >= 0) {
    std::printf("k = %d (-k)\n", k);
  } else {
    std::printf("k = %d (smallest k with RMSDh(k) <= %f)\n", k, limit);
  }
  std::printf("RMSDh(%d) = %f\n", k, static_cast<double>(rmsdh_k));
  for (const RigidRegion& region : regions) {
    std::printf("RMSD[%d..%d] = %f\n", region.first + 1, region.last + 1, static_cast<double>(region.rmsd));
  }
  return 0;
}

const ToolOption kFitRegionsOptions[] = {
    {"-k", nullptr, "K"},
    {"--max-rmsd", nullptr, "A"},
    {"--precision", nullptr, "P"},
};

const ToolCommand kFitRegionsCommand = {
    "fit-regions",
    "fit-regions [-k K | --max-rmsd A] [--precision P] P.pdb Q.pdb OUT.pdb",
    "Superposes each rigid region of the best multi-hinge cut of Q onto P on its own.",
    "Runs the multi-hinge analysis on chain 0 of model 0 of P and Q and writes Q with\n"
    "every region of that chain moved onto P (all other atoms unchanged).\n"
    "Positions pair from the first atom of both chains, as many as the shorter chain\n"
    "has. The number of hinges k is K with -k (at most length - 1), otherwise the\n"
    "smallest k whose RMSDh(k) is at most A angstroms (default 1.0). Standard output:\n"
    "  length = L (positions in P: N, in Q: M)\n"
    "  k = K (why)\n"
    "  RMSDh(K) = R\n"
    "  RMSD[FIRST..LAST] = R     one line per region, positions counted from 1\n"
    "Options:\n"
    "  -k K            number of hinges\n"
    "  --max-rmsd A    largest acceptable RMSDh(k) (default 1.0)\n"
    "  --precision P   double (default): figures and motions in double precision;\n"
    "                  single: the single-precision figures of the hingefit command\n",
    kFitRegionsOptions,
    static_cast<INT>(sizeof kFitRegionsOptions / sizeof kFitRegionsOptions[0]),
    3,
    3,
    run_fit_regions,
};

}  // namespace

const ToolCommand* fit_regions_tool_command() { return &kFitRegionsCommand; }

}  // namespace hingefit
