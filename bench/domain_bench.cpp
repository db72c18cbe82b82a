// Google Benchmark of the compare library's default analysis of a pair and of its
// domain rule alone (the choice of k, the grouping and the bending ranges on a table
// already made), at n = 250, 1,000 and 2,000 on one thread: the rule's share of a
// default compare.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "compare/compare.h"
#include "compare/domains.h"
#include "io/io_guards.h"
#include "rmsdh/rmsdh_guards.h"

namespace hingefit {
namespace {

/// A chain of n points 3.8 A apart in a compact random walk, and a copy bent by 25
/// degrees at four hinges and given 0.4 A of noise (fixed seed).
void bent_pair(int n, std::vector<double>* p_p, std::vector<double>* p_q) {
  std::mt19937 gen(7);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double>& p = *p_p;
  std::vector<double>& q = *p_q;
  p.assign(3 * static_cast<size_t>(n), 0.0);
  double x[3] = {0, 0, 0};
  for (int t = 0; t < n; t++) {
    double d[3] = {z(gen), z(gen), z(gen)};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int a = 0; a < 3; a++) {
      // A pull towards the centre keeps the walk as compact as a protein.
      x[a] += 3.8 * d[a] / len - 0.02 * x[a];
      p[3 * static_cast<size_t>(t) + a] = x[a];
    }
  }
  q = p;
  for (int h = 1; h <= 4; h++) {
    const size_t pivot = static_cast<size_t>(n) * h / 5;
    const double th = 25.0 * 3.14159265358979323846 / 180.0;
    const double c = std::cos(th), s = std::sin(th);
    const double* o = &q[3 * pivot];
    const double origin[3] = {o[0], o[1], o[2]};
    for (size_t t = pivot; t < static_cast<size_t>(n); t++) {
      double* v = &q[3 * t];
      const double dx = v[0] - origin[0], dy = v[1] - origin[1];
      v[0] = origin[0] + c * dx - s * dy;
      v[1] = origin[1] + s * dx + c * dy;
    }
  }
  for (double& v : q) v += 0.4 * z(gen);
}

CompareResult point_result(const std::vector<double>& p, const std::vector<double>& q) {
  auto points = [](const std::vector<double>& x) {
    std::vector<Coordinates> out(x.size() / 3);
    for (size_t t = 0; t < out.size(); t++)
      for (int a = 0; a < 3; a++) out[t].c[a] = static_cast<AtomRealType>(x[3 * t + a]);
    return out;
  };
  CompareResult result;
  Failure failure;
  start_compare_points(points(p), points(q), CompareChoice(), &result, &failure);
  return result;
}

// The whole default analysis (double precision, the domain rule), one thread.
void BM_CompareDefault(benchmark::State& state) {
  std::vector<double> p, q;
  bent_pair(static_cast<int>(state.range(0)), &p, &q);
  const CompareResult base = point_result(p, q);
  for (auto _ : state) {
    CompareResult result = base;
    std::string reason;
    if (!run_compare_analysis(&result, &reason, 1)) state.SkipWithError(reason.c_str());
    benchmark::DoNotOptimize(result.analysis.k);
  }
}
BENCHMARK(BM_CompareDefault)->Arg(250)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The domain rule alone on the table of the same pair: the choice of k, the domains
// of the chosen cut and their bending ranges.
void BM_DomainRule(benchmark::State& state) {
  std::vector<double> p, q;
  const INT n = static_cast<INT>(state.range(0));
  bent_pair(n, &p, &q);
  CoordinatesListGuard pl, ql;
  if (!init_coordinates_list(&pl.list, n) || !init_coordinates_list(&ql.list, n)) return;
  for (INT t = 0; t < n; t++)
    for (int a = 0; a < 3; a++) {
      pl.list.list[t].c[a] = static_cast<AtomRealType>(p[3 * static_cast<size_t>(t) + a]);
      ql.list.list[t].c[a] = static_cast<AtomRealType>(q[3 * static_cast<size_t>(t) + a]);
    }
  pl.list.n = n;
  ql.list.n = n;
  RigidRegionsGuard rigid;
  const INT max_k = n - 1;
  if (!compute_rigid_regions_of_fragment_with_threads(&rigid.regions, &pl.list, 0, &ql.list, 0, n, max_k, 1,
                                                      AnalysisPrecision::kDouble, 1)) {
    state.SkipWithError("no table");
    return;
  }
  std::vector<RigidRegion> cut(static_cast<size_t>(max_k) + 1);
  for (auto _ : state) {
    DomainChoice choice;
    std::string reason;
    choose_domain_hinges(p.data(), q.data(), n, &rigid.regions.table, max_k, 1, DomainSettings(), &choice, &reason);
    trace_rigid_regions(cut.data(), &rigid.regions, choice.k);
    std::vector<INT> last;
    for (INT r = 0; r <= choice.k; r++) last.push_back(cut[static_cast<size_t>(r)].last);
    DomainResult result;
    find_domains(p.data(), q.data(), n, last.data(), choice.k + 1, DomainSettings(), &result, &reason);
    if (choice.k > 0)
      find_bending_ranges(&rigid.regions.table, choice.k, bending_tolerance(result.coordinate_variance, result.long_run),
                          &result);
    benchmark::DoNotOptimize(result.domains.size());
  }
}
BENCHMARK(BM_DomainRule)->Arg(250)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hingefit

BENCHMARK_MAIN();
