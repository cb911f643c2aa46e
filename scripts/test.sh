#!/usr/bin/env bash
# Installs what is missing, checks the style, builds with warnings as errors
# and runs every test: once as a normal build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threaded libraries' tests under
# ThreadSanitizer; then the Windows side under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
jobs=$(nproc)
scripts/setup.sh

phase() { echo "== $1 ($((SECONDS - start)) s)"; }

phase "lint"
scripts/lint.sh

phase "build (normal)"
scripts/build.sh linux -DVELKORA_WERROR=ON
phase "clang-tidy"
scripts/lint.sh --tidy build
phase "tests (normal, in Europe/Berlin under umask 002)"
# A zone with summer time and the common desktop mask: code that is right only
# in UTC or under umask 022 fails here. The sanitizer run below keeps UTC.
(umask 002 && TZ=Europe/Berlin ctest --preset linux -j "$jobs")
phase "tray application under Xvfb"
scripts/test-tray.sh build

phase "build (sanitizers)"
scripts/build.sh linux-sanitize -DVELKORA_WERROR=ON
phase "tests (sanitizers)"
ctest --preset linux-sanitize -j "$jobs"

phase "build (ThreadSanitizer: threaded libraries' tests)"
scripts/build.sh linux-tsan -DVELKORA_WERROR=ON
phase "tests (ThreadSanitizer)"
ctest --preset linux-tsan -j "$jobs"

phase "fuzzing (a short pass over each target)"
VELKORA_FUZZ_SECONDS=${VELKORA_FUZZ_SECONDS:-20} scripts/test-fuzz.sh

if [ -x scripts/test-windows.sh ] && [ "${VELKORA_SKIP_WINDOWS:-0}" != 1 ]; then
  phase "Windows side (mingw-w64 under wine)"
  scripts/test-windows.sh
fi
echo "all tests passed in $((SECONDS - start)) s"
