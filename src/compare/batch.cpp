// Many comparisons in one run: manifest lines and ensemble expansions, shards, the
// shared file cache, the worker pool that hands results on in order, and the JSON
// Lines and summary records of each pair.
#include "compare/batch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>

#include "compare/structure_file.h"
#include "io/io_guards.h"
#include "io/output_file.h"
#include "rmsdh/memory_limit.h"
#include "rmsdh/rmsdh.h"
#include "rmsdh/threads.h"

namespace hingefit {

namespace {

using Json = nlohmann::ordered_json;

/// Blanks and tabs separate the words of a manifest line; a carriage return from a
/// file written on another system is a blank too.
BOOL is_manifest_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string> split_manifest_words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_manifest_blank(line[i])) i++;
    const size_t start = i;
    while (i < line.size() && !is_manifest_blank(line[i])) i++;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

BOOL read_whole_file(const char* path, std::string* p_text, std::string* p_reason) {
  FilePtr fp(std::fopen(path, "rb"));
  if (!fp) {
    *p_reason = std::string("cannot open '") + path + "': " + std::strerror(errno);
    return FALSE;
  }
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp.get())) > 0) p_text->append(buffer, n);
  if (std::ferror(fp.get())) {
    *p_reason = std::string("cannot read '") + path + "'";
    return FALSE;
  }
  return TRUE;
}

BatchPair make_expanded_pair(INT line, const std::string& p_spec, const std::string& q_spec,
                             const CompareRequest& base, INT p_model, INT q_model) {
  BatchPair pair;
  pair.line = line;
  pair.p_spec = p_spec;
  pair.q_spec = q_spec;
  pair.request = base;
  split_compare_argument(p_spec.c_str(), &pair.request.p_path, &pair.request.p_chain_named, &pair.request.p_chain);
  split_compare_argument(q_spec.c_str(), &pair.request.q_path, &pair.request.q_chain_named, &pair.request.q_chain);
  if (p_model > 0) pair.request.p_model = p_model;
  if (q_model > 0) pair.request.q_model = q_model;
  return pair;
}

// The lines are written as text, each single value formatted by nlohmann, as the
// comparison document is: no tree of nlohmann objects is built, whose destructor
// allocates to take it apart and ends the process when memory runs out.

/// One value as nlohmann writes it; a byte that is not UTF-8 (FILE:CHAIN words and file
/// names need not be) becomes U+FFFD, as in the comparison document itself, so that
/// every line can be written.
template <typename T>
std::string json_value(const T& value) {
  return Json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string pair_text(INT line, const std::string& p, const std::string& q, INT p_model, INT q_model) {
  return "{\"line\":" + json_value(line) + ",\"p\":" + json_value(p) + ",\"q\":" + json_value(q) +
         ",\"p_model\":" + json_value(p_model) + ",\"q_model\":" + json_value(q_model) + "}";
}

std::string pair_json(const BatchPair& pair) {
  return pair_text(pair.line, pair.p_spec, pair.q_spec, pair.request.p_model, pair.request.q_model);
}

/// The document's text on one line, as a compact dump lays it out: the blanks and
/// line ends between the tokens go, those inside strings stay (a string holds no raw
/// line end or quote: they are escaped).
std::string compact_json(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  BOOL in_string = FALSE;
  BOOL escaped = FALSE;
  for (char c : text) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = FALSE;
      } else if (c == '\\') {
        escaped = TRUE;
      } else if (c == '"') {
        in_string = FALSE;
      }
    } else if (c == '"') {
      in_string = TRUE;
      out += c;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      out += c;
    }
  }
  return out;
}

