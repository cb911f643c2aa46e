#!/usr/bin/env bash
# Cross-builds velkora.exe (static, with its icon, version record and
# manifest, and the tray application with Qt linked in; VELKORA_WIN_TRAY=OFF
# leaves the tray out),
# the unit tests of every library without a GUI, and the installer, for 64-bit
# Windows with mingw-w64. The third-party libraries come from
# scripts/windows-deps.sh and Qt from scripts/windows-qt.sh, each with its
# cache; extra arguments go to CMake. Build folder: $VELKORA_WIN_BUILD
# (default build-win); the installer lands there as velkora-setup.exe, and
# beside it the desktop extension velkora.mcpb (when the npm tools are
# installed: its tool list comes from velkora.exe itself, run under wine).
# Run as root on Debian 12 (it installs what is missing).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VELKORA_WIN_BUILD:-build-win}
start=$SECONDS

VELKORA_SETUP_EXTRA="${VELKORA_SETUP_EXTRA:-} windows" scripts/setup.sh

prefix=$(scripts/windows-deps.sh | tail -n 1)
echo "== libraries ready after $((SECONDS - start)) s: $prefix"
# The tray needs Qt cross-built by scripts/windows-qt.sh (some 25 minutes from an
# empty cache on two idle cores, far longer on a busy machine; then cached).
# VELKORA_WIN_TRAY=OFF leaves it out, for a quick look at the server alone.
tray_args=(-DVELKORA_BUILD_TRAY=OFF)
if [ "${VELKORA_WIN_TRAY:-ON}" = ON ]; then
  qt=$(scripts/windows-qt.sh | tail -n 1)
  echo "== Qt ready after $((SECONDS - start)) s: $qt"
  tray_args=(-DVELKORA_BUILD_TRAY=ON -DVELKORA_MINGW_QT="$qt")
fi

# Configured every time: a changed option or prefix must reach the build.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$build"
# Release at -O2, as the Linux build: GCC 12's -O3 warns falsely (-Wrestrict)
# inside std::string::replace, and the shipped program needs no debug info.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VELKORA_WIN_BUILD_TYPE:-Release}" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DVELKORA_PLATFORM_ONLY=OFF "${tray_args[@]}" \
  -DVELKORA_MINGW_PREFIX="$prefix" "${launcher[@]}" "$@" >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
rm -f "$build/configure.log"
cmake --build "$build" -j "$(nproc)"

version=$(sed -n 's/^VELKORA_VERSION:STRING=//p' "$build/CMakeCache.txt")
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DEXE="$root/$build/src/entry/velkora.exe" \
  -DICON="$root/src/entry/resources/velkora.ico" -DOUTFILE="$root/$build/velkora-setup.exe" installer/velkora.nsi
if [ -x node_modules/.bin/mcpb ]; then
  # The same quiet, display-less wine prefix as scripts/test-windows.sh.
  WINEPREFIX="$root/$build/wineprefix" WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" \
    node scripts/make-mcpb.mjs "$root/$build/src/entry/velkora.exe" "$root/$build/velkora.mcpb" \
    "$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)"
else
  echo "== velkora.mcpb not built: run npm ci for the MCP Bundle packer" >&2
fi
echo "== velkora.exe, tests, installer and desktop extension built in $((SECONDS - start)) s"
