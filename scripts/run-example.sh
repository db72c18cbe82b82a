#!/usr/bin/env bash
# Builds hingefit and runs it on the adenylate kinase example shipped in examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"
build/release/hingefit examples/4ake_A_ca.pdb examples/1ake_A_ca.pdb -k 4
