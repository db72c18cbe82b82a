// fit-regions: the multi-hinge analysis of chain 0 of model 0 of two files, with
// every rigid region of the chosen cut superposed on its own and the moved Q written.
#include <climits>
#include <cmath>
#include <vector>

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

/// sqrt(mssd / count) as the multi-hinge report forms a region's RMSD: the quotient
/// in single precision, the root in double, rounded back.
AtomRealType region_rmsd(AtomRealType mssd, INT count) {
  const AtomRealType mean = mssd / static_cast<AtomRealType>(count);
  return static_cast<AtomRealType>(std::sqrt(static_cast<double>(mean)));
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

  RelationsListGuard relations;
  if (!allocate_rmsd_relations_list(&relations.list, length) ||
      !compute_RMSD_relations_list(&relations.list, pP, 0, pQ, 0, length)) {
    return tool_error(&command, "cannot compute the statistics of the chains");
  }

  // One position is one rigid region: no hinge to place and no table to build.
  INT k = 0;
  AtomRealType rmsdh_k = 0.0f;
  std::vector<INT> last_pairs(1, 0);
  std::vector<AtomRealType> rmsds(1, 0.0f);
  DPTableGuard dp;
  if (length > 1) {
    INT max_k = length - 1;
    // The table needs at least one hinge; a request for none reads its row 0.
    if (requested_k >= 0 && requested_k < max_k) max_k = requested_k > 0 ? static_cast<INT>(requested_k) : 1;
    if (!init_RMSDh_DP_table(&dp.table, &relations.list, max_k) || !execute_RMSDh_DP(&dp.table)) {
      return tool_error(&command, "cannot compute the RMSDh table");
    }
    if (requested_k >= 0) {
      k = requested_k < length - 1 ? static_cast<INT>(requested_k) : length - 1;
    } else {
      // RMSDh(length - 1) is 0, so some k always qualifies.
      k = max_k;
      for (INT candidate = 0; candidate <= max_k; candidate++) {
        if (dp.table.rmsdh_k_array[candidate] <= static_cast<AtomRealType>(limit)) {
          k = candidate;
          break;
        }
      }
    }
    rmsdh_k = dp.table.rmsdh_k_array[k];
    last_pairs.assign(static_cast<size_t>(k) + 1, 0);
    if (!traverse_RMSDh_DP_table_for_k(&dp.table, k, last_pairs.data())) {
      return tool_error(&command, "cannot trace the regions for %d hinges", k);
    }
    rmsds.assign(static_cast<size_t>(k) + 1, 0.0f);
    for (INT r = 0; r <= k; r++) {
      const INT first = r == 0 ? 0 : last_pairs[static_cast<size_t>(r) - 1] + 1;
      const INT last = last_pairs[static_cast<size_t>(r)];
      const AtomRealType mssd =
          dp.table.mssd_table
              .elements[static_cast<size_t>(first) * static_cast<size_t>(length) + static_cast<size_t>(last)];
      rmsds[static_cast<size_t>(r)] = region_rmsd(mssd, last - first + 1);
    }
  }

  // Each region's own superposition comes from its statistics, the difference of
  // two prefix records, so every motion is found before any point moves.
  std::vector<RotMatrix> rotations(static_cast<size_t>(k) + 1);
  std::vector<Coordinates> shifts(static_cast<size_t>(k) + 1);
  for (INT r = 0; r <= k; r++) {
    const INT first = r == 0 ? 0 : last_pairs[static_cast<size_t>(r) - 1] + 1;
    const INT last = last_pairs[static_cast<size_t>(r)];
    RMSDRelations region;
    if (first == 0) {
      copy_rmsd_relations(&relations.list.list[last], &region);
    } else {
      subtract_rmsd_relations(&relations.list.list[last], &relations.list.list[first - 1], &region);
    }
    if (!compute_R_and_v_from_rmsd_relations(&rotations[static_cast<size_t>(r)], &shifts[static_cast<size_t>(r)],
                                             &region)) {
      return tool_error(&command, "cannot superpose positions %d..%d", first + 1, last + 1);
    }
  }
  for (INT r = 0; r <= k; r++) {
    const INT first = r == 0 ? 0 : last_pairs[static_cast<size_t>(r) - 1] + 1;
    const INT last = last_pairs[static_cast<size_t>(r)];
    for (INT t = first; t <= last; t++) {
      convert_coordinates(&pQ->list[t], &rotations[static_cast<size_t>(r)], &shifts[static_cast<size_t>(r)]);
    }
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
  for (INT r = 0; r <= k; r++) {
    const INT first = r == 0 ? 0 : last_pairs[static_cast<size_t>(r) - 1] + 1;
    const INT last = last_pairs[static_cast<size_t>(r)];
    std::printf("RMSD[%d..%d] = %f\n", first + 1, last + 1, static_cast<double>(rmsds[static_cast<size_t>(r)]));
  }
  return 0;
}

const ToolOption kFitRegionsOptions[] = {
    {"-k", nullptr, "K"},
    {"--max-rmsd", nullptr, "A"},
};

const ToolCommand kFitRegionsCommand = {
    "fit-regions",
    "fit-regions [-k K | --max-rmsd A] P.pdb Q.pdb OUT.pdb",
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
    "  --max-rmsd A    largest acceptable RMSDh(k) (default 1.0)\n",
    kFitRegionsOptions,
    2,
    3,
    3,
    run_fit_regions,
};

}  // namespace

const ToolCommand* fit_regions_tool_command() { return &kFitRegionsCommand; }

}  // namespace hingefit
