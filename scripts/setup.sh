#!/usr/bin/env bash
# Installs what building Corvane needs, and only what is missing:
#   1. the Debian packages listed in scripts/debian-packages.txt;
#   2. Node.js and npm, only when `node` / `npm` are not on PATH;
#   3. the npm packages in third_party/npm (DuckDB header and library,
#      QuickJS sources), only when node_modules was not installed from the
#      package-lock.json there is now (the stamp file holds the SHA-256 of
#      the lock file it was installed from).
# Safe to run any number of times.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PACKAGE_LIST="$ROOT/scripts/debian-packages.txt"
NPM_DIR="$ROOT/third_party/npm"
NPM_STAMP="$NPM_DIR/node_modules/.corvane-installed"

log() { printf '[setup] %s\n' "$*"; }

as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "[setup] need root (or sudo) to run: $*" >&2
    exit 1
  fi
}

is_installed() {
  [[ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" == "installed" ]]
}

# --- Debian packages --------------------------------------------------------
wanted=()
while IFS= read -r line; do
  line="${line%%#*}"
  line="${line//[[:space:]]/}"
  [[ -n "$line" ]] && wanted+=("$line")
done <"$PACKAGE_LIST"

if ! command -v node >/dev/null 2>&1; then
  wanted+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  wanted+=(npm)
fi

missing=()
for pkg in "${wanted[@]}"; do
  is_installed "$pkg" || missing+=("$pkg")
done

if ((${#missing[@]} > 0)); then
  log "installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Wait for another apt/dpkg run to release its lock instead of failing.
  apt_opts=(-o DPkg::Lock::Timeout=900 -o Acquire::Retries=3)
  as_root apt-get "${apt_opts[@]}" update
  as_root apt-get "${apt_opts[@]}" install -y --no-install-recommends "${missing[@]}"
else
  log "Debian packages: all ${#wanted[@]} present"
fi

# --- npm packages -----------------------------------------------------------
lock_sum="$(sha256sum "$NPM_DIR/package-lock.json" | cut -d' ' -f1)"
installed_sum=""
[[ -f "$NPM_STAMP" ]] && installed_sum="$(head -n1 "$NPM_STAMP")"
if [[ ! -d "$NPM_DIR/node_modules" || "$installed_sum" != "$lock_sum" ]]; then
  log "installing npm packages in third_party/npm (npm ci --ignore-scripts)"
  (cd "$NPM_DIR" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  printf '%s\n' "$lock_sum" >"$NPM_STAMP"
else
  log "npm packages: installed from the current package-lock.json, npm ci skipped"
fi
