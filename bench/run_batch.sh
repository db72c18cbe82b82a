#!/usr/bin/env bash
# Throughput of hingefit-tools batch: a manifest of real chain pairs (adenylate
# kinase open and closed, full and C-alpha, PDB and mmCIF; the AMPA receptor chains
# of 3kg2, about 780 residues; the glutamate-receptor domain pair of 1ewk) run with
# -j 1 and with more jobs. Prints, per job count, the wall time (fastest of the
# repeats), pairs per second, the speed-up over -j 1, that speed-up per job, the
# processor time (user + system, summed over the threads) and the load average of
# the machine before the run (other work on the machine takes cores away); every
# run's output must equal the -j 1 run's byte for byte.
#
# usage: bench/run_batch.sh [-t hingefit-tools] [-n pairs] [-j "jobs..."] [-r repeats] [-w work_dir]
#   -t binary   the hingefit-tools to time (default: build/rel/hingefit-tools)
#   -n pairs    pairs in the manifest (default: 1000)
#   -j jobs     job counts to time, "all" for the CPUs the process may use (default: "1 2 4 8 all")
#   -r repeats  runs per job count; the fastest is reported (default: 1)
#   -w dir      where the manifest and the outputs go (default: /tmp/hingefit-batch-bench)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
tools="$root/build/rel/hingefit-tools"
pairs=1000
job_counts="1 2 4 8 all"
repeats=1
work="/tmp/hingefit-batch-bench"
while getopts "t:n:j:r:w:h" opt; do
  case "$opt" in
    t) tools="$(realpath "$OPTARG")" ;;
    n) pairs="$OPTARG" ;;
    j) job_counts="$OPTARG" ;;
    r) repeats="$OPTARG" ;;
    w) work="$OPTARG" ;;
    *) sed -n '2,15p' "$0" >&2; exit 1 ;;
  esac
done
[ -x "$tools" ] || { echo "no $tools: build it first (cmake --build build/rel --target hingefit-tools)" >&2; exit 1; }
mkdir -p "$work"
e="$root/examples"
lines=(
  "$e/4ake_A_open.pdb $e/1ake_A_closed.pdb"
  "$e/1ake_A_closed.cif $e/4ake_A_open.cif"
  "$e/3kg2_A_ca.pdb $e/3kg2_B_ca.pdb"
  "$e/4ake_A_ca.pdb $e/1ake_A_ca.pdb"
  "$e/3kg2_B_ca.pdb $e/3kg2_A_ca.pdb -k 8"
  "$e/1ewk_glu_closed-open.pdb:A $e/1ewk_glu_closed-open.pdb:B"
  "$e/4ake_A_open.pdb $e/1ake_A_closed.cif --min-region 10"
)
manifest="$work/manifest.txt"
for ((i = 0; i < pairs; i++)); do echo "${lines[i % ${#lines[@]}]}"; done >"$manifest"
cpus=$(nproc)

printf '%d pairs, %d CPUs available, %s\n' "$pairs" "$cpus" "$tools"
printf '| jobs | wall s | pairs/s | speed-up | speed-up per job | cpu s | load before |\n'
printf '| ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n'
base=""
for jobs in $job_counts; do
  n=$jobs
  [ "$jobs" = all ] && n=$cpus
  best=""
  for ((r = 0; r < repeats; r++)); do
    load=$(cut -d' ' -f1 /proc/loadavg)
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$tools" batch -j "$n" -o "$work/out-$n.jsonl" "$manifest"
    read -r wall user sys <"$work/time"
    if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc -l)" = 1 ]; then
      best=$wall
      cpu=$(echo "$user + $sys" | bc -l)
      best_load=$load
    fi
  done
  [ -z "$base" ] && { base=$best; first="$work/out-$n.jsonl"; }
  cmp -s "$first" "$work/out-$n.jsonl" || { echo "the output of -j $n differs from the first run's" >&2; exit 1; }
  speedup=$(echo "$base / $best" | bc -l)
  printf '| %s | %.2f | %.0f | %.2f | %.2f | %.2f | %s |\n' "$n" "$best" "$(echo "$pairs / $best" | bc -l)" \
    "$speedup" "$(echo "$speedup / $n" | bc -l)" "$cpu" "$best_load"
done
