#!/usr/bin/env bash
# Runs the native unit test programs of the base and acquisition libraries under valgrind's
# memcheck (after the default build); any error valgrind finds fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null && cmake --build --preset default -j "$(nproc)" >/dev/null || exit 1
status=0
for t in build/tests/test_base_* build/tests/test_acq_*; do
  [[ -x "$t" && "$t" != *.* ]] || continue
  printf '%-40s ' "$(basename "$t")"
  # The stress tests of many threads and processes take minutes under valgrind; they are
  # covered by the sanitizer build. Resident-size figures mean nothing under valgrind.
  if valgrind -q --error-exitcode=99 --track-fds=no "$t" \
       --gtest_filter='-*ManyThreads*:*Concurrent*:*Processes*:*Killed*:*LargeBlocksCostOnlyWhatIsTouched*' >"$t.memcheck.log" 2>&1; then
    echo "clean"
  else
    echo "FAILED (see $t.memcheck.log)"; status=1
  fi
done
exit $status
