// The CPU count and thread counts of the hinge analysis (threads.h).
#include "rmsdh/threads.h"

#include <sched.h>

#include <thread>

namespace hingefit {

INT available_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count >= 1) return static_cast<INT>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count >= 1 ? static_cast<INT>(count) : 1;
}

INT default_thread_count(double units, double units_per_thread) {
  const double worth = units / units_per_thread;
  const INT cpus = available_cpu_count();
  if (worth < 2.0) return 1;
  return worth < static_cast<double>(cpus) ? static_cast<INT>(worth) : cpus;
}

INT thread_count(INT n_threads, double units, double units_per_thread, INT max_units) {
  INT count = n_threads >= 1 ? n_threads : default_thread_count(units, units_per_thread);
  if (count > max_units) count = max_units;
  return count >= 1 ? count : 1;
}

}  // namespace hingefit
