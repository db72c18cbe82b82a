// How the analyses share their work out over threads: the one count of the CPUs
// this process may run on, how many threads a piece of work is worth, and the
// helper that runs one piece of work on that many. The range table, the
// programme, the one-hinge search and batch all go through it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "types.h"

namespace hingefit {

/// The CPUs this process may run on (its affinity mask, so that taskset -c 0 means
/// one thread); the hardware's count where the mask cannot be read; at least 1.
INT available_cpu_count();

/// Threads worth starting for `units` units of work when one thread should get at
/// least `units_per_thread` of them (starting a thread costs some tens of
/// microseconds, which a small piece of work does not win back): 1 below two
/// threads' worth, never more than the CPUs.
INT default_thread_count(double units, double units_per_thread);

/// n_threads as asked for (below 1: as many of the CPUs this process may run on as
/// `units` units of work are worth when one thread should get at least
/// `units_per_thread` of them), never more than max_units and never below 1.
INT thread_count(INT n_threads, double units, double units_per_thread, INT max_units);

/// Threads the range table of a fragment of n pairs is worth when n_threads is
/// below 1 (range_table.cpp): one per 8,192 ranges, about 0.4 ms of decompositions
/// in the vector lanes, which is more than the start of a thread (0.1 to 0.3 ms on
/// a virtual machine) costs the thread that starts it.
INT range_table_thread_count(INT n_threads, INT n);

/// The CPU that helper `helper` (1, 2, ...) of a thread running on `caller_cpu` starts
/// on, among `cpus` (the CPUs this process may run on, in order): the ones after the
/// caller's in turn, round the list, so that no helper shares the caller's CPU or
/// another helper's while there are CPUs enough. -1 for an empty list.
INT helper_start_cpu(const std::vector<INT>& cpus, INT caller_cpu, INT helper);

/// Runs call(work) on the calling thread and on up to n_threads - 1 helpers, and
/// returns when all are done. The helpers are kept between calls; a new one is
/// started on a CPU of its own (helper_start_cpu) and is then free to go anywhere in
/// the mask. A helper that cannot be had is no failure: fewer threads run.
void run_call_on_threads(INT n_threads, void (*call)(void*), void* work);


/// A piece of work running on a helper while its caller goes on with other work.
/// Its helper goes back to the pool as soon as the work is done, so that work
/// started meanwhile (the range table beside the one-hinge search) finds it there
/// instead of starting a thread of its own.
struct BackgroundWork {
  std::mutex lock;
  std::condition_variable wake;
  bool running = false;  ///< on a helper and not yet done
};

/// Starts call(work) on a helper, started on a CPU after the caller's, and returns;
/// runs it on the calling thread before returning when the process has one CPU or
/// no helper can be had. finish_background_work must follow.
void start_background_call(BackgroundWork* p_job, void (*call)(void*), void* work);

/// Returns once the work of start_background_call is done.
void finish_background_work(BackgroundWork* p_job);

/// start_background_call for a callable: work() must not throw, and must live until
/// finish_background_work.
template <typename Work>
void start_background_work(BackgroundWork* p_job, Work& work) {
  start_background_call(p_job, [](void* p) { (*static_cast<Work*>(p))(); }, &work);
}

/// Runs work() on the calling thread and on up to n_threads - 1 more, and returns
/// when all are done. The work must share out its units itself (each caller takes
/// the next unit until none is left), so that everything is done however many
/// threads could be started: a thread that cannot be had is no failure, the
/// others do its share. work() must not throw.
template <typename Work>
void run_on_threads(INT n_threads, Work& work) {
  run_call_on_threads(n_threads, [](void* p) { (*static_cast<Work*>(p))(); }, &work);
}

}  // namespace hingefit
