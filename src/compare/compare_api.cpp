// The comparison as one request: the values checked, the output files checked, both
// files read, the chains chosen, the residues paired and the analysis run, with the
// result handed back. hingefit-tools compare and the Python module both come here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/compare_outputs.h"
#include "compare/compare_settings.h"
#include "io/io_guards.h"
#include "io/output_file.h"
#include "compare/structure_align.h"
#include "compare/structure_file.h"
#include "rmsdh/memory_limit.h"
#include "rmsdh/threads.h"

namespace hingefit {

namespace {

/// The checks the command makes on its words, made on the values, so that a program
/// that skips its own checks still gets a reason and not a wrong result.
BOOL check_compare_request(const CompareRequest& request, std::string* p_reason) {
  const CompareChoice& choice = request.choice;
  if (choice.requested_k < -1 || choice.requested_k > INT_MAX) {
    *p_reason = format_text("bad number of hinges %lld", choice.requested_k);
    return FALSE;
  }
  if (!check_compare_settings(choice, p_reason)) return FALSE;
  for (INT model : {request.p_model, request.q_model}) {
    if (model < 1) {
      *p_reason = format_text("bad model number %d (models count from 1)", model);
      return FALSE;
    }
  }
  if (request.pair != ComparePairMethod::kAuto && request.pair != ComparePairMethod::kNumber &&
      request.pair != ComparePairMethod::kSequence && request.pair != ComparePairMethod::kStructure) {
    *p_reason = "bad pairing method";
    return FALSE;
  }
  return TRUE;
}

/// The output files asked for, in the order of the output rows (null where not
/// asked for).
std::vector<const char*> compare_output_paths(const CompareRequest& request) {
  std::vector<const char*> paths;
  for (const CompareOutputFormat& format : compare_output_formats()) {
    const std::optional<std::string>& path = request.*format.path;
    paths.push_back(path.has_value() ? path->c_str() : nullptr);
  }
  return paths;
}

/// Refused when two outputs are one file or one would replace an input, compared as
/// files (a link, "./x" and "x" are the same file), before anything is read.
BOOL check_compare_outputs(const CompareRequest& request, std::string* p_reason) {
  return check_output_paths(compare_output_paths(request), {request.p_path, request.q_path}, p_reason);
}

}  // namespace

namespace {

/// The request's values checked and the result's sides named as the request names
/// them, before any file is read.
BOOL start_compare_result(const CompareRequest& request, CompareResult* p_result, std::string* p_reason) {
  if (!check_compare_request(request, p_reason)) return FALSE;
  if (request.atom_name.find('\0') != std::string::npos ||
      !make_atom_name_field(request.atom_name.c_str(), p_result->atom_name)) {
    *p_reason = format_text("atom name '%s' must have 1 to 4 characters", request.atom_name.c_str());
    return FALSE;
  }
  p_result->choice = request.choice;
  p_result->residues.clear();
  if (!request.residues.empty() && !parse_residue_ranges(request.residues, &p_result->residues, p_reason)) {
    return FALSE;
  }
  p_result->p = CompareSide();
  p_result->q = CompareSide();
  p_result->pairing = ComparePairing();
  p_result->analysis = CompareAnalysis();
  p_result->p.path = request.p_path;
  p_result->p.chain_named = request.p_chain_named;
  p_result->p.chain_name = request.p_chain_named ? request.p_chain : std::string();
  p_result->p.model = request.p_model;
  p_result->q.path = request.q_path;
  p_result->q.chain_named = request.q_chain_named;
  p_result->q.chain_name = request.q_chain_named ? request.q_chain : std::string();
  p_result->q.model = request.q_model;
  // Only a fitted model needs the rest of Q's atoms.
  p_result->q.keep_atoms = request.fitted_path.has_value();
  return TRUE;
}

}  // namespace

namespace {

/// The failure of one step of the kind the step fails by, or of memory when the
/// step left ENOMEM (errno cleared before it).
BOOL fail_step(FailureKind kind, const std::string& reason, Failure* p_failure) {
  *p_failure = make_failure(errno == ENOMEM ? FailureKind::kOutOfMemory : kind, reason);
  return FALSE;
}

/// After the reader failed on path: when the file itself cannot be opened or is a
/// folder, an unreadable file with the error number; else its content is at fault.
BOOL fail_load(const std::string& path, const std::string& reason, Failure* p_failure) {
  const int reader_errno = errno;
  FailureKind kind = FailureKind::kBadInput;
  int error_number = 0;
  // Only a regular file is opened again to see whether it can be: a FIFO or a
  // device read once already may have no writer left, and opening it would wait
  // for one for ever.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    kind = FailureKind::kUnreadableFile;
    error_number = errno;
  } else if (S_ISDIR(st.st_mode)) {
    kind = FailureKind::kUnreadableFile;
    error_number = EISDIR;
  } else if (S_ISREG(st.st_mode)) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      kind = FailureKind::kUnreadableFile;
      error_number = errno;
    } else {
      close(fd);
    }
  }
  if (kind != FailureKind::kUnreadableFile && reader_errno == ENOMEM) kind = FailureKind::kOutOfMemory;
  *p_failure = make_failure(kind, reason);
  p_failure->path = path;
  p_failure->error_number = error_number;
  return FALSE;
}

