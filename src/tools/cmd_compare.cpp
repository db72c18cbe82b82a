// compare: the multi-hinge analysis of two structure files as downloaded, residues
// paired by number and insertion code, with a report and optional JSON, PyMOL and
// SVG outputs.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "compare/domains.h"

#include "compare/compare.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

/// The subcommand's words as a request: every option checked as a word first, so
/// that a message quotes what was typed.
BOOL parse_compare_args(const ToolCommand& command, const ToolArgs& args, CompareRequest* request) {
  if (!apply_compare_pair_options(command, args, request)) return FALSE;
  std::string* paths[2] = {&request->p_path, &request->q_path};
  BOOL* named[2] = {&request->p_chain_named, &request->q_chain_named};
  std::string* chains[2] = {&request->p_chain, &request->q_chain};
  for (size_t s = 0; s < 2; s++) {
    split_compare_argument(args.positional[s], paths[s], named[s], chains[s]);
    if (paths[s]->empty()) {
      tool_error(&command, "no file name in '%s'", args.positional[s]);
      return FALSE;
    }
  }
  const char* json_path = find_tool_option(args, "--json");
  const char* pymol_path = find_tool_option(args, "--pymol");
  const char* plot_path = find_tool_option(args, "--plot");
  const char* chimerax_path = find_tool_option(args, "--chimerax");
  const char* html_path = find_tool_option(args, "--html");
  if (json_path != nullptr) request->json_path = json_path;
  if (pymol_path != nullptr) request->pymol_path = pymol_path;
  if (chimerax_path != nullptr) request->chimerax_path = chimerax_path;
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

/// What a pair compares and how: the options batch also takes, for a whole run and
/// on each manifest line. An option added here (and to apply_compare_pair_options)
/// works in both commands.
const ToolOption kComparePairOptions[] = {
    {"-k", nullptr, "K"},
    {"--max-rmsd", nullptr, "A"},
    {"--choose", nullptr, "RULE"},
    {"--min-region", nullptr, "L"},
    {"--min-domain", nullptr, "N"},
    {"--min-rotation", nullptr, "DEG"},
    {"--min-motion", nullptr, "X"},
    {"--noise", nullptr, "A"},
    {"--reference-residue", nullptr, "LABEL"},
    {"--min-ratio", nullptr, "R"},
    {"--significance", nullptr, "LEVEL"},
    {"--model", nullptr, "N"},
    {"--p-model", nullptr, "N"},
    {"--q-model", nullptr, "N"},
    {"--residues", nullptr, "RANGES"},
    {"--pair", nullptr, "HOW"},
    {"--atom", "-a", "NAME"},
    {"--precision", nullptr, "P"},
    {"--max-decompressed", nullptr, "GB"},
};

/// Where compare's results go.
const ToolOption kCompareOutputOptions[] = {
    {"--json", nullptr, "FILE"},
    {"--pymol", nullptr, "FILE"},
    {"--chimerax", nullptr, "FILE"},
    {"--plot", nullptr, "FILE"},
    {"--html", nullptr, "FILE"},
};

std::vector<ToolOption> make_compare_options() {
  std::vector<ToolOption> options(std::begin(kComparePairOptions), std::end(kComparePairOptions));
  options.insert(options.end(), std::begin(kCompareOutputOptions), std::end(kCompareOutputOptions));
  return options;
}

const ToolCommand kCompareCommand = {
    "compare",
    "compare [options] P.pdb[:CHAIN] Q.pdb[:CHAIN]",
    "Multi-hinge analysis of two structure files as downloaded, residues paired by number or sequence.",
    "Takes one chain of model 1 (--model N) of each file: the chain named by its\n"
    "name, or the first amino-acid chain. A chain named X is the first chain (as\n"
    "TER records delimit them) holding atoms of chain X, amino-acid chains first,\n"
    "and only its atoms of chain X count. Each residue is one atom, the C-alpha atom\n"
    "by default, its first alternate location when it has several. Files may be PDB\n"
    "or mmCIF, either gzip-compressed.\n"
    "Residues are paired by residue number and insertion code when that pairs at\n"
    "least 90% of the shorter chain with matching residue names, and otherwise by a\n"
    "global alignment of the two sequences (BLOSUM62), which must be at least 30%\n"
    "identical (--pair chooses). Pairs follow P's order; the others are listed as\n"
    "left out. The analysis then runs on the pairs: the RMSD, RMSDh(k) for every k,\n"
    "the chosen number of hinges k and the rigid regions of its best cut, as residue\n"
    "ranges (chain:first-last), grouped into domains (adjacent or not), each\n"
    "domain's rotation and screw axis relative to the largest, and the hinges\n"
    "between domains.\n"
    "A chain is the whole name after the last ':' (\"1ewk.pdb:A\", \"6xyz.cif:AB\";\n"
    "\"file:\" for a file whose name has a ':', with the default chain; \"file: \" for a\n"
    "blank chain); a name that is not one of the file's chains is an error.\n"
    "Choosing k: -k K (lowered to the largest k the regions allow); --max-rmsd A:\n"
    "the smallest k whose RMSDh(k) is at most A angstroms, otherwise the largest k;\n"
    "by default (--choose auto) the domain rule: regions of at least N residues\n"
    "found domains, regions that turn by less than DEG degrees against each other or\n"
    "whose relative motion is less than R times the deviation within them are one\n"
    "domain, shorter regions join the domain that fits them best; among the cuts\n"
    "whose every boundary lies between two domains, k rises from 0 to a cut only when\n"
    "its RMSDh falls by more than noise would by chance (F-test at LEVEL, for the\n"
    "hinge positions tried and for deviations that neighbouring residues share).\n"
    "Options:\n"
    "  -k K              number of hinges\n"
    "  --max-rmsd A      largest acceptable RMSDh(k) (default 1.0 with\n"
    "                    --choose max-rmsd)\n"
    "  --choose RULE     auto (default) or max-rmsd\n"
    "  --min-region L    every rigid region holds at least L residues (default 1);\n"
    "                    then k is at most (paired residues / L) - 1\n"
    "  --min-domain N    least residues of a domain (default 20)\n"
    "  --min-rotation DEG  least rotation between domains (default 10)\n"
    "  --min-motion X    least RMS displacement of the smaller of two domains\n"
    "                    between its own fit and the other's, in units of the\n"
    "                    noise (default 1)\n"
    "  --noise A         an atom's RMS deviation from noise in angstroms (default:\n"
    "                    estimated from the residuals within the regions)\n"
    "  --reference-residue LABEL  the motions are relative to the domain holding\n"
    "                    this residue of P (A52, 52A; default: the largest domain)\n"
    "  --significance LEVEL  level of the test for each further hinge (default 0.01)\n"
    "  --model N         model of both files, counted from 1 (default 1)\n"
    "  --p-model N       model of P (instead of --model); --q-model N: of Q\n"
    "  --residues RANGES only these residues of P take part: A:10-200,A:230-250, or\n"
    "                    10-200 for P's chain; insertion codes as in 52A\n"
    "  --pair HOW        number, sequence or auto (default): how residues are paired;\n"
    "                    sequence also compares chains less than 30% identical\n"
    "  -a, --atom NAME   the atom of each residue (default CA), placed as PDB files\n"
    "                    align names (CA is \" CA \"); 4 characters as given\n"
    "  --max-decompressed GB  a gzip file may expand to GB gigabytes (default 4), and\n"
    "                    a pipe or device give as much; past that it is refused\n"
    "  --json FILE       the whole result as JSON (schema/compare.schema.json)\n"
    "  --pymol FILE      a PyMOL script showing each region of Q superposed onto P,\n"
    "                    coloured by domain, with each domain's screw axis\n"
    "  --chimerax FILE   the same as a ChimeraX command script (.cxc)\n"
    "  --plot FILE       an SVG figure of RMSDh(k) against k and the regions\n"
    "  --precision P     double (default): every figure in double precision, exact\n"
    "                    however far the atoms lie from the origin; single: the\n"
    "                    single-precision figures of the hingefit command\n"
    "  --html FILE       one self-contained page: the 3D motion, the curve and the\n"
    "                    tables, with the JSON document in it\n"
    "Output files are written under the names given; the report goes to standard output.\n",
    nullptr,
    0,
    2,
    2,
    run_compare,
};

}  // namespace

