// compare: the multi-hinge analysis of two structure files as downloaded, residues
// paired by number and insertion code, with a report and optional JSON, PyMOL and
// SVG outputs.
#include <climits>
#include <cstdio>
#include <string>

#include "compare/compare.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

/// The subcommand's words as a request: every option checked as a word first, so
/// that a message quotes what was typed.
BOOL parse_compare_args(const ToolCommand& command, const ToolArgs& args, CompareRequest* request) {
  const char* k_word = find_tool_option(args, "-k");
  const char* limit_word = find_tool_option(args, "--max-rmsd");
  const char* region_word = find_tool_option(args, "--min-region");
  const char* model_word = find_tool_option(args, "--model");
  const char* atom_word = find_tool_option(args, "--atom");
  const char* precision_word = find_tool_option(args, "--precision");
  if (k_word != nullptr && limit_word != nullptr) {
    tool_error(&command, "give either -k or --max-rmsd, not both");
    return FALSE;
  }
  CompareChoice* choice = &request->choice;
  if (k_word != nullptr && !parse_long_word(k_word, 0, INT_MAX, &choice->requested_k)) {
    tool_error(&command, "bad number of hinges '%s'", k_word);
    return FALSE;
  }
  if (limit_word != nullptr && (!parse_real_word(limit_word, &choice->max_rmsd) || choice->max_rmsd < 0.0)) {
    tool_error(&command, "bad RMSD limit '%s'", limit_word);
    return FALSE;
  }
  long long value = 1;
  if (region_word != nullptr && !parse_long_word(region_word, 1, INT_MAX, &value)) {
    tool_error(&command, "bad least region length '%s'", region_word);
    return FALSE;
  }
  choice->min_region = static_cast<INT>(value);
  if (precision_word != nullptr && !parse_analysis_precision(precision_word, &choice->precision)) {
    tool_error(&command, "bad precision '%s' (single or double)", precision_word);
    return FALSE;
  }
  value = 1;
  if (model_word != nullptr && !parse_long_word(model_word, 1, INT_MAX, &value)) {
    tool_error(&command, "bad model number '%s' (models count from 1)", model_word);
    return FALSE;
  }
  request->model = static_cast<INT>(value);
  CHAR field[5];
  if (atom_word != nullptr && !make_atom_name_field(atom_word, field)) {
    tool_error(&command, "atom name '%s' must have 1 to 4 characters", atom_word);
    return FALSE;
  }
  if (atom_word != nullptr) request->atom_name = atom_word;

  std::string* paths[2] = {&request->p_path, &request->q_path};
  BOOL* named[2] = {&request->p_chain_named, &request->q_chain_named};
  CHAR* chain_ids[2] = {&request->p_chain_id, &request->q_chain_id};
  for (size_t s = 0; s < 2; s++) {
    split_compare_argument(args.positional[s], paths[s], named[s], chain_ids[s]);
    if (paths[s]->empty()) {
      tool_error(&command, "no file name in '%s'", args.positional[s]);
      return FALSE;
    }
  }
  const char* json_path = find_tool_option(args, "--json");
  const char* pymol_path = find_tool_option(args, "--pymol");
  const char* plot_path = find_tool_option(args, "--plot");
  const char* html_path = find_tool_option(args, "--html");
  if (json_path != nullptr) request->json_path = json_path;
  if (pymol_path != nullptr) request->pymol_path = pymol_path;
  if (plot_path != nullptr) request->plot_path = plot_path;
  if (html_path != nullptr) request->html_path = html_path;
  return TRUE;
}

int run_compare(const ToolCommand& command, const ToolArgs& args) {
  CompareRequest request;
  if (!parse_compare_args(command, args, &request)) return 1;
  CompareResult result;
  std::string reason;
  if (!run_compare_request(request, &result, &reason)) return tool_failure(&command, reason);
  // The report is formed first and printed last, and the output files are written
  // all or none between: a printed report means that every file asked for was
  // written, and a failure after the files cannot happen.
  std::string report;
  if (!capture_stream_text(&report, [&](FILE* fp) {
        fprint_compare_report(fp, result);
        return TRUE;
      })) {
    return tool_error(&command, "out of memory");
  }
  if (!write_compare_outputs(request, result, &reason)) return tool_failure(&command, reason);
  std::fwrite(report.data(), 1, report.size(), stdout);
  return 0;
}

const ToolOption kCompareOptions[] = {
    {"-k", nullptr, "K"},     {"--max-rmsd", nullptr, "A"}, {"--min-region", nullptr, "L"}, {"--model", nullptr, "N"},
    {"--atom", "-a", "NAME"}, {"--json", nullptr, "FILE"},  {"--pymol", nullptr, "FILE"},   {"--plot", nullptr, "FILE"},
    {"--precision", nullptr, "P"},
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
    "  --precision P     double (default): every figure in double precision, exact\n"
    "                    however far the atoms lie from the origin; single: the\n"
    "                    single-precision figures of the hingefit command\n"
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
