#!/usr/bin/env bash
# Installs what is missing, builds hingefit and runs the main job on the
# adenylate kinase example shipped in examples/: open against closed, residue by
# residue, with the RMSDh(k) plot written to build/adk_rmsdh.svg.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only warnings and errors of the configuration: no list of what was found.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release --log-level=WARNING
# Only the two commands: the tests and benchmarks are scripts/test.sh's.
cmake --build build/release -j "$(nproc)" --target hingefit hingefit-tools
build/release/hingefit-tools compare examples/4ake_A_open.pdb examples/1ake_A_closed.pdb --plot build/adk_rmsdh.svg
