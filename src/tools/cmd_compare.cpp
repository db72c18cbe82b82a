// compare: the multi-hinge analysis of two structure files as downloaded, residues
// paired by number and insertion code, with a report and optional JSON, PyMOL and
// SVG outputs.
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "compare/compare_html.h"
#include "tools/compare.h"

namespace hingefit {

namespace {

BOOL same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

/// The output files, refused when two name the same file or one would replace an input.
BOOL check_output_paths(const ToolCommand& command, const std::vector<const char*>& outputs,
                        const std::vector<std::string>& inputs) {
  for (size_t i = 0; i < outputs.size(); i++) {
    if (outputs[i] == nullptr) continue;
    if (outputs[i][0] == '\0') {
      tool_error(&command, "an output file name is empty");
      return FALSE;
    }
    for (size_t j = i + 1; j < outputs.size(); j++) {
      if (outputs[j] != nullptr && std::strcmp(outputs[i], outputs[j]) == 0) {
        tool_error(&command, "two outputs name the same file '%s'", outputs[i]);
        return FALSE;
      }
    }
    struct stat out_stat;
    if (stat(outputs[i], &out_stat) != 0) continue;
    for (const std::string& input : inputs) {
      struct stat in_stat;
      if (stat(input.c_str(), &in_stat) == 0 && same_file(out_stat, in_stat)) {
        tool_error(&command, "output '%s' would replace the input '%s'", outputs[i], input.c_str());
        return FALSE;
      }
    }
  }
  return TRUE;
}

int run_compare(const ToolCommand& command, const ToolArgs& args) {
  CompareResult result;
  const char* k_word = find_tool_option(args, "-k");
  const char* limit_word = find_tool_option(args, "--max-rmsd");
  const char* region_word = find_tool_option(args, "--min-region");
  const char* model_word = find_tool_option(args, "--model");
  const char* atom_word = find_tool_option(args, "--atom");
  const char* json_path = find_tool_option(args, "--json");
  const char* pymol_path = find_tool_option(args, "--pymol");
  const char* plot_path = find_tool_option(args, "--plot");
  const char* html_path = find_tool_option(args, "--html");
  if (html_path != nullptr && !compare_html_available()) {
    return tool_error(&command, "--html: this build has no HTML reports (its 3D viewer could not be installed)");
  }
  if (k_word != nullptr && limit_word != nullptr) return tool_error(&command, "give either -k or --max-rmsd, not both");
  if (k_word != nullptr && !parse_long_word(k_word, 0, INT_MAX, &result.choice.requested_k)) {
    return tool_error(&command, "bad number of hinges '%s'", k_word);
  }
  if (limit_word != nullptr &&
      (!parse_real_word(limit_word, &result.choice.max_rmsd) || result.choice.max_rmsd < 0.0)) {
    return tool_error(&command, "bad RMSD limit '%s'", limit_word);
  }
  long long value = 1;
  if (region_word != nullptr && !parse_long_word(region_word, 1, INT_MAX, &value)) {
    return tool_error(&command, "bad least region length '%s'", region_word);
  }
  result.choice.min_region = static_cast<INT>(value);
  value = 1;
  if (model_word != nullptr && !parse_long_word(model_word, 1, INT_MAX, &value)) {
    return tool_error(&command, "bad model number '%s' (models count from 1)", model_word);
  }
  const INT model = static_cast<INT>(value);
  if (!make_atom_name_field(atom_word != nullptr ? atom_word : "CA", result.atom_name)) {
    return tool_error(&command, "atom name '%s' must have 1 to 4 characters", atom_word);
  }

  CompareSide* sides[2] = {&result.p, &result.q};
  std::vector<std::string> inputs;
  for (int s = 0; s < 2; s++) {
    split_compare_argument(args.positional[static_cast<size_t>(s)], &sides[s]->path, &sides[s]->chain_named,
                           &sides[s]->chain_id);
    if (sides[s]->path.empty())
      return tool_error(&command, "no file name in '%s'", args.positional[static_cast<size_t>(s)]);
    sides[s]->model = model;
    inputs.push_back(sides[s]->path);
  }
  if (!check_output_paths(command, {json_path, pymol_path, plot_path, html_path}, inputs)) return 1;

  StoreGuard store;
  for (int s = 0; s < 2; s++) {
    if (!load_pdb_file(command, sides[s]->path.c_str(), &store.database)) return 1;
    if (!select_compare_side(command, &store.database, store.database.n_data - 1, result.atom_name, sides[s])) return 1;
  }
  pair_compare_residues(result.p, result.q, &result.pairing);
  if (!run_compare_analysis(command, &result)) return 1;

  // Every output is formed before any is written, and the report comes last, so
  // that a failure leaves no half-finished set behind a printed report.
  std::string json_text;
  if ((json_path != nullptr || html_path != nullptr) && !make_compare_json(result, &json_text)) {
    return tool_error(&command, "cannot form the JSON document");
  }
  // The page embeds the very document --json writes, read back from its text.
  std::string html_text;
  if (html_path != nullptr) {
    std::string reason;
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(json_text);
    if (!make_compare_html(document, make_html_pairs(result), &html_text, &reason)) {
      return tool_error(&command, "%s", reason.c_str());
    }
  }
  if (json_path != nullptr && !write_compare_file(command, json_path, json_text)) return 1;
  if (pymol_path != nullptr && !write_compare_file(command, pymol_path, make_compare_pymol_script(result))) return 1;
  if (plot_path != nullptr && !write_compare_file(command, plot_path, make_compare_svg_plot(result))) return 1;
  if (html_path != nullptr && !write_compare_file(command, html_path, html_text)) return 1;
  fprint_compare_report(stdout, result);
  return 0;
}

const ToolOption kCompareOptions[] = {
    {"-k", nullptr, "K"},     {"--max-rmsd", nullptr, "A"}, {"--min-region", nullptr, "L"}, {"--model", nullptr, "N"},
    {"--atom", "-a", "NAME"}, {"--json", nullptr, "FILE"},  {"--pymol", nullptr, "FILE"},   {"--plot", nullptr, "FILE"},
    {"--html", nullptr, "FILE"},
};

const ToolCommand kCompareCommand = {
    "compare",
    "compare [options] P.pdb[:CHAIN] Q.pdb[:CHAIN]",
    "Multi-hinge analysis of two PDB files as downloaded, residues paired by number.",
    "Takes one chain of model 1 (--model N) of each file: the chain named by its\n"
    "identifier, or the first amino-acid chain. A chain named X is the first chain\n"
    "(as TER records delimit them) holding atoms with identifier X, amino-acid chains\n"
    "first, and only its atoms with identifier X count. Each residue is one atom, the\n"
    "C-alpha atom by default, its first alternate location when it has several.\n"
    "Residues present in both chains with the same residue number and insertion code\n"
    "are paired, in P's order; the others are listed as left out. The analysis then\n"
    "runs on the pairs: the RMSD, RMSDh(k) for every k, the chosen number of hinges k\n"
    "and the rigid regions of its best cut, as residue ranges (chain:first-last).\n"
    "A chain is one character after the last ':' (\"1ewk.pdb:A\"; \"file:\" for a\n"
    "file whose name has a ':', with the default chain; \"file: \" for a blank chain).\n"
    "Choosing k: -k K (lowered to the largest k the regions allow), otherwise the\n"
    "smallest k whose RMSDh(k) is at most A angstroms (default 1.0), otherwise the\n"
    "largest k.\n"
    "Options:\n"
    "  -k K              number of hinges\n"
    "  --max-rmsd A      largest acceptable RMSDh(k) (default 1.0)\n"
    "  --min-region L    every rigid region holds at least L residues (default 1);\n"
    "                    then k is at most (paired residues / L) - 1\n"
    "  --model N         model of both files, counted from 1 (default 1)\n"
    "  -a, --atom NAME   the atom of each residue (default CA), placed as PDB files\n"
    "                    align names (CA is \" CA \"); 4 characters as given\n"
    "  --json FILE       the whole result as JSON (schema/compare.schema.json)\n"
    "  --pymol FILE      a PyMOL script showing each region of Q superposed onto P\n"
    "  --plot FILE       an SVG figure of RMSDh(k) against k and the regions\n"
    "  --html FILE       one self-contained page: the 3D motion, the curve and the\n"
    "                    tables, with the JSON document in it\n"
    "Output files are written under the names given; the report goes to standard output.\n",
    kCompareOptions,
    static_cast<INT>(sizeof kCompareOptions / sizeof kCompareOptions[0]),
    2,
    2,
    run_compare,
};

}  // namespace

const ToolCommand* compare_tool_command() { return &kCompareCommand; }

}  // namespace hingefit
