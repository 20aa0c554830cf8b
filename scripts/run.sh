#!/usr/bin/env bash
# Builds Corvane (Release, no sanitizers) and starts the brenlow server from
# the repository root with examples/config as its configuration directory.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$ROOT"

bash "$ROOT/scripts/setup.sh"

BUILD_DIR="$ROOT/build/release"

bash "$ROOT/scripts/build_release.sh"

SERVER="$BUILD_DIR/bin/brenlow"
if [[ -x "$SERVER" ]]; then
  export CORVANE_CONFIG_DIR="${CORVANE_CONFIG_DIR:-$ROOT/examples/config}"
  echo "[run] starting $SERVER with CORVANE_CONFIG_DIR=$CORVANE_CONFIG_DIR"
  exec "$SERVER"
fi

echo "[run] build finished in $BUILD_DIR"
echo "[run] executables:"
find "$BUILD_DIR/bin" -maxdepth 1 -type f -perm -u+x -printf '  %f\n' 2>/dev/null | sort || true
echo "[run] libraries:"
find "$BUILD_DIR/lib" -maxdepth 1 -type f -printf '  %f\n' 2>/dev/null | sort || true
echo "[run] the server program (brenlow) is not built yet; nothing to start."
