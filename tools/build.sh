#!/usr/bin/env bash
# Configures and builds everything into build/; the program folder is
# build/bin (KOXM, KoxGet and the mods folders beside them).
# Arguments go to the configure step; KOX_BUILD_DIR builds elsewhere and
# KOX_BUILD_TARGET builds one target (tools/sanitize.sh, tools/fuzz.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KOX_BUILD_DIR:-$root/build}
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)" ${KOX_BUILD_TARGET:+--target "$KOX_BUILD_TARGET"}
mkdir -p "$build/bin/mods/kox" "$build/bin/mods/yil"
