#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang-14, libFuzzer, ASan and UBSan) and runs each one
# from its seed corpus for a while.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   long run, default 60 s per target
#   scripts/fuzz.sh --short [TARGET...]                 3 s per target from the seeds alone,
#                                                       for the test command
#
# New inputs go into build-fuzz/fuzz-work/<target>/corpus, never into the checked-in seeds
# (fuzz/corpus/<target>) or regression inputs (tests/data/fuzz/<target>). Crashes, leaks,
# timeouts and out-of-memory inputs are kept in build-fuzz/fuzz-work/<target>/artifacts.
# Prints executions, coverage and faults per target; exits 1 when any target found a fault.
# FUZZ_JOBS (default 4) targets run at once.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

seconds=60
short=0
if [ "${1:-}" = "--short" ]; then
  short=1
  seconds=3
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
jobs=${FUZZ_JOBS:-4}

export CC=clang-14 CXX=clang++-14
if ! cmake --preset fuzz >/dev/null; then
  echo "fuzz: configure failed" >&2
  exit 1
fi
if ! cmake --build --preset fuzz -j8 --target fuzz_all >build-fuzz/fuzz-build.log 2>&1; then
  tail -40 build-fuzz/fuzz-build.log >&2
  echo "fuzz: build failed" >&2
  exit 1
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*.cpp; do
    n=$(basename "$f" .cpp)
    [ "$n" = make_corpus ] && continue
    targets+=("$n")
  done
fi

# Dictionary of each target, where one helps.
dict_of() {
  case "$1" in
    tag|yfile|rbf|ringbuff) echo "$here/fuzz/dict/tags.dict" ;;
    map|ini|parse|cmdline) echo "$here/fuzz/dict/$1.dict" ;;
    quakeml|stationxml) echo "$here/fuzz/dict/xml.dict" ;;
    seedlink|fdsnquery) echo "$here/fuzz/dict/net.dict" ;;
    *) echo "" ;;
  esac
}

work=$here/build-fuzz/fuzz-work
mkdir -p "$work"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:handle_abort=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_one() {
  local t=$1 dir="$work/$1"
  # A short run starts from the seeds alone each time, so that it takes the same time and
  # covers the same ground whatever long runs left behind.
  local corpus="$dir/corpus"
  if [ "$short" = 1 ]; then
    corpus="$dir/short-corpus"
    rm -rf "$corpus"
  fi
  mkdir -p "$corpus" "$dir/artifacts"
  rm -rf "$dir/artifacts/"* "$dir/tmp"
  mkdir -p "$dir/tmp"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512
              -max_len=16384 -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  local d
  d=$(dict_of "$t")
  [ -n "$d" ] && args+=(-dict="$d")
  local seeds=("$here/fuzz/corpus/$t")
  [ -d "tests/data/fuzz/$t" ] && seeds+=("$here/tests/data/fuzz/$t")
  # The scratch corpus first: libFuzzer writes new inputs into the first directory only. The
  # targets' own scratch files go below the target's work directory.
  TMPDIR="$dir/tmp" "$here/build-fuzz/fuzz/fuzz_$t" "${args[@]}" "$corpus" "${seeds[@]}" >"$dir/log.txt" 2>&1
  echo $? >"$dir/rc"
  rm -rf "$dir/tmp"
}

pids=()
for t in "${targets[@]}"; do
  if [ ! -x "build-fuzz/fuzz/fuzz_$t" ]; then
    echo "fuzz: no target $t" >&2
    exit 1
  fi
  run_one "$t" &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done
wait

status=0
printf '%-10s %10s %8s %8s %7s  %s\n' target execs exec/s cov ft result
for t in "${targets[@]}"; do
  dir="$work/$t"
  log="$dir/log.txt"
  rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '(DONE|pulse|NEW|REDUCE|INITED) +cov:' "$log" | tail -1)
  cov=$(echo "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
  faults=$(find "$dir/artifacts" -type f | wc -l)
  result=ok
  if [ "$rc" != 0 ] || [ "$faults" -gt 0 ]; then
    result="FAULT (rc $rc, $faults artifact(s) in $dir/artifacts)"
    status=1
  fi
  printf '%-10s %10s %8s %8s %7s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$result"
  if [ "$result" != ok ]; then
    grep -E 'ERROR|SUMMARY|qelfuzz:' "$log" | head -5 | sed 's/^/    /'
  fi
done
[ "$short" = 1 ] && [ "$status" = 0 ] && echo "fuzz: short run clean"
exit $status
