#!/bin/sh
# System calls per time search in a full ring of a million slots without an index cache
# (BM_SearchOneMinute/0 of bench_rbf), counted with strace: the benchmark marks the start and
# the end of its search loop with an access() of a name that does not exist, which carries the
# number of searches made; the calls of the benchmark's thread between the marks are counted.
#
#   bench/rbf_syscalls.sh [path to bench_rbf]     (default: build-release/bench/bench_rbf)
set -eu
bench=${1:-build-release/bench/bench_rbf}
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 77; }
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
strace -f -qq -o "$trace" "$bench" --benchmark_filter='BM_SearchOneMinute/0$' --benchmark_min_time=0.05 >/dev/null
awk '
/qel-bench-syscalls-begin-/ { pid = $1; on = 1; next }
/qel-bench-syscalls-end-/ {
    n = $0; sub(/.*qel-bench-syscalls-end-/, "", n); sub(/".*/, "", n)
    searches += n; on = 0; next
}
on && $1 == pid && !/resumed>/ {
    name = $2; sub(/\(.*/, "", name); calls[name]++; total++
}
END {
    if (searches == 0) { print "no searches traced" > "/dev/stderr"; exit 1 }
    printf "searches %d, system calls %d, per search %.2f\n", searches, total, total / searches
    for (c in calls) printf "  %-12s %.2f per search\n", c, calls[c] / searches
}' "$trace"
