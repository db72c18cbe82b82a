#!/usr/bin/env bash
# The bash completion script against the commands it completes: it loads and
# registers both commands; hingefit-tools completes to the subcommands its --help
# lists, each subcommand to every option its --help lists under "Options:" (and
# to none that it refuses), values of the options with fixed choices to those
# choices, selftest to its words; hingefit to the options its usage text lists.
#
# Usage: tests/completion/check.sh HINGEFIT HINGEFIT_TOOLS COMPLETION_SCRIPT
set -euo pipefail
hingefit=$1 tools=$2 script=$3
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# The candidates the script offers for the last of the words.
offered() {
  bash -c 'source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    if [[ $1 == hingefit ]]; then _hingefit; else _hingefit_tools; fi
    printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$@" | sort -u
}
words() { tr ' ' '\n' | grep -v '^$' | sort -u; }
# Option words of a text, punctuation around them removed.
option_words() {
  tr '[](),;:/."'"'"'=' ' ' | tr -s ' \t' '\n\n' | grep -E '^--?[a-zA-Z][a-zA-Z0-9-]*$' | sort -u || true
}
same() {  # what, expected, got
  [[ "$2" == "$3" ]] || fail "$1: expected [$(echo $2)], offered [$(echo $3)]"
}

bash -c "source '$script' && complete -p hingefit-tools && complete -p hingefit" >/dev/null ||
  fail "sourcing the script does not register both commands"

subcommands=$("$tools" --help | sed -n '/^Subcommands:/,/^[^ ]/s/^  \([a-z][a-z0-9-]*\)  .*/\1/p')
[ "$(echo "$subcommands" | wc -l)" -ge 8 ] || fail "hingefit-tools --help lists too few subcommands: $subcommands"
same "hingefit-tools <TAB>" "$(echo "$subcommands --help -h" | words)" "$(offered hingefit-tools '')"

for sub in $subcommands; do
  got=$(offered hingefit-tools "$sub" -)
  listed=$("$tools" "$sub" --help | sed -n '/^Options:/,$p' | option_words)
  for option in $listed --help --force; do
    grep -qx -- "$option" <<<"$got" || fail "$sub: its help lists $option, the completion does not offer it"
  done
  for option in $got; do
    message=$("$tools" "$sub" "$option" </dev/null 2>&1 >/dev/null || true)
    [[ $message != *"unknown option '$option'"* ]] || fail "$sub: the completion offers $option, which $sub refuses"
  done
done
# Options that batch takes for every pair without its help naming each.
for option in --pair --residues --p-model --significance; do
  grep -qx -- "$option" <<<"$(offered hingefit-tools batch --)" || fail "batch: $option is not offered"
done

# Fixed choices, each of which compare's help names (the others refer to it).
compare_help=$("$tools" compare --help)
check_choices() {  # subcommand option choices...
  local sub=$1 option=$2
  shift 2
  same "$sub $option <TAB>" "$(echo "$@" | words)" "$(offered hingefit-tools "$sub" -k 2 "$option" '')"
  for choice in "$@"; do
    grep -w -- "$choice" <<<"$compare_help" >/dev/null || fail "compare --help does not name the choice $choice of $option"
  done
}
check_choices compare --pair number sequence auto
check_choices compare --choose auto max-rmsd
check_choices fit-regions --precision double single
same "compare --precision d<TAB>" "double" "$(offered hingefit-tools compare --precision d)"
# A value without fixed choices is left to the shell's own completion.
same "compare --json <TAB>" "" "$(offered hingefit-tools compare --json '')"
same "selftest <TAB>" "$(echo euler mt svd | words)" "$(offered hingefit-tools selftest '')"
same "selftest euler <TAB>" "" "$(offered hingefit-tools selftest euler '')"

usage=$("$hingefit" -h 2>&1 || true)
same "hingefit -<TAB>" "$(sed -n 's/^ \(-[a-z]\) .*/\1/p' <<<"$usage" | sort -u)" "$(offered hingefit -)"
exit $status
