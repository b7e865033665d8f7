#!/usr/bin/env bash
# Installs what is needed, builds, starts the local peers the tests talk to
# (a private D-Bus session with its own unlocked keyring, Xvfb) and runs
# every test under CTest. Nothing leaves this machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh"
exec "$root/tools/run-tests.sh" "$@"