/// What one step of finish_compare_result left: whether it held, its reason and
/// errno, and what it threw (memory), thrown again once both steps are over.
struct StepOutcome {
  BOOL done = FALSE;
  std::string reason;
  int error = 0;
  std::exception_ptr thrown;
};

/// The check that the two chains are related, on the pairs of the whole chains
/// (*p_whole, a copy: the analysis takes those of the residues asked for). Its
/// TM-score search runs on the calling thread alone, whose figures are those of any
/// number of threads.
void check_whole_pairs(const CompareRequest& request, const CompareResult& result, int errno_before,
                       ComparePairing* p_whole, StepOutcome* p_outcome) {
  errno = errno_before;
  try {
    const AlignThreadsScope one_thread(1);
    p_outcome->done = check_compare_relatedness(result.p, result.q, p_whole, request.allow_unrelated,
                                                request.n_threads, &p_outcome->reason);
  } catch (...) {
    p_outcome->thrown = std::current_exception();
  }
  p_outcome->error = errno;
}

/// The pairs restricted to the residues asked for, then their analysis; *p_restricted
/// tells a failure of the first from one of the second.
void analyse_pairs(const CompareRequest& request, CompareResult* p_result, const std::atomic<bool>* p_stop,
                   BOOL* p_restricted, StepOutcome* p_outcome) {
  errno = 0;
  try {
    *p_restricted = restrict_compare_pairs(p_result->p, p_result->residues, &p_result->pairing, &p_outcome->reason);
    p_outcome->done =
        *p_restricted && run_compare_analysis(p_result, &p_outcome->reason, request.n_threads, p_stop);
  } catch (...) {
    p_outcome->thrown = std::current_exception();
  }
  p_outcome->error = errno;
}

/// The analysis on a helper while the calling thread checks relatedness: the
/// analysis does not depend on the check, and a refusal stops it.
struct AnalysisBeside {
  const CompareRequest* request = nullptr;
  CompareResult* result = nullptr;
  /// What the analysis polls: set on a refusal (its work is then for nothing) and
  /// when the caller's own stop is set.
  std::atomic<bool> stop{false};
  BOOL restricted = FALSE;
  StepOutcome outcome;
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;

  void operator()() {
    analyse_pairs(*request, result, &stop, &restricted, &outcome);
    {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
    }
    ended.notify_all();
  }

  /// Returns once the analysis is over, passing the caller's stop on meanwhile.
  void wait_passing_on(const std::atomic<bool>* p_outside) {
    std::unique_lock<std::mutex> hold(lock);
    if (p_outside == nullptr) {
      ended.wait(hold, [this] { return done; });
      return;
    }
    while (!ended.wait_for(hold, std::chrono::milliseconds(2), [this] { return done; })) {
      if (p_outside->load()) stop.store(true);
    }
  }
};

