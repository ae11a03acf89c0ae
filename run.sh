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
  # The demo's own settings: a first start on the demo network polls at
  # once, so values, tiles and the chart move. An existing Settings.ini (a
  # real network's, or one the operator changed) is left as it is.
  SETTINGS_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/ZAV"
  if [ ! -f "$SETTINGS_DIR/Settings.ini" ]; then
    mkdir -p "$SETTINGS_DIR"
    (umask 077 && printf '[Dispatcher]\nStartAutoRequest=1\n' > "$SETTINGS_DIR/Settings.ini")
  fi
fi
exec build/bin/zav "$@"
