#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz/ and runs
# each for <seconds> (default 30), as many at once as there are cores.
#   tools/fuzz.sh 600            a longer run of every target
#   tools/fuzz.sh 60 fuzz_xml    one target
# Inputs found so far stay in build-fuzz/corpus/<target>/ for the next run; a
# crash, leak or slow input (over 10 s) is left in build-fuzz/artifacts/
# <target>/ and fails the run. Reproduce one with
#   build-fuzz/fuzz/<target> build-fuzz/artifacts/<target>/<file>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true
build=$root/build-fuzz
CC=clang CXX=clang++ KOX_BUILD_DIR="$build" KOX_BUILD_TARGET=fuzz_all "$root/tools/build.sh" -DKOX_FUZZ=ON

targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(find "$build/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' \
    ! -name fuzz_seeds -printf '%f\n' | sort)
fi
rm -rf "$build/seeds"
"$build/fuzz/fuzz_seeds" "$build/seeds"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$build/logs"

run_one() {
  local target=$1
  mkdir -p "$build/corpus/$target" "$build/artifacts/$target"
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" \
      "$build/corpus/$target" "$build/seeds/$target" >"$build/logs/$target.log" 2>&1; then
    echo passed >"$build/logs/$target.status"
    echo "$target: $(grep -o 'number_of_executed_units: *[0-9]*' "$build/logs/$target.log" | grep -o '[0-9]*$') inputs"
  else
    echo failed >"$build/logs/$target.status"
    echo "$target: FAILED, see $build/logs/$target.log"
    grep -E 'ERROR|SUMMARY|fuzz check failed|Test unit written' "$build/logs/$target.log" | head -5 | sed 's/^/  /'
  fi
}
export -f run_one
export build seconds
rm -f "$build"/logs/*.status
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run_one {}'
passed=$(cat "$build"/logs/*.status | grep -c passed || true)
failed=$((${#targets[@]} - passed))
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
