#!/usr/bin/env bash
# Builds and runs every benchmark of bench/. Arguments go to each program
# (for example --benchmark_filter=Append).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
for program in "$root"/build/bench/*_bench; do
  echo "== $(basename "$program")"
  "$program" "$@"
done
