#!/usr/bin/env bash
# Builds Corvane with AddressSanitizer + UndefinedBehaviorSanitizer and runs
# every test. Exits non-zero on any failure.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$ROOT"

bash "$ROOT/scripts/setup.sh"

BUILD_DIR="$ROOT/build/test"

# -O1 -g1: fast to compile, quick enough to run; line tables are all the
# sanitizer traces need (full debug info doubled compile time and memory).
# Debug keeps assert() enabled.
configure "$BUILD_DIR" \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCORVANE_SANITIZE=ON \
  -DCORVANE_BUILD_TESTS=ON

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=0:check_initialization_order=1:detect_stack_use_after_return=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

build "$BUILD_DIR"

ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error \
  -j "$JOBS" --timeout 300