/// The pairing and the analysis of the selected sides. The check of relatedness
/// runs beside the analysis (after the pairing, before the analysis on one thread or
/// one CPU), and its refusal stands whatever the analysis did, as if it came first.
BOOL finish_compare_result(const CompareRequest& request, CompareResult* p_result, Failure* p_failure) {
  std::string reason;
  errno = 0;
  {
    const AlignThreadsScope align_threads(request.n_threads);
    if (!pair_compare_sides_unchecked(p_result->p, p_result->q, request.pair, &p_result->pairing, &reason,
                                      request.choice.domains)) {
      return fail_step(FailureKind::kBadInput, reason, p_failure);
    }
  }
  const int errno_paired = errno;
  ComparePairing whole = p_result->pairing;
  StepOutcome check;
  BOOL restricted = FALSE;
  StepOutcome analysis;
  if (request.n_threads == 1 || available_cpu_count() < 2) {
    check_whole_pairs(request, *p_result, errno_paired, &whole, &check);
    if (check.done) analyse_pairs(request, p_result, request.p_cancel, &restricted, &analysis);
  } else {
    AnalysisBeside beside;
    BOOL stopped_by_then = FALSE;
    beside.request = &request;
    beside.result = p_result;
    {
      struct Joined {
        BackgroundWork job;
        ~Joined() { finish_background_work(&job); }
      } joined;
      if (request.p_cancel != nullptr && request.p_cancel->load()) beside.stop.store(true);
      start_background_work(&joined.job, beside);
      check_whole_pairs(request, *p_result, errno_paired, &whole, &check);
      // A stop asked for by the end of the check would have met an analysis that
      // followed it at its first look: the analysis is interrupted, even one that
      // has finished meanwhile.
      stopped_by_then = request.p_cancel != nullptr && request.p_cancel->load();
      if (!check.done || stopped_by_then) beside.stop.store(true);
      beside.wait_passing_on(request.p_cancel);
    }
    restricted = beside.restricted;
    analysis = std::move(beside.outcome);
    if (stopped_by_then && analysis.done) {
      analysis.done = FALSE;
      analysis.reason = "interrupted";
      analysis.error = 0;
    }
  }
  if (check.thrown) std::rethrow_exception(check.thrown);
  if (!check.done) {
    // As the check left it before any analysis.
    p_result->pairing = std::move(whole);
    p_result->choice = request.choice;
    p_result->analysis = CompareAnalysis();
    errno = check.error;
    return fail_step(FailureKind::kBadInput, check.reason, p_failure);
  }
  if (analysis.thrown) std::rethrow_exception(analysis.thrown);
  // The check's figures with the pairs of the residues asked for (the same ranges
  // again, when they held).
  std::string unused;
  if (restricted) restrict_compare_pairs(p_result->p, p_result->residues, &whole, &unused);
  p_result->pairing = std::move(whole);
  if (!analysis.done) {
    errno = analysis.error;
    return fail_step(FailureKind::kBadInput, analysis.reason, p_failure);
  }
  return TRUE;
}

/// A failure as the reason of the calls that give one.
BOOL give_reason(BOOL done, const Failure& failure, std::string* p_reason) {
  if (!done) *p_reason = failure_text(failure);
  return done;
}

}  // namespace

BOOL load_compare_structure(const char* path, pPDBDatabase ppdb, Failure* p_failure, double max_text_bytes) {
  std::string reason;
  errno = 0;
  if (load_structure_file(path, ppdb, &reason, max_text_bytes)) return TRUE;
  return fail_load(path, reason, p_failure);
}

