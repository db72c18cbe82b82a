// Benchmarks of the structural alignment: the rigid TM-score-driven alignment of two
// chains of about 330 residues (lactate against malate dehydrogenase) and the
// flexible refinement of adenylate kinase's open and closed forms. One core;
// bench/run_align.sh sets them beside TM-align on the same pairs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "compare/structure_align.h"
#include "io/io_guards.h"
#include "compare/structure_file.h"

namespace {

using namespace hingefit;

/// The C-alpha atoms of a file's first amino-acid chain, 3 doubles each.
std::vector<double> read_points(const std::string& path) {
  StoreGuard store;
  std::string reason;
  CompareSide side;
  side.path = path;
  CHAR atom[5];
  make_atom_name_field("CA", atom);
  if (!load_structure_file(path.c_str(), &store.database, &reason) ||
      !select_compare_side(&store.database, 0, atom, &side, &reason)) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::exit(1);
  }
  std::vector<double> x;
  for (const CompareResidue& r : side.residues)
    for (int a = 0; a < 3; a++) x.push_back(static_cast<double>(r.position.c[a]));
  return x;
}

std::string source_path(const std::string& relative) { return std::string(HINGEFIT_SOURCE_DIR) + "/" + relative; }

void BM_AlignRigid(benchmark::State& state) {
  const std::vector<double> p = read_points(source_path("tests/data/align/6ldh_A_ca.pdb"));
  const std::vector<double> q = read_points(source_path("tests/data/align/5mdh_A_ca.pdb"));
  for (auto _ : state) {
    StructureAlignment a;
    std::string reason;
    align_structures(p.data(), static_cast<INT>(p.size() / 3), q.data(), static_cast<INT>(q.size() / 3), &a, &reason);
    benchmark::DoNotOptimize(a.tm_p);
  }
}
BENCHMARK(BM_AlignRigid)->Unit(benchmark::kMillisecond);

void BM_AlignFlexible(benchmark::State& state) {
  const std::vector<double> p = read_points(source_path("examples/4ake_A_ca.pdb"));
  const std::vector<double> q = read_points(source_path("examples/1ake_A_ca.pdb"));
  const INT np = static_cast<INT>(p.size() / 3), nq = static_cast<INT>(q.size() / 3);
  for (auto _ : state) {
    StructureAlignment a;
    std::string reason;
    align_structures(p.data(), np, q.data(), nq, &a, &reason);
    double flexible[2];
    refine_alignment_by_domains(p.data(), np, q.data(), nq, DomainSettings(), &a, flexible, &reason);
    benchmark::DoNotOptimize(flexible[0]);
  }
}
BENCHMARK(BM_AlignFlexible)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
