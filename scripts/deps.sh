#!/usr/bin/env bash
# Installs the Debian packages a command needs, when they are missing; quiet when all are there.
#   deps.sh demo   what the demo's build of the qel tool needs (compiler, CMake, libmseed, pugixml)
#   deps.sh test   everything the test command builds and runs (the default): the test and
#                  benchmark libraries, the GUI's X11 and Motif, Xvfb, the s390x and i386 cross
#                  toolchains with qemu, and clang for the fuzz targets
set -euo pipefail
mode=${1:-test}
demo_pkgs=(cmake g++ make pkg-config libmseed-dev libpugixml-dev)
test_pkgs=("${demo_pkgs[@]}" libgtest-dev libgmock-dev libbenchmark-dev
      libx11-dev libxt-dev libxtst-dev libmotif-dev libpng-dev xvfb xauth
      xfonts-base xfonts-75dpi xfonts-100dpi zlib1g-dev liblz4-dev
      clang-14 libclang-rt-14-dev
      g++-s390x-linux-gnu qemu-user-static libgtest-dev:s390x libgmock-dev:s390x
      g++-12-multilib linux-libc-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libmseed-dev:i386 libpugixml-dev:i386)
case "$mode" in
  demo) pkgs=("${demo_pkgs[@]}") ;;
  test) pkgs=("${test_pkgs[@]}") ;;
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
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
