// compare: the multi-hinge analysis of two structure files as downloaded, residues
// paired by number and insertion code, with a report and optional JSON, PyMOL and
// SVG outputs.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compare/domains.h"

#include "compare/compare.h"
#include "compare/compare_outputs.h"
#include "compare/compare_settings.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

/// The subcommand's words as a request: every option checked as a word first, so
/// that a message quotes what was typed.
BOOL parse_compare_args(const ToolCommand& command, const ToolArgs& args, CompareRequest* request) {
  if (!parse_compare_sides(command, args, request)) return FALSE;
  for (const CompareOutputFormat& format : compare_output_formats()) {
    const char* path = find_tool_option(args, format.option);
    if (path != nullptr) request->*format.path = path;
  }
  return TRUE;
}

int run_compare(const ToolCommand& command, const ToolArgs& args) {
  CompareRequest request;
  if (!parse_compare_args(command, args, &request)) return 1;
  CompareTable table = CompareTable::kShort;
  const char* table_word = find_tool_option(args, "--table");
  if (table_word != nullptr && !parse_compare_table(table_word, &table)) {
    return tool_error(&command, "bad table '%s' for --table (none, short or full)", table_word);
  }
  CompareResult result;
  Failure failure;
  if (!run_compare_request(request, &result, &failure)) return tool_failure(&command, failure);
  // One view of the result, for the report and every output file alike.
  CompareView view;
  std::string reason;
  if (!make_compare_view(result, &view, &reason)) return tool_failure(&command, reason);
  // The report is formed first and printed last, and the output files are written
  // all or none between: a printed report means that every file asked for was
  // written, and a failure after the files cannot happen.
  std::string report;
  if (!capture_stream_text(&report, [&](FILE* fp) {
        fprint_compare_report(fp, result, view, table);
        return TRUE;
      })) {
    return tool_error(&command, "out of memory");
  }
  if (!write_compare_outputs(request, result, view, &failure)) return tool_failure(&command, failure);
  std::fwrite(report.data(), 1, report.size(), stdout);
  return 0;
}

/// What a pair compares and how: the options batch also takes, for a whole run and
/// on each manifest line. An option added here (and to apply_compare_pair_options)
/// works in both commands.
const ToolOption kComparePairOptions[] = {
    {"-k", nullptr, "K", "number of hinges"},
    {"--max-rmsd", nullptr, nullptr},
    {"--choose", nullptr, "RULE", "auto (default) or max-rmsd"},
    {"--min-region", nullptr, nullptr},
    {"--min-domain", nullptr, nullptr},
    {"--min-rotation", nullptr, nullptr},
    {"--min-motion", nullptr, nullptr},
    {"--noise", nullptr, nullptr},
    {"--reference-residue", nullptr, "LABEL",
     "the motions are relative to the domain holding this\nresidue of P (A52, 52A; default: the largest domain)"},
    {"--min-ratio", nullptr, "R", "replaced by --min-motion (refused)"},
    {"--significance", nullptr, nullptr},
    {"--model", nullptr, "N", "model of both files, counted from 1 (default 1)"},
    {"--p-model", nullptr, "N", "model of P (instead of --model)"},
    {"--q-model", nullptr, "N", "model of Q (instead of --model)"},
    {"--residues", nullptr, "RANGES",
     "only these residues of P take part: A:10-200,A:230-250, or\n10-200 for P's chain; insertion codes as in 52A"},
    {"--pair", nullptr, "HOW",
     "number, sequence, structure or auto (default): how residues\nare paired; sequence also pairs chains less than 30% "
     "identical"},
    {"--allow-unrelated", nullptr, nullptr, "compare chains that look unrelated all the same"},
    {"--atom", "-a", "NAME",
     "the atom of each residue (default CA), placed as PDB files\nalign names (CA is \" CA \"); 4 characters as given"},
    {"--precision", nullptr, "P",
     "double (default): every figure in double precision, exact\nhowever far the atoms lie from the origin; single: "
     "the\nsingle-precision figures of the hingefit command"},
    {"--max-decompressed", nullptr, "GB",
     "a gzip file may expand to GB gigabytes (default 4), and\na pipe or device give as much; past that it is refused"},
};

