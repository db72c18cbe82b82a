// The PDB reader on a large real file as downloaded (the AMPA receptor tetramer,
// 22,400 atoms with as many ANISOU lines, 46,583 lines in all): the regular file
// as the commands open it, the same text from memory (a stream that is not a file:
// pipes, gzip and fmemopen take that path), and the compare library's whole load.
// Counters: the time per ATOM/HETATM line and per line of the file.
//
//   taskset -c 0 build/release/bench/hingefit_reader_bench --benchmark_repetitions=9
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "io/database.h"
#ifdef HINGEFIT_BENCH_COMPARE_LIBRARY
#include "compare/structure_file.h"
#endif

namespace hingefit {
namespace {

const std::string kFile = std::string(HINGEFIT_BENCH_DATA_DIR) + "/3kg2_ampa_tetramer.pdb";

struct FileFigures {
  std::string text;
  double atom_lines = 0.0;
  double lines = 0.0;
};

const FileFigures& figures() {
  static const FileFigures f = [] {
    FileFigures r;
    std::ifstream in(kFile, std::ios::binary);
    r.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < r.text.size()) {
      std::size_t end = r.text.find('\n', start);
      if (end == std::string::npos) end = r.text.size();
      if (r.text.compare(start, 6, "ATOM  ") == 0 || r.text.compare(start, 6, "HETATM") == 0) r.atom_lines += 1.0;
      r.lines += 1.0;
      start = end + 1;
    }
    return r;
  }();
  return f;
}

/// Per-line counters: the iteration time divided by the file's atom lines and lines.
void set_line_counters(benchmark::State& state) {
  const FileFigures& f = figures();
  const double iterations = static_cast<double>(state.iterations());
  state.counters["per_atom_line"] =
      benchmark::Counter(f.atom_lines * iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["per_line"] =
      benchmark::Counter(f.lines * iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// Reads one stream into a fresh store; the run stops with an error when it fails.
bool read_into_fresh_store(benchmark::State& state, FILE* fp) {
  PDBDatabase db;
  init_pdb_database(&db);
  const BOOL ok = read_pdb_database(fp, &db);
  benchmark::DoNotOptimize(db.data);
  free_pdb_database(&db);
  if (!ok) state.SkipWithError("the reader refused the file");
  return ok != FALSE;
}

/// The file opened by name, as hingefit opens its arguments.
void BM_ReadPdbRegularFile(benchmark::State& state) {
  figures();
  for (auto _ : state) {
    FILE* fp = std::fopen(kFile.c_str(), "r");
    if (fp == nullptr) {
      state.SkipWithError("cannot open the file");
      return;
    }
    const bool ok = read_into_fresh_store(state, fp);
    std::fclose(fp);
    if (!ok) return;
  }
  set_line_counters(state);
}
BENCHMARK(BM_ReadPdbRegularFile)->Unit(benchmark::kMillisecond);

/// The same text through a memory stream, which has no file behind it.
void BM_ReadPdbMemoryStream(benchmark::State& state) {
  std::string text = figures().text;
  for (auto _ : state) {
    FILE* fp = fmemopen(text.data(), text.size(), "r");
    if (fp == nullptr) {
      state.SkipWithError("fmemopen failed");
      return;
    }
    const bool ok = read_into_fresh_store(state, fp);
    std::fclose(fp);
    if (!ok) return;
  }
  set_line_counters(state);
}
BENCHMARK(BM_ReadPdbMemoryStream)->Unit(benchmark::kMillisecond);

#ifdef HINGEFIT_BENCH_COMPARE_LIBRARY
/// compare's load of one side: the format told by the content, the reader, the
/// atom names realigned.
void BM_LoadStructureFile(benchmark::State& state) {
  figures();
  for (auto _ : state) {
    PDBDatabase db;
    init_pdb_database(&db);
    std::string reason;
    const BOOL ok = load_structure_file(kFile.c_str(), &db, &reason);
    benchmark::DoNotOptimize(db.data);
    free_pdb_database(&db);
    if (!ok) {
      state.SkipWithError(reason.c_str());
      return;
    }
  }
  set_line_counters(state);
}
BENCHMARK(BM_LoadStructureFile)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace hingefit

BENCHMARK_MAIN();
