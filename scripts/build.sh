#!/usr/bin/env bash
# Configures and builds one preset: scripts/build.sh PRESET [cmake -D options...]
# Configures every time (a second when nothing changed), so options given now
# always reach the build. Compiles through ccache when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
shift
if command -v ccache >/dev/null 2>&1; then
  # Relative paths in the cache keys: another clone of the tree hits too.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  # Debug information names the build folder; without this every clone misses.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  launcher=ccache
else
  launcher=
fi
cmake --preset "$preset" -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" "$@" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
