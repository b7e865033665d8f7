#!/usr/bin/env bash
# Installs what building and running need, builds, makes the browser hand
# kox: links to KoxGet, and starts KOXM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
# The tests cannot be configured without the packages that only
# tools/test.sh installs; then only the programs are built.
testing=()
"$root/tools/setup.sh" --test --check || testing=(-DBUILD_TESTING=OFF)
"$root/tools/build.sh" "${testing[@]}"

"$root/tools/register-links.sh" "$root/build/bin/KoxGet"

exec "$root/build/bin/KOXM"
