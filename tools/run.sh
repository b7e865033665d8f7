#!/usr/bin/env bash
# Installs what is needed, builds, and starts KOXM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh"
exec "$root/build/bin/KOXM"
