// The CPU count, thread counts and helper threads of the hinge analysis (threads.h).
#include "rmsdh/threads.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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

INT range_table_thread_count(INT n_threads, INT n) {
  const double ranges = 0.5 * static_cast<double>(n) * static_cast<double>(n - 1);
  return thread_count(n_threads, ranges, 8192.0, n);
}

INT helper_start_cpu(const std::vector<INT>& cpus, INT caller_cpu, INT helper) {
  const INT count = static_cast<INT>(cpus.size());
  if (count == 0) return -1;
  INT at = 0;
  while (at < count && cpus[static_cast<size_t>(at)] != caller_cpu) at++;
  // A caller outside the list (it cannot be read) counts as standing before its first.
  if (at == count) at = count - 1;
  return cpus[static_cast<size_t>((at + helper % count) % count)];
}

namespace {

/// A helper thread of the pool: it waits for a piece of work, runs it, reports it
/// done and waits again, for the life of the process.
struct Worker {
  std::mutex lock;
  std::condition_variable wake;
  void (*call)(void*) = nullptr;
  void* work = nullptr;
  bool busy = false;
  /// Set with call, cleared by the worker as it takes it: what a spinning worker polls.
  std::atomic<bool> posted{false};
  /// Cleared with call, set once the call is done: what a spinning caller polls.
  std::atomic<bool> finished{false};
  /// Whether the worker and its caller poll for a while before they sleep (set with call).
  bool spin = false;
  /// The background work the call is (set with call), whose worker goes back to
  /// the pool by itself once it is done; null for a share of run_call_on_threads.
  BackgroundWork* job = nullptr;
  pthread_t thread{};
  /// The CPUs the piece of work may run on: the caller's mask, which the worker
  /// takes on once it has started on the CPU it was handed to.
  cpu_set_t mask;
  bool has_mask = false;
};

/// The helpers not at work. Starting a thread costs 0.1 to 0.3 ms on a virtual
/// machine, which a fragment of a few hundred pairs would pay at the range table,
/// the programme and the one-hinge search each: the helpers are kept and handed the
/// next piece of work. Neither the pool nor its workers are ever released (a worker
/// may still be waiting when the process ends, and static destructors must not pull
/// its state away).
struct Pool {
  std::mutex lock;
  std::vector<Worker*> idle;
};

Pool* g_pool = nullptr;
std::once_flag g_pool_once;

/// The child of a fork has none of the parent's threads (and the pool's lock may
/// have been held at the fork): it starts a pool of its own.
void forget_pool_in_child() { g_pool = new (std::nothrow) Pool; }

/// The pool; null in a forked child that could not have one.
Pool* the_pool() {
  std::call_once(g_pool_once, [] {
    g_pool = new Pool;
    pthread_atfork(nullptr, nullptr, forget_pool_in_child);
  });
  return g_pool;
}

/// A thread asleep on a condition takes 50 to 150 microseconds to run again once
/// woken on a virtual machine (the other CPU has to be woken itself), about what a
/// piece of work of a chain of a thousand pairs takes (the weighing of a cut, a
/// block of bounds): a helper done with its work therefore polls for the next one
/// for a while before it sleeps, and a caller done with its share polls for the
/// helpers' end. Only while the threads have CPUs enough, so that polling takes no
/// CPU from work.
constexpr long long kHelperPollNs = 300000;
constexpr long long kCallerPollNs = 100000;

/// Polls ready() for up to ns nanoseconds; returns as soon as it holds.
template <typename Ready>
void poll_until(Ready ready, long long ns) {
  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (;;) {
    for (int i = 0; i < 64; i++) {
      if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    if ((t.tv_sec - t0.tv_sec) * 1000000000LL + (t.tv_nsec - t0.tv_nsec) > ns) return;
  }
}

void release_workers(const std::vector<Worker*>& hired);

/// A worker done with its background work back among the idle ones.
void return_to_pool(Worker* worker) {
  try {
    release_workers(std::vector<Worker*>(1, worker));
  } catch (...) {
    // Out of memory: the worker waits unused.
  }
}

void* run_worker(void* p) {
  Worker* worker = static_cast<Worker*>(p);
  std::unique_lock<std::mutex> hold(worker->lock);
  for (;;) {
    if (worker->call == nullptr && worker->spin) {
      hold.unlock();
      poll_until([worker] { return worker->posted.load(std::memory_order_acquire); }, kHelperPollNs);
      hold.lock();
    }
    worker->wake.wait(hold, [worker] { return worker->call != nullptr; });
    worker->posted.store(false, std::memory_order_relaxed);
    void (*call)(void*) = worker->call;
    void* work = worker->work;
    // It was woken on a CPU of its own; from here on the scheduler may move it, as
    // it would any thread, off a CPU that others want.
    if (worker->has_mask) sched_setaffinity(0, sizeof(cpu_set_t), &worker->mask);
    hold.unlock();
    call(work);
    hold.lock();
    worker->call = nullptr;
    worker->busy = false;
    BackgroundWork* const job = worker->job;
    worker->job = nullptr;
    worker->finished.store(true, std::memory_order_release);
    worker->wake.notify_all();
    if (job != nullptr) {
      hold.unlock();
      // Hired again from here on, it finds its next call when it locks again.
      return_to_pool(worker);
      {
        std::lock_guard<std::mutex> done(job->lock);
        job->running = false;
        job->wake.notify_all();
      }
      // The job may be gone now: it is not touched again.
      hold.lock();
    }
  }
  return nullptr;
}

/// Only this CPU.
cpu_set_t one_cpu(INT cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return one;
}

/// A new worker, waiting, started on start_cpu (-1: where the system puts it);
/// null when a thread cannot be had.
Worker* start_worker(INT start_cpu) {
  Worker* worker = new (std::nothrow) Worker;
  if (worker == nullptr) return nullptr;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete worker;
    return nullptr;
  }
  if (start_cpu >= 0) {
    const cpu_set_t one = one_cpu(start_cpu);
    pthread_attr_setaffinity_np(&attr, sizeof(one), &one);
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const int failed = pthread_create(&worker->thread, &attr, run_worker, worker);
  pthread_attr_destroy(&attr);
  if (failed != 0) {
    delete worker;
    return nullptr;
  }
  return worker;
}

/// The calling thread's CPUs, in order, and the one it runs on; no CPUs when the
/// mask cannot be read.
struct Placement {
  cpu_set_t mask;
  std::vector<INT> cpus;
  INT caller_cpu = -1;

  Placement() {
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) != 0) return;
    for (INT c = 0; c < CPU_SETSIZE; c++) {
      if (CPU_ISSET(c, &mask)) cpus.push_back(c);
    }
    caller_cpu = static_cast<INT>(sched_getcpu());
  }
  /// Where helper t (1, 2, ...) starts; -1 for anywhere (a mask of one CPU).
  INT start_cpu(INT t) const { return cpus.size() >= 2 ? helper_start_cpu(cpus, caller_cpu, t) : -1; }
};