BOOL apply_compare_pair_options(const ToolCommand& command, const ToolArgs& args, CompareRequest* request) {
  const char* k_word = find_tool_option(args, "-k");
  const char* limit_word = find_tool_option(args, "--max-rmsd");
  const char* region_word = find_tool_option(args, "--min-region");
  const char* model_words[3] = {nullptr, nullptr, nullptr};  // --model, --p-model, --q-model
  const char* residues_word = nullptr;
  const char* pair_word = nullptr;
  if (!find_single_tool_option(command, args, "--model", &model_words[0]) ||
      !find_single_tool_option(command, args, "--p-model", &model_words[1]) ||
      !find_single_tool_option(command, args, "--q-model", &model_words[2]) ||
      !find_single_tool_option(command, args, "--residues", &residues_word) ||
      !find_single_tool_option(command, args, "--pair", &pair_word)) {
    return FALSE;
  }
  const char* atom_word = find_tool_option(args, "--atom");
  const char* choose_word = find_tool_option(args, "--choose");
  const char* precision_word = find_tool_option(args, "--precision");
  if (k_word != nullptr && limit_word != nullptr) {
    tool_error(&command, "give either -k or --max-rmsd, not both");
    return FALSE;
  }
  CompareChoice* choice = &request->choice;
  // Each rule given replaces the one the request had (a manifest line's over its
  // run's): -k a k, --max-rmsd or --choose a rule for k.
  if (choose_word != nullptr) {
    const std::string rule = choose_word;
    if (rule != "auto" && rule != "max-rmsd") {
      tool_error(&command, "bad rule '%s' for --choose (auto or max-rmsd)", choose_word);
      return FALSE;
    }
    if (k_word != nullptr || (limit_word != nullptr && rule == "auto")) {
      tool_error(&command, "--choose %s and %s choose k both", choose_word, k_word != nullptr ? "-k" : "--max-rmsd");
      return FALSE;
    }
    choice->by_max_rmsd = rule == "max-rmsd";
    choice->requested_k = -1;
  }
  if (limit_word != nullptr) {
    choice->by_max_rmsd = TRUE;
    choice->requested_k = -1;
  }
  if (k_word != nullptr) {
    if (!parse_long_word(k_word, 0, INT_MAX, &choice->requested_k)) {
      tool_error(&command, "bad number of hinges '%s'", k_word);
      return FALSE;
    }
    choice->by_max_rmsd = FALSE;
  }
  if (limit_word != nullptr && (!parse_real_word(limit_word, &choice->max_rmsd) || choice->max_rmsd < 0.0)) {
    tool_error(&command, "bad RMSD limit '%s'", limit_word);
    return FALSE;
  }
  long long value = 1;
  if (region_word != nullptr) {
    if (!parse_long_word(region_word, 1, INT_MAX, &value)) {
      tool_error(&command, "bad least region length '%s'", region_word);
      return FALSE;
    }
    choice->min_region = static_cast<INT>(value);
  }
  DomainSettings* domains = &choice->domains;
  const char* domain_word = find_tool_option(args, "--min-domain");
  if (domain_word != nullptr) {
    if (!parse_long_word(domain_word, 1, INT_MAX, &value)) {
      tool_error(&command, "bad least domain size '%s'", domain_word);
      return FALSE;
    }
    domains->min_domain = static_cast<INT>(value);
  }
  struct RealOption {
    const char* name;
    const char* what;
    double* p_value;
  };
  if (find_tool_option(args, "--min-ratio") != nullptr) {
    // The ratio compared the motion with the deviation within the domains, which grows
    // with everything else the chain holds; the motion is now measured against the noise.
    tool_error(&command, "--min-ratio is replaced by --min-motion X (the smaller domain's RMS displacement in "
                         "units of the noise)");
    return FALSE;
  }
  const RealOption reals[] = {{"--min-rotation", "least rotation", &domains->min_rotation_deg},
                              {"--min-motion", "least motion", &domains->min_motion},
                              {"--noise", "noise", &domains->noise},
                              {"--significance", "significance level", &domains->significance}};
  for (const RealOption& option : reals) {
    const char* word = find_tool_option(args, option.name);
    if (word != nullptr && !parse_real_word(word, option.p_value)) {
      tool_error(&command, "bad %s '%s'", option.what, word);
      return FALSE;
    }
  }
  const char* reference_word = find_tool_option(args, "--reference-residue");
  if (reference_word != nullptr) choice->reference_residue = reference_word;
  if (precision_word != nullptr && !parse_analysis_precision(precision_word, &choice->precision)) {
    tool_error(&command, "bad precision '%s' (single or double)", precision_word);
    return FALSE;
  }
  // --model is both sides' model; --p-model and --q-model name one side's, over it.
  INT models[3] = {0, 0, 0};
  for (size_t m = 0; m < 3; m++) {
    if (model_words[m] == nullptr) continue;
    if (!parse_long_word(model_words[m], 1, INT_MAX, &value)) {
      tool_error(&command, "bad model number '%s' (models count from 1)", model_words[m]);
      return FALSE;
    }
    models[m] = static_cast<INT>(value);
  }
  if (models[0] > 0) request->p_model = request->q_model = models[0];
  if (models[1] > 0) request->p_model = models[1];
  if (models[2] > 0) request->q_model = models[2];
  if (residues_word != nullptr) {
    std::vector<ResidueRange> ranges;
    std::string reason;
    if (!parse_residue_ranges(residues_word, &ranges, &reason)) {
      tool_error(&command, "%s", reason.c_str());
      return FALSE;
    }
    request->residues = residues_word;
  }
  if (pair_word != nullptr && !parse_compare_pair_method(pair_word, &request->pair)) {
    tool_error(&command, "bad pairing method '%s' (number, sequence or auto)", pair_word);
    return FALSE;
  }
  CHAR field[5];
  if (atom_word != nullptr && !make_atom_name_field(atom_word, field)) {
    tool_error(&command, "atom name '%s' must have 1 to 4 characters", atom_word);
    return FALSE;
  }
  if (atom_word != nullptr) request->atom_name = atom_word;
  const char* limit_gb_word = find_tool_option(args, "--max-decompressed");
  if (limit_gb_word != nullptr) {
    double gb = 0.0;
    if (!parse_real_word(limit_gb_word, &gb) || !(gb > 0.0)) {
      tool_error(&command, "--max-decompressed needs a positive number of gigabytes, not '%s'", limit_gb_word);
      return FALSE;
    }
    request->max_text_bytes = gb * 1.0e9;
  }
  return TRUE;
}

const ToolOption* compare_pair_options(INT* p_n) {
  *p_n = static_cast<INT>(sizeof kComparePairOptions / sizeof kComparePairOptions[0]);
  return kComparePairOptions;
}

const ToolCommand* compare_tool_command() {
  static const std::vector<ToolOption> options = make_compare_options();
  static const ToolCommand command = [] {
    ToolCommand c = kCompareCommand;
    c.options = options.data();
    c.n_options = static_cast<INT>(options.size());
    return c;
  }();
  return &command;
}

}  // namespace hingefit
