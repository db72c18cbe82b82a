// fit-regions: the multi-hinge analysis of two files with every rigid region of the
// chosen cut superposed on its own and the moved Q written: on residues paired as
// compare pairs them, or on atoms paired by position (--by-position) for files made
// to correspond atom by atom.
#include <climits>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/compare_text.h"
#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

/// Chain 0 of model 0 of the file's data record, or null after the message.
pPDBChain first_chain(const ToolCommand& command, pPDBDatabase ppdb, const char* path) {
  // The store must already hold a record, since data[0] is taken before any test. The model count
  // is tested first, so that models[0] is touched only when it exists. The chain returned lies
  // inside the store and lasts only as long as the store does.
  pPDBData ppd = &ppdb->data[0];
  if (ppd->n_models < 1 || ppd->models[0].n_chains < 1) {
    tool_error(&command, "'%s' has no chain", path);
    return nullptr;
  }
  return &ppd->models[0].chains[0];
}

// The options are checked before a file is read, and the report is printed only after the moved Q
// is saved, so that a failed run leaves no report on standard output. In between, the RMSDh table
// gives k, k gives the regions, and the regions' motions are applied to Q in place.
int run_fit_regions_by_position(const ToolCommand& command, const ToolArgs& args) {
  if (!check_by_position_options(command, args, {"-k", "--max-rmsd", "--precision"})) return 1;
  const char* k_word = find_tool_option(args, "-k");
  const char* limit_word = find_tool_option(args, "--max-rmsd");
  if (k_word != nullptr && limit_word != nullptr) return tool_error(&command, "give either -k or --max-rmsd, not both");
  // -1 means that no -k was given; it cannot clash with a typed value, because the parser accepts
  // only 0 to INT_MAX.
  long long requested_k = -1;
  if (k_word != nullptr && !parse_long_word(k_word, 0, INT_MAX, &requested_k)) {
    return tool_error(&command, "bad number of hinges '%s'", k_word);
  }
  // This default serves when neither option is given. With -k the limit stays unused, since the
  // search below is skipped.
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
  StoreGuard p_store;
  StoreGuard q_store;
  if (!load_tool_file_pair(command, args, &p_store, &q_store)) return 1;
  pPDBChain p_chain = first_chain(command, &p_store.database, p_path);
  if (p_chain == nullptr) return 1;
  pPDBChain q_chain = first_chain(command, &q_store.database, q_path);
  if (q_chain == nullptr) return 1;
  // Both lists are those of the chains in the stores, not copies, so moving the points of pQ
  // changes the record that is saved at the end.
  pCoordinatesList pP = &p_chain->coordinates_list;
  pCoordinatesList pQ = &q_chain->coordinates_list;
  // Positions pair from the start of both chains, as far as the shorter one goes.
  const INT length = pP->n < pQ->n ? pP->n : pQ->n;
  // An empty chain must stop here: length - 1 would give a negative max_k.
  if (length < 1) return tool_error(&command, "chain 0 of model 0 has no atoms");

  // RMSDh(k) up to the k asked for (at most length - 1), or for every k when the
  // limit chooses it: RMSDh(length - 1) is 0, so some k always qualifies.
  INT max_k = length - 1;
  // With length 10, -k 3 gives max_k 3, while -k 50 leaves it at 9. The comparison is made in long
  // long before the cast, so the value always fits INT.
  if (requested_k >= 0 && requested_k < max_k) max_k = static_cast<INT>(requested_k);
  RigidRegionsGuard rigid;
  if (!compute_rigid_regions_of_fragment(&rigid.regions, pP, 0, pQ, 0, length, max_k, 1, precision)) {
    return tool_error(&command, "cannot compute the RMSDh table");
  }
  // With -k this is already the answer. Otherwise the search goes up from 0 and stops at the first
  // entry within the limit: for a limit of 1.0 and a table of 3.2, 1.4, 0.8, 0.5 it picks k = 2.
  // If no entry passed, k would stay at max_k, which is still a valid index of the table.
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
  // k hinges cut the chain into k + 1 regions, so two hinges need three entries; the vector must
  // have that size before the call fills it.
  if (!fit_rigid_regions(regions.data(), &rigid.regions, k)) {
    return tool_error(&command, "cannot trace the regions for %d hinges", k);
  }
  for (RigidRegion& region : regions) {
    // Both ends are included and count from 0. Positions of Q past the paired length belong to no
    // region and stay where they are: with 100 atoms in P and 120 in Q, positions 100 to 119 do
    // not move.
    for (INT t = region.first; t <= region.last; t++)
      convert_coordinates(&pQ->list[t], &region.rotation, &region.shift);
  }
  // The whole record is saved, with the chains and models that took no part.
  if (!save_pdb_data(command, out_path, &q_store.database.data[0])) return 1;

  std::printf("length = %d (positions in P: %d, in Q: %d)\n", length, pP->n, pQ->n);
  // This case comes first because a single position allows only k = 0, whatever -k or the limit
  // says.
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
    // Regions count from 0 inside and from 1 in print: first 0 and last 24 appear as RMSD[1..25].
    std::printf("RMSD[%d..%d] = %f\n", region.first + 1, region.last + 1, static_cast<double>(region.rmsd));
  }
  return 0;
}

