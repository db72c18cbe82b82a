#!/usr/bin/env bash
# Times the structural alignment of two ~330-residue chains (lactate against malate
# dehydrogenase) against Debian's TM-align on the same C-alpha files, one core each:
# the best of N runs of each whole command, file reading included.
# Usage: bench/run_align.sh [BUILD_DIR] [N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${2:-10}
p=$root/tests/data/align/6ldh_A_ca.pdb
q=$root/tests/data/align/5mdh_A_ca.pdb
best() {
  local best_ms=999999
  for _ in $(seq "$runs"); do
    local start end ms
    start=$(date +%s%N)
    taskset -c 0 "$@" >/dev/null
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    [ "$ms" -lt "$best_ms" ] && best_ms=$ms
  done
  echo "$best_ms"
}
command -v TMalign >/dev/null || { echo "no TMalign (Debian package tm-align)"; exit 1; }
echo "hingefit-tools align: $(best "$build/hingefit-tools" align --allow-unrelated "$p" "$q") ms (best of $runs)"
echo "TMalign:              $(best TMalign "$p" "$q") ms (best of $runs)"
