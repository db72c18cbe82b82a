// The hingefit-tools command: the table of subcommands, strict argument scanning
// and the small file helpers the subcommands share.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/failure.h"
#include "io/io_guards.h"
#include "rmsdh/rmsdh_guards.h"
#include "io/database.h"
#include "compare/structure_file.h"
#include "rmsdh/rmsdh.h"
#include "types.h"

namespace hingefit {

/// The name every message of the command starts with.
inline constexpr const char* kToolsProgramName = "hingefit-tools";

/// An option of a subcommand: "--atom" with the value name "NAME", or a flag when
/// value_name is null. short_name is an optional one-letter alias ("-k").
struct ToolOption {
  const char* name;
  const char* short_name;
  const char* value_name;
  /// What --help says of it: lines of at most 58 characters, '\n' between; null
  /// when the command's own details describe it.
  const char* help = nullptr;
};

struct ToolCommand;

/// The words of one subcommand after scanning: options with their values, in the
/// order given, and the remaining positional words.
struct ToolArgs {
  struct Value {
    const ToolOption* option;
    const char* value;  ///< null for a flag
  };
  std::vector<Value> values;
  std::vector<const char*> positional;
  BOOL force = FALSE;  ///< --force, which every subcommand takes: read-only outputs are replaced
  const ToolCommand* command = nullptr;  ///< whose options these are (set by scan_tool_args)
};

struct ToolCommand;
using ToolRunner = int (*)(const ToolCommand& command, const ToolArgs& args);

/// One entry of the dispatch table. A subcommand lives in a file of its own and
/// hands out its entry through a function declared below.
struct ToolCommand {
  const char* name;
  const char* synopsis;  ///< "summary FILE...": the usage line without the program name
  const char* summary;   ///< one line for the command's own --help
  const char* details;   ///< the rest of the subcommand's --help text
  const ToolOption* options;
  INT n_options;
  INT min_positional;
  INT max_positional;  ///< -1: no limit
  ToolRunner run;
  /// Non-null: --help lists the options from their own help after the details,
  /// then prints this text; null: the details describe the options themselves.
  const char* after_options = nullptr;
};

const ToolCommand* summary_tool_command();
const ToolCommand* extract_tool_command();
const ToolCommand* superpose_tool_command();
const ToolCommand* fit_regions_tool_command();
const ToolCommand* perturb_tool_command();
const ToolCommand* selftest_tool_command();
const ToolCommand* compare_tool_command();
const ToolCommand* batch_tool_command();
const ToolCommand* ensemble_tool_command();
const ToolCommand* align_tool_command();

struct CompareRequest;
/// The options of compare that say what a pair compares and how (not where its
/// results go), for the commands that take them too.
const ToolOption* compare_pair_options(INT* p_n);
/// Sets the request's fields from those of compare's pair options that args holds;
/// the others keep their values, so that options given later override earlier ones.
/// FALSE after the message (under the command's name) for a bad value.
BOOL apply_compare_pair_options(const ToolCommand& command, const ToolArgs& args, CompareRequest* request);
/// The two sides of a pair from the first two positional words (FILE:CHAIN words),
/// with compare's pair options applied as above. FALSE after the message for a bad
/// option value or a word that names no file.
BOOL parse_compare_sides(const ToolCommand& command, const ToolArgs& args, CompareRequest* request);

/// Runs the whole command and returns its exit status (0 or 1).
int run_hingefit_tools(int argc, char** argv);

// ---------------------------------------------------------------------------
// Messages and arguments (tools_args.cpp)
// ---------------------------------------------------------------------------

/// Writes "hingefit-tools: <command>: <message>\n" to standard error (without the
/// command part when command is null) and returns the failure status, 1.
int tool_error(const ToolCommand* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// tool_error for a failure of the libraries: the structure reader's own lines as
/// they are, then the message with the command's prefix. Returns the status of its
/// kind (1 for every kind today).
int tool_failure(const ToolCommand* command, const Failure& failure);
/// The same for a reason in the readers' form (their lines, then the reason).
int tool_failure(const ToolCommand* command, const std::string& reason);

/// The full --help text of a subcommand.
void fprint_tool_usage(FILE* fp, const ToolCommand& command);

/// Splits the words after the subcommand name into options and positional words.
/// A word is an option when it starts with "-" followed by anything but a digit or
/// a point, so that negative numbers stay positional; "--" ends the options.
/// *p_help is set when --help (or -h) is among the options. FALSE after writing
/// the message for an unknown option or a missing value.
BOOL scan_tool_args(const ToolCommand& command, int argc, char** argv, ToolArgs* args, BOOL* p_help);

/// The value of the last occurrence of the option, or null when it was not given.
/// A name that is not among the options of the command that scanned args is a slip
/// of the program, not of the user: the process ends with a message, so that any
/// test that reaches the look-up shows it rather than the option going unread.
const char* find_tool_option(const ToolArgs& args, const char* name);

/// Whether the command takes the option (by its long name).
BOOL tool_takes_option(const ToolCommand& command, const char* name);
/// As find_tool_option for an option that may be given more than once only with the
/// same value: FALSE after the message when two of its values differ, so that a
/// second value never silently replaces the first.
BOOL find_single_tool_option(const ToolCommand& command, const ToolArgs& args, const char* name, const char** p_value);

/// Whole-word conversions: no blanks, no trailing characters, within the range.
BOOL parse_long_word(const char* word, long long min, long long max, long long* p_value);
/// A finite real that also stays finite in single precision.
BOOL parse_real_word(const char* word, double* p_value);

// ---------------------------------------------------------------------------
// Files (tools_files.cpp)
// ---------------------------------------------------------------------------

/// Appends the file as one more data record of the store. FALSE after writing the
/// message when the file cannot be opened or read (the reader's own lines come first).
BOOL load_pdb_file(const ToolCommand& command, const char* path, pPDBDatabase ppdb);

/// Refuses outputs that would replace an input or name one file twice, compared as
/// files (through links and ".."), as every subcommand that writes does before it
/// reads. FALSE after writing the message.
BOOL check_tool_outputs(const ToolCommand& command, const std::vector<const char*>& outputs,
                        const std::vector<std::string>& inputs);

/// The words P Q OUT of a subcommand that reads two atom-by-atom files and writes
/// one: OUT checked against both, then both read into the stores. FALSE after the message.
BOOL load_tool_file_pair(const ToolCommand& command, const ToolArgs& args, StoreGuard* p_p, StoreGuard* p_q);

struct MemoryFree {
  void operator()(char* p) const { std::free(p); }
};

/// The text write(FILE*) puts on a stream, formed in memory, so that it can be
/// written all or none after everything else has succeeded. write returns FALSE on a
/// failure of its own. FALSE when it fails or memory runs out.
template <typename Write>
BOOL capture_stream_text(std::string* p_text, Write write) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* fp = open_memstream(&buffer, &size);
  if (fp == nullptr) return FALSE;
  BOOL ok = FALSE;
  try {
    ok = write(fp);
  } catch (...) {
    std::fclose(fp);
    std::free(buffer);
    throw;
  }
  if (std::ferror(fp)) ok = FALSE;
  if (std::fclose(fp) != 0) ok = FALSE;
  std::unique_ptr<char, MemoryFree> owned(buffer);
  if (ok) p_text->assign(buffer, size);
  return ok;
}

/// Writes one data record as a PDB file, replacing it only once it is complete (a
/// failed write leaves the file as it was). FALSE after writing the message.
BOOL save_pdb_data(const ToolCommand& command, const char* path, pPDBData ppd);

// ---------------------------------------------------------------------------
// Residue-paired fits of fit-regions and superpose (tools_residue_fit.cpp)
// ---------------------------------------------------------------------------

/// Two files read, their chains chosen and their residues paired as compare does,
/// with compare's analysis run on the pairs; Q's store is the one to move and write.
struct ResidueFit {
  CompareRequest request;
  StoreGuard p_store;
  StoreGuard q_store;
  std::unique_ptr<CompareResult> result;
};

/// The words P[:CHAIN] Q[:CHAIN] OUT with compare's pair options (those args holds)
/// as compare takes them; the output checked against the inputs, both files read and
/// the comparison run with the choice of k already set in *p_fit's request (the
/// caller's defaults, which the options override). FALSE after the message.
BOOL run_residue_fit(const ToolCommand& command, const ToolArgs& args, ResidueFit* p_fit);

/// Moves every atom of Q's residues of pairs first..last (all their atoms, alternate
/// locations included) by new = rotation (q + shift).
void move_residue_fit_pairs(ResidueFit* p_fit, INT first, INT last, pRotMatrix rotation, pCoordinates shift);

/// The lines that name what was compared, as compare names it: "P: FILE:CHAIN, model
/// M: N residues with atom NAME", the same for Q, and "Paired: N residues by ...".
void print_residue_fit_sides(const CompareResult& result);

/// With --by-position only the options named in allowed apply: FALSE after the
/// message for any other option of args.
BOOL check_by_position_options(const ToolCommand& command, const ToolArgs& args,
                               const std::vector<std::string>& allowed);

}  // namespace hingefit
