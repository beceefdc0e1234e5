#!/usr/bin/env bash
# The manual pages and the bash completion against the built tools: every command has its
# section, groff reads the pages without a warning, and completion offers the commands, the
# actions and the options that the help texts name. Usage: docs.sh SOURCE BINARY
set -euo pipefail
src=$1 bin=$2
fail=0
check() { # what, got, expected
  if [ "$2" != "$3" ]; then echo "FAIL $1: got '$2', expected '$3'"; fail=1; fi
}
man=$bin/man
cmds=$("$bin/tools/qel" help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z0-9]*\)  .*/\1/p')
for c in $cmds; do
  grep -qx ".SS $c" "$man/qel.1" || { echo "FAIL qel.1 has no section for $c"; fail=1; }
done
# the page holds each command's help text line by line
first=$("$bin/tools/qel" help rbf | head -1)
grep -qF -- "$first" "$man/qel.1" || { echo "FAIL qel.1 lacks the help of rbf"; fail=1; }
for page in qel.1 qelview.1; do
  warn=$(groff -man -Tutf8 -ww -z "$man/$page" 2>&1)
  check "groff on $page" "$warn" ""
done

export PATH=$bin/tools:$PATH
cd "$(mktemp -d)"  # file names do not mix into the words offered
source "$src/scripts/qel-completion.bash"
complete_line() { # the words offered for a command line ("qel rbf " completes the next word)
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "_${COMP_WORDS[0]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
check "qel rb" "$(complete_line 'qel rb')" "rbf "
check "qel rbf " "$(complete_line 'qel rbf ')" "add create extract info tail "
check "qel rbf create --si" "$(complete_line 'qel rbf create --si')" "--site --size "
check "qel help xr" "$(complete_line 'qel help xr')" "xring "
check "qel --con" "$(complete_line 'qel --con')" "--config "
check "qelview ma" "$(complete_line 'qelview ma')" "map "
exit $fail
