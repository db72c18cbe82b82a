// Micro-benchmarks of the hinge analysis: one range MSSD from its statistics, the
// 3 x 3 decomposition, one row of the dynamic programme and whole multi-hinge runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "rmsdh/rmsdh.h"
// Built against an older library that has no kernel choice and no lean table
// (-DHINGEFIT_BENCH_OLDER_LIBRARY, for side-by-side runs), the kernel benchmarks run
// that library's own kernels under the first kernel's number and the rest skip.
#ifndef HINGEFIT_BENCH_OLDER_LIBRARY
#include "rmsdh/vector_kernels.h"
#endif

namespace hingefit {
namespace {

/// A hinged pair of fragments of n positions: a random walk of 3.8 A steps as P, and
/// Q made of P by a different rotation every n / 5 positions plus a little noise.
struct Pair {
  std::vector<Coordinates> p, q;
  CoordinatesList lp{}, lq{};
  RMSDRelationsList rrl{0, nullptr};  ///< the prefix statistics of the pair

  explicit Pair(INT n) : p(static_cast<size_t>(n)), q(static_cast<size_t>(n)) {
    std::mt19937 gen(12345u);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double at[3] = {0.0, 0.0, 0.0};
    for (INT t = 0; t < n; t++) {
      double d[3] = {unit(gen), unit(gen), unit(gen)};
      double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + 1e-9;
      for (int a = 0; a < 3; a++) {
        at[a] += 3.8 * d[a] / len;
        p[t].c[a] = static_cast<float>(at[a]);
      }
      double angle = 0.3 * static_cast<double>(t / (n / 5 + 1));
      double c = std::cos(angle), s = std::sin(angle);
      q[t].c[0] = static_cast<float>(c * at[0] - s * at[1] + 0.3 * unit(gen));
      q[t].c[1] = static_cast<float>(s * at[0] + c * at[1] + 0.3 * unit(gen));
      q[t].c[2] = static_cast<float>(at[2] + 5.0 + 0.3 * unit(gen));
    }
    lp = CoordinatesList{n, -1, p.data()};
    lq = CoordinatesList{n, -1, q.data()};
    allocate_rmsd_relations_list(&rrl, n);
    compute_RMSD_relations_list(&rrl, &lp, 0, &lq, 0, n);
  }
  ~Pair() { free_rmsd_relations_list(&rrl); }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
};

/// Uses the vector kernel numbered by the benchmark's second argument (0 plain, 1
/// AVX2, 2 AVX-512) and labels the run with it; FALSE, the run skipped, when the
/// processor (or the library) lacks it.
bool use_kernel(benchmark::State& state) {
#ifdef HINGEFIT_BENCH_OLDER_LIBRARY
  if (state.range(1) != 0) {
    state.SkipWithError("kernel choice not in this library");
    return false;
  }
  state.SetLabel("older library");
  return true;
#else
  const VectorKernel kernel = static_cast<VectorKernel>(state.range(1));
  if (!force_vector_kernel(kernel)) {
    state.SkipWithError("kernel not available");
    return false;
  }
  state.SetLabel(vector_kernel_name(kernel));
  return true;
#endif
}

/// Back to the widest kernel after a benchmark that forced one.
void release_kernel() {
#ifndef HINGEFIT_BENCH_OLDER_LIBRARY
  reset_vector_kernel();
#endif
}

/// Sends standard output to /dev/null while alive: the multi-hinge run writes its
/// timing lines there, and the benchmark's own report must stay readable.
struct SilencedStdout {
  int saved = -1;
  SilencedStdout() {
    std::fflush(stdout);
    saved = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, 1);
      close(null_fd);
    }
  }
  ~SilencedStdout() {
    std::fflush(stdout);
    if (saved >= 0) {
      dup2(saved, 1);
      close(saved);
    }
  }
};

void BM_MSSDFromRelations(benchmark::State& state) {
  Pair pair(64);
  RMSDRelationsList& rrl = pair.rrl;
  // A mix of ranges, so that the decomposition's sweep counts vary as in a real table.
  std::vector<RMSDRelations> ranges;
  for (INT s = 1; s < 60; s += 7) {
    for (INT e = s + 1; e < 64; e += 5) {
      RMSDRelations r;
      subtract_rmsd_relations(&rrl.list[e], &rrl.list[s - 1], &r);
      ranges.push_back(r);
    }
  }
  size_t at = 0;
  for (auto _ : state) {
    AtomRealType mssd;
    benchmark::DoNotOptimize(compute_MSSD_from_rmsd_relations(&mssd, &ranges[at]));
    benchmark::DoNotOptimize(mssd);
    at = at + 1 == ranges.size() ? 0 : at + 1;
  }
}
BENCHMARK(BM_MSSDFromRelations);

