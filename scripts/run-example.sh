#!/usr/bin/env bash
# Installs what is missing, builds hingefit and runs the main job on the
# adenylate kinase example shipped in examples/: open against closed, residue by
# residue, with the RMSDh(k) plot written to build/adk_rmsdh.svg.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"
build/release/hingefit-tools compare examples/4ake_A_open.pdb examples/1ake_A_closed.pdb --plot build/adk_rmsdh.svg
