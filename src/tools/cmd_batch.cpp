// batch: many comparisons in one run, from a manifest of pairs or from the models or
// chains of one file, on all cores, by shards for job arrays, resumable.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "compare/batch.h"
#include "compare/compare.h"
#include "io/io_guards.h"
#include "compare/structure_file.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

// The first field is the name run_batch_command looks up, the second a short form. These options
// belong to the run as a whole, so pair_line_command leaves them out and a manifest line cannot
// set them.
const ToolOption kBatchOwnOptions[] = {
    {"--output", "-o", "FILE"},     {"--summary", nullptr, "FILE"},  {"--html", nullptr, "FILE"},
    {"--jobs", "-j", "N"},
    {"--shard", nullptr, "I/N"},    {"--resume", nullptr, nullptr},  {"--ensemble", nullptr, "FILE[:CHAIN]"},
    {"--reference", nullptr, "N"},  {"--all-pairs", nullptr, nullptr}, {"--all-chains", nullptr, "FILE"},
};

/// The run's own options, then compare's pair options, which apply to every pair.
std::vector<ToolOption> make_batch_options() {
  // The table cannot be a constant array like align's, because the second half comes from
  // compare_pair_options at run time as a pointer and a count.
  std::vector<ToolOption> options(std::begin(kBatchOwnOptions), std::end(kBatchOwnOptions));
  INT n = 0;
  const ToolOption* pair_options = compare_pair_options(&n);
  options.insert(options.end(), pair_options, pair_options + n);
  return options;
}

// Built on the first call and never changed after, so the data() pointer that batch_tool_command
// stores stays valid for the life of the process.
const std::vector<ToolOption>& batch_options() {
  static const std::vector<ToolOption> options = make_batch_options();
  return options;
}

/// The scanner's view of a manifest line: compare's pair options only.
const ToolCommand& pair_line_command() {
  // This command serves only to scan words: it has no help text and a null run function, so it
  // must never be dispatched. Its limits of 2 and 2 ask for exactly P and Q.
  static const ToolCommand command = [] {
    INT n = 0;
    const ToolOption* pair_options = compare_pair_options(&n);
    return ToolCommand{"batch", "", "", "", pair_options, n, 2, 2, nullptr};
  }();
  return command;
}

/// The files a run reads: the manifest and each structure file once.
std::vector<std::string> batch_inputs(const char* manifest, const BatchPairSource& pairs) {
  // manifest is null when the pairs come from --ensemble or --all-chains. The structure files then
  // make up the whole list.
  std::vector<std::string> inputs;
  if (manifest != nullptr) inputs.push_back(manifest);
  for (const auto& file : pairs.files) inputs.push_back(file.first);
  return inputs;
}

/// "I/N" with 0 <= I < N.
BOOL parse_shard_word(const char* word, INT* p_index, INT* p_count) {
  // The first slash divides the word: "2/8" gives index 2 and count 8. A word without a slash is
  // refused.
  const char* slash = std::strchr(word, '/');
  if (slash == nullptr) return FALSE;
  // The index is copied out because parse_long_word gets a terminated string, while the count
  // already ends where the word ends.
  const std::string index_word(word, static_cast<size_t>(slash - word));
  long long index = 0;
  long long count = 0;
  // The comparison runs only once both numbers have parsed. "0/1" passes, "3/3" does not, as the
  // last shard of three is 2. The INT_MAX bounds keep the casts below from losing anything, and on
  // failure the outputs are left untouched.
  if (!parse_long_word(index_word.c_str(), 0, INT_MAX, &index) || !parse_long_word(slash + 1, 1, INT_MAX, &count) ||
      index >= count) {
    return FALSE;
  }
  *p_index = static_cast<INT>(index);
  *p_count = static_cast<INT>(count);
  return TRUE;
}

