# The helpers the package scripts share; sourced after the script has made its
# scratch folder $tmp.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Runs a step with its output in a log, shown only when the step fails.
step() {
  local log=$1
  shift
  "$@" >"$tmp/$log.log" 2>&1 || {
    cat "$tmp/$log.log" >&2
    fail "$*"
  }
}
