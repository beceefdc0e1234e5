#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz": clang-14, libFuzzer, ASan and UBSan) and runs each one
# from its seed corpus for a while.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   long run, default 60 s per target
#   scripts/fuzz.sh --short [TARGET...]                 3 s per target from the seeds alone,
#                                                       for the test command
#   scripts/fuzz.sh --campaign [--execs N] [--time SECONDS] [--jobs J] [TARGET...]
#                                                       each target until N executions (default
#                                                       10 million) or SECONDS (default 7200),
#                                                       J targets at once (default 2); then what
#                                                       it learnt goes into the seeds
#
# New inputs go into build-fuzz/fuzz-work/<target>/corpus (a campaign's into
# build-fuzz/fuzz-work/campaign/<target>/corpus, kept from one campaign to the next, so that a
# campaign and other runs do not share files), never straight into the checked-in seeds (fuzz/corpus/<target>)
# or regression inputs (tests/data/fuzz/<target>). A campaign then merges its corpus into the
# seeds with libFuzzer's -merge=1: only inputs that reach coverage the seeds do not are added,
# so the seeds stay small and the short run starts from what the long runs found. Crashes,
# leaks, timeouts and out-of-memory inputs are kept in build-fuzz/fuzz-work/<target>/artifacts.
# Prints executions, coverage and faults per target; exits 1 when any target found a fault.
# FUZZ_JOBS (default 4) targets run at once in the other modes.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

seconds=60
short=0
campaign=0
execs=10000000
jobs=${FUZZ_JOBS:-4}
usage() {
  echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...] | --short [TARGET...] |" >&2
  echo "       --campaign [--execs N] [--time SECONDS] [--jobs J] [TARGET...]" >&2
  exit 2
}
if [ "${1:-}" = "--short" ]; then
  short=1
  seconds=3
  shift
elif [ "${1:-}" = "--campaign" ]; then
  campaign=1
  seconds=7200
  jobs=2
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      --execs) [[ "${2:-}" =~ ^[0-9]+$ ]] || usage; execs=$2; shift 2 ;;
      --time) [[ "${2:-}" =~ ^[0-9]+$ ]] || usage; seconds=$2; shift 2 ;;
      --jobs) [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || usage; jobs=$2; shift 2 ;;
      --*) usage ;;
      *) break ;;
    esac
  done
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

export CC=clang-14 CXX=clang++-14
if ! cmake --preset fuzz >/dev/null; then
  echo "fuzz: configure failed" >&2
  exit 1
fi
# Only the targets that run are built (all of them when none is named).
build_targets=(fuzz_all)
[ $# -gt 0 ] && build_targets=("${@/#/fuzz_}")
if ! cmake --build --preset fuzz -j"${FUZZ_BUILD_JOBS:-4}" --target "${build_targets[@]}" >build-fuzz/fuzz-build.log 2>&1; then
  tail -40 build-fuzz/fuzz-build.log >&2
  echo "fuzz: build failed" >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  targets=("$@")
else
  # every target the preset built (those of a library it leaves out are not)
  targets=()
  for f in fuzz/*.cpp; do
    n=$(basename "$f" .cpp)
    [ "$n" = make_corpus ] && continue
    [ -x "build-fuzz/fuzz/fuzz_$n" ] || continue
    targets+=("$n")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz target was built" >&2
  exit 1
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
[ "$campaign" = 1 ] && work=$work/campaign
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
  rm -rf "$dir/artifacts/"* "$dir/tmp" "$dir/merge.txt"
  mkdir -p "$dir/tmp"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512
              -max_len=16384 -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  [ "$campaign" = 1 ] && args+=(-runs="$execs")
  local d
  d=$(dict_of "$t")
  [ -n "$d" ] && args+=(-dict="$d")
  local seeds=("$here/fuzz/corpus/$t")
  [ -d "tests/data/fuzz/$t" ] && seeds+=("$here/tests/data/fuzz/$t")
  # The scratch corpus first: libFuzzer writes new inputs into the first directory only. The
  # targets' own scratch files go below the target's work directory.
  local start=$SECONDS
  TMPDIR="$dir/tmp" "$here/build-fuzz/fuzz/fuzz_$t" "${args[@]}" "$corpus" "${seeds[@]}" >"$dir/log.txt" 2>&1
  echo $? >"$dir/rc"
  echo $((SECONDS - start)) >"$dir/seconds"
  if [ "$campaign" = 1 ]; then
    # Into the checked-in seeds: the inputs of the campaign's corpus that add coverage to them.
    local before
    before=$(find "fuzz/corpus/$t" -type f | wc -l)
    mkdir -p "fuzz/corpus/$t"
    TMPDIR="$dir/tmp" "$here/build-fuzz/fuzz/fuzz_$t" -merge=1 -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb=512 -max_len=16384 -use_counters=0 -artifact_prefix="$dir/artifacts/" \
      -merge_control_file="$dir/tmp/merge-control" "$here/fuzz/corpus/$t" "$corpus" >"$dir/merge.txt" 2>&1
    echo $? >"$dir/merge-rc"
    echo "$before $(find "fuzz/corpus/$t" -type f | wc -l) $(du -sk --apparent-size "fuzz/corpus/$t" | cut -f1)" >"$dir/seeds"
  fi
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
if [ "$campaign" = 1 ]; then
  printf '%-10s %10s %8s %6s %6s %7s %12s %7s  %s\n' target execs exec/s time cov ft seeds seedKB result
else
  printf '%-10s %10s %8s %8s %7s  %s\n' target execs exec/s cov ft result
fi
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
  if [ "$campaign" = 1 ]; then
    if [ "$(cat "$dir/merge-rc" 2>/dev/null || echo 1)" != 0 ]; then
      [ "$result" = ok ] && result="merge failed (see $dir/merge.txt)"
      status=1
    fi
    read -r s0 s1 kb <"$dir/seeds" 2>/dev/null || { s0='?'; s1='?'; kb='?'; }
    printf '%-10s %10s %8s %6s %6s %7s %12s %7s  %s\n' "$t" "${execs:-?}" "${rate:-?}" \
      "$(cat "$dir/seconds" 2>/dev/null || echo '?')s" "${cov:-?}" "${ft:-?}" "$s0->$s1" "$kb" "$result"
  else
    printf '%-10s %10s %8s %8s %7s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$result"
  fi
  if [ "$result" != ok ]; then
    grep -E 'ERROR|SUMMARY|qelfuzz:' "$log" | head -5 | sed 's/^/    /'
  fi
done
[ "$short" = 1 ] && [ "$status" = 0 ] && echo "fuzz: short run clean"
exit $status
