// The user's path end to end, as Google Benchmark cases: the commands run as a user
// runs them (a process each, reading files, writing the report), so that parsing,
// the serial parts and the output count as they do for the user. Several builds can
// be timed side by side in one run; every build's output must equal the first's.
//
//   export HINGEFIT_BENCH_BUILDS="before=/work/base/build after=build/release"
//   export HINGEFIT_BENCH_FLAGS="--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true"
//   taskset -c 0-14 build/release/bench/hingefit_user_path_bench $HINGEFIT_BENCH_FLAGS --benchmark_min_time=0.3
//
// Without HINGEFIT_BENCH_BUILDS the build the benchmark belongs to is timed alone.
// The cases: hingefit and compare (double precision, the default rule) on a
// generated pair of 4,000 positions, compare on one of 1,000 (one core against
// two); compare of the AMPA receptor chains A and B from the full-atom file as
// downloaded and from the two C-alpha files, the same for the adenylate kinase
// pair 4ake/1ake; batch with one job on a manifest of real pairs (pairs per second
// as a counter).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kExamples = HINGEFIT_BENCH_EXAMPLES_DIR;
const std::string kData = HINGEFIT_BENCH_DATA_DIR;

/// Pairs in the batch manifest: the lines of kBatchLines over and over.
constexpr int kBatchPairs = 140;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Runs argv with standard output to out_path and standard error discarded; the
/// exit status, or -1 when it could not be started.
int run(const std::vector<std::string>& argv, const std::string& out_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// The output without hingefit's two timing lines, which differ from run to run.
std::string without_timings(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    if (line.rfind("Computed RMSDh DP table in ", 0) == 0 || line.rfind("Traversed RMSDh DP table in ", 0) == 0) continue;
    out += line + "\n";
  }
  return out;
}

struct Build {
  std::string label;
  std::string dir;
};

std::vector<Build> builds_to_time() {
  std::vector<Build> builds;
  const char* listed = std::getenv("HINGEFIT_BENCH_BUILDS");
  if (listed == nullptr || *listed == '\0') return {{"this", HINGEFIT_BENCH_BUILD_DIR}};
  std::istringstream in(listed);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq == std::string::npos) {
      builds.push_back({word, word});
    } else {
      builds.push_back({word.substr(0, eq), word.substr(eq + 1)});
    }
  }
  return builds;
}

/// Where the generated pair, the manifest and the outputs go.
std::string work_dir() {
  static const std::string dir = [] {
    char name[] = "/tmp/hingefit-user-path-XXXXXX";
    const char* made = mkdtemp(name);
    return std::string(made != nullptr ? made : "/tmp");
  }();
  return dir;
}

/// The generated pair of n positions (made once, by this build's generator).
std::string pair_file(int n, char side) {
  const std::string p = work_dir() + "/pair_" + std::to_string(n) + ".p.pdb";
  const std::string q = work_dir() + "/pair_" + std::to_string(n) + ".q.pdb";
  if (read_text(p).empty()) run({HINGEFIT_BENCH_MAKE_PAIR, std::to_string(n), p, q}, "/dev/null");
  return side == 'p' ? p : q;
}

std::string batch_manifest() {
  const std::string path = work_dir() + "/manifest.txt";
  if (!read_text(path).empty()) return path;
  const std::string e = kExamples + "/";
  const std::vector<std::string> lines = {
      e + "4ake_A_open.pdb " + e + "1ake_A_closed.pdb",
      e + "1ake_A_closed.cif " + e + "4ake_A_open.cif",
      e + "3kg2_A_ca.pdb " + e + "3kg2_B_ca.pdb",
      e + "4ake_A_ca.pdb " + e + "1ake_A_ca.pdb",
      e + "3kg2_B_ca.pdb " + e + "3kg2_A_ca.pdb -k 8",
      e + "1ewk_glu_closed-open.pdb:A " + e + "1ewk_glu_closed-open.pdb:B",
      e + "4ake_A_open.pdb " + e + "1ake_A_closed.cif --min-region 10",
  };
  std::ofstream out(path);
  for (int i = 0; i < kBatchPairs; i++) out << lines[static_cast<size_t>(i) % lines.size()] << "\n";
  return path;
}

/// The first build's output of each case, which every build's must equal.
std::map<std::string, std::string>& reference_outputs() {
  static std::map<std::string, std::string> outputs;
  return outputs;
}

/// The command of a case in one build's directory.
std::vector<std::string> command_of(const Build& build, std::vector<std::string> args) {
  args[0] = build.dir + "/" + args[0];
  return args;
}

/// Times one command of one build; the label says whether its output is the first
/// build's.
void time_command(benchmark::State& state, const std::string& name, const Build& build,
                  const std::vector<std::string>& args, double pairs) {
  const std::vector<std::string> argv = command_of(build, args);
  const std::string out = work_dir() + "/out_" + build.label + "_" + name;
  for (auto _ : state) {
    if (run(argv, out) != 0) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
  }
  state.SetLabel(without_timings(read_text(out)) == reference_outputs()[name] ? "same output" : "OUTPUT DIFFERS");
  if (pairs > 0) {
    state.counters["pairs_per_s"] =
        benchmark::Counter(pairs * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  }
}

void register_cases() {
  const std::string full = kData + "/3kg2_ampa_tetramer.pdb";
  const std::string a_ca = kExamples + "/3kg2_A_ca.pdb";
  const std::string b_ca = kExamples + "/3kg2_B_ca.pdb";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    double pairs;
  };
  const std::vector<Case> cases = {
      {"hingefit_n4000", {"hingefit", pair_file(4000, 'p'), pair_file(4000, 'q')}, 0},
      {"compare_n4000", {"hingefit-tools", "compare", pair_file(4000, 'p'), pair_file(4000, 'q')}, 0},
      {"compare_n1000", {"hingefit-tools", "compare", pair_file(1000, 'p'), pair_file(1000, 'q')}, 0},
      {"compare_3kg2_AB_full_atom_file", {"hingefit-tools", "compare", full + ":A", full + ":B"}, 0},
      {"compare_3kg2_AB_ca_files", {"hingefit-tools", "compare", a_ca, b_ca}, 0},
      {"compare_adk_full_atom_files",
       {"hingefit-tools", "compare", kExamples + "/4ake_A_open.pdb", kExamples + "/1ake_A_closed.pdb"}, 0},
      {"compare_adk_ca_files", {"hingefit-tools", "compare", kExamples + "/4ake_A_ca.pdb", kExamples + "/1ake_A_ca.pdb"}, 0},
      {"batch_j1", {"hingefit-tools", "batch", "-j", "1", batch_manifest()}, kBatchPairs},
  };
  const std::vector<Build> builds = builds_to_time();
  // The reference outputs first, so that the runs may come in any order
  // (--benchmark_enable_random_interleaving).
  for (const Case& c : cases) {
    const std::string out = work_dir() + "/reference_" + c.name;
    run(command_of(builds.front(), c.args), out);
    reference_outputs()[c.name] = without_timings(read_text(out));
  }
  // Case by case, every build in turn, so that the builds of one case are timed
  // close together under the same load.
  for (const Case& c : cases) {
    for (const Build& b : builds) {
      benchmark::RegisterBenchmark((c.name + "/" + b.label).c_str(),
                                   [c, b](benchmark::State& state) { time_command(state, c.name, b, c.args, c.pairs); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          // Other work on the machine only ever slows a run down: the fastest
          // repetition is the figure to compare.
          ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_cases();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
