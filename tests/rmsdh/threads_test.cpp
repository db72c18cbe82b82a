// The helper threads of the analyses: where a helper starts, every unit of a piece
// of work done once whatever the thread count and however often the kept helpers
// are reused, work that shares itself out again from inside a helper, and a forked
// child (of one CPU or several) that starts helpers of its own; background work
// that is waited for, and whose helper serves other work once it is done.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "rmsdh/threads.h"

namespace hingefit {
namespace {

TEST(HelperStartCpu, TheCpusAfterTheCallersInTurn) {
  struct Case {
    std::vector<INT> cpus;
    INT caller;
    std::vector<INT> helpers;  // CPUs of helpers 1, 2, ...
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, 1, {2, 3, 0, 1}},  // the fourth helper is the first to share: the caller's
      {{3, 9}, 3, {9, 3}},
      {{3, 9}, 9, {3, 9}},
      {{4, 6, 8}, 5, {4, 6, 8}},  // a caller outside the list: from the first on
      {{7}, 7, {7, 7}},
  };
  for (const Case& c : cases) {
    for (size_t h = 0; h < c.helpers.size(); h++) {
      EXPECT_EQ(helper_start_cpu(c.cpus, c.caller, static_cast<INT>(h) + 1), c.helpers[h])
          << "caller " << c.caller << ", helper " << h + 1;
    }
  }
  EXPECT_EQ(helper_start_cpu({}, 0, 1), -1);
}

/// Runs `units` units on n_threads threads; every unit must be taken exactly once.
/// Returns the number of distinct threads that took a unit.
size_t run_units(INT n_threads, INT units, std::vector<int>* p_taken) {
  p_taken->assign(static_cast<size_t>(units), 0);
  std::atomic<INT> next{0};
  std::mutex lock;
  std::set<std::thread::id> takers;
  auto work = [&]() {
    for (;;) {
      const INT u = next.fetch_add(1);
      if (u >= units) return;
      (*p_taken)[static_cast<size_t>(u)]++;
      std::lock_guard<std::mutex> hold(lock);
      takers.insert(std::this_thread::get_id());
    }
  };
  run_on_threads(n_threads, work);
  return takers.size();
}

TEST(RunOnThreads, EveryUnitOnceOnAnyCountAndWithTheHelpersReused) {
  std::vector<int> taken;
  for (int round = 0; round < 40; round++) {
    for (INT threads : {1, 2, 3, 7, 16}) {
      const size_t takers = run_units(threads, 500, &taken);
      for (size_t u = 0; u < taken.size(); u++) ASSERT_EQ(taken[u], 1) << "unit " << u << ", " << threads << " threads";
      EXPECT_GE(takers, 1u);
      EXPECT_LE(takers, static_cast<size_t>(threads));
    }
  }
}

TEST(RunOnThreads, WorkThatSharesItselfOutAgainFromAHelper) {
  // Each of 6 outer units runs an inner piece of work on 3 threads, as a batch job
  // on a helper would: the pool hands out more helpers or starts new ones.
  std::atomic<INT> outer{0};
  std::atomic<int> inner_done{0};
  auto work = [&]() {
    for (;;) {
      if (outer.fetch_add(1) >= 6) return;
      std::vector<int> taken;
      run_units(3, 100, &taken);
      int sum = 0;
      for (int t : taken) sum += t;
      inner_done.fetch_add(sum);
    }
  };
  run_on_threads(4, work);
  EXPECT_EQ(inner_done.load(), 600);
}

TEST(RunOnThreads, AForkedChildStartsHelpersOfItsOwn) {
  // The parent's helpers exist before the fork; the child has none of them.
  std::vector<int> taken;
  run_units(4, 200, &taken);
  for (bool one_cpu : {false, true}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (one_cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(sched_getcpu(), &set);
        if (sched_setaffinity(0, sizeof(set), &set) != 0) _exit(3);
      }
      std::vector<int> child_taken;
      run_units(4, 200, &child_taken);
      for (int t : child_taken) {
        if (t != 1) _exit(2);
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (one_cpu ? "one CPU" : "every CPU");
  }
}


TEST(BackgroundWork, FinishWaitsForTheWorkAndItsHelperServesOtherWorkOnceDone) {
  // Work still running when it is finished is waited for.
  BackgroundWork slow;
  std::atomic<bool> slow_done{false};
  auto sleeper = [&]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    slow_done.store(true);
  };
  start_background_work(&slow, sleeper);
  finish_background_work(&slow);
  EXPECT_TRUE(slow_done.load());

  // Work done before it is finished hands its helper back to the pool at once: a
  // piece of work started meanwhile gets it, and the finish that follows does not
  // wait for that other work.
  BackgroundWork quick;
  std::atomic<bool> quick_done{false};
  std::thread::id quick_thread;
  auto recorder = [&]() {
    quick_thread = std::this_thread::get_id();
    quick_done.store(true);
  };
  start_background_work(&quick, recorder);
  while (!quick_done.load()) std::this_thread::yield();
  // On one CPU the work ran on the caller, and there is no helper to hand back.
  const bool helpers = available_cpu_count() >= 2;
  bool reused = false;
  for (int attempt = 0; helpers && attempt < 2000 && !reused; attempt++) {
    std::mutex lock;
    std::set<std::thread::id> takers;
    auto work = [&]() {
      std::lock_guard<std::mutex> hold(lock);
      takers.insert(std::this_thread::get_id());
    };
    run_on_threads(8, work);
    reused = quick_thread != std::this_thread::get_id() && takers.count(quick_thread) == 1;
    if (!reused) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_EQ(reused, helpers);
  finish_background_work(&quick);
}

}  // namespace
}  // namespace hingefit