/// Up to count workers into *p_hired: idle ones first, then new ones. Fewer when
/// threads cannot be had.
void hire_workers(INT count, const Placement& placement, std::vector<Worker*>* p_hired) {
  Pool* pool = the_pool();
  if (pool == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    while (static_cast<INT>(p_hired->size()) < count && !pool->idle.empty()) {
      p_hired->push_back(pool->idle.back());
      pool->idle.pop_back();
    }
  }
  for (INT t = static_cast<INT>(p_hired->size()) + 1; t <= count; t++) {
    Worker* worker = start_worker(placement.start_cpu(t));
    // Out of threads: go on with the helpers already had.
    if (worker == nullptr) return;
    p_hired->push_back(worker);
  }
}

void release_workers(const std::vector<Worker*>& hired) {
  if (hired.empty()) return;
  Pool* pool = the_pool();
  if (pool == nullptr) return;
  std::lock_guard<std::mutex> hold(pool->lock);
  try {
    for (Worker* worker : hired) pool->idle.push_back(worker);
  } catch (...) {
    // Out of memory: the workers not taken back wait unused.
  }
}

/// Up to n_threads - 1 workers for the caller, or none when storage fails.
std::vector<Worker*> hire_helpers(INT n_threads, const Placement& placement) {
  std::vector<Worker*> hired;
  if (n_threads <= 1) return hired;
  try {
    hired.reserve(static_cast<size_t>(n_threads - 1));
    hire_workers(n_threads - 1, placement, &hired);
  } catch (...) {
    // Out of memory: whoever was hired works, or the caller alone.
  }
  return hired;
}

/// Hands call(work) to a hired worker, woken on the CPU of helper t; spin: whether
/// the two poll (kHelperPollNs) rather than sleep at once; job: the background work
/// the call is, or null.
void hand_over(Worker* worker, const Placement& placement, INT t, void (*call)(void*), void* work, bool spin,
               BackgroundWork* job) {
  std::lock_guard<std::mutex> hold(worker->lock);
  const INT cpu = placement.start_cpu(t);
  worker->has_mask = cpu >= 0;
  if (cpu >= 0) {
    worker->mask = placement.mask;
    const cpu_set_t one = one_cpu(cpu);
    pthread_setaffinity_np(worker->thread, sizeof(one), &one);
  }
  worker->call = call;
  worker->work = work;
  worker->busy = true;
  worker->spin = spin;
  worker->job = job;
  worker->finished.store(false, std::memory_order_relaxed);
  worker->posted.store(true, std::memory_order_release);
  worker->wake.notify_all();
}

/// Returns once a worker handed work is done with it.
void wait_for(Worker* worker) {
  if (worker->spin) poll_until([worker] { return worker->finished.load(std::memory_order_acquire); }, kCallerPollNs);
  std::unique_lock<std::mutex> hold(worker->lock);
  worker->wake.wait(hold, [worker] { return !worker->busy; });
}

}  // namespace

// A thread woken or started is put on its waker's CPU more often than not, and a
// CPU left idle pulls it over only after some milliseconds (tens of them when the
// mask is two CPUs): longer than a fragment of a thousand pairs takes, which would
// then run its two threads on one CPU. Each helper is therefore woken on a CPU of
// its own, after the caller's, and let go from there.
void run_call_on_threads(INT n_threads, void (*call)(void*), void* work) {
  if (n_threads <= 1) {
    call(work);
    return;
  }
  const Placement placement;
  const std::vector<Worker*> hired = hire_helpers(n_threads, placement);
  const bool spin = hired.size() + 1 <= placement.cpus.size();
  for (size_t t = 0; t < hired.size(); t++) {
    hand_over(hired[t], placement, static_cast<INT>(t) + 1, call, work, spin, nullptr);
  }
  call(work);
  for (Worker* worker : hired) wait_for(worker);
  release_workers(hired);
}

void start_background_call(BackgroundWork* p_job, void (*call)(void*), void* work) {
  const Placement placement;
  // On one CPU the work would only take turns with its caller.
  if (placement.cpus.size() >= 2) {
    const std::vector<Worker*> hired = hire_helpers(2, placement);
    if (!hired.empty()) {
      p_job->running = true;
      hand_over(hired[0], placement, 1, call, work, false, p_job);
      return;
    }
  }
  call(work);
}

void finish_background_work(BackgroundWork* p_job) {
  std::unique_lock<std::mutex> hold(p_job->lock);
  p_job->wake.wait(hold, [p_job] { return !p_job->running; });
}

}  // namespace hingefit