void BM_Svd3x3(benchmark::State& state) {
  Matrix h{0, 0, nullptr};
  malloc_matrix(&h, 3, 3);
  const AtomRealType values[9] = {12.5f, -3.25f, 0.75f, 4.0f, 9.5f, -2.0f, -1.5f, 6.25f, 3.0f};
  for (INT k = 0; k < 9; k++) h.elements[k] = values[k];
  for (auto _ : state) {
    Matrix u{0, 0, nullptr}, v{0, 0, nullptr};
    Vector w{0, nullptr};
    benchmark::DoNotOptimize(svd(&h, &u, &v, &w));
    benchmark::DoNotOptimize(u.elements);
    free_matrix(&u);
    free_matrix(&v);
    free_vector(&w);
  }
  free_matrix(&h);
}
BENCHMARK(BM_Svd3x3);

/// The first row of the programme (one hinge) is the longest: about n^2 / 2 candidates.
void BM_DPRow(benchmark::State& state) {
  const INT n = static_cast<INT>(state.range(0));
  Pair pair(n);
  RMSDRelationsList& rrl = pair.rrl;
  RMSDh_DP_table table;
  if (!init_RMSDh_DP_table(&table, &rrl, n - 1)) state.SkipWithError("init failed");
  for (auto _ : state) {
    table.k = 0;
    benchmark::DoNotOptimize(update_RMSDh_DP_table(&table));
  }
  state.SetItemsProcessed(state.iterations() * (static_cast<int64_t>(n) * (n - 1) / 2));
  free_RMSDh_DP_table(&table);
}
BENCHMARK(BM_DPRow)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

