#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehavior-
# Sanitizer into build-san/ and runs it inside the same local services as
# tools/run-tests.sh. Arguments go to ctest. Any finding fails its test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
KOX_BUILD_DIR="$root/build-san" "$root/tools/build.sh" -DKOX_SANITIZE=ON
export ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# LeakSanitizer stays on for every test, the window tests included. What it
# finds in libraries outside this project is suppressed in tools/lsan.supp,
# each entry by a library still loaded at exit (the window tests record
# their stacks with the full unwinder for it: tests/CMakeLists.txt).
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp"
exec "$root/tools/run-tests.sh" --test-dir "$root/build-san" --timeout 600 "$@"
