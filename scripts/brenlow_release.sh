#!/usr/bin/env bash
# Brings the brenlow server of build/release (Release) up to date, then runs it in place of this script, in the working directory and
# environment this script was given: ending this process ends the server.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

BUILD_DIR="$ROOT/build/release"
(
  cd "$ROOT"
  if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
    configure "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DCORVANE_SANITIZE=OFF -DCORVANE_BUILD_TESTS=OFF >&2
  fi
  build "$BUILD_DIR" --target brenlow >&2
)
exec "$BUILD_DIR/bin/brenlow"
