#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Does nothing when they are all there already.
set -euo pipefail

PKGS=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-charts-dev qt6-serialport-dev qt6-multimedia-dev libqt6opengl6-dev libgl-dev libxcb1-dev
  qt6-translations-l10n
  libmodbus-dev
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-utils
  libcurl4-openssl-dev
)
# Alarm sounds: Qt Multimedia 6.4 plays the beep and wave files through a
# PulseAudio-protocol sound server (its client library libpulse0 comes with
# libqt6multimedia6). Desktops bring one (pipewire-pulse or pulseaudio); a
# machine with neither gets pulseaudio, which is only a suggestion of libpulse0.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if ! installed pipewire-pulse && ! installed pulseaudio; then
  PKGS+=(pulseaudio)
fi
if [ "${1:-}" = "--tests" ]; then
  PKGS+=(python3-pymodbus python3-serial python3-serial-asyncio socat python3-pyftpdlib python3-aiosmtpd openssl firebird3.0-server poppler-utils)
fi

# The Firebird server resolves "localhost" as it starts and exits at once when
# it cannot; a bare system root (a container, a chroot) may have no
# /etc/hosts at all. The tests start servers of their own, so such a machine
# gets the standard loopback line.
if [ "${1:-}" = "--tests" ] && ! getent hosts localhost >/dev/null; then
  echo "localhost does not resolve: adding it to /etc/hosts (the Firebird server needs it)"
  if [ "$(id -u)" -eq 0 ]; then
    echo "127.0.0.1 localhost" >>/etc/hosts
  else
    echo "127.0.0.1 localhost" | sudo tee -a /etc/hosts >/dev/null
  fi
fi

missing=()
for p in "${PKGS[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A new machine often runs its automatic updates at first boot, holding apt's
# locks for minutes: wait for them (up to APT_LOCK_WAIT seconds, 30 minutes by
# default) instead of failing at once. apt waits for the dpkg lock itself;
# the package lists' lock is waited for here, by trying again.
LOCK_WAIT="${APT_LOCK_WAIT:-1800}"
apt_waiting() {
  local deadline=$((SECONDS + LOCK_WAIT)) log rc
  log="$(mktemp)"
  while :; do
    rc=0
    $SUDO apt-get -o "DPkg::Lock::Timeout=$LOCK_WAIT" "$@" 2> >(tee "$log" >&2) || rc=$?
    wait
    if [ $rc -ne 0 ] && grep -qiE "could not get lock|unable to lock|unable to acquire" "$log" \
        && [ $SECONDS -lt $deadline ]; then
      echo "apt is busy (another package manager holds its lock); trying again in 10 s"
      sleep 10
      continue
    fi
    rm -f "$log"
    return $rc
  done
}
apt_waiting update -qq
apt_waiting install -y -qq --no-install-recommends "${missing[@]}"
