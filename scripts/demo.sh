#!/usr/bin/env bash
# Builds the libraries and the qel tool (no tests, benchmarks or GUI) in build-demo/ and runs
# the demo on its built-in defaults; arguments go to 'qel demo' (a directory).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh demo
cmake --preset demo >/dev/null
cmake --build --preset demo -j "$(nproc)"
./build-demo/tools/qel demo "$@"