BOOL run_compare_request(const CompareRequest& request, CompareResult* p_result, Failure* p_failure) {
  try {
    std::string reason;
    errno = 0;
    if (!start_compare_result(request, p_result, &reason)) return fail_step(FailureKind::kBadInput, reason, p_failure);
    if (!check_compare_outputs(request, &reason)) return fail_step(FailureKind::kOutputRefused, reason, p_failure);
    for (const CompareOutputFormat& format : compare_output_formats()) {
      if ((request.*format.path).has_value() && format.available != nullptr && !format.available()) {
        *p_failure = make_failure(FailureKind::kOutputRefused, format.unavailable);
        return FALSE;
      }
    }
    CompareSide* sides[2] = {&p_result->p, &p_result->q};
    // What the table's memory guard reads once a process, and the helper thread the
    // analysis shares its work with, are had beside the reading of the files.
    auto prepare = [] { prepare_memory_limit(); };
    struct Ahead {
      BackgroundWork job;
      ~Ahead() { finish_background_work(&job); }
    } ahead;
    start_background_work(&ahead.job, prepare);
    StoreGuard store;
    for (CompareSide* side : sides) {
      // One file named on both sides (two chains of it, two models) is read once.
      const bool read_already = side == &p_result->q && side->path == p_result->p.path;
      if (!read_already &&
          !load_compare_structure(side->path.c_str(), &store.database, p_failure, request.max_text_bytes)) {
        return FALSE;
      }
      errno = 0;
      if (!select_compare_side(&store.database, store.database.n_data - 1, p_result->atom_name, side, &reason)) {
        return fail_step(FailureKind::kBadInput, reason, p_failure);
      }
    }
    // Done with it before the analysis hires its helpers.
    finish_background_work(&ahead.job);
    return finish_compare_result(request, p_result, p_failure);
  } catch (const std::bad_alloc&) {
    *p_failure = make_failure(FailureKind::kOutOfMemory, "out of memory");
    return FALSE;
  }
}

BOOL run_compare_request(const CompareRequest& request, CompareResult* p_result, std::string* p_reason) {
  Failure failure;
  return give_reason(run_compare_request(request, p_result, &failure), failure, p_reason);
}

BOOL start_compare_points(const std::vector<Coordinates>& p, const std::vector<Coordinates>& q,
                          const CompareChoice& choice, CompareResult* p_result, Failure* p_failure) {
  try {
    CompareRequest request;
    request.choice = choice;
    request.atom_name = "CA";
    std::string reason;
    if (p.size() != q.size()) {
      *p_failure = make_failure(FailureKind::kBadInput, format_text("%zu points against %zu", p.size(), q.size()));
      return FALSE;
    }
    if (!start_compare_result(request, p_result, &reason)) return fail_step(FailureKind::kBadInput, reason, p_failure);
    // A point set is a chain of unnamed residues numbered from 1, its atom the point,
    // every point of P paired with the point of Q at the same place.
    std::memset(p_result->atom_name, ' ', 4);
    for (CompareSide* side : {&p_result->p, &p_result->q}) {
      const std::vector<Coordinates>& points = side == &p_result->p ? p : q;
      side->residues.resize(points.size());
      for (size_t t = 0; t < points.size(); t++) {
        CompareResidue& residue = side->residues[t];
        residue.residue_no = static_cast<INT>(t) + 1;
        residue.insertion_code = ' ';
        residue.chain_id = ' ';
        std::memset(residue.residue_name, ' ', sizeof residue.residue_name);
        residue.position = points[t];
        residue.has_alternates = FALSE;
      }
    }
    ComparePairing& pairing = p_result->pairing;
    pairing.p_index.resize(p.size());
    for (size_t t = 0; t < p.size(); t++) pairing.p_index[t] = static_cast<INT>(t);
    pairing.q_index = pairing.p_index;
    return TRUE;
  } catch (const std::bad_alloc&) {
    *p_failure = make_failure(FailureKind::kOutOfMemory, "out of memory");
    return FALSE;
  }
}