/// The range table alone (every range MSSD of n pairs) on one thread, with the
/// vector kernel of the second argument (0 plain, 1 AVX2, 2 AVX-512).
void BM_RangeTable(benchmark::State& state) {
  const INT n = static_cast<INT>(state.range(0));
  if (!use_kernel(state)) return;
  Pair pair(n);
  RMSDRelationsList& rrl = pair.rrl;
  for (auto _ : state) {
    RMSDh_DP_table table;
    benchmark::DoNotOptimize(init_RMSDh_DP_table_with_threads(&table, &rrl, 1, 1));
    free_RMSDh_DP_table(&table);
  }
  const double nn = static_cast<double>(n);
  state.counters["ns_per_range"] = benchmark::Counter(
      nn * (nn - 1.0) / 2.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  release_kernel();
}
BENCHMARK(BM_RangeTable)->ArgsProduct({{1000, 3000, 4000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

/// The same from double-precision statistics (each MSSD found in double and stored
/// rounded), as compare computes it.
void BM_RangeTableDouble(benchmark::State& state) {
  const INT n = static_cast<INT>(state.range(0));
  if (!use_kernel(state)) return;
  Pair pair(n);
  RMSDRelationsListDouble list{};
  if (!allocate_rmsd_relations_list_double(&list, n) ||
      !compute_RMSD_relations_list_double(&list, &pair.lp, 0, &pair.lq, 0, n)) {
    state.SkipWithError("prefix list failed");
  }
  for (auto _ : state) {
    RMSDh_DP_table table;
    benchmark::DoNotOptimize(init_RMSDh_DP_table_double_with_threads(&table, &list, 1, 1));
    free_RMSDh_DP_table(&table);
  }
  const double nn = static_cast<double>(n);
  state.counters["ns_per_range"] = benchmark::Counter(
      nn * (nn - 1.0) / 2.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  free_rmsd_relations_list_double(&list);
  release_kernel();
}
BENCHMARK(BM_RangeTableDouble)->ArgsProduct({{1000, 3000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

/// The whole programme, rows 1..n - 1 (about n^3 / 6 candidates), on one thread,
/// with the vector kernel of the second argument (0 plain, 1 AVX2, 2 AVX-512).
void BM_Programme(benchmark::State& state) {
  const INT n = static_cast<INT>(state.range(0));
  if (!use_kernel(state)) return;
  Pair pair(n);
  RMSDRelationsList& rrl = pair.rrl;
  RMSDh_DP_table table;
  if (!init_RMSDh_DP_table_with_threads(&table, &rrl, n - 1, 1)) state.SkipWithError("init failed");
  for (auto _ : state) {
    table.k = 0;
    benchmark::DoNotOptimize(execute_RMSDh_DP_with_threads(&table, 1));
  }
  const double n3 = static_cast<double>(n);
  state.counters["ns_per_candidate"] = benchmark::Counter(
      n3 * (n3 - 1.0) * (n3 + 1.0) / 6.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  free_RMSDh_DP_table(&table);
  release_kernel();
}
BENCHMARK(BM_Programme)->ArgsProduct({{1000, 2000, 3000, 4000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

#ifndef HINGEFIT_BENCH_OLDER_LIBRARY
/// The lean table with the default limit (every range MSSD, then the whole
/// programme) with the vector kernel of the second argument, on as many threads as
/// the third (0: the default count, as the commands run it): what the commands
/// compute. The fourth argument 1 leaves out the programme (max_k 1: the range
/// table and one row).
void BM_LeanTable(benchmark::State& state) {
  const INT n = static_cast<INT>(state.range(0));
  if (!use_kernel(state)) return;
  const INT threads = static_cast<INT>(state.range(2));
  const INT max_k = state.range(3) == 1 ? 1 : n - 1;
  Pair pair(n);
  RMSDRelationsList& rrl = pair.rrl;
  for (auto _ : state) {
    RMSDhLeanTable table;
    if (!compute_lean_RMSDh_table(&table, &rrl, max_k, 1, threads)) state.SkipWithError("lean table failed");
    free_lean_RMSDh_table(&table);
  }
  release_kernel();
}
BENCHMARK(BM_LeanTable)
    ->ArgsProduct({{1000, 4000}, {0, 1, 2}, {1}, {0}})
    ->ArgsProduct({{300, 1000}, {2}, {1, 2, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
#endif

#ifndef HINGEFIT_BENCH_OLDER_LIBRARY
/// The one-hinge search of n = 4,000 pairs from its prefix list: the serial
/// reference (first argument 0), or the search on as many threads as the first
/// argument with the vector kernel of the second (0 plain, 1 AVX2, 2 AVX-512).
void BM_OneHinge(benchmark::State& state) {
  const INT threads = static_cast<INT>(state.range(0));
  if (threads >= 1 && !use_kernel(state)) return;
  Pair pair(4000);
  AtomRealType rmsdh;
  INT pos = 0;
  for (auto _ : state) {
    if (threads < 1) {
      benchmark::DoNotOptimize(compute_RMSDh_from_RRL(&rmsdh, &pos, &pair.rrl));
    } else {
      benchmark::DoNotOptimize(compute_RMSDh_from_RRL_with_threads(&rmsdh, &pos, &pair.rrl, threads));
    }
  }
  if (threads < 1) state.SetLabel("serial");
  release_kernel();
}
BENCHMARK(BM_OneHinge)
    ->Args({0, 0})
    ->ArgsProduct({{1, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
#endif

/// The whole multi-hinge run with the default limit, length - 1.
void BM_ComputeRMSDhK(benchmark::State& state) {
  const INT n = static_cast<INT>(state.range(0));
  Pair pair(n);
  FILE* null_fp = std::fopen("/dev/null", "w");
  SilencedStdout silenced;
  for (auto _ : state) {
    benchmark::DoNotOptimize(compute_RMSDh_k(null_fp, &pair.lp, 0, &pair.lq, 0, n, n - 1));
  }
  std::fclose(null_fp);
}
BENCHMARK(BM_ComputeRMSDhK)->Arg(250)->Arg(1000)->Unit(benchmark::kMillisecond);

/// The whole analysis of the rigid-regions call with the default limit (length - 1),
/// in double precision (second argument 1) or single precision (0), with the vector
/// kernel of the third argument (0 plain, 1 AVX2, 2 AVX-512). Run it under
/// taskset -c 0 for one core.
void BM_RigidRegions(benchmark::State& state) {
  const INT n = static_cast<INT>(state.range(0));
  const AnalysisPrecision precision = state.range(1) == 1 ? AnalysisPrecision::kDouble : AnalysisPrecision::kSingle;
  const VectorKernel kernel = static_cast<VectorKernel>(state.range(2));
  if (!force_vector_kernel(kernel)) {
    state.SkipWithError("kernel not available");
    return;
  }
  state.SetLabel(std::string(analysis_precision_name(precision)) + ", " + vector_kernel_name(kernel));
  Pair pair(n);
  for (auto _ : state) {
    RigidRegions rr;
    benchmark::DoNotOptimize(
        compute_rigid_regions_of_fragment(&rr, &pair.lp, 0, &pair.lq, 0, n, n - 1, 1, precision));
    free_rigid_regions(&rr);
  }
  reset_vector_kernel();
}
BENCHMARK(BM_RigidRegions)
    ->ArgsProduct({{2000, 4000}, {0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
}  // namespace hingefit

BENCHMARK_MAIN();
