#!/usr/bin/env bash
# The program under a real window manager, as an operator's screen shows it:
# a virtual X screen with openbox, the demo network polling as run.sh sets it
# up, in each language, and PNGs of the whole screen: the first screen (the
# demo's first device, its tiles and chart) and the same two polls later,
# the network node, the report form and the administrator's password (asked
# and cancelled: nothing is changed). Look at them; nothing is checked.
#
#   tools/wm-screens.sh [--size WxH] OUTDIR [English Русский Український]
#
# --size: the virtual screen (default 1024x700). Needs the build (build/bin)
# and the Debian packages xvfb, openbox, xdotool, imagemagick and x11-utils.
# Neither the tests nor run.sh use it. Works in a folder of its own: the
# operator's settings are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: tools/wm-screens.sh [--size WxH] OUTDIR [English Русский Український]"; }
SIZE=1024x700
case "${1:-}" in
    -h|--help) usage; exit 0 ;;
    --size)
        [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+x[0-9]+$ ]] || { usage >&2; exit 2; }
        SIZE=$2
        shift 2 ;;
    -*) echo "wm-screens: unknown option $1" >&2; usage >&2; exit 2 ;;
esac

missing=()
for need in Xvfb:xvfb openbox:openbox xdotool:xdotool import:imagemagick xwininfo:x11-utils; do
    command -v "${need%%:*}" >/dev/null 2>&1 || missing+=("${need#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "wm-screens: missing packages: ${missing[*]}" >&2
    echo "  install them with: sudo apt-get install ${missing[*]}" >&2
    exit 2
fi
BIN=build/bin
if [ ! -x "$BIN/zav" ] || [ ! -x "$BIN/zavdb" ]; then
    echo "wm-screens: build the program first (cmake --build build)" >&2
    exit 2
fi
if [ $# -lt 1 ]; then
    usage >&2
    exit 2
fi
OUT=$(realpath -m "$1")
shift
LANGS=("$@")
[ ${#LANGS[@]} -gt 0 ] || LANGS=(English Русский Український)
mkdir -p "$OUT"

WORK=$(mktemp -d)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# A display number nobody uses.
D=70
while [ -e "/tmp/.X11-unix/X$D" ] || [ -e "/tmp/.X$D-lock" ]; do D=$((D + 1)); done
Xvfb ":$D" -screen 0 "${SIZE}x24" -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
export DISPLAY=":$D"
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$WORK/openbox.log" 2>&1 &
PIDS+=($!)
sleep 1

# The program's folder: the binary, its texts and report templates; the demo
# databases are made for each language.
mkdir -p "$WORK/prog/Data"
cp "$BIN/zav" "$WORK/prog/"
cp -r "$BIN/Data/Lang" "$BIN/Data/Report" "$WORK/prog/Data/"
[ -d "$BIN/Help" ] && cp -r "$BIN/Help" "$WORK/prog/"

shot() {
    import -window root "$OUT/$LANG_NAME-$SIZE-$1.png"
    echo "$OUT/$LANG_NAME-$SIZE-$1.png"
}
# Opens the n-th menu of the menu bar (0 the first) and the k-th enabled item in it.
menu() {
    xdotool mousemove 20 27 click 1
    sleep 0.4
    for _ in $(seq "$1"); do xdotool key Right; sleep 0.1; done
    for _ in $(seq "$2"); do xdotool key Down; sleep 0.1; done
    xdotool key Return
    sleep 2
}

for LANG_NAME in "${LANGS[@]}"; do
    rm -rf "$WORK/xdg" "$WORK/home" "$WORK/prog/Data/TLDBase.fdb" "$WORK/prog/Data/Descriptors.fdb"
    # A first start in this language as run.sh makes it: the demo named in
    # it, with the demo's own first settings.
    mkdir -p "$WORK/home"
    "$BIN/zavdb" --demo "$WORK/prog/Data/" --language "$LANG_NAME" --settings "$WORK/xdg/ZAV/Settings.ini" >/dev/null
    (cd "$WORK/prog" && exec env -u DBUS_SESSION_BUS_ADDRESS HOME="$WORK/home" XDG_DATA_HOME="$WORK/xdg" \
        XDG_CONFIG_HOME="$WORK/home/.config" QT_QPA_PLATFORM=xcb ./zav >"$WORK/zav.log" 2>&1) &
    ZAV=$!
    PIDS+=($ZAV)
    sleep 9
    shot main
    sleep 20
    shot main-later # the same screen two polls on: values, tiles and the chart moved
    xdotool mousemove 45 85 click 1 # the network node
    sleep 2
    shot network
    menu 4 1 # Report: the report form
    shot reports
    xdotool key Escape
    sleep 0.5
    menu 6 1 # Admin: the password, asked and cancelled
    shot password
    xdotool key Escape
    sleep 0.5
    kill "$ZAV" 2>/dev/null || true
    wait "$ZAV" 2>/dev/null || true
done
