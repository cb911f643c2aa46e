#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once as a normal
# build, once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
scripts/setup.sh

echo "== build (normal)"
scripts/build.sh build
echo "== tests (normal)"
(cd build && ctest --output-on-failure -j "$(nproc)")

echo "== build (sanitizers)"
scripts/build.sh build-asan -DVELKORA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DVELKORA_BUILD_BENCH=OFF
echo "== tests (sanitizers)"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j "$(nproc)")

if [ -x scripts/test-windows.sh ] && [ "${VELKORA_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows side (mingw-w64 under wine)"
  scripts/test-windows.sh
fi
echo "all tests passed in $((SECONDS - start)) s"
