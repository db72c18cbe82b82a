// Benchmark of the ensemble analysis: frames of a hinged chain made on the fly, so
// that nothing but the analysis holds them, by frame count and thread count. The
// peak resident memory is reported beside the time: it should not grow with the
// number of frames.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <string>

#include "compare/ensemble.h"

namespace {

using namespace hingefit;

/// Frames of n points: the second half turns by a little more each frame about an
/// axis through the middle point, and every point jitters a little.
struct MadeFrames {
  INT n;
  long long n_frames;
  long long next;
};

BOOL rewind_made(void* state, std::string* /*p_reason*/) {
  static_cast<MadeFrames*>(state)->next = 0;
  return TRUE;
}

BOOL next_made(void* state, Coordinates* xyz, BOOL* p_end, std::string* /*p_reason*/) {
  MadeFrames* m = static_cast<MadeFrames*>(state);
  if (m->next >= m->n_frames) {
    *p_end = TRUE;
    return TRUE;
  }
  const double angle = 0.5 * static_cast<double>(m->next) / static_cast<double>(m->n_frames);
  const double c = std::cos(angle), s = std::sin(angle);
  const INT half = m->n / 2;
  for (INT i = 0; i < m->n; i++) {
    double x = 6.0 * std::cos(0.45 * i) + 0.01 * i * i, y = 6.0 * std::sin(0.45 * i), z = 1.5 * i;
    if (i >= half) {
      const double z0 = 1.5 * half;
      const double ny = c * y - s * (z - z0), nz = s * y + c * (z - z0) + z0;
      y = ny;
      z = nz;
    }
    const double jitter = 0.3 * std::sin(1.7 * i + 0.91 * static_cast<double>(m->next));
    xyz[i].c[0] = static_cast<AtomRealType>(x + jitter);
    xyz[i].c[1] = static_cast<AtomRealType>(y - jitter);
    xyz[i].c[2] = static_cast<AtomRealType>(z + 0.5 * jitter);
  }
  m->next++;
  *p_end = FALSE;
  return TRUE;
}

/// Arguments: frames, residues, threads (0: all).
void BM_Ensemble(benchmark::State& state) {
  MadeFrames made{static_cast<INT>(state.range(1)), state.range(0), 0};
  EnsembleSource source;
  source.n = made.n;
  source.state = &made;
  source.rewind = rewind_made;
  source.next = next_made;
  EnsembleSettings settings;
  settings.n_threads = static_cast<INT>(state.range(2));
  for (auto _ : state) {
    EnsembleResult result;
    std::string reason;
    if (!run_ensemble_analysis(source, settings, &result, &reason)) state.SkipWithError(reason.c_str());
    benchmark::DoNotOptimize(result.k);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Ensemble)
    ->Args({1000, 300, 0})
    ->Args({10000, 300, 0})
    ->Args({10000, 300, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
