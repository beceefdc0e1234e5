#!/usr/bin/env bash
# Runs every example of the README ("    $ COMMAND" lines) in order in an empty scratch directory,
# with the built tools first on PATH, so that the README cannot drift from the tool:
#   - an example must exit 0, unless it ends in a comment "# fails (exit N)": then it must exit N;
#   - lines right after an example that do not start with "$" are its exact standard output.
# Usage: readme_examples.sh TOOLS_DIR README
set -uo pipefail
tools=$(cd "$1" && pwd)
readme=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qel-readme.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export PATH="$tools:$PATH"
unset XDG_CONFIG_HOME
export HOME="$scratch/home"   # no settings file of the user's
mkdir -p "$HOME"
cd "$scratch"

failures=0
count=0
cmd=""
expected=""
have_expected=0

run() {
    [ -z "$cmd" ] && return
    count=$((count + 1))
    local want=0
    if [[ "$cmd" =~ \#\ fails\ \(exit\ ([0-9]+)\) ]]; then want=${BASH_REMATCH[1]}; fi
    local out rc
    out=$(bash -c "$cmd" 2>"$scratch/.err" </dev/null)
    rc=$?
    if [ "$rc" -ne "$want" ]; then
        echo "FAIL (exit $rc, expected $want): \$ $cmd"
        sed 's/^/    /' "$scratch/.err" | head -20
        failures=$((failures + 1))
    elif [ "$have_expected" -eq 1 ] && [ "$out" != "$expected" ]; then
        echo "FAIL (output differs): \$ $cmd"
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$out") | head -20 | sed 's/^/    /'
        failures=$((failures + 1))
    fi
    cmd=""
    expected=""
    have_expected=0
}

while IFS= read -r line; do
    if [[ "$line" =~ ^\ \ \ \ \$\ (.*)$ ]]; then
        next=${BASH_REMATCH[1]}
        run
        cmd=$next
    elif [ -n "$cmd" ] && [[ "$line" =~ ^\ \ \ \ (.*)$ ]]; then
        expected+="${expected:+$'\n'}${BASH_REMATCH[1]}"
        have_expected=1
    else
        run
    fi
done <"$readme"
run

if [ "$count" -eq 0 ]; then
    echo "no examples found in $readme"
    exit 1
fi
echo "$count README examples run, $failures failed"
[ "$failures" -eq 0 ]
