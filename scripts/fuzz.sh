#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build/fuzz and runs each of
# them for a bounded time, all at once. Fails (non-zero exit) on any crash, leak,
# timeout, out-of-memory or sanitizer report; the input that caused it is left in
# build/fuzz/run/<target>/ next to the target's log. The inputs kept in
# tests/data/hostile/fuzz_<target>-* are replayed first.
#
#   scripts/fuzz.sh [seconds-per-target]   default 15
#   scripts/fuzz.sh --probe                 exit 0 when clang++ can build a libFuzzer program
set -euo pipefail
cd "$(dirname "$0")/.."

CXX_FUZZ=${CXX_FUZZ:-clang++}
targets=(fuzz_pdb_reader fuzz_fscan_matrix fuzz_options fuzz_comparison fuzz_gzip_input)

probe() {
  command -v "$CXX_FUZZ" >/dev/null 2>&1 || return 1
  local dir
  dir=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$dir/probe.cpp"
  local ok=1
  if "$CXX_FUZZ" -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1 &&
    "$dir/probe" -runs=1 >/dev/null 2>&1; then
    ok=0
  fi
  rm -rf "$dir"
  return $ok
}

if [ "${1:-}" = "--probe" ]; then
  probe
  exit $?
fi

seconds=${1:-15}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [seconds-per-target]" >&2
  exit 2
fi
if ! probe; then
  echo "fuzz: $CXX_FUZZ cannot build a libFuzzer program (needs clang and libclang-rt-dev)" >&2
  exit 2
fi

build="$PWD/build/fuzz"
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHINGEFIT_FUZZ=ON \
  -DBUILD_TESTING=OFF -DHINGEFIT_HTML=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# Options of one target beyond the common ones.
extra_options() {
  case "$1" in
    # fscan_matrix allocates the matrix its header names before any element is
    # read, up to the INT limit of malloc_matrix (2^31 floats, 8 GiB of address
    # space, untouched until filled): a short header may ask for all of it.
    fuzz_fscan_matrix) echo "-malloc_limit_mb=8200" ;;
    # Room for more than the 256 atoms of a model's first capacity, so that the
    # growth of the atom and coordinate arrays is fuzzed too.
    fuzz_pdb_reader) echo "-max_len=24576" ;;
    *) echo "" ;;
  esac
}

# Inputs that once made a target fail stay in tests/data/hostile/ as
# fuzz_<target>-<what>; each is run once before the fuzzing starts.
for t in "${targets[@]}"; do
  regressions=("$PWD"/tests/data/hostile/"$t"-*)
  [ -e "${regressions[0]}" ] || continue
  # shellcheck disable=SC2046
  if ! "$build/fuzz/$t" $(extra_options "$t") "${regressions[@]}" >"$build/$t.regressions.log" 2>&1; then
    echo "fuzz: $t FAILED on a kept input of tests/data/hostile/; log: $build/$t.regressions.log"
    exit 1
  fi
  echo "fuzz: $t passes its ${#regressions[@]} kept input(s) of tests/data/hostile/"
done

echo "fuzz: running ${#targets[@]} targets for $seconds s each"
pids=()
for t in "${targets[@]}"; do
  run="$build/run/$t"
  rm -rf "$run"
  mkdir -p "$run/corpus"
  # New inputs go to the first corpus directory; the seeds in fuzz/corpus stay as they are.
  # shellcheck disable=SC2046
  UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$run/" $(extra_options "$t") "$run/corpus" "$PWD/fuzz/corpus/$t" \
    >"$run/log.txt" 2>&1 &
  pids+=($!)
done

failed=0
for k in "${!targets[@]}"; do
  t=${targets[$k]}
  run="$build/run/$t"
  status=0
  wait "${pids[$k]}" || status=$?
  artifacts=$(find "$run" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' -o -name 'slow-unit-*' \) | sort)
  reports=$(grep -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$run/log.txt" || true)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log.txt" | tail -1)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*' "$run/log.txt" | tail -1 || true)
  if [ "$status" -ne 0 ] || [ -n "$artifacts" ] || [ -n "$reports" ]; then
    failed=1
    echo "fuzz: $t FAILED (exit $status) after ${runs:-?} runs; log: $run/log.txt"
    [ -n "$reports" ] && echo "$reports" | head -5 | sed 's/^/  /'
    [ -n "$artifacts" ] && echo "$artifacts" | sed 's/^/  input: /'
  else
    echo "fuzz: $t ok: ${runs:-?} runs in $seconds s, $cov"
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: FAILED"
  exit 1
fi
echo "fuzz: no crash, leak, timeout or sanitizer report"
