#!/usr/bin/env bash
# Builds and runs every test twice: an optimised build, and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer so that a leak or an
# out-of-bounds access fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/install-deps.sh

# The release build also builds the Python module and runs its tests (python/),
# with Debian's interpreter, the one Debian's pybind11, NumPy and pytest belong to.
# HINGEFIT_HTML=ON: a test run must not quietly lose the HTML report and its browser test.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DHINGEFIT_WERROR=ON -DHINGEFIT_HTML=ON \
  -DHINGEFIT_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

# The same digits on ARM64: hingefit cross-built and run under qemu-aarch64 must
# write what the x86-64 build writes, byte for byte but the timing figures.
bash scripts/check-arm64.sh build/release build/arm64

# Without the Python module: an extension built with AddressSanitizer cannot be
# loaded into a normal interpreter.
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHINGEFIT_SANITIZE=ON -DHINGEFIT_WERROR=ON -DHINGEFIT_HTML=ON \
  -DHINGEFIT_PYTHON=OFF
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

# A short run of every fuzz target (fuzz/README.md), where clang++ can build
# libFuzzer programs with the sanitizers.
if bash scripts/fuzz.sh --probe; then
  bash scripts/fuzz.sh
else
  echo "skipped: fuzzing (clang++ cannot build a libFuzzer program with the sanitizers on this machine)"
fi
