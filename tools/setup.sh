#!/usr/bin/env bash
# Installs the Debian packages that building and running KOX need; with
# --test also those that only the tests, the sanitizer build and the fuzz
# targets need. Installs only what is missing, and changes nothing else: no
# service is stopped, disabled or configured.
#   tools/setup.sh                 building and running (tools/run.sh)
#   tools/setup.sh --test          and testing (tools/test.sh)
#   tools/setup.sh --test --check  installs nothing; fails when one is missing
set -euo pipefail
packages=(
  build-essential cmake pkg-config ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qtkeychain-qt6-dev libsecret-1-0
  zlib1g-dev libssl-dev libxcb1-dev libgl-dev
  fonts-wine xdg-utils desktop-file-utils
)
test_packages=(
  ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm
  xvfb xauth dbus dbus-x11 gnome-keyring ngircd openbox
  python3 curl
)
check=false
for argument in "$@"; do
  case $argument in
    --test) packages+=("${test_packages[@]}") ;;
    --check) check=true ;;
    *) echo "usage: $0 [--test] [--check]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
$check && exit $((${#missing[@]} > 0))
((${#missing[@]})) || exit 0

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
# While packages install, a policy-rc.d that refuses every service start
# keeps a new service (ngircd would take port 6667) from starting. It is
# removed afterwards, also when the install fails or is interrupted, and only
# when this script made it: one that was there before stays as it was.
# KOX_SETUP_GUARD moves it elsewhere for the set-up's own test only.
guard=${KOX_SETUP_GUARD:-/usr/sbin/policy-rc.d}
made_guard=false
remove_guard() {
  if $made_guard; then
    $sudo rm -f "$guard"
    made_guard=false
  fi
}
trap remove_guard EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
if [ ! -e "$guard" ] && [ ! -L "$guard" ]; then
  made_guard=true
  # noclobber: should one appear meanwhile, it is not ours to replace.
  $sudo sh -c 'set -Ce
    printf "#!/bin/sh\n# Made by the KOX set-up while it installs packages; it removes it.\nexit 101\n" >"$1"
    chmod 755 "$1"' sh "$guard" || {
    made_guard=false
    echo "$0: cannot make $guard" >&2
    exit 1
  }
fi
$sudo apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
