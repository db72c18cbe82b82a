#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own. The layers,
# from the bottom: the headers at the top of src/ (types.h, record_guard.h), then
# mtrand, io, geometry, rmsdh, driver, compare (the compare library and the
# structure files it reads) and tools. A folder may include its own headers and
# those of the layers below it: io never reaches rmsdh, compare never reaches tools.
# Usage: check-layering.sh [SRC_DIR]   (default: the src/ beside this script)
set -u
src="${1:-$(dirname "$0")/../src}"
layers=(mtrand io geometry rmsdh driver compare tools)
rank() {
  local i
  for i in "${!layers[@]}"; do
    if [[ "${layers[$i]}" == "$1" ]]; then echo $((i + 1)); return; fi
  done
  echo 0  # a header at the top of src/, or a system header
}
status=0
while IFS= read -r -d '' file; do
  relative="${file#"$src"/}"
  folder="${relative%%/*}"
  [[ "$folder" == "$relative" ]] && folder=""  # a file at the top of src/
  own=$(rank "$folder")
  while IFS= read -r line; do
    header="${line#*\"}"
    header="${header%%\"*}"
    [[ "$header" == */* ]] || continue  # same folder or the top of src/
    target="${header%%/*}"
    if (( $(rank "$target") > own )); then
      echo "$relative: includes \"$header\", a layer above ${folder:-the top of src/}" >&2
      status=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0)
exit $status
