#!/usr/bin/env bash
# Builds the Debian packages of a build tree, checks them with lintian, unpacks them into a
# scratch root as a chroot-like prefix and builds and runs consumers against it: C and C++,
# through pkg-config and through the CMake package. Usage: package.sh SOURCE BINARY WORK
set -euo pipefail
src=$1 bin=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cpack --config "$bin/CPackConfig.cmake" -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
debs=("$work"/debs/*.deb)
names=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | sort | tr '\n' ' ')
[ "$names" = "libqel-dev libqel1 qel-tools " ] || { echo "unexpected packages: $names"; exit 1; }

# dependencies on Debian's packages for what the libraries link: the package of every shared
# library that a qel library needs is among libqel1's dependencies
libs=$(ls "$work"/debs/libqel1_*.deb)
deps=$(dpkg-deb -f "$libs" Depends)
dpkg-deb -x "$libs" "$work/libs"
cache=$(ldconfig -p)
for so in "$work"/libs/usr/lib/libqel*.so.*.*; do
  for needed in $(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case $needed in libqel*) continue ;; esac
    path=$(awk -v n="$needed" '$1 == n && /x86-64|x86_64/ { print $NF; exit }' <<<"$cache")
    [ -n "$path" ] || path=$(awk -v n="$needed" '$1 == n { print $NF; exit }' <<<"$cache")
    pkg=$( (dpkg -S "$path" || dpkg -S "$(readlink -f "$path")") 2>/dev/null | head -1 | cut -d: -f1 || true)
    [ -n "$pkg" ] || { echo "no Debian package holds $needed (needed by $(basename "$so"))"; exit 1; }
    grep -qwF "$pkg" <<<"$deps" || { echo "libqel1 does not depend on $pkg ($needed, needed by $(basename "$so")): $deps"; exit 1; }
  done
done
dpkg-deb -I "$libs" shlibs | grep -q "^libqelbase 1 libqel1 (= " || { echo "libqel1 has no shlibs entry"; exit 1; }
grep -q "libqel1 (= " <<<"$(dpkg-deb -f "$work"/debs/qel-tools_*.deb Depends)" || { echo "qel-tools does not depend on libqel1"; exit 1; }

# lintian: no errors (warnings are listed)
if command -v lintian >/dev/null; then
  lintian --allow-root "${debs[@]}" >"$work/lintian.log" 2>&1 || true
  if grep -q '^E:' "$work/lintian.log"; then grep '^E:' "$work/lintian.log"; exit 1; fi
  grep '^W:' "$work/lintian.log" || true
elif [ -n "${CI:-}" ]; then
  echo "lintian is not installed"; exit 1
else
  echo "lintian is not installed: its check is skipped"
fi

# the packages in a scratch root
root=$work/root
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$root"; done
for f in usr/include/qelbase.h usr/include/qelacq.h usr/lib/pkgconfig/qelacq.pc usr/lib/cmake/qel/qelConfig.cmake \
         usr/bin/qel usr/share/man/man1/qel.1.gz usr/share/bash-completion/completions/qel usr/share/doc/libqel1/copyright; do
  [ -e "$root/$f" ] || { echo "missing from the packages: $f"; exit 1; }
done
export LD_LIBRARY_PATH=$root/usr/lib
"$root/usr/bin/qel" --version >/dev/null
export PKG_CONFIG_PATH=$root/usr/lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=
cc -std=c11 -Wall -Werror "$src/tests/install/consumer/consumer.c" -o "$work/c-consumer" $(pkg-config --cflags --libs qelacq)
"$work/c-consumer" >/dev/null
c++ -std=c++20 -Wall -Werror "$src/tests/install/consumer/consumer.cpp" -o "$work/cxx-consumer" $(pkg-config --cflags --libs qelbase)
"$work/cxx-consumer"
cmake -S "$src/tests/install/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"
echo "packages built, checked and consumed: $names"
