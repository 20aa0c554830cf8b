# Shared settings for scripts/test.sh and scripts/run.sh (sourced, not run).

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# CORVANE_JOBS caps the build and test jobs (several builds sharing a machine).
JOBS="${CORVANE_JOBS:-$(nproc 2>/dev/null || echo 4)}"
# CORVANE_MAX_LOAD, when set, keeps a build from starting another compile
# while the load average is above it (a build beside other work).
MAX_LOAD="${CORVANE_MAX_LOAD:-}"

# ccache keeps its default location (~/.cache/ccache) so the cache outlives
# individual checkouts; CMake sets CCACHE_BASEDIR to the checkout.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"

# configure BUILD_DIR [cmake args...]
configure() {
  local build_dir="$1"
  shift
  cmake -S "$ROOT" -B "$build_dir" -G Ninja "$@"
}

# build BUILD_DIR [cmake --build args...]
# Builds with every core (or CORVANE_JOBS, below CORVANE_MAX_LOAD). With
# CORVANE_STRICT_WARNINGS=1 (CI) a compiler warning fails the build: ccache
# replays a cached unit's warnings, so a clean checkout sees every one.
# (-Werror is not used: with it g++ 12 also reports -Wrestrict from inside
# system headers, which a normal build keeps quiet.)
build() {
  local build_dir="$1"
  shift
  local tool_args=()
  [[ -n "$MAX_LOAD" ]] && tool_args=(-- -l "$MAX_LOAD")
  if [[ "${CORVANE_STRICT_WARNINGS:-0}" != 1 ]]; then
    cmake --build "$build_dir" -j "$JOBS" "$@" "${tool_args[@]}"
    return
  fi
  local log
  log="$(mktemp)"
  local status=0
  cmake --build "$build_dir" -j "$JOBS" "$@" "${tool_args[@]}" 2>&1 | tee "$log" || status=$?
  if [[ $status -eq 0 ]] && grep -q 'warning:' "$log"; then
    echo "build: compiler warnings (CORVANE_STRICT_WARNINGS=1):" >&2
    grep -A3 'warning:' "$log" >&2
    status=1
  fi
  rm -f "$log"
  return $status
}