/// The pairs of a manifest, each line's options applied over the run's.
BOOL read_manifest_pairs(const ToolCommand& command, const char* path, const CompareRequest& base,
                         std::vector<BatchPair>* p_pairs) {
  // Every line is read and checked before the first comparison starts, so a mistake in the last
  // line stops the run at once and not after hours of work. On failure p_pairs may already hold
  // the pairs of earlier lines, and the caller must drop them.
  std::vector<BatchManifestLine> lines;
  std::string reason;
  if (!read_batch_manifest(path, &lines, &reason)) {
    tool_error(&command, "%s", reason.c_str());
    return FALSE;
  }
  const ToolCommand& line_command = pair_line_command();
  for (const BatchManifestLine& line : lines) {
    // argv holds the line's words alone, with no program name in front. The pointers lead into
    // line.words, which therefore has to stay unchanged while they are in use.
    std::vector<char*> argv;
    for (const std::string& word : line.words) argv.push_back(const_cast<char*>(word.c_str()));
    ToolArgs words;
    BOOL help = FALSE;
    BatchPair pair;
    pair.line = line.line;
    // Each pair starts from its own copy of the run's request, so one line's options cannot leak
    // into the next.
    pair.request = base;
    const BOOL scanned = scan_tool_args(line_command, static_cast<int>(argv.size()), argv.data(), &words, &help);
    // positional is indexed below only when usable holds, which guarantees its two entries.
    BOOL usable = scanned && !help && words.positional.size() == 2;
    if (scanned && help) tool_error(&command, "--help is no option of a pair");
    if (scanned && !help && words.positional.size() != 2) {
      tool_error(&command, "a line names two structures, FILE[:CHAIN] FILE[:CHAIN], then options");
    }
    if (usable) {
      pair.p_spec = words.positional[0];
      pair.q_spec = words.positional[1];
      split_compare_argument(words.positional[0], &pair.request.p_path, &pair.request.p_chain_named,
                             &pair.request.p_chain);
      split_compare_argument(words.positional[1], &pair.request.q_path, &pair.request.q_chain_named,
                             &pair.request.q_chain);
      // Both words are split again just to catch a missing file name, as in ":A". Clearing usable
      // ends the checks, so a line with two such words gets one message, about P.
      for (const std::string* selection : {&pair.p_spec, &pair.q_spec}) {
        std::string file;
        BOOL named = FALSE;
        std::string chain;
        split_compare_argument(selection->c_str(), &file, &named, &chain);
        if (usable && file.empty()) {
          tool_error(&command, "no file name in '%s'", selection->c_str());
          usable = FALSE;
        }
      }
    }
    // The line's options are applied last, over the run's, and only to a usable line. Either kind
    // of failure is followed by this second message, which says where in the manifest it happened.
    if (!usable || !apply_compare_pair_options(command, words, &pair.request)) {
      tool_error(&command, "in line %d of '%s'", line.line, path);
      return FALSE;
    }
    p_pairs->push_back(std::move(pair));
  }
  return TRUE;
}

