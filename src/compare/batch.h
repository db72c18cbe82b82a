// Many comparisons in one run: pairs from a manifest or expanded from one ensemble
// file, chosen by shard, run concurrently with each structure file read once, and
// their results handed on in manifest order as JSON Lines, a table and a progress line.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "io/database.h"
#include "compare/compare.h"
#include "compare/compare_html.h"
#include "types.h"

namespace hingefit {

/// One pair of a run: where it came from and the comparison it asks for.
struct BatchPair {
  INT line = 0;         ///< line of the manifest (from 1), or the pair's number in an expansion
  std::string p_spec;   ///< "FILE[:CHAIN]" as written
  std::string q_spec;
  CompareRequest request;  ///< the run's options, overridden by the line's own
  BOOL skip_unrelated = FALSE;  ///< a pair of chains that look unrelated is skipped, not failed
};

/// The pairs of a run, each made only when it is needed: every pair of 3,000 chains
/// is 4.5 million pairs, which must never all be in memory at once.
struct BatchPairSource {
  size_t count = 0;
  std::function<BatchPair(size_t index)> make;  ///< pair index (from 0), in the run's order; may throw
  std::function<INT(size_t index)> line;        ///< its line, without making it
  /// Each structure file of the pairs and how many pair sides name it.
  std::vector<std::pair<std::string, INT>> files;
};

/// The pairs of a list (a manifest's), which the source refers to: the list must
/// outlive it.
BatchPairSource batch_pairs_of_list(const std::vector<BatchPair>& pairs);

/// One non-empty, non-comment line of a manifest: its number and its words.
struct BatchManifestLine {
  INT line;
  std::vector<std::string> words;
};

/// The lines of a manifest that name pairs, split at blanks and tabs. A line whose
/// first word starts with '#' is a comment. FALSE with the reason when the file
/// cannot be read.
BOOL read_batch_manifest(const char* path, std::vector<BatchManifestLine>* p_lines, std::string* p_reason);

/// Every model of the ensemble against the reference model (counted from 1), or every
/// pair of models i < j when all_pairs: the pairs numbered from 1 in that order, each
/// a copy of base with the file, chain and both models set. FALSE with the reason when
/// the reference is not a model of the file or the file has fewer than two models.
BOOL expand_batch_ensemble(const PDBData& data, const std::string& selection, const CompareRequest& base, INT reference,
                           BOOL all_pairs, BatchPairSource* p_pairs, std::string* p_reason);

/// Every pair of amino-acid chains (distinct names, in file order) of the base
/// request's model of P of one file, numbered from 1, each skipped when its chains
/// look unrelated. FALSE with the reason when the model
/// holds fewer than two such chains.
BOOL expand_batch_chains(const PDBData& data, const std::string& path, const CompareRequest& base,
                         BatchPairSource* p_pairs, std::string* p_reason);

/// Keeps the pairs whose index (from 0, in manifest order) modulo count is index.
BatchPairSource select_batch_shard(INT index, INT count, const BatchPairSource& pairs);

/// What one pair gave: its JSON Lines record (the comparison document with a "pair"
/// member first, or the pair and its error) and its summary row, without line ends.
struct BatchOutcome {
  BOOL failed = FALSE;
  BOOL skipped = FALSE;  ///< unrelated chains of a pair marked skip_unrelated: no line, no row
  std::string line;
  std::string summary_row;
  CompareView html_view;  ///< the result's view, when the run makes an HTML index
  std::string html_document;         ///< the comparison document's text, when the run makes an HTML index
  std::string html_name;             ///< how the HTML index names the pair, when the run makes one
  std::string error;                 ///< why the pair failed
};

/// Called once per pair, in the pairs' order, from one thread at a time. FALSE stops
/// the run (after the pairs in flight), with the reason.
using BatchSink = std::function<BOOL(size_t index, const BatchOutcome& outcome, std::string* p_reason)>;

/// Runs the pairs on up to jobs threads (below 1: the CPUs the process may run on):
/// as many pairs at once, each analysed on one thread, or when there are fewer pairs
/// than jobs, every pair at once with the jobs shared among their analyses. Each
/// structure file is read once, by the first pair that needs it, and released
/// when the last pair that uses it is done. A pair that fails is an outcome like any
/// other. FALSE with the reason only when the sink stops the run.
/// with_html_pairs: each outcome also holds its paired atoms, for the HTML index.
BOOL run_batch_pairs(const BatchPairSource& pairs, INT jobs, const BatchSink& sink, std::string* p_reason,
                     BOOL with_html_pairs = FALSE);
BOOL run_batch_pairs(const std::vector<BatchPair>& pairs, INT jobs, const BatchSink& sink, std::string* p_reason,
                     BOOL with_html_pairs = FALSE);

/// The pair record of a result line: "line", "p", "q", "p_model", "q_model".
std::string make_batch_pair_json(const BatchPair& pair);

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

/// What an earlier run left in an output file: of each complete result line, in file
/// order, its pair record and summary row (not the whole line, which for a long run
/// would not fit in memory).
struct BatchPriorOutput {
  std::vector<std::string> pairs;         ///< the "pair" member of each line, as JSON text
  std::vector<INT> line_numbers;          ///< its "line"
  std::vector<std::string> summary_rows;  ///< without line ends
  INT n_failed = 0;                       ///< lines with an error
  long long complete_bytes = 0;           ///< the length up to the end of the last complete line
  BOOL torn = FALSE;                      ///< bytes after that: a line cut off by a killed run
};

/// Reads an output file for a resumed run, one line at a time. A missing file is an
/// empty one. FALSE with the reason when a complete line is not a result line.
BOOL scan_batch_output(const char* path, BatchPriorOutput* p_prior, std::string* p_reason);

/// Checks that every prior line belongs to a pair of this run (same line, files and
/// models) and marks those pairs done. FALSE with the reason otherwise.
BOOL match_batch_prior_output(const BatchPriorOutput& prior, const BatchPairSource& pairs,
                              std::vector<bool>* p_done, std::string* p_reason);

/// The header of the summary table, without its line end.
std::string batch_summary_header();

// ---------------------------------------------------------------------------
// A whole run
// ---------------------------------------------------------------------------

struct BatchOptions {
  INT jobs = 0;              ///< pairs in flight; below 1: the CPUs the process may run on
  std::string output_path;   ///< the JSON Lines file; empty: standard output
  std::string summary_path;  ///< the summary table; empty: none
  std::string html_path;     ///< the HTML index of every pair; empty: none (not with resume)
  BOOL resume = FALSE;       ///< skip the pairs whose line the output file already holds
  FILE* progress = nullptr;  ///< where the progress line goes (a terminal); null: nowhere
  std::vector<std::string> inputs;  ///< the manifest and the structure files: no output may be one
};

struct BatchReport {
  INT n_pairs = 0;    ///< pairs of the run, those resumed included
  INT n_resumed = 0;  ///< pairs whose line an earlier run had written
  INT n_failed = 0;   ///< failed pairs among all the output's lines
  INT n_skipped = 0;  ///< pairs skipped as unrelated chains
};

/// Runs the pairs into the output: each result line appended whole as soon as every
/// earlier pair's is written, so that a killed run loses only the pairs in flight and
/// a resumed one ends with the same bytes as a run never stopped; a line cut off by
/// the kill is dropped and redone. The summary table is written at the end, for every
/// pair of the output. FALSE with the reason when an output cannot be written or
/// the output to resume does not belong to these pairs; failed pairs are counted,
/// not a failure of the run.
BOOL run_batch(const BatchPairSource& pairs, const BatchOptions& options, BatchReport* p_report,
               std::string* p_reason);

}  // namespace hingefit
