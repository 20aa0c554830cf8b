#!/usr/bin/env bash
# Builds Corvane with AddressSanitizer + UndefinedBehaviorSanitizer and runs
# every test. Exits non-zero on any failure.
#
#   scripts/test.sh          set up, build, run every test
#   scripts/test.sh --build  set up and build only
#   scripts/test.sh --run    run every test of the existing build only
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$ROOT"

step="${1:-all}"
case "$step" in
  all | --build | --run) ;;
  *)
    echo "usage: scripts/test.sh [--build | --run]" >&2
    exit 2
    ;;
esac

BUILD_DIR="$ROOT/build/test"

if [[ "$step" != --run ]]; then
  bash "$ROOT/scripts/setup.sh"

  # -O1 -g1: fast to compile, quick enough to run; line tables are all the
  # sanitizer traces need (full debug info doubled compile time and memory).
  # Debug keeps assert() enabled.
  configure "$BUILD_DIR" \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCORVANE_SANITIZE=ON \
    -DCORVANE_BUILD_TESTS=ON

  build "$BUILD_DIR"
fi

if [[ "$step" != --build ]]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=0:check_initialization_order=1:detect_stack_use_after_return=0}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

  ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error \
    -j "$JOBS" --timeout 300
fi