BOOL run_compare_points(const std::vector<Coordinates>& p, const std::vector<Coordinates>& q,
                        const CompareChoice& choice, INT n_threads, CompareResult* p_result, Failure* p_failure,
                        const std::atomic<bool>* p_cancel) {
  if (!start_compare_points(p, q, choice, p_result, p_failure)) return FALSE;
  try {
    std::string reason;
    errno = 0;
    if (!run_compare_analysis(p_result, &reason, n_threads, p_cancel)) {
      return fail_step(FailureKind::kBadInput, reason, p_failure);
    }
    return TRUE;
  } catch (const std::bad_alloc&) {
    *p_failure = make_failure(FailureKind::kOutOfMemory, "out of memory");
    return FALSE;
  }
}

BOOL run_compare_request_on_stores(const CompareRequest& request, pPDBDatabase p_database, LONG p_data,
                                   pPDBDatabase q_database, LONG q_data, CompareResult* p_result,
                                   std::string* p_reason) {
  if (!start_compare_result(request, p_result, p_reason)) return FALSE;
  if (!select_compare_side(p_database, p_data, p_result->atom_name, &p_result->p, p_reason) ||
      !select_compare_side(q_database, q_data, p_result->atom_name, &p_result->q, p_reason)) {
    return FALSE;
  }
  Failure failure;
  return give_reason(finish_compare_result(request, p_result, &failure), failure, p_reason);
}

BOOL write_compare_outputs(const CompareRequest& request, const CompareResult& result, std::string* p_reason) {
  CompareView view;
  return make_compare_view(result, &view, p_reason) && write_compare_outputs(request, result, view, p_reason);
}

BOOL write_compare_outputs(const CompareRequest& request, const CompareResult& result, const CompareView& view,
                           Failure* p_failure) {
  std::string reason;
  // Every text is formed in memory first; then all are written, each through its own
  // temporary file, and renamed into place only when every one is complete. A
  // failure on any (a directory named as output, a full disk) leaves none behind.
  try {
    std::vector<const CompareOutputFormat*> asked;
    for (const CompareOutputFormat& format : compare_output_formats()) {
      if ((request.*format.path).has_value()) asked.push_back(&format);
    }
    if (asked.empty()) return TRUE;
    std::string document;
    if (!make_compare_json(result, view, &document)) {
      // Every value has a text (bytes of a name that are not UTF-8 are replaced), so
      // only memory can be missing.
      *p_failure = make_failure(FailureKind::kOutOfMemory, "out of memory for the JSON document");
      return FALSE;
    }
    std::vector<OutputText> outputs;
    for (const CompareOutputFormat* format : asked) {
      const std::string& path = *(request.*format->path);
      const CompareRendering rendering{result, view, document, path};
      std::string text;
      if (!format->write(rendering, &text, &reason)) return fail_step(format->failure, reason, p_failure);
      outputs.push_back({path.c_str(), std::move(text)});
    }
    errno = 0;
    if (!write_output_set(outputs, {request.p_path, request.q_path}, &reason)) {
      return fail_step(FailureKind::kOutputRefused, reason, p_failure);
    }
    return TRUE;
  } catch (const std::bad_alloc&) {
    *p_failure = make_failure(FailureKind::kOutOfMemory, "out of memory");
    return FALSE;
  }
}

BOOL write_compare_outputs(const CompareRequest& request, const CompareResult& result, const CompareView& view,
                           std::string* p_reason) {
  Failure failure;
  return give_reason(write_compare_outputs(request, result, view, &failure), failure, p_reason);
}

BOOL make_compare_request_json(const CompareRequest& request, std::string* p_text, Failure* p_failure) {
  CompareResult result;
  if (!run_compare_request(request, &result, p_failure)) return FALSE;
  if (!make_compare_json(result, p_text)) {
    *p_failure = make_failure(FailureKind::kOutOfMemory, "out of memory for the JSON document");
    return FALSE;
  }
  return TRUE;
}

BOOL make_compare_request_json(const CompareRequest& request, std::string* p_text, std::string* p_reason) {
  Failure failure;
  return give_reason(make_compare_request_json(request, p_text, &failure), failure, p_reason);
}

}  // namespace hingefit
