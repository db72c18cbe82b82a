// Many comparisons in one run: manifest lines and ensemble expansions, shards, the
// shared file cache, the worker pool that hands results on in order, and the JSON
// Lines and summary records of each pair.
#include "compare/batch.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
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

#include "guards.h"
#include "io/structure_file.h"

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

Json pair_json(const BatchPair& pair) {
  return Json{{"line", pair.line},
              {"p", pair.p_spec},
              {"q", pair.q_spec},
              {"p_model", pair.request.p_model},
              {"q_model", pair.request.q_model}};
}

/// Specifications and file names need not be UTF-8: a byte that is not becomes
/// U+FFFD, as in the comparison document itself, so that every line can be written.
std::string dump_line(const Json& json) { return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

/// A field of the summary table: no tab or line end inside, so that every reader
/// splits the rows alike.
std::string summary_field(const Json& value) {
  std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  for (char& c : text) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

/// A figure as the report prints it: single precision widened to double, "%f".
std::string summary_real(const Json& value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value.get<double>());
  return text;
}

/// The summary row of a result line (without its line end); the number of domains
/// stays empty when the document has no "domains". Throws when the line is not a
/// result line.
std::string summary_row(const Json& line) {
  const Json& pair = line.at("pair");
  std::string row = summary_field(pair.at("line")) + "\t" + summary_field(pair.at("p")) + "\t" +
                    summary_field(pair.at("q")) + "\t" + summary_field(pair.at("p_model")) + "\t" +
                    summary_field(pair.at("q_model")) + "\t";
  if (line.contains("error")) return row + "\t\t\t\t\t" + summary_field(line.at("error"));
  row += summary_field(line.at("pairing").at("n_paired")) + "\t" + summary_real(line.at("rmsd")) + "\t" +
         summary_field(line.at("choice").at("k")) + "\t" + summary_real(line.at("choice").at("rmsdh")) + "\t";
  if (line.contains("domains") && line.at("domains").is_array()) row += std::to_string(line.at("domains").size());
  return row + "\t";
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
  explicit BatchFileCache(const std::vector<BatchPair>& pairs) {
    for (const BatchPair& pair : pairs) {
      entry(pair.request.p_path)->users++;
      entry(pair.request.q_path)->users++;
    }
  }

  /// The file read into its store, or null with the reason it cannot be read (the
  /// same for every pair that names it).
  pPDBDatabase acquire(const std::string& path, std::string* p_reason) {
    CachedFile* file = files_.at(path).get();
    std::lock_guard<std::mutex> lock(file->mutex);
    if (!file->loaded) {
      file->loaded = TRUE;
      file->readable = load_structure_file(path.c_str(), &file->store.database, &file->reason);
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

  // Filled before the workers start and never changed after, so that lookups need no lock.
  std::unordered_map<std::string, std::unique_ptr<CachedFile>> files_;
};

// ---------------------------------------------------------------------------
// One pair
// ---------------------------------------------------------------------------

/// The result line of one pair: the document with the pair first, or the pair and
/// the reason it failed.
BatchOutcome run_one_pair(const BatchPair& pair, INT n_threads, BOOL with_html_pairs, BatchFileCache* cache) {
  BatchOutcome outcome;
  std::string reason;
  Json line = Json::object();
  line["pair"] = pair_json(pair);
  try {
    CompareRequest request = pair.request;
    request.n_threads = n_threads;
    std::string text;
    pPDBDatabase p_database = cache->acquire(request.p_path, &reason);
    pPDBDatabase q_database = p_database != nullptr ? cache->acquire(request.q_path, &reason) : nullptr;
    CompareResult result;
    if (q_database != nullptr &&
        run_compare_request_on_stores(request, p_database, 0, q_database, 0, &result, &reason)) {
      if (!make_compare_json(result, &text)) {
        reason = "cannot form the JSON document";
      } else {
        Json document = Json::parse(text);
        for (auto& item : document.items()) line[item.key()] = std::move(item.value());
        if (with_html_pairs) {
          if (!make_compare_view(result, &outcome.html_view, &reason)) throw std::bad_alloc();
          outcome.html_document = std::move(text);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    reason = "too little memory";
  } catch (const std::exception& e) {
    reason = e.what();
  }
  cache->release(pair.request.p_path);
  cache->release(pair.request.q_path);
  outcome.failed = !reason.empty();
  if (outcome.failed) line["error"] = reason;
  outcome.line = dump_line(line);
  outcome.summary_row = summary_row(line);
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

BOOL expand_batch_ensemble(const PDBData& data, const std::string& selection, const CompareRequest& base, INT reference,
                           BOOL all_pairs, std::vector<BatchPair>* p_pairs, std::string* p_reason) {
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
  INT line = 0;
  for (INT i = 1; i <= n; i++) {
    if (all_pairs) {
      for (INT j = i + 1; j <= n; j++) p_pairs->push_back(make_expanded_pair(++line, selection, selection, base, i, j));
    } else if (i != reference) {
      p_pairs->push_back(make_expanded_pair(++line, selection, selection, base, reference, i));
    }
  }
  return TRUE;
}

BOOL expand_batch_chains(const PDBData& data, const std::string& path, const CompareRequest& base,
                         std::vector<BatchPair>* p_pairs, std::string* p_reason) {
  const INT m = base.p_model;
  if (m < 1 || m > data.n_models) {
    *p_reason = "'" + path + "' has no model " + std::to_string(m) + " (it has " + std::to_string(data.n_models) + ")";
    return FALSE;
  }
  const PDBModel& model = data.models[m - 1];
  std::vector<std::string> names;
  for (INT c = 0; c < model.n_chains; c++) {
    const PDBChain& chain = model.chains[c];
    if (chain.chain_type != 0 || chain.n_atoms < 1) continue;
    const std::string name = pdb_atom_chain_name(&data, &chain.atoms[0]);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (names.size() < 2) {
    *p_reason = "model " + std::to_string(m) + " of '" + path + "' holds " + std::to_string(names.size()) +
                " amino-acid chain" + (names.size() == 1 ? "" : "s") + "; at least 2 are needed";
    return FALSE;
  }
  // A blank chain is named by a blank after the colon.
  auto selection = [&path](const std::string& name) { return path + ":" + (name.empty() ? std::string(" ") : name); };
  INT line = 0;
  for (size_t a = 0; a < names.size(); a++) {
    for (size_t b = a + 1; b < names.size(); b++) {
      p_pairs->push_back(make_expanded_pair(++line, selection(names[a]), selection(names[b]), base, m, m));
    }
  }
  return TRUE;
}

void select_batch_shard(INT index, INT count, std::vector<BatchPair>* p_pairs) {
  std::vector<BatchPair> kept;
  for (size_t i = 0; i < p_pairs->size(); i++) {
    if (static_cast<INT>(i % static_cast<size_t>(count)) == index) kept.push_back(std::move((*p_pairs)[i]));
  }
  p_pairs->swap(kept);
}

std::string make_batch_pair_json(const BatchPair& pair) { return dump_line(pair_json(pair)); }

INT batch_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) >= 1) return static_cast<INT>(CPU_COUNT(&set));
  const unsigned count = std::thread::hardware_concurrency();
  return count >= 1 ? static_cast<INT>(count) : 1;
}

// ---------------------------------------------------------------------------
// The worker pool
// ---------------------------------------------------------------------------

BOOL run_batch_pairs(const std::vector<BatchPair>& pairs, INT jobs, const BatchSink& sink, std::string* p_reason,
                     BOOL with_html_pairs) {
  const size_t n = pairs.size();
  if (n == 0) return TRUE;
  if (jobs < 1) jobs = batch_cpu_count();
  // The jobs are the threads the run may use: one per pair while there are more
  // pairs than jobs, and the spare ones shared among the pairs' analyses when there
  // are fewer (the figures do not depend on it).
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
        outcome = std::make_unique<BatchOutcome>(run_one_pair(pairs[index], threads_per_pair, with_html_pairs, &cache));
      } catch (...) {
        // Not even the error line could be formed: stop rather than leave a gap in the order.
        std::lock_guard<std::mutex> lock(mutex);
        stopped = TRUE;
        stop_reason = "too little memory";
        moved.notify_all();
        return;
      }
      std::lock_guard<std::mutex> lock(mutex);
      done[index] = std::move(outcome);
      // Whoever completes the pair that is due hands on every finished pair behind it.
      while (!stopped && next_due < n && done[next_due]) {
        if (!sink(next_due, *done[next_due], &stop_reason)) stopped = TRUE;
        done[next_due].reset();
        next_due++;
      }
      moved.notify_all();
    }
  };

  std::vector<std::thread> helpers;
  try {
    for (INT t = 1; t < jobs; t++) helpers.emplace_back(work);
  } catch (...) {
    // No more threads to be had: those running share the work.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (stopped) {
    *p_reason = stop_reason;
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------

BOOL scan_batch_output(const char* path, BatchPriorOutput* p_prior, std::string* p_reason) {
  *p_prior = BatchPriorOutput();
  FilePtr fp(std::fopen(path, "rb"));
  if (!fp) {
    if (errno == ENOENT) return TRUE;
    *p_reason = std::string("cannot open '") + path + "': " + std::strerror(errno);
    return FALSE;
  }
  std::string line;
  INT line_no = 0;
  char buffer[65536];
  for (;;) {
    if (std::fgets(buffer, sizeof buffer, fp.get()) == nullptr) break;
    const size_t n = std::strlen(buffer);
    line.append(buffer, n);
    if (n == 0 || buffer[n - 1] != '\n') continue;
    // A whole line: everything up to its end stays, whatever comes after.
    line_no++;
    line.pop_back();
    Json json = Json::parse(line, nullptr, false);
    std::string row;
    try {
      if (json.is_discarded() || !json.is_object() || !json.at("pair").at("line").is_number_integer()) {
        throw std::invalid_argument("not a result line");
      }
      row = summary_row(json);
    } catch (const std::exception&) {
      *p_reason = "line " + std::to_string(line_no) + " of '" + path + "' is not a result line";
      return FALSE;
    }
    p_prior->pairs.push_back(dump_line(json.at("pair")));
    p_prior->line_numbers.push_back(json.at("pair").at("line").get<INT>());
    p_prior->summary_rows.push_back(std::move(row));
    p_prior->n_failed += json.contains("error");
    p_prior->complete_bytes += static_cast<long long>(line.size()) + 1;
    line.clear();
  }
  if (std::ferror(fp.get())) {
    *p_reason = std::string("cannot read '") + path + "'";
    return FALSE;
  }
  p_prior->torn = !line.empty();
  return TRUE;
}

BOOL match_batch_prior_output(const BatchPriorOutput& prior, const std::vector<BatchPair>& pairs,
                              std::vector<BOOL>* p_done, std::string* p_reason) {
  std::unordered_map<INT, size_t> by_line;
  for (size_t i = 0; i < pairs.size(); i++) by_line[pairs[i].line] = i;
  p_done->assign(pairs.size(), FALSE);
  for (size_t k = 0; k < prior.pairs.size(); k++) {
    const INT line = prior.line_numbers[k];
    auto found = by_line.find(line);
    if (found == by_line.end() || prior.pairs[k] != make_batch_pair_json(pairs[found->second]) ||
        (*p_done)[found->second]) {
      *p_reason = "the output holds a result for line " + std::to_string(line) +
                  " that this run does not have (another manifest, shard or option?)";
      return FALSE;
    }
    (*p_done)[found->second] = TRUE;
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

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

/// The summary table, written under a temporary name opened before the run (so that
/// an unwritable place is known before any pair is computed) and renamed when
/// complete, so that a reader never sees half of it.
class SummaryFile {
 public:
  ~SummaryFile() {
    if (fp_) {
      fp_.reset();
      std::remove(temporary_.c_str());
    }
  }

  BOOL open(const std::string& path, std::string* p_reason) {
    path_ = path;
    temporary_ = path + ".partial";
    fp_.reset(std::fopen(temporary_.c_str(), "wb"));
    if (!fp_) *p_reason = "cannot write '" + path + "': " + std::strerror(errno);
    return fp_ ? TRUE : FALSE;
  }

  BOOL commit(const std::string& text, std::string* p_reason) {
    const BOOL written = std::fwrite(text.data(), 1, text.size(), fp_.get()) == text.size();
    if (std::fclose(fp_.release()) != 0 || !written || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
      std::remove(temporary_.c_str());
      *p_reason = "cannot write '" + path_ + "'";
      return FALSE;
    }
    return TRUE;
  }

 private:
  std::string path_;
  std::string temporary_;
  FilePtr fp_;
};

/// How the index names a pair: its two specifications, and the models where a
/// side's is not the first.
std::string html_entry_name(const Json& pair) {
  std::string name = pair.at("p").get<std::string>() + " ~ " + pair.at("q").get<std::string>();
  const INT p_model = pair.at("p_model").get<INT>();
  const INT q_model = pair.at("q_model").get<INT>();
  if (p_model != 1 || q_model != 1) name += " (models " + std::to_string(p_model) + ", " + std::to_string(q_model) + ")";
  return name;
}

/// One pair of the index page, from its result line, document and paired atoms.
void add_html_entry(const BatchOutcome& outcome, std::vector<HtmlBatchEntry>* p_entries) {
  HtmlBatchEntry entry;
  {
    const Json line = Json::parse(outcome.line);
    entry.name = html_entry_name(line.at("pair"));
    if (outcome.failed) entry.error = line.at("error").get<std::string>();
  }
  if (!outcome.failed) {
    entry.document = outcome.html_document;
    entry.view = outcome.html_view;
  }
  p_entries->push_back(std::move(entry));
}

}  // namespace

BOOL run_batch(const std::vector<BatchPair>& pairs, const BatchOptions& options, BatchReport* p_report,
               std::string* p_reason) {
  *p_report = BatchReport();
  p_report->n_pairs = static_cast<INT>(pairs.size());
  BatchPriorOutput prior;
  std::vector<BOOL> done(pairs.size(), FALSE);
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
  if (options.resume) {
    if (!to_file) {
      *p_reason = "--resume needs an output file (-o)";
      return FALSE;
    }
    if (!scan_batch_output(options.output_path.c_str(), &prior, p_reason)) return FALSE;
    if (!match_batch_prior_output(prior, pairs, &done, p_reason)) return FALSE;
  }

  // The summary's place is tried before the output is touched.
  SummaryFile summary_file;
  if (!options.summary_path.empty() && !summary_file.open(options.summary_path, p_reason)) return FALSE;
  FdCloser out;
  if (to_file) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | (options.resume ? 0 : O_TRUNC);
    out.fd = ::open(options.output_path.c_str(), flags, 0666);
    if (out.fd < 0) {
      *p_reason = "cannot open '" + options.output_path + "' for writing: " + std::strerror(errno);
      return FALSE;
    }
    // What a killed run was writing is dropped and redone.
    if (prior.torn && ::ftruncate(out.fd, static_cast<off_t>(prior.complete_bytes)) != 0) {
      *p_reason = "cannot cut the torn last line of '" + options.output_path + "': " + std::strerror(errno);
      return FALSE;
    }
  }
  const int fd = to_file ? out.fd : STDOUT_FILENO;

  std::string summary = batch_summary_header() + "\n";
  for (const std::string& row : prior.summary_rows) summary += row + "\n";
  p_report->n_failed = prior.n_failed;
  p_report->n_resumed = static_cast<INT>(prior.pairs.size());

  std::vector<BatchPair> to_run;
  for (size_t i = 0; i < pairs.size(); i++) {
    if (!done[i]) to_run.push_back(pairs[i]);
  }
  // The index page's pairs, kept until the end when it is written.
  std::vector<HtmlBatchEntry> entries;
  BatchProgress progress(options.progress, p_report->n_pairs, p_report->n_resumed);
  const std::string where = to_file ? "'" + options.output_path + "'" : std::string("standard output");
  auto sink = [&](size_t, const BatchOutcome& outcome, std::string* p_sink_reason) -> BOOL {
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
  if (with_html) {
    std::string page;
    if (!make_compare_html_index("hingefit-tools batch: " + std::to_string(entries.size()) + " pairs", entries,
                                 &page, p_reason) ||
        !write_compare_file(options.html_path.c_str(), page, p_reason)) {
      return FALSE;
    }
  }
  if (!options.summary_path.empty() && !summary_file.commit(summary, p_reason)) return FALSE;
  return TRUE;
}

}  // namespace hingefit
