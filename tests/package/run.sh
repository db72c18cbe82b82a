#!/usr/bin/env bash
# Installs a build of hingefit into a temporary prefix, checks what was installed,
# then builds the small project beside this script against the installed package
# (find_package(hingefit), hingefit::hingefit) and runs it on the adenylate kinase
# example.
#
# Usage: tests/package/run.sh BUILD_DIR
# Environment (all optional; ctest sets them from the build being tested):
#   HINGEFIT_CMAKE          the cmake to run (default: cmake)
#   CXX, CMAKE_GENERATOR    compiler and generator of the outside project
#   HINGEFIT_PACKAGE_FLAGS  compile and link flags of the outside project: a
#                           sanitizer build's library needs the same -fsanitize
#                           flags in every program that links it
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
cmake=${HINGEFIT_CMAKE:-cmake}
flags=${HINGEFIT_PACKAGE_FLAGS:-}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/hingefit-package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

# shellcheck source=steps.sh
source "$here/steps.sh"

step install "$cmake" --install "$build" --prefix "$prefix"

# What goes where. The library and the package config sit under the configured
# library folder (lib, or lib/<triplet> for a /usr prefix), so they are looked up.
for f in bin/hingefit bin/hingefit-tools; do
  [ -x "$prefix/$f" ] || fail "$f is not installed"
done
for f in share/man/man1/hingefit.1 share/man/man1/hingefit-tools.1 \
  include/hingefit/types.h include/hingefit/io/database.h include/hingefit/geometry/geometry.h \
  include/hingefit/rmsdh/rmsdh.h include/hingefit/mtrand/mtrand.h include/hingefit/driver/driver.h; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
lib=$(find "$prefix" -name libhingefit.a)
[ -n "$lib" ] || fail "libhingefit.a is not installed"
config_dir=$(dirname "$(find "$prefix" -name hingefitConfig.cmake)")
for f in hingefitConfig.cmake hingefitConfigVersion.cmake hingefitTargets.cmake; do
  [ -f "$config_dir/$f" ] || fail "$f is not installed beside hingefitConfig.cmake"
done

# The exported target must leave the consumer's flags alone: no warnings, no
# -Werror, no sanitizers, no floating-point options of this build.
if grep -nE -- '-W|-fsanitize|-ffp-contract|-fno-fast-math' "$config_dir"/hingefitTargets*.cmake; then
  fail "the exported target carries build flags"
fi

# The man pages render without a warning.
if command -v groff >/dev/null; then
  for page in hingefit hingefit-tools; do
    warnings=$(groff -man -z -ww "$prefix/share/man/man1/$page.1" 2>&1)
    [ -z "$warnings" ] || fail "man page $page.1: $warnings"
  done
else
  echo "groff not found: the rendering of the man pages is not checked"
fi

# The installed commands run.
examples=$source_dir/examples
"$prefix/bin/hingefit" -h 2>"$tmp/usage.txt" || fail "installed hingefit -h failed"
grep -q '^Usage: .*hingefit \[db_file' "$tmp/usage.txt" || fail "installed hingefit -h: no usage text"
"$prefix/bin/hingefit" "$examples/4ake_A_ca.pdb" "$examples/1ake_A_ca.pdb" -k 1 >"$tmp/run.txt" ||
  fail "installed hingefit failed"
grep -qx 'RMSD = 7.130869' "$tmp/run.txt" || fail "installed hingefit: no 'RMSD = 7.130869' line"
"$prefix/bin/hingefit-tools" --help >"$tmp/tools.txt" || fail "installed hingefit-tools --help failed"
grep -q '^Usage: hingefit-tools SUBCOMMAND' "$tmp/tools.txt" || fail "installed hingefit-tools: no usage text"

# The outside project, found through the prefix alone.
step configure "$cmake" -S "$here" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
found=$(sed -n 's/^hingefit_DIR:[A-Z]*=//p' "$tmp/build/CMakeCache.txt")
[ "$found" = "$config_dir" ] || fail "find_package(hingefit) found '$found', not the package in $config_dir"
step build "$cmake" --build "$tmp/build"

out=$("$tmp/build/package_user" "$examples/4ake_A_ca.pdb" "$examples/1ake_A_ca.pdb") ||
  fail "package_user failed"
# 7.130869: the RMSD of the two forms that hingefit prints for the same chains.
[ "$out" = "RMSD = 7.130869" ] || fail "package_user printed '$out', not 'RMSD = 7.130869'"

echo "package: installed into a prefix and used by an outside project: OK"
