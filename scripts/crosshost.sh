#!/usr/bin/env bash
# Cross-host check: `qel demo` writes every file kind on x86-64 and on s390x (big-endian, under
# qemu); each host's qel then reads both sets. Every file must read field-identically on both
# hosts, the files of one host must read like the other host's (only the writer's byte order
# differs), and the parts whose byte order the format fixes must be byte-identical.
# Needs the default and s390x builds.
set -euo pipefail
cd "$(dirname "$0")/.."
X=build/tools/qel
S=(qemu-s390x-static -L /usr/s390x-linux-gnu build-s390x/tools/qel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$X" demo "$work/x86" >"$work/x86.out" || { cat "$work/x86.out"; exit 1; }
"${S[@]}" demo "$work/s390x" >"$work/s390x.out" || { cat "$work/s390x.out"; exit 1; }
fail=0
# host_order tells whether the reader had to swap: it is the one field that depends on the reader.
info() { "$@" | sed -e '/"host_order"/d'; }
for f in DEMO.HHZ.rbf HHZ.xrb acquisition.log analysis.pik island.map island.txt qel.ini; do
  for host in x86 s390x; do
    a=$(info "$X" info --json "$work/$host/$f" 2>&1)
    b=$(info "${S[@]}" info --json "$work/$host/$f" 2>&1)
    [ "$a" == "$b" ] || { echo "FAIL $f written on $host reads differently on the two hosts"; diff <(echo "$a") <(echo "$b") | head; fail=1; }
  done
  a=$(info "$X" info --json "$work/x86/$f" | sed -e "s|$work/x86/||" -e '/"byte_order"/d')
  b=$(info "$X" info --json "$work/s390x/$f" | sed -e "s|$work/s390x/||" -e '/"byte_order"/d')
  [ "$a" == "$b" ] || { echo "FAIL $f: the two hosts' files differ in their fields"; diff <(echo "$a") <(echo "$b") | head; fail=1; }
done
# Fixed-order parts: the X-block ring's information record, index and blocks (big-endian), the
# log buffer's header record and entries (little-endian), the packets of a ring-buffer file.
same() {  # file, from, length
  cmp -s <(tail -c +"$(($2 + 1))" "$work/x86/$1" | head -c "$3") <(tail -c +"$(($2 + 1))" "$work/s390x/$1" | head -c "$3") ||
    { echo "FAIL $1: bytes $2..$(($2 + $3)) differ between the hosts"; fail=1; }
}
xrb=$(stat -c %s "$work/x86/HHZ.xrb")
same HHZ.xrb 32 24
same HHZ.xrb $((xrb - 2 - 64 * 4104)) $((64 * 4104 + 2))
same acquisition.log 32 40
same acquisition.log 88 $((256 * 16))
same DEMO.HHZ.rbf 2160 $((215 * 221))
[ $fail -eq 0 ] && echo "cross-host: every file kind reads alike on x86-64 and s390x; fixed-order parts are byte-identical"
exit $fail
