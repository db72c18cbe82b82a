#!/usr/bin/env bash
# End-to-end benchmark of hingefit: generates hinged chain pairs of n positions with
# hingefit_make_pair and times the program on each, with the default hinge limit
# (length - 1) and with -k 10, through /usr/bin/time -v: wall time, processor time
# (user + sys) and peak resident memory. Several binaries (-b, repeatable) are run
# side by side on every case, and their outputs are compared with the two timing
# lines masked.
#
# usage: bench/run_e2e.sh [-b binary]... [-c cores] [-n "sizes"] [-m "modes"] [-r repeats]
#                         [-K "kernels"] [-d build_dir] [-w work_dir]
#   -b binary   hingefit binary to time (repeatable; default: the one in the build dir)
#   -c cores    pin every run to CPUs 0..cores-1 with taskset (default: no pinning)
#   -n sizes    fragment lengths (default: "500 1000 2000 4000")
#   -m modes    "default" (limit length - 1) and/or a number for -k (default: "default 10")
#   -r repeats  runs per case; the fastest wall time is reported (default: 1)
#   -K kernels  vector kernels to time every binary with, through HINGEFIT_KERNEL
#               ("avx512 avx2 scalar"; default: none set, the widest; a binary that
#               predates the variable ignores it and runs its widest)
#   -d dir      build dir for hingefit_make_pair and the default binary (default: build/bench)
#   -w dir      where the generated PDB files and outputs go (default: /tmp/hingefit-bench)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

binaries=()
cores=""
sizes="500 1000 2000 4000"
modes="default 10"
repeats=1
build_dir="$root/build/bench"
work_dir="/tmp/hingefit-bench"
kernels="default"
while getopts "b:c:n:m:r:K:d:w:h" opt; do
  case "$opt" in
    b) binaries+=("$(realpath "$OPTARG")") ;;
    c) cores="$OPTARG" ;;
    n) sizes="$OPTARG" ;;
    m) modes="$OPTARG" ;;
    r) repeats="$OPTARG" ;;
    K) kernels="$OPTARG" ;;
    d) build_dir="$OPTARG" ;;
    w) work_dir="$OPTARG" ;;
    *) sed -n '2,20p' "$0" >&2; exit 1 ;;
  esac
done

if [ ! -x "$build_dir/bench/hingefit_make_pair" ] || [ ${#binaries[@]} -eq 0 ]; then
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build_dir" --target hingefit hingefit_make_pair -j "$(nproc)" >/dev/null
fi
[ ${#binaries[@]} -eq 0 ] && binaries=("$build_dir/hingefit")
mkdir -p "$work_dir"

pin=()
if [ -n "$cores" ]; then
  pin=(taskset -c "0-$((cores - 1))")
fi

# Seconds from the "h:mm:ss" or "m:ss.ss" of time -v.
to_seconds() {
  awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }' <<<"$1"
}

printf "%-6s %-8s %-5s %-40s %9s %9s %9s %s\n" "n" "limit" "cores" "binary" "wall_s" "cpu_s" "peak_MiB" "output"
for n in $sizes; do
  p="$work_dir/pair_$n.p.pdb"
  q="$work_dir/pair_$n.q.pdb"
  [ -s "$p" ] && [ -s "$q" ] || "$build_dir/bench/hingefit_make_pair" "$n" "$p" "$q"
  for mode in $modes; do
    args=()
    [ "$mode" != "default" ] && args=(-k "$mode")
    reference=""
    for b in "${binaries[@]}"; do
     for kernel in $kernels; do
      env_kernel=()
      label="$b"
      if [ "$kernel" != "default" ]; then
        env_kernel=(env "HINGEFIT_KERNEL=$kernel")
        label="$b [$kernel]"
      fi
      best_wall=""
      for ((r = 0; r < repeats; r++)); do
        out="$work_dir/out_$$.txt"
        log="$work_dir/time_$$.txt"
        "${pin[@]}" "${env_kernel[@]}" /usr/bin/time -v "$b" "${args[@]}" "$p" "$q" >"$out" 2>"$log"
        wall=$(to_seconds "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log")")
        user=$(sed -n 's/.*User time (seconds): //p' "$log")
        sys=$(sed -n 's/.*System time (seconds): //p' "$log")
        rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
        if [ -z "$best_wall" ] || awk "BEGIN { exit !($wall < $best_wall) }"; then
          best_wall=$wall
          best_cpu=$(awk "BEGIN { printf \"%.2f\", $user + $sys }")
          best_rss=$(awk "BEGIN { printf \"%.1f\", $rss / 1024 }")
        fi
        # Everything but the two timing lines must agree between the binaries.
        digest=$(grep -v -E '^(Computed|Traversed) RMSDh DP table in ' "$out" | md5sum | cut -c1-12)
      done
      if [ -z "$reference" ]; then
        reference=$digest
        verdict="$digest"
      elif [ "$digest" = "$reference" ]; then
        verdict="$digest same"
      else
        verdict="$digest DIFFERENT"
      fi
      printf "%-6s %-8s %-5s %-40s %9s %9s %9s %s\n" "$n" "$mode" "${cores:-all}" "$label" "$best_wall" "$best_cpu" \
        "$best_rss" "$verdict"
      rm -f "$out" "$log"
     done
    done
  done
done
