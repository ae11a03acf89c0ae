#!/usr/bin/env bash
# Installs what is missing, builds, creates the demo databases when they are
# missing and starts the program. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
DATA=build/bin/Data
SETTINGS_DIR="${XDG_DATA_HOME:-$HOME/.local/share}/ZAV"
SETTINGS="$SETTINGS_DIR/Settings.ini"
# The demo pair is made only where neither database is in Data: a plant that
# keeps its own descriptions there (its measurement database elsewhere) is
# left alone, and zavdb refuses to write beside an existing file anyway.
if [ ! -f "$DATA/TLDBase.fdb" ] && [ ! -f "$DATA/Descriptors.fdb" ]; then
  # The demo is named in the language the program will speak: the one stored
  # in Settings.ini (Ukrainian, the program's own default, when it names
  # none), or for a first start the desktop's (LC_ALL, LC_MESSAGES, LANG).
  if [ -f "$SETTINGS" ]; then
    LANGUAGE_NAME=$(awk -F= '
      /^\[/ { in_main = ($0 ~ /^\[TZAV_MAIN\][[:space:]]*\r?$/); next }
      in_main && $1 ~ /^[[:space:]]*Language[[:space:]]*$/ {
        v = substr($0, index($0, "=") + 1); sub(/\r$/, "", v); gsub(/^[[:space:]]+|[[:space:]]+$/, "", v)
        print v; exit }' "$SETTINGS")
    LANGUAGE_NAME="${LANGUAGE_NAME:-Український}"
  else
    case "${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}" in
      uk*) LANGUAGE_NAME=Український ;;
      ru*) LANGUAGE_NAME=Русский ;;
      *) LANGUAGE_NAME=English ;;
    esac
  fi
  case "$LANGUAGE_NAME" in
    English|Русский|Український) ;;
    *) LANGUAGE_NAME=English ;;
  esac
  # The demo's own settings come with it: a first start on the demo network
  # polls at once and opens on its first device, so values, tiles and the
  # chart move, in the language the demo is named in. An existing
  # Settings.ini (a real network's, or one the operator changed) is left as
  # it is.
  build/bin/zavdb --demo "$DATA" --language "$LANGUAGE_NAME" --settings "$SETTINGS"
fi
exec build/bin/zav "$@"