/// The pair options, the numeric settings' value names and help from the library's
/// table of settings.
const std::vector<ToolOption>& pair_options() {
  // The help texts live as long as the options that point into them.
  static std::vector<std::string> helps(std::size(kComparePairOptions));
  static const std::vector<ToolOption> options = [] {
    std::vector<ToolOption> out(std::begin(kComparePairOptions), std::end(kComparePairOptions));
    for (size_t i = 0; i < out.size(); i++) {
      const CompareSetting* setting = find_compare_setting(out[i].name);
      if (setting == nullptr) continue;
      helps[i] = compare_setting_help(*setting);
      out[i].value_name = setting->value_name;
      out[i].help = helps[i].c_str();
    }
    return out;
  }();
  return options;
}

/// The pair options, then one option for each output file of the compare library.
std::vector<ToolOption> make_compare_options() {
  std::vector<ToolOption> options = pair_options();
  options.push_back({"--table", nullptr, "WHICH",
                     "how much of the RMSDh(k) table the report ends with:\nnone, short (default: the first rows and the "
                     "chosen\nk's) or full"});
  for (const CompareOutputFormat& format : compare_output_formats()) {
    options.push_back({format.option, nullptr, "FILE", format.help});
  }
  return options;
}

const ToolCommand kCompareCommand = {
    "compare",
    "compare [options] P.pdb[:CHAIN] Q.pdb[:CHAIN]",
    "Multi-hinge analysis of two structure files as downloaded, residues paired by number, sequence or structure.",
    "Takes one chain of model 1 (--model N) of each file: the chain named by its\n"
    "name, or the first amino-acid chain. A chain named X is the first chain (as\n"
    "TER records delimit them) holding atoms of chain X, amino-acid chains first,\n"
    "and only its atoms of chain X count. Each residue is one atom, the C-alpha atom\n"
    "by default, its first alternate location when it has several. Files may be PDB\n"
    "or mmCIF, either gzip-compressed.\n"
    "Residues are paired by residue number and insertion code when that pairs at\n"
    "least 90% of the shorter chain with matching residue names, otherwise by a\n"
    "global alignment of the two sequences (BLOSUM62) when that is at least 30%\n"
    "identical, and otherwise by a structural alignment (TM-score driven, then\n"
    "refined domain by domain so that residues on both sides of a hinge pair);\n"
    "--pair chooses. Chains that look unrelated (TM-score below 0.3 normalised by\n"
    "the shorter chain, or a sequence alignment no better than shuffled sequences\n"
    "and a TM-score below 0.5) are refused unless --allow-unrelated. Several chains\n"
    "a side (FILE:A,B) are taken in the order named, P's k-th with Q's k-th. Pairs\n"
    "follow P's order; the others are listed as left out. The analysis then runs on the pairs: the RMSD, RMSDh(k) for every k,\n"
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
    "whose relative motion is less than X times the noise (--min-motion) are one\n"
    "domain, shorter regions join the domain that fits them best; among the cuts\n"
    "whose every boundary lies between two domains, k rises from 0 to a cut only when\n"
    "its RMSDh falls by more than noise would by chance (F-test at LEVEL, for the\n"
    "hinge positions tried and for deviations that neighbouring residues share).\n",
    nullptr,
    0,
    2,
    2,
    run_compare,
    "Output files are written under the names given; the report goes to standard output.\n",
};

}  // namespace

