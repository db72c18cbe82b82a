#!/usr/bin/env bash
# Renders an SVG figure of 'hingefit-tools compare --plot' to PNG, to look at it as
# a person would. Needs rsvg-convert (Debian package librsvg2-bin).
#   scripts/render-plot.sh PLOT.svg [PLOT.png] [WIDTH]
# With P.pdb and Q.pdb instead of an SVG, runs compare first:
#   scripts/render-plot.sh P.pdb[:CHAIN] Q.pdb[:CHAIN] OUT.png [compare options...]
set -euo pipefail
usage() {
  sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 1
}
[ $# -ge 1 ] || usage
if ! command -v rsvg-convert >/dev/null 2>&1; then
  echo "render-plot.sh: rsvg-convert not found (apt-get install librsvg2-bin)" >&2
  exit 1
fi
case "$1" in
  *.svg)
    svg=$1
    png=${2:-${svg%.svg}.png}
    width=${3:-1720}
    ;;
  *)
    [ $# -ge 3 ] || usage
    p=$1 q=$2 png=$3
    shift 3
    here=$(cd "$(dirname "$0")/.." && pwd)
    tools=${HINGEFIT_TOOLS:-}
    if [ -z "$tools" ]; then
      for candidate in "$here"/build/*/hingefit-tools; do
        [ -x "$candidate" ] && tools=$candidate && break
      done
    fi
    [ -n "$tools" ] || { echo "render-plot.sh: no built hingefit-tools (set HINGEFIT_TOOLS)" >&2; exit 1; }
    svg=$(mktemp --suffix=.svg)
    trap 'rm -f "$svg"' EXIT
    "$tools" compare --plot "$svg" "$@" -- "$p" "$q" >/dev/null
    width=1720
    ;;
esac
rsvg-convert --width "$width" --keep-aspect-ratio --background-color white -o "$png" -- "$svg"
echo "$png"
