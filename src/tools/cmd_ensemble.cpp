// ensemble: one exact multi-hinge cut shared by every model of structure files or
// every frame of a GROMACS trajectory, with each frame's domain motions and each
// residue's fluctuation.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/ensemble.h"
#include "io/output_file.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

// Turns one command line into a single analysis over many frames, then writes its results.
// run_ensemble drives it: parse_settings fills the settings, the positional words become either a
// list of structure files or one trajectory, and whichever it is becomes the source the analysis
// reads. Output names are checked before an input is opened, and the inputs are closed before the
// results are turned into text. Those texts are formed in memory and written together, so a
// failure while forming one leaves no output file behind. The command record at the end ties this
// option table, the help text and run_ensemble together.
const ToolOption kEnsembleOptions[] = {
    {"--reference", nullptr, "N|mean"}, {"--frames", nullptr, "A:B"},   {"--stride", nullptr, "S"},
    {"--jobs", "-j", "N"},              {"--topology", nullptr, "FILE"}, {"--atom", "-a", "NAME"},
    {"-k", nullptr, "K"},               {"--min-region", nullptr, "L"},  {"--min-domain", nullptr, "N"},
    {"--min-rotation", nullptr, "DEG"}, {"--min-motion", nullptr, "X"},   {"--significance", nullptr, "LEVEL"},
    {"--output", "-o", "FILE"},         {"--json", nullptr, "FILE"},     {"--csv", nullptr, "FILE"},
    {"--plot", nullptr, "FILE"},        {"--html", nullptr, "FILE"},
};

/// Frames the page's slider runs over, at the most: enough for a smooth motion,
/// few enough that the page stays a few megabytes for a chain of a few hundred residues.
constexpr INT kPageFrames = 200;