namespace {

/// Ends the process when name is none of compare's pair options: a slip of the
/// program, which any test that reaches the look-up then shows.
void check_pair_option(const char* name) {
  for (const ToolOption& option : kComparePairOptions) {
    if (std::strcmp(option.name, name) == 0) return;
  }
  std::fprintf(stderr, "%s: internal error: look-up of '%s', which is none of compare's pair options\n",
               kToolsProgramName, name);
  std::abort();
}

/// A pair option's value: the commands that take only some of them (superpose) have
/// the others never given.
const char* pair_option_word(const ToolArgs& args, const char* name) {
  check_pair_option(name);
  if (args.command != nullptr && !tool_takes_option(*args.command, name)) return nullptr;
  return find_tool_option(args, name);
}

BOOL pair_single_word(const ToolCommand& command, const ToolArgs& args, const char* name, const char** p_value) {
  check_pair_option(name);
  *p_value = nullptr;
  if (!tool_takes_option(command, name)) return TRUE;
  return find_single_tool_option(command, args, name, p_value);
}

}  // namespace

BOOL parse_compare_sides(const ToolCommand& command, const ToolArgs& args, CompareRequest* request) {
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
  return TRUE;
}

BOOL apply_compare_pair_options(const ToolCommand& command, const ToolArgs& args, CompareRequest* request) {
  const char* k_word = pair_option_word(args, "-k");
  const char* limit_word = pair_option_word(args, "--max-rmsd");
  const char* model_words[3] = {nullptr, nullptr, nullptr};  // --model, --p-model, --q-model
  const char* residues_word = nullptr;
  const char* pair_word = nullptr;
  if (!pair_single_word(command, args, "--model", &model_words[0]) ||
      !pair_single_word(command, args, "--p-model", &model_words[1]) ||
      !pair_single_word(command, args, "--q-model", &model_words[2]) ||
      !pair_single_word(command, args, "--residues", &residues_word) ||
      !pair_single_word(command, args, "--pair", &pair_word)) {
    return FALSE;
  }
  const char* atom_word = pair_option_word(args, "--atom");
  const char* choose_word = pair_option_word(args, "--choose");
  const char* precision_word = pair_option_word(args, "--precision");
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
  // The numeric settings: a whole number within its range, or a real the library
  // checks once the request is made (unless the word is checked here).
  for (const CompareSetting& setting : compare_settings()) {
    const char* word = pair_option_word(args, setting.option);
    if (word == nullptr) continue;
    long long whole = 0;
    double real = 0.0;
    BOOL read = FALSE;
    if (setting.integer) {
      read = parse_long_word(word, static_cast<long long>(setting.low), static_cast<long long>(setting.high), &whole);
      real = static_cast<double>(whole);
    } else {
      read = parse_real_word(word, &real) && (!setting.word_checks_range || compare_setting_fits(setting, real));
    }
    if (!read) {
      tool_error(&command, "bad %s '%s'", setting.what, word);
      return FALSE;
    }
    setting.set(choice, real);
  }
  long long value = 1;
  if (pair_option_word(args, "--min-ratio") != nullptr) {
    // The ratio compared the motion with the deviation within the domains, which grows
    // with everything else the chain holds; the motion is now measured against the noise.
    tool_error(&command, "--min-ratio is replaced by --min-motion X (the smaller domain's RMS displacement in "
                         "units of the noise)");
    return FALSE;
  }
  const char* reference_word = pair_option_word(args, "--reference-residue");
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
    tool_error(&command, "bad pairing method '%s' (number, sequence, structure or auto)", pair_word);
    return FALSE;
  }
  if (pair_option_word(args, "--allow-unrelated") != nullptr) request->allow_unrelated = TRUE;
  CHAR field[5];
  if (atom_word != nullptr && !make_atom_name_field(atom_word, field)) {
    tool_error(&command, "atom name '%s' must have 1 to 4 characters", atom_word);
    return FALSE;
  }
  if (atom_word != nullptr) request->atom_name = atom_word;
  const char* limit_gb_word = pair_option_word(args, "--max-decompressed");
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
  *p_n = static_cast<INT>(pair_options().size());
  return pair_options().data();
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