// The order matters: option words are checked before any file is read, the pairs are then listed
// or expanded, the shard is taken, the outputs are checked against the inputs, and only then does
// run_batch start.
int run_batch_command(const ToolCommand& command, const ToolArgs& args) {
  const char* output = find_tool_option(args, "--output");
  const char* summary = find_tool_option(args, "--summary");
  const char* html = find_tool_option(args, "--html");
  const char* jobs_word = find_tool_option(args, "--jobs");
  const char* shard_word = find_tool_option(args, "--shard");
  const char* ensemble = find_tool_option(args, "--ensemble");
  const char* reference_word = find_tool_option(args, "--reference");
  const char* chains_file = find_tool_option(args, "--all-chains");
  const BOOL resume = find_tool_option(args, "--resume") != nullptr;
  const BOOL all_pairs = find_tool_option(args, "--all-pairs") != nullptr;

  // Each source given adds 1, so both no source at all and a manifest together with --ensemble (a
  // sum of 2) are refused.
  const int sources = (args.positional.empty() ? 0 : 1) + (ensemble != nullptr) + (chains_file != nullptr);
  if (sources != 1) return tool_error(&command, "give one of MANIFEST, --ensemble FILE or --all-chains FILE");
  if ((reference_word != nullptr || all_pairs) && ensemble == nullptr) {
    return tool_error(&command, "--reference and --all-pairs go with --ensemble");
  }
  if (reference_word != nullptr && all_pairs) return tool_error(&command, "give either --reference or --all-pairs");
  // An ensemble's pairs name their models themselves.
  if (ensemble != nullptr && (find_tool_option(args, "--model") != nullptr ||
                              find_tool_option(args, "--p-model") != nullptr ||
                              find_tool_option(args, "--q-model") != nullptr)) {
    return tool_error(&command, "--model does not go with --ensemble, whose pairs name their models");
  }

  BatchOptions options;
  long long value = 0;
  if (jobs_word != nullptr) {
    // When -j is absent, options.jobs keeps the default that BatchOptions gives it.
    if (!parse_long_word(jobs_word, 1, 4096, &value)) return tool_error(&command, "bad number of jobs '%s'", jobs_word);
    options.jobs = static_cast<INT>(value);
  }
  // Shard 0 of 1 stands for the whole run, and the selection further down is then skipped.
  INT shard_index = 0;
  INT shard_count = 1;
  if (shard_word != nullptr && !parse_shard_word(shard_word, &shard_index, &shard_count)) {
    return tool_error(&command, "bad shard '%s' (I/N with 0 <= I < N)", shard_word);
  }
  // Models count from 1, so the default reference is the first model of the ensemble.
  INT reference = 1;
  if (reference_word != nullptr) {
    if (!parse_long_word(reference_word, 1, INT_MAX, &value)) {
      return tool_error(&command, "bad reference model '%s' (models count from 1)", reference_word);
    }
    reference = static_cast<INT>(value);
  }
  // A null pointer means that the option was not given, which is fine. An option given with an
  // empty word is an error, caught here before any file is read.
  if (output != nullptr && output[0] == '\0') return tool_error(&command, "the output file name is empty");
  if (summary != nullptr && summary[0] == '\0') return tool_error(&command, "the summary file name is empty");
  if (html != nullptr && html[0] == '\0') return tool_error(&command, "the HTML file name is empty");
  // Resuming skips the pairs whose lines the output already holds, so there must be a file to look
  // in.
  if (resume && output == nullptr) return tool_error(&command, "--resume needs the output file (-o FILE)");

  CompareRequest base;
  // base has to be complete before the pairs are made: manifest lines copy it, both expansions
  // take it, and its max_text_bytes limits the load below.
  if (!apply_compare_pair_options(command, args, &base)) return 1;

  // A manifest's pairs are in memory as its lines are; an expansion's are made one
  // at a time as the run reaches them.
  std::vector<BatchPair> listed;
  BatchPairSource all;
  std::string reason;
  if (!args.positional.empty()) {
    if (!read_manifest_pairs(command, args.positional[0], base, &listed)) return 1;
    // listed is declared outside this branch so that it outlives run_batch. Keep it in scope and
    // unchanged until then, because all is made from it.
    all = batch_pairs_of_list(listed);
  } else {
    // selection keeps the word as typed, while path becomes the bare file name for --ensemble. The
    // word of --all-chains is not split, so a colon in it stays part of the file name.
    const std::string selection = ensemble != nullptr ? ensemble : chains_file;
    std::string path = selection;
    BOOL chain_named = FALSE;
    std::string chain;
    if (ensemble != nullptr) split_compare_argument(ensemble, &path, &chain_named, &chain);
    // Read before the run to learn its models and chains; the pairs read it again
    // once, through the run's own cache.
    StoreGuard store;
    if (!load_structure_file(path.c_str(), &store.database, &reason, base.max_text_bytes)) {
      return tool_failure(&command, reason);
    }
    // The store is fresh, so data[0] is the file just loaded. It goes out of scope at the end of
    // this branch while all lives on, so the expansions must not leave pointers into the database
    // in all.
    const BOOL expanded =
        ensemble != nullptr
            ? expand_batch_ensemble(store.database.data[0], selection, base, reference, all_pairs, &all, &reason)
            : expand_batch_chains(store.database.data[0], path, base, &all, &reason);
    if (!expanded) return tool_error(&command, "%s", reason.c_str());
  }
  // Shards are taken from the full list, so every job of an array must be given the same source
  // and options to number the pairs alike. With 7 pairs, shard 1/3 gets indices 1 and 4.
  const BatchPairSource pairs = shard_count > 1 ? select_batch_shard(shard_index, shard_count, all) : all;
  const char* manifest = args.positional.empty() ? nullptr : args.positional[0];
  // Outputs are compared as files (a link, "./r.jsonl" and "r.jsonl" are one file),
  // with each other and with every input, here by name for a message before anything
  // is opened, and again by what each open reached.
  options.inputs = batch_inputs(manifest, pairs);
  // Outputs that were not given are passed as null entries in the list.
  if (!check_tool_outputs(command, {output, summary, html}, options.inputs)) return 1;

  options.output_path = output != nullptr ? output : "";
  options.summary_path = summary != nullptr ? summary : "";
  options.html_path = html != nullptr ? html : "";
  options.resume = resume;
  // On a terminal only, and not over result lines drawn on the same terminal.
  const BOOL lines_on_terminal = output == nullptr && isatty(STDOUT_FILENO);
  // The && binds before the ?:, so progress is stderr only when both conditions hold and null,
  // meaning no progress line, otherwise.
  options.progress = isatty(STDERR_FILENO) && !lines_on_terminal ? stderr : nullptr;
  BatchReport report;
  // A false return means that the run itself could not go on. Pairs that fail on their own are
  // counted in the report and handled below.
  if (!run_batch(pairs, options, &report, &reason)) return tool_error(&command, "%s", reason.c_str());
  // Skipped pairs are reported but do not change the exit status, unlike failed ones.
  if (report.n_skipped > 0) {
    std::fprintf(stderr, "%s: %s: %d of %d chain pair%s skipped: the chains look unrelated\n", kToolsProgramName,
                 command.name, report.n_skipped, report.n_pairs, report.n_pairs == 1 ? "" : "s");
  }
  // Comes after the skip message, so a run with both kinds prints both counts before it returns
  // the error status.
  if (report.n_failed > 0) {
    return tool_error(&command, "%d of %d pair%s failed", report.n_failed, report.n_pairs,
                      report.n_pairs == 1 ? "" : "s");
  }
  return 0;
}

