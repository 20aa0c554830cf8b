#!/usr/bin/env bash
# Builds Corvane without sanitizers (Release) into build/release: the build
# scripts/run.sh starts. Extra arguments go to CMake's configure step.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$ROOT"

BUILD_DIR="$ROOT/build/release"

# No precompiled headers: at -O3 g++ 12 then reports a -Warray-bounds inside
# std::string (operator+ inlined into a source) that it does not report for
# the same source compiled without them.
configure "$BUILD_DIR" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCORVANE_SANITIZE=OFF \
  -DCORVANE_BUILD_TESTS=OFF \
  -DCORVANE_PCH=OFF \
  "$@"

build "$BUILD_DIR"
