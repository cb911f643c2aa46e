#!/usr/bin/env bash
# Static checks the build cannot make: every tracked C++ file as clang-format
# (.clang-format) writes it, and every include following the module graph that
# the CMake link lines state (scripts/check_layers.py). Lists each deviation
# and fails when there is one. To fix the formatting:
#   git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format -i
#
# scripts/lint.sh --tidy BUILD_DIR runs clang-tidy (.clang-tidy) instead, over
# src/ and tools/ma3sim with the compile commands of a configured and built
# tree (generated sources must exist), its findings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --tidy ]; then
  build=${2:?usage: scripts/lint.sh --tidy BUILD_DIR}
  [ -f "$build/compile_commands.json" ] || { echo "lint: no $build/compile_commands.json" >&2; exit 1; }
  root=$PWD
  # Only the program's and the stand-in's own files: not tests, not generated code.
  if ! run-clang-tidy -quiet -j "$(nproc)" -p "$build" "^$root/(src|tools/ma3sim/(?!tests/))" >"$build/clang-tidy.log" 2>&1; then
    grep -E "(error|warning): " "$build/clang-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2
    echo "lint: clang-tidy found the problems above (all of them in $build/clang-tidy.log)" >&2
    exit 1
  fi
  echo "lint: clang-tidy clean over src/ and tools/ma3sim"
  exit 0
fi
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "lint: the files above are not clang-formatted (clang-format -i FILE)" >&2
  exit 1
fi
echo "lint: ${#files[@]} C++ files formatted"

python3 scripts/check_layers.py

# The layering check must itself catch an upward include: a two-module tree in
# which base reaches up into server has to fail, naming the file and the edge.
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT
mkdir -p "$fixture/src/base" "$fixture/src/server" "$fixture/tools"
echo 'velkora_library(base SOURCES values.hpp)' >"$fixture/src/base/CMakeLists.txt"
echo 'velkora_library(server SOURCES tools.hpp PUBLIC velkora::base)' >"$fixture/src/server/CMakeLists.txt"
echo '#include "server/tools.hpp"' >"$fixture/src/base/values.hpp"
echo '#include "base/values.hpp"' >"$fixture/src/server/tools.hpp"
if out=$(python3 scripts/check_layers.py "$fixture" 2>&1) ||
  [[ "$out" != *"src/base/values.hpp includes server/"*"base may not depend on server"* ]]; then
  echo "lint: the layering check let an upward include through:" >&2
  echo "$out" >&2
  exit 1
fi
