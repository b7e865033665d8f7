#!/usr/bin/env bash
# Installs what building and testing need, builds, starts the local peers
# the tests talk to (a private D-Bus session with its own unlocked keyring,
# Xvfb) and runs every test under CTest; then the same suite built with
# ASan and UBSan (tools/sanitize.sh) and each fuzz target briefly
# (tools/fuzz.sh).
# Arguments go to both ctest runs. Nothing leaves this machine.
#   KOX_FUZZ_SECONDS  seconds per fuzz target (default 30, 15 below 8 cores;
#                     0 skips fuzzing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh" --test
# On if an earlier tools/run.sh built the programs alone.
"$root/tools/build.sh" -DBUILD_TESTING=ON
"$root/tools/run-tests.sh" "$@"
echo "== sanitizer suite"
"$root/tools/sanitize.sh" "$@"
# The targets run as many at once as there are cores.
default_seconds=30
(($(nproc) < 8)) && default_seconds=15
seconds=${KOX_FUZZ_SECONDS:-$default_seconds}
if ((seconds > 0)); then
  echo "== fuzz targets, $seconds s each"
  "$root/tools/fuzz.sh" "$seconds"
fi
