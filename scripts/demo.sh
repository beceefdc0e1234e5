#!/usr/bin/env bash
# Builds everything and runs the demo on its built-in defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
./build/tools/qel demo "$@"
