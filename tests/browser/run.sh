#!/usr/bin/env bash
# Writes the report page and the JSON document of one comparison, then opens the
# page in headless Chromium (check_report.mjs) and checks it against the document.
# run.sh HINGEFIT_TOOLS P.pdb Q.pdb OUT_DIR NAME
set -euo pipefail
tools=$1 p=$2 q=$3 out=$4 name=$5
mkdir -p "$out"
"$tools" compare "$p" "$q" --json "$out/$name.json" --html "$out/$name.html" >/dev/null
exec "${HINGEFIT_NODE:-node}" "$(dirname "$0")/check_report.mjs" "$out/$name.html" "$out/$name.json" "$out/$name.png"
