#!/usr/bin/env bash
# Builds `hingefit` for ARM64 with Debian's cross compiler, runs it under
# qemu-aarch64 on real and synthetic pairs, and checks that every byte it writes
# (standard output with the two timing lines masked, standard error, the -o file
# and the exit status) equals what the x86-64 build writes for the same arguments.
# The figures come from single-precision steps rounded one by one (no fused
# multiply-add, no reassociation), so the two processors must agree to the digit.
#
# usage: scripts/check-arm64.sh X86_BUILD_DIR [ARM64_BUILD_DIR]
#   X86_BUILD_DIR    a build of this tree holding hingefit and bench/hingefit_make_pair
#   ARM64_BUILD_DIR  where the cross build goes (default: build/arm64)
# Exit status 0 when every case agrees, 1 when one differs; 2 when the cross
# compiler or qemu-aarch64 is missing (scripts/install-deps.sh installs both).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { sed -n '8,13p' "$0" >&2; exit 2; }
x86_dir="$(realpath "$1")"
arm_dir="${2:-$root/build/arm64}"
x86_bin="$x86_dir/hingefit"
make_pair="$x86_dir/bench/hingefit_make_pair"

for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  command -v "$tool" >/dev/null || { echo "check-arm64: $tool is missing" >&2; exit 2; }
done
[ -x "$x86_bin" ] || { echo "check-arm64: no $x86_bin" >&2; exit 2; }
[ -x "$make_pair" ] || cmake --build "$x86_dir" --target hingefit_make_pair -j "$(nproc)" >/dev/null

# A static program runs under qemu-aarch64 without an ARM64 loader or libraries.
cmake -S "$root" -B "$arm_dir" -DCMAKE_BUILD_TYPE=Release -DHINGEFIT_WERROR=ON -DBUILD_TESTING=OFF \
  -DHINGEFIT_PYTHON=OFF -DHINGEFIT_TOOLS=OFF -DHINGEFIT_HTML=OFF -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 \
  -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$arm_dir" --target hingefit -j "$(nproc)" >/dev/null
arm_bin="$arm_dir/hingefit"
file_kind="$(od -An -tx1 -j18 -N2 "$arm_bin" | tr -d ' ')"
[ "$file_kind" = "b700" ] || { echo "check-arm64: $arm_bin is not an ARM64 program" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ex="$root/examples"
# Synthetic hinged pairs of the benchmark generator: a fixed seed, so the same
# files on every machine; both programs read the very same files.
"$make_pair" 300 "$work/s300_p.pdb" "$work/s300_q.pdb" 3 7 >/dev/null
"$make_pair" 600 "$work/s600_p.pdb" "$work/s600_q.pdb" 5 11 >/dev/null
"$make_pair" 150 "$work/s150_p.pdb" "$work/s150_q.pdb" 0 3 >/dev/null

# One case a line: a name, then the arguments (paths relative to examples/ or the
# work folder are spelt out in full below). "-o OUT" writes into the case's folder.
cases=(
  "adk_default|$ex/4ake_A_ca.pdb $ex/1ake_A_ca.pdb"
  "adk_k4|$ex/4ake_A_ca.pdb $ex/1ake_A_ca.pdb -k 4"
  "adk_reversed_k10|$ex/1ake_A_ca.pdb $ex/4ake_A_ca.pdb -k 10"
  "adk_range_o|$ex/4ake_A_ca.pdb $ex/1ake_A_ca.pdb -r 10 12 150 -k 6 -o OUT"
  "adk_self|$ex/4ake_A_ca.pdb $ex/4ake_A_ca.pdb -k 3"
  "ampa_k10|$ex/3kg2_A_ca.pdb $ex/3kg2_B_ca.pdb -k 10"
  "nmr_models|$ex/2k39_nmr_truncated.pdb $ex/2k39_nmr_truncated.pdb -p 0 0 0 -q 1 2 0 -k 8"
  "synthetic_300|$work/s300_p.pdb $work/s300_q.pdb"
  "synthetic_600_k12|$work/s600_p.pdb $work/s600_q.pdb -k 12"
  "synthetic_rigid|$work/s150_p.pdb $work/s150_q.pdb -k 5"
  "bad_chain|$ex/4ake_A_ca.pdb $ex/1ake_A_ca.pdb -q 1 0 4"
)

# Timing figures are the only bytes allowed to differ.
mask() { sed -E 's/^(Computed|Traversed) RMSDh DP table in .*$/\1 RMSDh DP table in <time>/' "$1"; }

failed=0
for entry in "${cases[@]}"; do
  name="${entry%%|*}"
  args="${entry#*|}"
  for arch in x86 arm; do
    dir="$work/$name/$arch"
    mkdir -p "$dir"
    # shellcheck disable=SC2086
    set -- ${args//OUT/$dir/out.txt}
    status=0
    if [ "$arch" = x86 ]; then
      "$x86_bin" "$@" >"$dir/stdout" 2>"$dir/stderr" || status=$?
    else
      qemu-aarch64 "$arm_bin" "$@" >"$dir/stdout" 2>"$dir/stderr" || status=$?
    fi
    echo "$status" >"$dir/status"
    mask "$dir/stdout" >"$dir/stdout.masked"
  done
  same=1
  for f in stdout.masked stderr status out.txt; do
    if [ -e "$work/$name/x86/$f" ] || [ -e "$work/$name/arm/$f" ]; then
      cmp -s "$work/$name/x86/$f" "$work/$name/arm/$f" || same=0
    fi
  done
  if [ "$same" = 1 ]; then
    echo "check-arm64: $name: identical ($(wc -l <"$work/$name/x86/stdout") lines, status $(cat "$work/$name/x86/status"))"
  else
    echo "check-arm64: $name: DIFFERS" >&2
    diff "$work/$name/x86/stdout.masked" "$work/$name/arm/stdout.masked" | head -20 >&2 || true
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "check-arm64: ${#cases[@]} passed, 0 failed" || echo "check-arm64: the ARM64 build differs" >&2
exit "$failed"
