#!/usr/bin/env bash
# Builds the Debian package of a build folder with cpack, installs it with dpkg -i
# into an empty root made for the test (its own dpkg database, nothing else), and
# runs what a user of the package runs from there: the README's example, both
# commands' help, `man hingefit-tools` and, when the package holds it, the Python
# module with Debian's interpreter.
#
# Usage: tests/package/deb.sh BUILD_DIR
# Skips (77) when dpkg or cpack is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: deb.sh BUILD_DIR}" && pwd)
cpack=${HINGEFIT_CPACK:-cpack}
command -v dpkg >/dev/null && command -v "$cpack" >/dev/null || {
  echo "skipped: dpkg or cpack is missing"
  exit 77
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/hingefit-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=steps.sh
source "$here/steps.sh"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
step cpack bash -c "cd '$build' && '$cpack' -G DEB -B '$tmp/out'"
deb=$tmp/out/hingefit_${version}_${arch}.deb
[ -f "$deb" ] || fail "cpack made no hingefit_${version}_${arch}.deb: $(ls "$tmp/out")"

# The dependencies are declared: the C++ runtime and zlib from the libraries the
# programs link, Python and NumPy for the module.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libc6 libstdc++6 zlib1g; do
  [[ "$depends" == *"$dep"* ]] || fail "Depends lacks $dep: $depends"
done
python_in_package=0
dpkg-deb -c "$deb" >"$tmp/contents.txt"
if grep -q 'dist-packages/hingefit/__init__.py$' "$tmp/contents.txt"; then
  python_in_package=1
  [[ "$depends" == *python3-numpy* ]] || fail "the package holds the Python module but Depends lacks python3-numpy: $depends"
fi

# A clean root: an empty dpkg database and nothing installed. The dependencies are
# the host's, so dpkg is told not to look for them in the root.
root=$tmp/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
step dpkg dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb"
dpkg --root="$root" -s hingefit | grep -qx 'Status: install ok installed' || fail "dpkg does not list hingefit as installed"

bin=$root/usr/bin
# The README's example (scripts/run-example.sh runs the same command) gives the
# build's own output.
examples=$source_dir/examples
"$bin/hingefit-tools" compare "$examples/4ake_A_open.pdb" "$examples/1ake_A_closed.pdb" >"$tmp/installed.txt" ||
  fail "the installed hingefit-tools compare failed"
"$build/hingefit-tools" compare "$examples/4ake_A_open.pdb" "$examples/1ake_A_closed.pdb" >"$tmp/built.txt"
cmp -s "$tmp/installed.txt" "$tmp/built.txt" || {
  diff "$tmp/built.txt" "$tmp/installed.txt" >&2 || true
  fail "the installed compare differs from the build's"
}
# A build with the GROMACS reader ships it as a module, which the installed program
# finds from its own folder and reads the trajectory with as the build does.
if [ -f "$build/hingefit_gromacs.so" ]; then
  grep -q '/hingefit/hingefit_gromacs.so$' "$tmp/contents.txt" || fail "the package holds no hingefit_gromacs.so"
  data=$source_dir/tests/data
  trajectory=("$data/adk_oplsaa_ca.xtc" --topology "$data/adk_oplsaa_ca.gro" -k 1)
  "$bin/hingefit-tools" ensemble "${trajectory[@]}" >"$tmp/installed-ensemble.txt" ||
    fail "the installed hingefit-tools ensemble did not read the trajectory"
  "$build/hingefit-tools" ensemble "${trajectory[@]}" >"$tmp/built-ensemble.txt"
  cmp -s "$tmp/installed-ensemble.txt" "$tmp/built-ensemble.txt" || fail "the installed ensemble differs from the build's"
fi
"$bin/hingefit" "$examples/4ake_A_ca.pdb" "$examples/1ake_A_ca.pdb" -k 1 >"$tmp/run.txt" || fail "installed hingefit failed"
grep -qx 'RMSD = 7.130869' "$tmp/run.txt" || fail "installed hingefit: no 'RMSD = 7.130869' line"

# man finds the page in the root's manual folder.
if command -v man >/dev/null; then
  MANPATH=$root/usr/share/man MANWIDTH=80 man -P cat hingefit-tools >"$tmp/man.txt" 2>"$tmp/man.err" ||
    fail "man hingefit-tools: $(cat "$tmp/man.err")"
  grep -q 'hingefit-tools' "$tmp/man.txt" || fail "man hingefit-tools shows no page"
else
  echo "man not found: the manual page is not opened"
fi

# The shell completion, where bash-completion looks for each command's script.
for command in hingefit hingefit-tools; do
  completion=$root/usr/share/bash-completion/completions/$command
  [ -f "$completion" ] || fail "the package has no bash completion $completion"
  bash -c "source '$completion' && complete -p $command" >/dev/null || fail "$completion does not complete $command"
done

if [ "$python_in_package" = 1 ]; then
  site=$root/usr/lib/python3/dist-packages
  PYTHONPATH=$site PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$examples" "$site" <<'PY' || fail "the installed Python module failed"
import os, sys
import hingefit
examples, site = sys.argv[1], sys.argv[2]
assert os.path.realpath(hingefit.__file__).startswith(os.path.realpath(site)), hingefit.__file__
r = hingefit.compare_files(os.path.join(examples, "4ake_A_open.pdb"), os.path.join(examples, "1ake_A_closed.pdb"))
assert abs(r["rmsd"] - 7.1307) < 1e-3, r["rmsd"]
PY
fi
echo "package: the .deb installed into a clean root runs the example: OK"
