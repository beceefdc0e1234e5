#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
set -euo pipefail
pkgs=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libx11-dev libxt-dev libxtst-dev libmotif-dev libpng-dev libpugixml-dev libxml2-utils xvfb xauth
      xfonts-base xfonts-75dpi xfonts-100dpi libmseed-dev zlib1g-dev liblz4-dev
      clang-14 libclang-rt-14-dev
      g++-s390x-linux-gnu qemu-user-static libgtest-dev:s390x libgmock-dev:s390x
      g++-12-multilib linux-libc-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libmseed-dev:i386 libpugixml-dev:i386)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
# The big-endian and 32-bit host builds use Debian's multiarch packages.
for arch in s390x i386; do
  dpkg --print-foreign-architectures | grep -qx "$arch" || $SUDO dpkg --add-architecture "$arch"
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
