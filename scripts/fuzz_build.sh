#!/usr/bin/env bash
# Builds every libFuzzer target with clang (ASan + UBSan), compile and link
# only: nothing is run. Keeps the fuzz targets from rotting between fuzzing
# sessions. See the fuzz/README.md of each library (corvane_core, corvane_tools,
# brenlow) for running them.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$ROOT"

BUILD_DIR="${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}"

configure "$BUILD_DIR" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCORVANE_SANITIZE=ON \
  -DCORVANE_BUILD_TESTS=OFF \
  -DCORVANE_FUZZ=ON

mapfile -t targets < <(cmake --build "$BUILD_DIR" --target help | sed -n 's/^\([A-Za-z0-9_]*_fuzz\): .*/\1/p' | sort -u)
if [[ ${#targets[@]} -eq 0 ]]; then
  echo "no fuzz targets found" >&2
  exit 1
fi
echo "fuzz targets: ${targets[*]}"
build "$BUILD_DIR" --target "${targets[@]}"
