// How the analyses share their work out over threads: the one count of the CPUs
// this process may run on, how many threads a piece of work is worth, and the
// helper that runs one piece of work on that many. The range table, the
// programme, the one-hinge search and batch all go through it.
#pragma once

#include <thread>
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

/// Runs work() on the calling thread and on up to n_threads - 1 more, and returns
/// when all are done. The work must share out its units itself (each caller takes
/// the next unit until none is left), so that everything is done however many
/// threads could be started: a thread that cannot be had is no failure, the
/// others do its share.
template <typename Work>
void run_on_threads(INT n_threads, Work& work) {
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(n_threads > 1 ? static_cast<size_t>(n_threads - 1) : 0);
    for (INT t = 1; t < n_threads; t++) helpers.emplace_back([&work]() { work(); });
  } catch (...) {
    // Out of threads or memory: go on with the helpers already running.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace hingefit
