#!/usr/bin/env bash
# Installs what is missing, builds and runs every test under CTest.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh --tests
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
export QT_QPA_PLATFORM=offscreen
cd build
ctest --output-on-failure --timeout 600 -j"$(nproc)"
