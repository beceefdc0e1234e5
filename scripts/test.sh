#!/usr/bin/env bash
# Builds and runs the whole test suite: the default build, the sanitizer build, and the unit
# tests on a big-endian host (s390x under qemu, with UBSan) and on a 32-bit host (i386).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)
export LANG=C.UTF-8

# The GUI tests need an X server: start a private one (the X fonts are installed by deps.sh
# before it starts, so the server sees them) and stop it on every way out of this script.
xvfb_pid=""
stop_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; true; }
trap stop_xvfb EXIT
trap 'exit 130' INT TERM
if command -v Xvfb >/dev/null; then
  dispfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dispfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$dispfile" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$dispfile" ]; then
    export DISPLAY=":$(tr -d '[:space:]' <"$dispfile")"
    echo "== private X server on $DISPLAY =="
  else
    echo "== no X server could be started: the GUI tests will be skipped =="
    stop_xvfb; xvfb_pid=""
    unset DISPLAY
  fi
  rm -f "$dispfile"
else
  echo "== Xvfb is not installed: the GUI tests will be skipped =="
  unset DISPLAY
fi

# The interoperability checks read the exported files with seisplotjs under Node.js.
npm ci --prefix tests/js --no-audit --no-fund >/dev/null

for preset in default asan s390x i386; do
  echo "== $preset build =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >"build-$preset.log" 2>&1 || { tail -50 "build-$preset.log"; exit 1; }
  echo "== $preset tests =="
  ctest --preset "$preset" -j "$jobs" | tee "ctest-$preset.log"
done

echo "== cross-host files =="
bash scripts/crosshost.sh

echo "== fuzz targets, short run from the checked-in seeds =="
bash scripts/fuzz.sh --short

# One closing line for all four suites (a failure has ended the script before this point).
total=$(cat ctest-default.log ctest-asan.log ctest-s390x.log ctest-i386.log |
        sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' | awk '{ s += $1 } END { print s }')
echo "all suites: $total passed, 0 failed"