// A template, not the finished command: its options are null and 0 because the table exists only
// at run time, and batch_tool_command fills them in. The limits 0 and 1 make MANIFEST optional,
// and run_batch_command then insists on exactly one source.
const ToolCommand kBatchCommand = {
    "batch",
    "batch [options] MANIFEST | --ensemble FILE[:CHAIN] | --all-chains FILE",
    "Many comparisons in one run: a manifest, an ensemble or the chains of a file.",
    "Each line of MANIFEST that is not blank and does not start with '#' names a pair,\n"
    "FILE[:CHAIN] FILE[:CHAIN] [options], P then Q as compare takes them, separated by\n"
    "blanks; a line's options override the run's for that pair. --ensemble compares\n"
    "every model of the file with model 1 (--reference N: model N), or every pair of\n"
    "models with --all-pairs; --all-chains every pair of amino-acid chains of one model\n"
    "(--model N, default 1). Paths are taken as written, from the working directory.\n"
    "Each result is one line of JSON (JSON Lines), in manifest order: the document of\n"
    "compare --json with a \"pair\" member first (its line, FILE:CHAIN words and models);\n"
    "a pair that fails gives its pair and \"error\", and the run goes on. Each file is\n"
    "read once and shared by the pairs that name it. The exit status is 1 when any pair\n"
    "failed, and the number of failed pairs is printed.\n"
    "Options:\n"
    "  -o, --output FILE   the JSON Lines (default: standard output)\n"
    "  --summary FILE      one tab-separated row per pair: line, p, q, p_model, q_model,\n"
    "                      n_paired, rmsd, k, rmsdh_k, n_domains, error\n"
    "  --html FILE         one page indexing every pair: a sortable table of their\n"
    "                      figures, each pair's report page as a section (not with\n"
    "                      --resume)\n"
    "  -j, --jobs N        threads of the run (default: the CPUs the process may use):\n"
    "                      N pairs at once, each on one thread\n"
    "  --shard I/N         only the pairs whose index from 0 modulo N is I; the shards'\n"
    "                      outputs, joined and sorted by line, are the whole run's\n"
    "  --resume            skip the pairs whose line the output already holds; a line cut\n"
    "                      off by a killed run is dropped and redone\n"
    "  --ensemble FILE[:CHAIN], --reference N, --all-pairs, --all-chains FILE: as above\n"
    "  compare's options of what a pair compares (-k, --max-rmsd, --min-region,\n"
    "                      --model, --atom, ...): for every pair; on a manifest line,\n"
    "                      for that pair\n"
    "A progress line goes to standard error when it is a terminal.\n",
    nullptr,
    0,
    0,
    1,
    run_batch_command,
};

}  // namespace

const ToolCommand* batch_tool_command() {
  // The copy is completed once, on the first call, and every later call returns the same object,
  // which the caller must not free.
  static ToolCommand command = [] {
    ToolCommand c = kBatchCommand;
    // Pointer and count both come from the one static vector, so they always agree.
    c.options = batch_options().data();
    c.n_options = static_cast<INT>(batch_options().size());
    return c;
  }();
  return &command;
}

}  // namespace hingefit