// The length test must come first: for a string shorter than the suffix, s.size() - n would wrap
// round to a huge position and compare would throw.
bool has_suffix(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The ending alone decides, and in lower case: "run.xtc" is a trajectory, while "run.XTC" is taken
// for a structure file.
bool is_trajectory(const std::string& path) { return has_suffix(path, ".xtc") || has_suffix(path, ".trr"); }

/// "A:B", "A:" or ":B" (frames A..B - 1, from 0).
BOOL parse_frames(const char* word, long long* p_first, long long* p_last) {
  // "10:20" gives first 10 and last 20, thus ten frames, 10 to 19. A side left empty keeps its
  // default below, so ":" alone is accepted and means every frame.
  const char* colon = std::strchr(word, ':');
  if (colon == nullptr) return FALSE;
  const std::string a(word, static_cast<size_t>(colon - word));
  const std::string b(colon + 1);
  long long first = 0;
  // -1 stands for no upper end. A typed B must be at least 1, so it cannot be mistaken for it.
  long long last = -1;
  if (!a.empty() && !parse_long_word(a.c_str(), 0, LLONG_MAX, &first)) return FALSE;
  if (!b.empty() && !parse_long_word(b.c_str(), 1, LLONG_MAX, &last)) return FALSE;
  // B is exclusive, so "5:5" would select nothing and is refused; an open end skips this test. The
  // caller's values are set only after it, so a refused word leaves them as they were.
  if (last >= 0 && last <= first) return FALSE;
  *p_first = first;
  *p_last = last;
  return TRUE;
}

/// The progress line, rewritten in place on a terminal.
void report_on_terminal(void* /*state*/, const char* stage, long long done) {
  // The carriage return goes back to the start of the line, and the trailing spaces cover what a
  // longer earlier text left there. No newline is written, so run_ensemble has to clear the line
  // once the analysis ends.
  std::fprintf(stderr, "\r%s: %s: %lld frames   ", kToolsProgramName, stage, done);
  std::fflush(stderr);
}

// Settings are filled as the options are read, so after FALSE they may be partly changed and the
// caller must give them up. The one variable word serves all the look-ups, which relies on each of
// them setting it to null when its option is absent.
BOOL parse_settings(const ToolCommand& command, const ToolArgs& args, EnsembleSettings* s) {
  const char* word = nullptr;
  if (!find_single_tool_option(command, args, "--reference", &word)) return FALSE;
  if (word != nullptr) {
    if (std::strcmp(word, "mean") == 0) {
      s->reference_mean = TRUE;
    } else if (!parse_long_word(word, 0, LLONG_MAX, &s->reference)) {
      tool_error(&command, "--reference takes a frame number (from 0) or 'mean', not '%s'", word);
      return FALSE;
    }
  }
  if (!find_single_tool_option(command, args, "--frames", &word)) return FALSE;
  if (word != nullptr && !parse_frames(word, &s->first, &s->last)) {
    tool_error(&command, "--frames takes A:B with 0 <= A < B (either may be left out), not '%s'", word);
    return FALSE;
  }
  struct LongOption {
    const char* name;
    long long min;
    long long max;
    long long* value;
  };
  // These three go through long long locals because parse_long_word writes that type while the
  // settings hold INT. The upper limits in the table keep the later casts from losing anything. 0
  // lies outside the range --jobs accepts, so it can only mean that no number of threads was
  // given.
  long long jobs = 0;
  long long min_region = 1;
  // Starts from the setting's own default because the value is copied back whether or not the
  // option was given.
  long long min_domain = s->domains.min_domain;
  const LongOption longs[] = {{"--stride", 1, LLONG_MAX, &s->stride},
                              {"--jobs", 1, 4096, &jobs},
                              {"-k", 0, INT_MAX, &s->requested_k},
                              {"--min-region", 1, INT_MAX, &min_region},
                              {"--min-domain", 1, INT_MAX, &min_domain}};
  for (const LongOption& o : longs) {
    if (!find_single_tool_option(command, args, o.name, &word)) return FALSE;
    if (word != nullptr && !parse_long_word(word, o.min, o.max, o.value)) {
      tool_error(&command, "%s takes a whole number from %lld, not '%s'", o.name, o.min, word);
      return FALSE;
    }
  }
  s->n_threads = static_cast<INT>(jobs);
  s->min_region = static_cast<INT>(min_region);
  s->domains.min_domain = static_cast<INT>(min_domain);
  struct RealOption {
    const char* name;
    double* value;
  };
  // The values are parsed straight into the settings, so an absent option keeps its default.
  // Unlike the whole numbers above, these carry no limits of their own here.
  const RealOption reals[] = {{"--min-rotation", &s->domains.min_rotation_deg},
                              {"--min-motion", &s->domains.min_motion},
                              {"--significance", &s->domains.significance}};
  for (const RealOption& o : reals) {
    if (!find_single_tool_option(command, args, o.name, &word)) return FALSE;
    if (word != nullptr && !parse_real_word(word, o.value)) {
      tool_error(&command, "%s takes a number, not '%s'", o.name, word);
      return FALSE;
    }
  }
  return TRUE;
}

int run_ensemble(const ToolCommand& command, const ToolArgs& args) {
  EnsembleSettings settings;
  if (!parse_settings(command, args, &settings)) return 1;
  const char* atom = nullptr;
  const char* topology = nullptr;
  if (!find_single_tool_option(command, args, "--atom", &atom) ||
      !find_single_tool_option(command, args, "--topology", &topology)) {
    return 1;
  }
  const char* output = find_tool_option(args, "--output");
  const char* json_path = find_tool_option(args, "--json");
  const char* csv_path = find_tool_option(args, "--csv");
  const char* plot_path = find_tool_option(args, "--plot");
  const char* html_path = find_tool_option(args, "--html");
  // Frames are kept for the page alone; without --html the setting stays at its default.
  if (html_path != nullptr) settings.keep_frames = kPageFrames;

  // Gathers the path of each file to be read, without its chain, for the output check before the
  // run and for the final write.
  std::vector<std::string> inputs;
  EnsembleFiles files;
  EnsembleTrajectory trajectory;
  BOOL from_trajectory = FALSE;
  for (const char* word : args.positional) {
    std::string path;
    BOOL chain_named = FALSE;
    std::string chain;
    split_compare_argument(word, &path, &chain_named, &chain);
    inputs.push_back(path);
    if (is_trajectory(path)) {
      // This catches a second trajectory and "a.pdb run.xtc"; the test in the other branch catches
      // the reverse order, "run.xtc a.pdb".
      if (from_trajectory || !files.paths.empty()) {
        return tool_error(&command, "a trajectory is read alone, without other files of frames");
      }
      from_trajectory = TRUE;
      trajectory.path = path;
    } else {
      if (from_trajectory) return tool_error(&command, "a trajectory is read alone, without other files of frames");
      // The three lists grow together: entry i of each describes the same file.
      files.paths.push_back(path);
      files.chain_named.push_back(chain_named);
      files.chains.push_back(chain);
    }
  }
  if (topology != nullptr) {
    // Can only be judged after the loop, once all the positional words have been seen.
    if (!from_trajectory) return tool_error(&command, "--topology goes with a GROMACS trajectory (XTC or TRR)");
    inputs.push_back(topology);
  }
  // Done before anything is opened, so that a bad output name is reported without first waiting
  // for a long analysis.
  if (!check_tool_outputs(command, {output, json_path, csv_path, plot_path, html_path}, inputs)) return 1;

  std::vector<std::string> labels;
  std::string reason;
  // The source is made from a pointer to trajectory or files, so both live in this scope and are
  // closed only after the analysis has run.
  EnsembleSource source;
  if (from_trajectory) {
    trajectory.topology = topology != nullptr ? topology : "";
    if (atom != nullptr) trajectory.atom_name = atom;
    if (!open_ensemble_trajectory(&trajectory, &labels, &reason)) return tool_failure(&command, reason);
    source = make_ensemble_trajectory_source(&trajectory);
  } else {
    if (atom != nullptr) files.atom_name = atom;
    if (!open_ensemble_files(&files, &labels, &reason)) {
      close_ensemble_files(&files);
      return tool_failure(&command, reason);
    }
    source = make_ensemble_file_source(&files);
  }
  // With standard error sent to a file or pipe, neither the progress line nor the control codes
  // that erase it are written.
  const BOOL terminal = isatty(STDERR_FILENO);
  if (terminal) settings.progress.report = report_on_terminal;
  EnsembleResult result;
  const BOOL ok = run_ensemble_analysis(source, settings, &result, &reason);
  if (terminal) std::fprintf(stderr, "\r\033[K");
  // Both are closed whichever kind was read, and before ok is tested, so that a failed analysis
  // closes its inputs too.
  close_ensemble_files(&files);
  close_ensemble_trajectory(&trajectory);
  if (!ok) return tool_failure(&command, reason);

  std::vector<OutputText> outputs;
  std::string report;
  // Captured as text so that the same report can go to a file or to standard output, and only
  // after everything else has been formed.
  if (!capture_stream_text(&report, [&](FILE* fp) {
        fprint_ensemble_report(fp, result, labels);
        return TRUE;
      })) {
    return tool_error(&command, "out of memory");
  }
  if (json_path != nullptr) {
    std::string text;
    if (!make_ensemble_json(result, labels, &text)) return tool_error(&command, "out of memory");
    outputs.push_back({json_path, text});
  }
  if (csv_path != nullptr) outputs.push_back({csv_path, make_ensemble_csv(result)});
  if (plot_path != nullptr) outputs.push_back({plot_path, make_ensemble_svg_plot(result, labels)});
  if (html_path != nullptr) {
    std::string text;
    if (!make_ensemble_html(result, labels, &text)) return tool_error(&command, "out of memory");
    outputs.push_back({html_path, text});
  }
  if (output != nullptr) outputs.push_back({output, report});
  if (!write_output_set(outputs, inputs, &reason)) return tool_failure(&command, reason);
  // Reached only when the output files have been written. With --output the report is already
  // among them, and standard output stays empty.
  if (output == nullptr) std::fputs(report.c_str(), stdout);
  return 0;
}

// The option table gives no help texts, so an option added there needs its line in the text here
// as well; the 200 frames named for --html likewise repeat kPageFrames. The 1 and -1 near the end
// ask for at least one file and set no upper limit.
const ToolCommand kEnsembleCommand = {
    "ensemble",
    "ensemble [OPTIONS] FILE[:CHAIN]...",
    "One multi-hinge cut shared by every model or frame, with each frame's domain motions.",
    "Reads every model of every PDB or mmCIF file in turn (a chain per file as\n"
    "compare names it; the residues of the first model, by number and insertion code,\n"
    "must be in every one), or the frames of one GROMACS trajectory (XTC, TRR) whose\n"
    "atoms a PDB or GRO file names (--topology). Frames are counted from 0 in the\n"
    "order read. The cut for every k minimises the deviation summed over all frames\n"
    "against the reference; the domain rule chooses k (unless -k), judged on the\n"
    "frame farthest from the reference. Per frame: RMSD, RMSDh at the cut, each\n"
    "domain's rotation, screw axis and translation relative to the reference\n"
    "domain; per residue: RMSF after the global fit and after its own domain's.\n"
    "  --reference N|mean   frame N (default: the first taken) or the mean structure after\n"
    "                       iterative superposition\n"
    "  --frames A:B         frames A to B - 1 only;  --stride S: every S-th of them\n"
    "  -j, --jobs N         threads (default: the CPUs the process may use)\n"
    "  --topology FILE      PDB or GRO file of a trajectory's atoms\n"
    "  -a, --atom NAME      the atom taken for a residue (default CA)\n"
    "  -k K, --min-region L, --min-domain N, --min-rotation DEG, --min-motion X,\n"
    "  --significance LEVEL  as for compare\n"
    "  -o, --output FILE    the report (default: standard output)\n"
    "  --json FILE          the whole result, with \"frames\" and \"residues\"\n"
    "  --csv FILE           one row a frame\n"
    "  --plot FILE          SVG: each domain's angle against the frame, RMSF along the chain\n"
    "  --html FILE          a page with a frame slider over up to 200 of the frames\n"
    "A progress line goes to standard error when it is a terminal.\n",
    kEnsembleOptions,
    static_cast<INT>(sizeof kEnsembleOptions / sizeof kEnsembleOptions[0]),
    1,
    -1,
    run_ensemble,
};

}  // namespace

const ToolCommand* ensemble_tool_command() { return &kEnsembleCommand; }

}  // namespace hingefit
