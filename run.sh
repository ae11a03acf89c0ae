#!/usr/bin/env bash
# Installs what is missing, builds, creates the demo databases when they are
# missing and starts the program. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
DATA=build/bin/Data
if [ ! -f "$DATA/TLDBase.fdb" ] || [ ! -f "$DATA/Descriptors.fdb" ]; then
  build/bin/zavdb --demo "$DATA"
fi
exec build/bin/zav "$@"
