#!/usr/bin/env bash
# Installs what building, running and testing KOX needs (Debian packages).
set -euo pipefail
packages=(
  build-essential cmake pkg-config ninja-build ccache
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qtkeychain-qt6-dev libsecret-1-0
  zlib1g-dev libssl-dev libxcb1-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm
  xvfb xauth dbus dbus-x11 gnome-keyring ngircd python3 openbox
  fonts-wine
  curl xdg-utils desktop-file-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
# Packages must not start services (ngircd would take port 6667): the chat
# tests start their own server on a free port.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod 755 /usr/sbin/policy-rc.d
fi
if ((${#missing[@]})); then
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
# Should a service have been started and enabled before, it stays off.
if [ -e /etc/init.d/ngircd ]; then
  $sudo /etc/init.d/ngircd stop >/dev/null 2>&1 || true
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now ngircd >/dev/null 2>&1 || true
  else
    $sudo update-rc.d ngircd disable >/dev/null 2>&1 || true
  fi
fi
