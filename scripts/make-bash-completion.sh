#!/usr/bin/env bash
# Writes the bash completion script of hingefit and hingefit-tools.
#
# Usage: scripts/make-bash-completion.sh HINGEFIT_TOOLS OUT
#
# hingefit-tools' part comes from the program itself, so that it follows every
# option a subcommand gains: the subcommands are those its --help lists; the
# options of one subcommand are those, among every option word any --help
# mentions, that its scanner accepts (asked with the option alone: an unknown one
# is refused by name, one that takes a value says it needs one, and a flag passes
# the scanner and stops at the missing arguments, so nothing ever runs). The
# hingefit command's options are fixed.
set -euo pipefail
tools=${1:?usage: make-bash-completion.sh HINGEFIT_TOOLS OUT}
out=${2:?usage: make-bash-completion.sh HINGEFIT_TOOLS OUT}

# The program is run from an empty folder of its own.
case $tools in
  */*) tools=$(cd "$(dirname "$tools")" && pwd)/$(basename "$tools") ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/hingefit-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The subcommands: the lines "  NAME  summary" under "Subcommands:".
subcommands=$("$tools" --help | sed -n '/^Subcommands:/,/^[^ ]/s/^  \([a-z][a-z0-9-]*\)  .*/\1/p')
[ -n "$subcommands" ] || { echo "make-bash-completion.sh: $tools --help lists no subcommand" >&2; exit 1; }

# Every word of the helps that looks like an option, punctuation around it removed.
option_words() {
  tr '[](),;:/."'"'"'=' ' ' | tr -s ' \t' '\n\n' | grep -E '^--?[a-zA-Z][a-zA-Z0-9-]*$' || true
}
candidates=$(for sub in $subcommands; do (cd "$work" && "$tools" "$sub" --help </dev/null); done |
  option_words | grep -vxE -- '--help|-h|--force' | sort -u)
[ -n "$candidates" ] || { echo "make-bash-completion.sh: the subcommands' help names no option" >&2; exit 1; }

# Fixed choices of an option's value, offered where a subcommand takes the option.
choices_of() {
  case $1 in
    --pair) echo "number sequence auto" ;;
    --choose) echo "auto max-rmsd" ;;
    --precision) echo "double single" ;;
  esac
}

cases=""
value_cases=""
for sub in $subcommands; do
  options="--help -h --force"
  values=""
  for word in $candidates; do
    message=$(cd "$work" && "$tools" "$sub" "$word" </dev/null 2>&1 >/dev/null || true)
    case $message in
      *"unknown option '$word'"*) continue ;;
      *"option '$word' needs a value"*) values+=" $word" ;;
    esac
    options+=" $word"
  done
  # Literal words of the synopsis (selftest svd | selftest euler ...): the
  # lower-case words after the subcommand's name that are neither options nor
  # placeholders.
  keywords=$(cd "$work" && "$tools" "$sub" --help </dev/null | sed -n '1s/^Usage: [^ ]* //p' |
    tr '|' '\n' | sed "s/^ *$sub *//" | tr ' ' '\n' | grep -E '^[a-z][a-z0-9-]*$' | sort -u | tr '\n' ' ' || true)
  cases+="    $sub) options=\"$options\"; values=\"${values# }\"; keywords=\"${keywords% }\" ;;"$'\n'
  for word in $values; do
    choices=$(choices_of "$word")
    [ -n "$choices" ] && value_cases+="      \"$sub $word\") COMPREPLY=(\$(compgen -W \"$choices\" -- \"\$cur\")); return ;;"$'\n'
  done
done

cat >"$work/completion" <<EOF
# bash completion of hingefit and hingefit-tools, made from hingefit-tools' own
# listing of its subcommands and options when the programs were built.

_hingefit() {
  local cur=\${COMP_WORDS[COMP_CWORD]} prev=\${COMP_WORDS[COMP_CWORD - 1]}
  case \$prev in
    -d) COMPREPLY=(\$(compgen -d -- "\$cur")); return ;;
    -k | -p | -q | -r) COMPREPLY=(); return ;;
  esac
  if [[ \$cur == -* ]]; then
    COMPREPLY=(\$(compgen -W "-d -h -k -o -p -q -r" -- "\$cur"))
  else
    COMPREPLY=()
  fi
}
complete -o default -F _hingefit hingefit

_hingefit_tools() {
  local cur=\${COMP_WORDS[COMP_CWORD]} prev=\${COMP_WORDS[COMP_CWORD - 1]}
  local sub="" i positional=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ \${COMP_WORDS[i]} != -* ]]; then
      sub=\${COMP_WORDS[i]}
      break
    fi
  done
  if [[ -z \$sub ]]; then
    COMPREPLY=(\$(compgen -W "$(echo $subcommands) --help -h" -- "\$cur"))
    return
  fi
  local options="" values="" keywords=""
  case \$sub in
$cases    *) COMPREPLY=(); return ;;
  esac
  if [[ " \$values " == *" \$prev "* ]]; then
    case "\$sub \$prev" in
$value_cases    esac
    # Any other value: a file name, or whatever the shell completes by default.
    COMPREPLY=()
    return
  fi
  if [[ \$cur == -* ]]; then
    COMPREPLY=(\$(compgen -W "\$options" -- "\$cur"))
    return
  fi
  # The first word after the subcommand may be one of its literal words.
  for ((i = i + 1; i < COMP_CWORD; i++)); do
    [[ \${COMP_WORDS[i]} == -* ]] || positional=\$((positional + 1))
  done
  if [[ -n \$keywords && \$positional -eq 0 ]]; then
    COMPREPLY=(\$(compgen -W "\$keywords" -- "\$cur"))
    return
  fi
  COMPREPLY=()
}
complete -o default -F _hingefit_tools hingefit-tools
EOF
bash -n "$work/completion"
mkdir -p "$(dirname "$out")"
mv "$work/completion" "$out"
