#!/usr/bin/env bash
# Writes the report page and the JSON document of one comparison, then opens the
# page in headless Chromium (check_report.mjs) and checks it against the document.
# With --index, the pairs of a manifest repeated to N lines are run by batch into
# one index page and its JSON Lines, and the index is checked, with pair 2 opened.
# Paths in the manifest are taken from the working directory.
# run.sh HINGEFIT_TOOLS P.pdb Q.pdb OUT_DIR NAME
# run.sh HINGEFIT_TOOLS --index MANIFEST N OUT_DIR NAME
set -euo pipefail
check="$(dirname "$0")/check_report.mjs"
node="${HINGEFIT_NODE:-node}"
if [ "$2" = "--index" ]; then
  tools=$1 manifest=$3 n=$4 out=$5 name=$6
  mkdir -p "$out"
  grep -v -e '^#' -e '^[[:space:]]*$' "$manifest" | awk -v n="$n" '{ line[NR] = $0 } END { for (i = 0; i < n; i++) print line[i % NR + 1] }' \
    > "$out/$name.pairs.txt"
  "$tools" batch -j 4 --html "$out/$name.html" -o "$out/$name.jsonl" "$out/$name.pairs.txt" >/dev/null
  exec "$node" "$check" --index "$out/$name.html" "$out/$name.jsonl" "$out/$name.png" 2
fi
tools=$1 p=$2 q=$3 out=$4 name=$5
mkdir -p "$out"
"$tools" compare "$p" "$q" --json "$out/$name.json" --html "$out/$name.html" >/dev/null
exec "$node" "$check" "$out/$name.html" "$out/$name.json" "$out/$name.png"
