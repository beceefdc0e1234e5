#!/usr/bin/env bash
# Installs the Debian packages a command needs, when they are missing; quiet when all are there.
#   deps.sh demo   what the demo build needs (compiler, CMake, libmseed, pugixml, Boost headers)
#   deps.sh test   everything the test command builds and runs (the default): the test and
#                  benchmark libraries, the GUI's X11 and Motif, Xvfb, the s390x and i386 cross
#                  toolchains with qemu, and clang for the fuzz targets
set -euo pipefail
mode=${1:-test}
# libboost-dev gives libqelnet Boost.Asio and Boost.Beast, header-only; the s390x and i386
# builds use the same headers (nothing the library uses depends on the architecture).
demo_pkgs=(cmake g++ make pkg-config libmseed-dev libpugixml-dev libboost-dev)
test_pkgs=("${demo_pkgs[@]}" libgtest-dev libgmock-dev libbenchmark-dev
      libx11-dev libxt-dev libxtst-dev libmotif-dev libpng-dev libcairo2-dev libliquid-dev libxml2-utils xvfb xauth
      xfonts-base xfonts-75dpi xfonts-100dpi zlib1g-dev liblz4-dev
      clang-14 libclang-rt-14-dev dpkg-dev lintian curl
      g++-s390x-linux-gnu qemu-user-static libgtest-dev:s390x libgmock-dev:s390x
      g++-12-multilib linux-libc-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libmseed-dev:i386 libpugixml-dev:i386)
case "$mode" in
  demo) pkgs=("${demo_pkgs[@]}") ;;
  test)
    pkgs=("${test_pkgs[@]}")
    # Node.js and npm for the interoperability checks, unless some installation already gives them.
    { command -v node && command -v npm; } >/dev/null 2>&1 || pkgs+=(nodejs npm)
    ;;
  *) echo "usage: deps.sh [demo|test]" >&2; exit 2 ;;
esac
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
# The big-endian and 32-bit host builds of the test command use Debian's multiarch packages.
if [ "$mode" = test ]; then
  for arch in s390x i386; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || $SUDO dpkg --add-architecture "$arch"
  done
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# libqelio's dependencies for the s390x build. apt refuses libmseed-dev:s390x here (its libc6
# version differs from the host's), so Debian's packages are unpacked into a folder of their
# own, which cmake/toolchains/s390x.cmake searches and qemu's library path includes.
sysroot=/opt/qel-sysroot/s390x
s390x_debs=(libmseed2 libmseed-dev libpugixml1v5 libpugixml-dev)
if [ "$mode" = test ] && { [ ! -e "$sysroot/usr/lib/s390x-linux-gnu/libmseed.so" ] ||
                            [ ! -e "$sysroot/usr/lib/s390x-linux-gnu/libpugixml.so" ]; }; then
  echo "Unpacking ${s390x_debs[*]} (s390x) into $sysroot"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && chmod 777 . && { apt-get download "${s390x_debs[@]/%/:s390x}" 2>/dev/null ||
     { $SUDO apt-get update -qq && apt-get download "${s390x_debs[@]/%/:s390x}"; }; })
  $SUDO mkdir -p "$sysroot"
  for deb in "$tmp"/*.deb; do $SUDO dpkg-deb -x "$deb" "$sysroot"; done
fi
