#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Does nothing when they are all there already.
set -euo pipefail

PKGS=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-charts-dev qt6-serialport-dev qt6-multimedia-dev libqt6opengl6-dev libgl-dev
  libmodbus-dev
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-utils
  libcurl4-openssl-dev
)
if [ "${1:-}" = "--tests" ]; then
  PKGS+=(python3-pymodbus python3-serial python3-serial-asyncio socat python3-pyftpdlib python3-aiosmtpd openssl firebird3.0-server poppler-utils)
fi

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
