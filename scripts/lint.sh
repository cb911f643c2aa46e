#!/usr/bin/env bash
# Style check: every tracked C++ file must be as clang-format (.clang-format)
# writes it. Lists each deviation and fails when there is one. To fix them:
#   git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "lint: the files above are not clang-formatted (clang-format -i FILE)" >&2
  exit 1
fi
echo "lint: ${#files[@]} C++ files formatted"
