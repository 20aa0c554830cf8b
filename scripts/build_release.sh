#!/usr/bin/env bash
# Builds Corvane without sanitizers (Release) into build/release: the build
# scripts/run.sh starts. Extra arguments go to CMake's configure step.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$ROOT"

BUILD_DIR="$ROOT/build/release"

configure "$BUILD_DIR" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCORVANE_SANITIZE=OFF \
  -DCORVANE_BUILD_TESTS=OFF \
  "$@"

build "$BUILD_DIR"