// Here run_residue_fit does the reading, pairing and choice of k, and this function moves Q region
// by region, saves it and reports. The request in fit is left at its defaults, so k follows
// compare's own rule unless an option says otherwise.
int run_fit_regions(const ToolCommand& command, const ToolArgs& args) {
  if (find_tool_option(args, "--by-position") != nullptr) return run_fit_regions_by_position(command, args);
  ResidueFit fit;
  if (!run_residue_fit(command, args, &fit)) return 1;
  const CompareResult& result = *fit.result;
  const CompareAnalysis& an = result.analysis;
  // Every region's motion is known before any atom moves.
  for (const CompareRegion& region : an.regions) {
    // The regions are const and the move takes plain pointers, so it gets local copies.
    RotMatrix rotation = region.rotation;
    Coordinates shift = region.shift;
    // first and last are pair numbers, not residue numbers; the move finds Q's residues from them.
    move_residue_fit_pairs(&fit, region.first, region.last, &rotation, &shift);
  }
  if (!save_pdb_data(command, args.positional[2], &fit.q_store.database.data[0])) return 1;

  print_residue_fit_sides(result);
  std::printf("k = %d (%s)\n", an.k, compare_choice_reason(result).c_str());
  std::printf("RMSDh(%d) = %f\n", an.k, static_cast<double>(an.rmsdh[static_cast<size_t>(an.k)]));
  for (size_t r = 0; r < an.regions.size(); r++) {
    const CompareRegion& region = an.regions[r];
    // Two look-ups lead from a pair to its residue: if p_index[4] is 7, pair 4 stands for
    // residues[7] of P. Indexing residues directly by t would name the wrong residue wherever the
    // chain has unpaired ones before it.
    auto residue = [&](const CompareSide& side, const std::vector<INT>& index, INT t) -> const CompareResidue& {
      return side.residues[static_cast<size_t>(index[static_cast<size_t>(t)])];
    };
    const std::string p_label =
        escape_control_bytes(compare_range_label(residue(result.p, result.pairing.p_index, region.first),
                                                 residue(result.p, result.pairing.p_index, region.last)));
    const std::string q_label =
        escape_control_bytes(compare_range_label(residue(result.q, result.pairing.q_index, region.first),
                                                 residue(result.q, result.pairing.q_index, region.last)));
    // The last pair is included, hence the + 1: pairs 10 to 24 make 15.
    std::printf("region %zu: P %s, Q %s, %d pairs, RMSD = %f\n", r + 1, p_label.c_str(), q_label.c_str(),
                region.last - region.first + 1, static_cast<double>(region.rmsd));
  }
  return 0;
}

/// compare's pair options, then --by-position.
std::vector<ToolOption> make_fit_regions_options() {
  // Copying compare's table keeps the two commands' pair options the same when that table changes.
  INT n = 0;
  const ToolOption* pair_options = compare_pair_options(&n);
  std::vector<ToolOption> options(pair_options, pair_options + n);
  options.push_back({"--by-position", nullptr, nullptr});
  return options;
}

// This entry is only a pattern: its option table is null and its count 0 until
// fit_regions_tool_command fills them in a copy.
const ToolCommand kFitRegionsCommand = {
    "fit-regions",
    "fit-regions [options] P.pdb[:CHAIN] Q.pdb[:CHAIN] OUT.pdb",
    "Superposes each rigid region of the best multi-hinge cut of Q onto P on its own.",
    "Runs compare's analysis on P and Q and writes Q with every atom of each rigid\n"
    "region's residues moved onto P by the region's own motion (all other atoms\n"
    "unchanged). Chains, models, the pairing of residues and the atom of each residue\n"
    "are chosen as compare chooses them, with the same options (compare --help), and\n"
    "so is k: -k K, --max-rmsd A, or by default the domain rule (--choose auto).\n"
    "Standard output:\n"
    "  P: FILE:CHAIN, model M: N residues with atom NAME     and the same for Q\n"
    "  Paired: N residues by HOW\n"
    "  k = K (why)\n"
    "  RMSDh(K) = R\n"
    "  region I: P RANGE, Q RANGE, N pairs, RMSD = R     one line per region\n"
    "With --by-position, for files made to correspond atom by atom, the first chain\n"
    "(as TER records delimit them) of the first model of each file is taken whole and\n"
    "positions pair from the first atom of both chains, as many as the shorter chain\n"
    "has; only -k, --max-rmsd and --precision apply, k is K with -k (at most length\n"
    "- 1), otherwise the smallest k whose RMSDh(k) is at most A angstroms (default\n"
    "1.0), and standard output is:\n"
    "  length = L (positions in P: N, in Q: M)\n"
    "  k = K (why)\n"
    "  RMSDh(K) = R\n"
    "  RMSD[FIRST..LAST] = R     one line per region, positions counted from 1\n"
    "Options: those of compare that choose what is compared and k (-k, --max-rmsd,\n"
    "--choose, --min-region, --min-domain, --min-rotation, --min-motion, --noise,\n"
    "--significance, --model, --p-model, --q-model, --residues, --pair, --atom,\n"
    "--precision), and\n"
    "  --by-position   pair atoms by position in the files' first chains\n",
    nullptr,
    0,
    3,
    3,
    run_fit_regions,
};

}  // namespace

// Both statics are made once, on the first call, and every call returns the same entry. The
// options must be declared first, because the command keeps a pointer into that vector; adding to
// the vector later could move its storage and leave the pointer dangling.
const ToolCommand* fit_regions_tool_command() {
  static const std::vector<ToolOption> options = make_fit_regions_options();
  static const ToolCommand command = [] {
    ToolCommand c = kFitRegionsCommand;
    c.options = options.data();
    c.n_options = static_cast<INT>(options.size());
    return c;
  }();
  return &command;
}

}  // namespace hingefit
