#!/usr/bin/env bash
# The layering check on small trees made for it: each row is one file and one
# include, and whether the check must refuse it.
set -u
check="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
# file | include | expected status of the check
while IFS='|' read -r file include expected; do
  rm -rf "$tmp/src"
  mkdir -p "$tmp/src/$(dirname "$file")"
  printf '#include <vector>\n#include "%s"\n' "$include" > "$tmp/src/$file"
  bash "$check" "$tmp/src" 2>/dev/null
  got=$?
  if [[ "$got" != "$expected" ]]; then
    echo "$file including $include: the check gave $got, not $expected" >&2
    failures=1
  fi
done <<'ROWS'
io/reader.cpp|rmsdh/rmsdh.h|1
io/guards.h|compare/compare.h|1
compare/batch.h|tools/tools.h|1
rmsdh/table.cpp|geometry/geometry.h|0
rmsdh/table.cpp|io/database.h|0
tools/cmd.cpp|compare/compare.h|0
io/reader.cpp|io/database.h|0
io/reader.cpp|types.h|0
record.h|io/database.h|1
geometry/fit.cpp|driver/driver.h|1
ROWS
exit $failures
