# Shared settings for scripts/test.sh and scripts/run.sh (sourced, not run).

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 4)"

# ccache keeps its default location (~/.cache/ccache) so the cache outlives
# individual checkouts; CMake sets CCACHE_BASEDIR to the checkout.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"

# configure BUILD_DIR [cmake args...]
configure() {
  local build_dir="$1"
  shift
  cmake -S "$ROOT" -B "$build_dir" -G Ninja "$@"
}