/// A field of the summary table: no tab or line end inside, so that every reader
/// splits the rows alike.
std::string summary_field(std::string text) {
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

/// A figure as the report prints it: single precision widened to double, "%f".
std::string summary_real(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

/// What a summary row shows of a line: the pair, then the figures or the error.
struct SummaryFields {
  std::string line, p, q, p_model, q_model;
  BOOL failed = FALSE;
  std::string error;
  std::string n_paired, rmsd, k, rmsdh, n_domains;
};

std::string summary_row(const SummaryFields& f) {
  std::string row = summary_field(f.line) + "\t" + summary_field(f.p) + "\t" + summary_field(f.q) + "\t" +
                    summary_field(f.p_model) + "\t" + summary_field(f.q_model) + "\t";
  if (f.failed) return row + "\t\t\t\t\t" + summary_field(f.error);
  return row + f.n_paired + "\t" + f.rmsd + "\t" + f.k + "\t" + f.rmsdh + "\t" + f.n_domains + "\t";
}

/// The pair's own fields of the summary.
SummaryFields pair_summary_fields(const BatchPair& pair) {
  SummaryFields f;
  f.line = std::to_string(pair.line);
  f.p = pair.p_spec;
  f.q = pair.q_spec;
  f.p_model = std::to_string(pair.request.p_model);
  f.q_model = std::to_string(pair.request.q_model);
  return f;
}

// ---------------------------------------------------------------------------
// The file cache
// ---------------------------------------------------------------------------

/// One structure file shared by every pair that names it: read by the first pair
/// that needs it (the others wait), released by the last.
struct CachedFile {
  std::mutex mutex;
  BOOL loaded = FALSE;
  BOOL readable = FALSE;
  StoreGuard store;
  std::string reason;  ///< why it cannot be read
  INT users = 0;  ///< sides of pairs still to use it
};

class BatchFileCache {
 public:
  explicit BatchFileCache(const BatchPairSource& pairs) {
    // The limit is the run's, given to every pair alike.
    if (pairs.count > 0) max_text_bytes_ = pairs.make(0).request.max_text_bytes;
    for (const auto& [path, users] : pairs.files) entry(path)->users += users;
  }

  /// The file read into its store, or null with the reason it cannot be read (the
  /// same for every pair that names it).
  pPDBDatabase acquire(const std::string& path, std::string* p_reason) {
    CachedFile* file = files_.at(path).get();
    std::lock_guard<std::mutex> lock(file->mutex);
    if (!file->loaded) {
      file->loaded = TRUE;
      // The reader words a failed allocation as the line it was reading ("Failed
      // reading TER line"), but leaves ENOMEM: memory that ran out is no fault of
      // the file, and must not become every pair's result.
      errno = 0;
      file->readable = load_structure_file(path.c_str(), &file->store.database, &file->reason, max_text_bytes_);
      if (!file->readable && errno == ENOMEM) file->reason = "out of memory";
    }
    if (!file->readable) *p_reason = file->reason;
    return file->readable ? &file->store.database : nullptr;
  }

  /// One side of one pair is done with the file; the last frees its store, so that a
  /// run over thousands of files holds only those still in use.
  void release(const std::string& path) {
    CachedFile* file = files_.at(path).get();
    std::lock_guard<std::mutex> lock(file->mutex);
    if (--file->users == 0) {
      free_pdb_database(&file->store.database);
      init_pdb_database(&file->store.database);
    }
  }

 private:
  CachedFile* entry(const std::string& path) {
    std::unique_ptr<CachedFile>& slot = files_[path];
    if (!slot) slot = std::make_unique<CachedFile>();
    return slot.get();
  }

  double max_text_bytes_ = kDefaultMaxTextBytes;
  // Filled before the workers start and never changed after, so that lookups need no lock.
  std::unordered_map<std::string, std::unique_ptr<CachedFile>> files_;
};

// ---------------------------------------------------------------------------
// One pair
// ---------------------------------------------------------------------------

/// How the index page names a pair: its two FILE:CHAIN words, and the models where a
/// side's is not the first.
std::string html_entry_name(const BatchPair& pair) {
  std::string name = pair.p_spec + " ~ " + pair.q_spec;
  const INT p_model = pair.request.p_model;
  const INT q_model = pair.request.q_model;
  if (p_model != 1 || q_model != 1) name += " (models " + std::to_string(p_model) + ", " + std::to_string(q_model) + ")";
  return name;
}

/// TRUE when a pair failed because memory ran out while it ran, not because of what
/// it compares: such a failure is no result of the pair (a resumed run must redo it),
/// so it stops the run instead of becoming its line. A table refused for its size,
/// before anything was allocated, is the pair's own result; one whose allocation
/// failed though its size fits is not. Some failed allocations are worded as the step
/// that could not be done ("cannot trace the regions"); they leave ENOMEM (error).
BOOL is_transient_memory_failure(const std::string& reason, const CompareAnalysis& analysis, int error) {
  if (reason.rfind("out of memory for the RMSDh table", 0) == 0) {
    return memory_request_fits(lean_RMSDh_table_bytes(analysis.n, analysis.max_k));
  }
  return error == ENOMEM || reason.find("out of memory") != std::string::npos ||
         reason.find("too little memory") != std::string::npos || reason.find("Too few memory") != std::string::npos;
}

/// The result line of one pair: the document with the pair first, or the pair and
/// the reason it failed. Throws std::bad_alloc when not even that can be formed, or
/// when memory ran out while the pair ran.
BatchOutcome run_one_pair(const BatchPair& pair, INT n_threads, BOOL with_html_pairs, BatchFileCache* cache) {
  BatchOutcome outcome;
  BOOL unrelated = FALSE;
  std::string reason;
  SummaryFields fields = pair_summary_fields(pair);
  BOOL transient = FALSE;
  try {
    CompareRequest request = pair.request;
    request.n_threads = n_threads;
    std::string text;
    pPDBDatabase p_database = cache->acquire(request.p_path, &reason);
    pPDBDatabase q_database = p_database != nullptr ? cache->acquire(request.q_path, &reason) : nullptr;
    CompareResult result;
    errno = 0;
    const BOOL compared = q_database != nullptr &&
                          run_compare_request_on_stores(request, p_database, 0, q_database, 0, &result, &reason);
    if (!compared) transient = is_transient_memory_failure(reason, result.analysis, errno);
    unrelated = !compared && result.pairing.unrelated;
    if (compared) {
      if (!make_compare_json(result, &text)) {
        reason = "out of memory";
      } else {
        const std::string document = compact_json(text);
        // The pair first, then the document's members.
        outcome.line = "{\"pair\":" + pair_json(pair) + (document.size() > 2 ? "," : "") + document.substr(1);
        const CompareAnalysis& an = result.analysis;
        fields.n_paired = std::to_string(an.n);
        fields.rmsd = summary_real(static_cast<double>(an.rmsd));
        fields.k = std::to_string(an.k);
        fields.rmsdh = summary_real(static_cast<double>(an.rmsdh[static_cast<size_t>(an.k)]));
        fields.n_domains = std::to_string(an.domains.domains.size());
        if (with_html_pairs) {
          if (!make_compare_view(result, &outcome.html_view, &reason)) throw std::bad_alloc();
          outcome.html_document = std::move(text);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  } catch (const std::exception& e) {
    reason = e.what();
  }
  cache->release(pair.request.p_path);
  cache->release(pair.request.q_path);
  if (transient || reason == "out of memory") throw std::bad_alloc();
  outcome.failed = !reason.empty();
  if (outcome.failed && pair.skip_unrelated && unrelated) {
    outcome.failed = FALSE;
    outcome.skipped = TRUE;
    return outcome;
  }
  if (outcome.failed) {
    fields.failed = TRUE;
    fields.error = reason;
    outcome.line = "{\"pair\":" + pair_json(pair) + ",\"error\":" + json_value(reason) + "}";
    outcome.error = std::move(reason);
    outcome.html_view = CompareView();
    outcome.html_document.clear();
  }
  outcome.summary_row = summary_row(fields);
  if (with_html_pairs) outcome.html_name = html_entry_name(pair);
  return outcome;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pairs
// ---------------------------------------------------------------------------

BOOL read_batch_manifest(const char* path, std::vector<BatchManifestLine>* p_lines, std::string* p_reason) {
  std::string text;
  if (!read_whole_file(path, &text, p_reason)) return FALSE;
  INT line_no = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    line_no++;
    std::vector<std::string> words = split_manifest_words(text.substr(start, end - start));
    if (!words.empty() && words[0][0] != '#') p_lines->push_back({line_no, std::move(words)});
    start = end + 1;
  }
  return TRUE;
}

namespace {

/// Each file of the pairs and how many sides name it, counted by making every pair:
/// for lists of pairs, whose pairs are in memory already.
std::vector<std::pair<std::string, INT>> count_batch_files(const BatchPairSource& pairs) {
  std::vector<std::pair<std::string, INT>> files;
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 0; i < pairs.count; i++) {
    const BatchPair pair = pairs.make(i);
    for (const std::string* path : {&pair.request.p_path, &pair.request.q_path}) {
      auto found = at.find(*path);
      if (found == at.end()) {
        at.emplace(*path, files.size());
        files.emplace_back(*path, 1);
      } else {
        files[found->second].second++;
      }
    }
  }
  return files;
}

/// The pairs of a selection of another source's: those at the given indices, or with
/// no indices, every step-th from first.
BatchPairSource select_batch_pairs(const BatchPairSource& pairs, size_t count,
                                   std::function<size_t(size_t)> index_of) {
  BatchPairSource selected;
  selected.count = count;
  selected.make = [make = pairs.make, index_of](size_t i) { return make(index_of(i)); };
  selected.line = [line = pairs.line, index_of](size_t i) { return line(index_of(i)); };
  if (pairs.files.size() == 1) {
    // One file (an ensemble, the chains of a file): every side of every pair.
    selected.files = {{pairs.files[0].first, static_cast<INT>(2 * count)}};
  } else {
    selected.files = count_batch_files(selected);
  }
  return selected;
}

/// The (a, b) with a < b < n of the pair numbered index (from 0) in the order
/// (0,1), (0,2), ..., (0,n-1), (1,2), ...: row a starts at a (2n - a - 1) / 2.
void triangle_pair(size_t n, size_t index, size_t* p_a, size_t* p_b) {
  auto row_start = [n](size_t a) { return a * (2 * n - a - 1) / 2; };
  // The row is the last a < n - 1 whose start is at most index: row_start(lo) <= index
  // holds throughout, and hi is past the answer.
  size_t lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (row_start(mid) <= index) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const size_t a = lo;
  *p_a = a;
  *p_b = a + 1 + (index - row_start(a));
}

}  // namespace

BatchPairSource batch_pairs_of_list(const std::vector<BatchPair>& pairs) {
  BatchPairSource source;
  source.count = pairs.size();
  source.make = [&pairs](size_t i) { return pairs[i]; };
  source.line = [&pairs](size_t i) { return pairs[i].line; };
  source.files = count_batch_files(source);
  return source;
}

BOOL expand_batch_ensemble(const PDBData& data, const std::string& selection, const CompareRequest& base, INT reference,
                           BOOL all_pairs, BatchPairSource* p_pairs, std::string* p_reason) {
  const INT n = data.n_models;
  if (n < 2) {
    *p_reason = "'" + selection + "' holds " + std::to_string(n) + " model" + (n == 1 ? "" : "s") +
                "; an ensemble needs at least 2";
    return FALSE;
  }
  if (reference < 1 || reference > n) {
    *p_reason = "'" + selection + "' has no model " + std::to_string(reference) + " (it has " + std::to_string(n) + ")";
    return FALSE;
  }
  const size_t models = static_cast<size_t>(n);
  BatchPairSource source;
  source.count = all_pairs ? models * (models - 1) / 2 : models - 1;
  // Every pair of models i < j, or the reference against each other model in order.
  source.make = [=](size_t index) {
    INT p_model = reference, q_model = 0;
    if (all_pairs) {
      size_t a = 0, b = 0;
      triangle_pair(models, index, &a, &b);
      p_model = static_cast<INT>(a) + 1;
      q_model = static_cast<INT>(b) + 1;
    } else {
      q_model = static_cast<INT>(index) + 1 < reference ? static_cast<INT>(index) + 1 : static_cast<INT>(index) + 2;
    }
    return make_expanded_pair(static_cast<INT>(index) + 1, selection, selection, base, p_model, q_model);
  };
  source.line = [](size_t index) { return static_cast<INT>(index) + 1; };
  BatchPair first = source.make(0);
  source.files = {{first.request.p_path, static_cast<INT>(2 * source.count)}};
  *p_pairs = std::move(source);
  return TRUE;
}

BOOL expand_batch_chains(const PDBData& data, const std::string& path, const CompareRequest& base,
                         BatchPairSource* p_pairs, std::string* p_reason) {
  const INT m = base.p_model;
  if (m < 1 || m > data.n_models) {
    *p_reason = "'" + path + "' has no model " + std::to_string(m) + " (it has " + std::to_string(data.n_models) + ")";
    return FALSE;
  }
  const PDBModel& model = data.models[m - 1];
  std::vector<std::string> names;
  std::unordered_map<std::string, bool> seen;
  for (INT c = 0; c < model.n_chains; c++) {
    const PDBChain& chain = model.chains[c];
    if (chain.chain_type != 0 || chain.n_atoms < 1) continue;
    std::string name = pdb_atom_chain_name(&data, &chain.atoms[0]);
    if (seen.emplace(name, true).second) names.push_back(std::move(name));
  }
  if (names.size() < 2) {
    *p_reason = "model " + std::to_string(m) + " of '" + path + "' holds " + std::to_string(names.size()) +
                " amino-acid chain" + (names.size() == 1 ? "" : "s") + "; at least 2 are needed";
    return FALSE;
  }
  const size_t n = names.size();
  BatchPairSource source;
  source.count = n * (n - 1) / 2;
  source.make = [names = std::move(names), path, base, m](size_t index) {
    size_t a = 0, b = 0;
    triangle_pair(names.size(), index, &a, &b);
    // A blank chain is named by a blank after the colon.
    auto selection = [&path](const std::string& name) { return path + ":" + (name.empty() ? std::string(" ") : name); };
    BatchPair pair = make_expanded_pair(static_cast<INT>(index) + 1, selection(names[a]), selection(names[b]), base, m, m);
    // The chains are named as they are, not split out of the FILE:CHAIN word again:
    // a chain name may hold a colon (mmCIF allows it), which would cut it short.
    pair.request.p_path = path;
    pair.request.q_path = path;
    pair.request.p_chain_named = TRUE;
    pair.request.q_chain_named = TRUE;
    pair.request.p_chain = names[a];
    pair.request.q_chain = names[b];
    pair.skip_unrelated = TRUE;
    return pair;
  };
  source.line = [](size_t index) { return static_cast<INT>(index) + 1; };
  source.files = {{path, static_cast<INT>(2 * source.count)}};
  *p_pairs = std::move(source);
  return TRUE;
}

BatchPairSource select_batch_shard(INT index, INT count, const BatchPairSource& pairs) {
  const size_t first = static_cast<size_t>(index);
  const size_t step = static_cast<size_t>(count);
  const size_t n = pairs.count > first ? (pairs.count - first + step - 1) / step : 0;
  return select_batch_pairs(pairs, n, [first, step](size_t i) { return first + i * step; });
}

std::string make_batch_pair_json(const BatchPair& pair) { return pair_json(pair); }

// ---------------------------------------------------------------------------
// The worker pool
// ---------------------------------------------------------------------------

namespace {

BOOL run_batch_pairs_unguarded(const BatchPairSource& pairs, INT jobs, const BatchSink& sink,
                               std::string* p_reason, BOOL with_html_pairs) {
  const size_t n = pairs.count;
  if (n == 0) return TRUE;
  // The jobs are the threads the run may use: one per pair while there are more
  // pairs than jobs, and the spare ones shared among the pairs' analyses when there
  // are fewer (the figures do not depend on it).
  jobs = thread_count(jobs, 1e18, 1.0, INT_MAX);
  const INT threads_per_pair = static_cast<size_t>(jobs) > n ? jobs / static_cast<INT>(n) : 1;
  if (static_cast<size_t>(jobs) > n) jobs = static_cast<INT>(n);
  BatchFileCache cache(pairs);

  // Results wait until every earlier pair is handed on, so that the output keeps
  // the manifest's order whatever finishes first; a pair is started only within a
  // window ahead of the next one due, so that one slow pair cannot make the
  // finished ones behind it pile up without bound.
  const size_t window = std::max<size_t>(64, 4 * static_cast<size_t>(jobs));
  std::mutex mutex;
  std::condition_variable moved;
  std::vector<std::unique_ptr<BatchOutcome>> done(n);
  size_t next_start = 0;
  size_t next_due = 0;
  BOOL stopped = FALSE;
  std::string stop_reason;
  // Set instead of stop_reason when memory ran out, as forming that text could fail too.
  BOOL out_of_memory = FALSE;

  auto stop_for_memory = [&]() {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = TRUE;
    out_of_memory = TRUE;
    moved.notify_all();
  };
  // Every thread, the calling one and the helpers, ends here rather than letting an
  // exception out: one escaping a helper thread ends the process.
  auto work = [&]() {
    for (;;) {
      size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex);
        moved.wait(lock, [&] { return stopped || next_start >= n || next_start < next_due + window; });
        if (stopped || next_start >= n) return;
        index = next_start++;
      }
      std::unique_ptr<BatchOutcome> outcome;
      try {
        const BatchPair pair = pairs.make(index);
        // Asked to stop (Ctrl-C in Python): no more pairs are started.
        const std::atomic<bool>* cancel = pair.request.p_cancel;
        if (cancel != nullptr && cancel->load()) {
          std::lock_guard<std::mutex> lock(mutex);
          stopped = TRUE;
          stop_reason = "interrupted";
          moved.notify_all();
          return;
        }
        outcome = std::make_unique<BatchOutcome>(run_one_pair(pair, threads_per_pair, with_html_pairs, &cache));
      } catch (...) {
        // Not even the error line could be formed: stop rather than leave a gap in the order.
        stop_for_memory();
        return;
      }
      std::lock_guard<std::mutex> lock(mutex);
      done[index] = std::move(outcome);
      // Whoever completes the pair that is due hands on every finished pair behind it.
      try {
        while (!stopped && next_due < n && done[next_due]) {
          if (!sink(next_due, *done[next_due], &stop_reason)) stopped = TRUE;
          done[next_due].reset();
          next_due++;
        }
      } catch (...) {
        stopped = TRUE;
        out_of_memory = TRUE;
      }
      moved.notify_all();
    }
  };
  run_on_threads(jobs, work);
  if (stopped) {
    *p_reason = out_of_memory ? "out of memory" : stop_reason;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL run_batch_pairs(const BatchPairSource& pairs, INT jobs, const BatchSink& sink, std::string* p_reason,
                     BOOL with_html_pairs) {
  try {
    return run_batch_pairs_unguarded(pairs, jobs, sink, p_reason, with_html_pairs);
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory";
    return FALSE;
  }
}

BOOL run_batch_pairs(const std::vector<BatchPair>& pairs, INT jobs, const BatchSink& sink, std::string* p_reason,
                     BOOL with_html_pairs) {
  try {
    return run_batch_pairs_unguarded(batch_pairs_of_list(pairs), jobs, sink, p_reason, with_html_pairs);
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory";
    return FALSE;
  }
}

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

namespace {

/// What a result line holds for the summary and the pair's record, read by events
/// (no tree): the pair's members, "error", and the figures of the summary.
class ResultLineReader : public nlohmann::json_sax<Json> {
 public:
  SummaryFields fields;
  BOOL has_line = FALSE, has_p = FALSE, has_q = FALSE, has_p_model = FALSE, has_q_model = FALSE;
  BOOL has_n_paired = FALSE, has_rmsd = FALSE, has_k = FALSE, has_rmsdh = FALSE;
  INT line = 0, p_model = 0, q_model = 0;
  size_t n_domains = 0;
  BOOL domains_array = FALSE;

  /// TRUE when the line is a whole result line: the pair, then the error or the figures.
  BOOL complete() const {
    if (!top_object_ || !has_line || !has_p || !has_q || !has_p_model || !has_q_model) return FALSE;
    return fields.failed || (has_n_paired && has_rmsd && has_k && has_rmsdh);
  }

  bool null() override { return value(Kind::kOther, 0, 0.0, nullptr); }
  bool boolean(bool) override { return value(Kind::kOther, 0, 0.0, nullptr); }
  bool number_integer(number_integer_t v) override { return value(Kind::kInteger, v, static_cast<double>(v), nullptr); }
  bool number_unsigned(number_unsigned_t v) override {
    const long long i = v > static_cast<number_unsigned_t>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(v);
    return value(Kind::kInteger, i, static_cast<double>(v), nullptr);
  }
  bool number_float(number_float_t v, const string_t&) override { return value(Kind::kReal, 0, v, nullptr); }
  bool string(string_t& v) override { return value(Kind::kString, 0, 0.0, &v); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!value(Kind::kOther, 0, 0.0, nullptr)) return false;
    if (frames_.empty()) top_object_ = TRUE;
    frames_.push_back({FALSE, std::string()});
    return true;
  }
  bool key(string_t& k) override {
    frames_.back().key = k;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!value(Kind::kOther, 0, 0.0, nullptr)) return false;
    if (frames_.size() == 1 && frames_[0].key == "domains") domains_array = TRUE;
    frames_.push_back({TRUE, std::string()});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { kInteger, kReal, kString, kOther };
  struct Frame {
    BOOL array;
    std::string key;
  };

  /// One value (a scalar, or the start of a container) where the frames say it is.
  bool value(Kind kind, long long integer, double real, const std::string* text) {
    const size_t depth = frames_.size();
    if (depth == 0) return true;
    const std::string& top = frames_[0].key;
    if (depth == 2 && frames_[0].key == "domains" && frames_[1].array) n_domains++;
    if (depth == 1 && top == "error") {
      if (kind != Kind::kString) return false;
      fields.failed = TRUE;
      fields.error = *text;
    } else if (depth == 1 && top == "rmsd" && (kind == Kind::kReal || kind == Kind::kInteger)) {
      has_rmsd = TRUE;
      fields.rmsd = summary_real(real);
    } else if (depth == 2 && !frames_[1].array) {
      const std::string& k = frames_[1].key;
      if (top == "pair") return pair_member(k, kind, integer, text);
      if (top == "pairing" && k == "n_paired" && kind == Kind::kInteger) {
        has_n_paired = TRUE;
        fields.n_paired = std::to_string(integer);
      } else if (top == "choice" && k == "k" && kind == Kind::kInteger) {
        has_k = TRUE;
        fields.k = std::to_string(integer);
      } else if (top == "choice" && k == "rmsdh" && (kind == Kind::kReal || kind == Kind::kInteger)) {
        has_rmsdh = TRUE;
        fields.rmsdh = summary_real(real);
      }
    }
    return true;
  }

  bool pair_member(const std::string& k, Kind kind, long long integer, const std::string* text) {
    const BOOL is_int = kind == Kind::kInteger && integer >= INT_MIN && integer <= INT_MAX;
    if (k == "line" || k == "p_model" || k == "q_model") {
      if (!is_int) return false;
      const INT v = static_cast<INT>(integer);
      (k == "line" ? line : k == "p_model" ? p_model : q_model) = v;
      (k == "line" ? has_line : k == "p_model" ? has_p_model : has_q_model) = TRUE;
      (k == "line" ? fields.line : k == "p_model" ? fields.p_model : fields.q_model) = std::to_string(v);
    } else if (k == "p" || k == "q") {
      if (kind != Kind::kString) return false;
      (k == "p" ? fields.p : fields.q) = *text;
      (k == "p" ? has_p : has_q) = TRUE;
    }
    return true;
  }

  std::vector<Frame> frames_;
  BOOL top_object_ = FALSE;
};

/// Adds one complete line to what the earlier run left; FALSE when it is no result line.
BOOL add_prior_line(const std::string& text, BatchPriorOutput* p_prior) {
  ResultLineReader reader;
  if (!Json::sax_parse(text, &reader) || !reader.complete()) return FALSE;
  if (!reader.domains_array) reader.fields.n_domains.clear();
  else reader.fields.n_domains = std::to_string(reader.n_domains);
  p_prior->pairs.push_back(pair_text(reader.line, reader.fields.p, reader.fields.q, reader.p_model, reader.q_model));
  p_prior->line_numbers.push_back(reader.line);
  p_prior->summary_rows.push_back(summary_row(reader.fields));
  p_prior->n_failed += reader.fields.failed;
  return TRUE;
}

/// scan_batch_output on an open file, read from its start by lengths, never as C
/// strings: a NUL byte is damage (what a crash leaves of blocks not yet written on
/// some file systems), and the damaged tail from the line that holds it on is cut
/// and redone like a line torn off by a kill.
BOOL scan_batch_stream(FILE* fp, const char* path, BatchPriorOutput* p_prior, std::string* p_reason) {
  *p_prior = BatchPriorOutput();
  std::string line;
  INT line_no = 0;
  long long bytes = 0;  ///< read so far
  char buffer[65536];
  BOOL damaged = FALSE;
  size_t n;
  while (!damaged && (n = std::fread(buffer, 1, sizeof buffer, fp)) > 0) {
    bytes += static_cast<long long>(n);
    size_t start = 0;
    while (start < n) {
      const char* end = static_cast<const char*>(std::memchr(buffer + start, '\n', n - start));
      const size_t stop = end != nullptr ? static_cast<size_t>(end - buffer) : n;
      line.append(buffer + start, stop - start);
      if (end == nullptr) break;
      start = stop + 1;
      // A whole line: everything up to its end stays, unless it is damaged.
      if (line.find('\0') != std::string::npos) {
        damaged = TRUE;
        break;
      }
      line_no++;
      if (!add_prior_line(line, p_prior)) {
        *p_reason = "line " + std::to_string(line_no) + " of '" + path + "' is not a result line";
        return FALSE;
      }
      p_prior->complete_bytes += static_cast<long long>(line.size()) + 1;
      line.clear();
    }
  }
  if (std::ferror(fp)) {
    *p_reason = std::string("cannot read '") + path + "': " + std::strerror(errno);
    return FALSE;
  }
  p_prior->torn = damaged || bytes > p_prior->complete_bytes;
  return TRUE;
}

}  // namespace

BOOL scan_batch_output(const char* path, BatchPriorOutput* p_prior, std::string* p_reason) {
  *p_prior = BatchPriorOutput();
  FilePtr fp(std::fopen(path, "rb"));
  if (!fp) {
    if (errno == ENOENT) return TRUE;
    *p_reason = std::string("cannot open '") + path + "': " + std::strerror(errno);
    return FALSE;
  }
  try {
    return scan_batch_stream(fp.get(), path, p_prior, p_reason);
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory";
    return FALSE;
  }
}

BOOL match_batch_prior_output(const BatchPriorOutput& prior, const BatchPairSource& pairs,
                              std::vector<bool>* p_done, std::string* p_reason) {
  // Indexed by the earlier run's lines (what the file holds), not by the pairs, of
  // which there may be millions.
  std::unordered_map<INT, size_t> prior_at;
  for (size_t k = 0; k < prior.line_numbers.size(); k++) prior_at.emplace(prior.line_numbers[k], k);
  std::vector<bool> matched(prior.pairs.size(), false);
  p_done->assign(pairs.count, false);
  for (size_t i = 0; i < pairs.count && !prior_at.empty(); i++) {
    auto found = prior_at.find(pairs.line(i));
    if (found == prior_at.end() || matched[found->second]) continue;
    if (prior.pairs[found->second] != make_batch_pair_json(pairs.make(i))) continue;
    matched[found->second] = true;
    (*p_done)[i] = true;
  }
  for (size_t k = 0; k < prior.pairs.size(); k++) {
    if (!matched[k]) {
      *p_reason = "the output holds a result for line " + std::to_string(prior.line_numbers[k]) +
                  " that this run does not have (another manifest, shard or option?)";
      return FALSE;
    }
  }
  return TRUE;
}

std::string batch_summary_header() { return "line\tp\tq\tp_model\tq_model\tn_paired\trmsd\tk\trmsdh_k\tn_domains\terror"; }

// ---------------------------------------------------------------------------
// A whole run
// ---------------------------------------------------------------------------

namespace {

/// Writes all of text; a line goes out in one call where the system allows, so that
/// a killed run leaves at most the line being written cut off.
BOOL write_all(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FALSE;
    written += static_cast<size_t>(n);
  }
  return TRUE;
}

std::string format_duration(double seconds) {
  char text[64];
  const long long s = static_cast<long long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lldh%02lldm", s / 3600, (s / 60) % 60);
  } else if (s >= 60) {
    std::snprintf(text, sizeof text, "%lldm%02llds", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%llds", s);
  }
  return text;
}

/// The progress line, redrawn in place at most a few times a second.
class BatchProgress {
 public:
  BatchProgress(FILE* fp, INT total, INT done) : fp_(fp), total_(total), done_(done), start_done_(done) {
    start_ = last_ = std::chrono::steady_clock::now();
  }

  void advance() {
    done_++;
    if (fp_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (done_ < total_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    draw(now);
  }

  void finish() {
    if (fp_ == nullptr) return;
    if (drawn_ != done_ || done_ == start_done_) draw(std::chrono::steady_clock::now());
    std::fputc('\n', fp_);
    std::fflush(fp_);
  }

 private:
  void draw(std::chrono::steady_clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const INT run = done_ - start_done_;
    const double rate = elapsed > 0.0 ? run / elapsed : 0.0;
    std::string left = "?";
    if (rate > 0.0) left = format_duration((total_ - done_) / rate);
    // Blanks at the end wipe out a longer line drawn before.
    std::fprintf(fp_, "\r%d/%d pairs, %.1f pairs/s, %s left   ", done_, total_, rate, left.c_str());
    std::fflush(fp_);
    drawn_ = done_;
  }

  FILE* fp_;
  INT total_;
  INT done_;
  INT start_done_;
  INT drawn_ = -1;  ///< the count last drawn
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

/// One pair of the index page, from its outcome.
void add_html_entry(const BatchOutcome& outcome, std::vector<HtmlBatchEntry>* p_entries) {
  HtmlBatchEntry entry;
  entry.name = outcome.html_name;
  if (outcome.failed) {
    entry.error = outcome.error;
  } else {
    entry.document = outcome.html_document;
    entry.view = outcome.html_view;
  }
  p_entries->push_back(std::move(entry));
}

/// The run's outputs, open from before the first pair to the end: the result lines
/// (the file itself, appended to as the run goes) and the summary and index page
/// (temporary files put in place at the end). Whatever is not committed is discarded.
struct BatchFiles {
  OutputFile out;
  BOOL out_created = FALSE;  ///< the open made the results file: removed again if the run is refused
  std::vector<OutputFile> ends;  ///< the summary, then the page (closed where not asked for)
  BatchFiles() { init_output_file(&out); }
  ~BatchFiles() {
    for (OutputFile& file : ends) discard_output_file(&file);
    if (out.fp != nullptr && out_created && !out.shared) unlink(out.path.c_str());
    discard_output_file(&out);
  }
  BatchFiles(const BatchFiles&) = delete;
  BatchFiles& operator=(const BatchFiles&) = delete;
};

/// Takes the results file for this run alone. Two runs appending to one file would
/// write every pair twice and leave a file no resume can read (a job requeued while
/// its first attempt still runs): the second is refused, naming the first. flock
/// excludes; a POSIX record lock beside it tells the process that holds the file
/// (the first run holds both, and F_GETLK reports the holder's pid).
BOOL lock_results_file(const OutputFile& out, std::string* p_reason) {
  const int fd = fileno(out.fp);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return TRUE;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct flock record{};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    fcntl(fd, F_SETLK, &record);  // only for naming this run to another; not needed to exclude
    return TRUE;
  }
  if (errno != EWOULDBLOCK) return TRUE;  // a file system without locks: nothing to exclude with
  struct flock record{};
  record.l_type = F_WRLCK;
  record.l_whence = SEEK_SET;
  std::string holder = "another run";
  if (fcntl(fd, F_GETLK, &record) == 0 && record.l_type != F_UNLCK && record.l_pid > 0) {
    holder = "another run (process " + std::to_string(record.l_pid) + ")";
  }
  *p_reason = "'" + out.name + "' is being written by " + holder + "; wait for it to end or choose another output";
  return FALSE;
}

/// Opens the results file (or takes standard output), locks it and reads what an
/// earlier run left there, then opens the summary and the page; each checked, as
/// opened, against the inputs and the others.
BOOL open_batch_files(const BatchOptions& options, BatchFiles* p_files, BatchPriorOutput* p_prior,
                      std::string* p_reason) {
  const BOOL to_file = !options.output_path.empty();
  if (to_file) {
    if (!open_output_stream(&p_files->out, options.output_path.c_str(), options.resume, &p_files->out_created,
                            p_reason)) {
      return FALSE;
    }
    if (!check_opened_outputs({p_files->out}, options.inputs, p_reason)) return FALSE;
    if (!lock_results_file(p_files->out, p_reason)) {
      p_files->out_created = FALSE;  // the other run's file now
      return FALSE;
    }
    if (options.resume && !p_files->out.shared) {
      if (!scan_batch_stream(p_files->out.fp, options.output_path.c_str(), p_prior, p_reason)) return FALSE;
    }
  }
  const char* ends[] = {options.summary_path.empty() ? nullptr : options.summary_path.c_str(),
                        options.html_path.empty() ? nullptr : options.html_path.c_str()};
  if (!open_output_set({ends[0], ends[1]}, options.inputs, &p_files->ends, p_reason)) return FALSE;
  if (to_file) {
    // The results file exists now: a summary or page spelt as another name of it is
    // that file.
    for (const OutputFile& file : p_files->ends) {
      if (file.fp != nullptr && is_same_file(file.target, p_files->out.target)) {
        *p_reason = "two outputs name the same file '" + file.name + "'";
        return FALSE;
      }
    }
  }
  return TRUE;
}


BOOL run_batch_unguarded(const BatchPairSource& pairs, const BatchOptions& options, BatchReport* p_report,
                         std::string* p_reason) {
  *p_report = BatchReport();
  p_report->n_pairs = static_cast<INT>(pairs.count);
  BatchPriorOutput prior;
  std::vector<bool> done;
  const BOOL to_file = !options.output_path.empty();
  const BOOL with_html = !options.html_path.empty();
  if (with_html && options.resume) {
    // The page draws every pair's atoms, which the lines of an earlier run do not hold.
    *p_reason = "--html does not go with --resume";
    return FALSE;
  }
  if (with_html && !compare_html_available()) {
    *p_reason = "this build has no HTML reports (its 3D viewer could not be installed when it was built)";
    return FALSE;
  }
  if (options.resume && !to_file) {
    *p_reason = "--resume needs an output file (-o)";
    return FALSE;
  }

  // Every output is opened before the first pair, so that a place that cannot be
  // written is known before any pair is computed.
  BatchFiles files;
  if (!open_batch_files(options, &files, &prior, p_reason)) return FALSE;
  if (options.resume && !match_batch_prior_output(prior, pairs, &done, p_reason)) return FALSE;
  const int fd = to_file ? fileno(files.out.fp) : STDOUT_FILENO;
  if (to_file && !files.out.shared) {
    // A new run starts the file afresh; a resumed one drops what a killed run was
    // writing (a torn or damaged tail) and redoes it.
    struct stat st;
    const BOOL regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const off_t keep = options.resume ? static_cast<off_t>(prior.complete_bytes) : 0;
    if (regular && (keep == 0 || prior.torn) && st.st_size != keep && ::ftruncate(fd, keep) != 0) {
      *p_reason = "cannot cut '" + options.output_path + "' to its complete lines: " + std::strerror(errno);
      return FALSE;
    }
  }
  // From here the results file holds this run's lines, which a resumed run goes on
  // from: it stays whatever happens.
  files.out_created = FALSE;

  std::string summary = batch_summary_header() + "\n";
  for (const std::string& row : prior.summary_rows) summary += row + "\n";
  p_report->n_failed = prior.n_failed;
  p_report->n_resumed = static_cast<INT>(prior.pairs.size());

  // The pairs still to do: all of them, or those an earlier run did not write.
  std::vector<size_t> remaining;
  if (!prior.pairs.empty()) {
    for (size_t i = 0; i < pairs.count; i++) {
      if (!done[i]) remaining.push_back(i);
    }
  }
  const BatchPairSource to_run =
      prior.pairs.empty() ? pairs
                          : select_batch_pairs(pairs, remaining.size(), [&remaining](size_t i) { return remaining[i]; });
  // The index page's pairs, kept until the end when it is written.
  std::vector<HtmlBatchEntry> entries;
  BatchProgress progress(options.progress, p_report->n_pairs, p_report->n_resumed);
  const std::string where = to_file ? "'" + options.output_path + "'" : std::string("standard output");
  auto sink = [&](size_t, const BatchOutcome& outcome, std::string* p_sink_reason) -> BOOL {
    if (outcome.skipped) {
      p_report->n_skipped++;
      progress.advance();
      return TRUE;
    }
    if (!write_all(fd, outcome.line + "\n")) {
      *p_sink_reason = "cannot write " + where + ": " + std::strerror(errno);
      return FALSE;
    }
    summary += outcome.summary_row + "\n";
    p_report->n_failed += outcome.failed;
    if (with_html) add_html_entry(outcome, &entries);
    progress.advance();
    return TRUE;
  };
  const BOOL ran = run_batch_pairs(to_run, options.jobs, sink, p_reason, with_html);
  progress.finish();
  if (!ran) return FALSE;
  std::string page;
  if (with_html && !make_compare_html_index("hingefit-tools batch: " + std::to_string(entries.size()) + " pairs",
                                            entries, &page, p_reason)) {
    return FALSE;
  }
  if (!commit_output_set(&files.ends, {&summary, &page}, p_reason)) return FALSE;
  if (to_file && !finish_output_file(&files.out, p_reason)) return FALSE;
  return TRUE;
}

}  // namespace

BOOL run_batch(const BatchPairSource& pairs, const BatchOptions& options, BatchReport* p_report,
               std::string* p_reason) {
  try {
    return run_batch_unguarded(pairs, options, p_report, p_reason);
  } catch (const std::bad_alloc&) {
    *p_reason = "out of memory";
    return FALSE;
  }
}

}  // namespace hingefit
