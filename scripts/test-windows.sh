#!/usr/bin/env bash
# The Windows program, proven under wine: cross-builds it (scripts/build-windows.sh),
# runs the unit tests of every library without a GUI on real Win32 calls,
# then velkora.exe --mcp under the MCP SDK client against the console
# stand-in running on Linux, the desktop extension unpacked and started the
# same way, the installer modes on the wine user's profile, the installer's
# round trip, and the tray application (scripts/test-windows-tray.sh) when
# the build has it (it does unless VELKORA_WIN_TRAY=OFF). Non-interactive: works as root in CI without
# a display. Folders: $VELKORA_WIN_BUILD (default build-win) for Windows,
# $VELKORA_LINUX_BUILD (default build) for the Linux stand-in.
#
# VELKORA_WINDOWS_SCOPE=full (the default) runs everything above;
# =platform builds only the base and platform layers with the mingw preset and
# runs their tests under wine (a quick check of the platform layer alone).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
root=$PWD
build=${VELKORA_WIN_BUILD:-build-win}
linux=${VELKORA_LINUX_BUILD:-build}
phase() { echo "== $1 (after $((SECONDS - start)) s)"; }
scope=${VELKORA_WINDOWS_SCOPE:-full}

if [ "$scope" = full ]; then
  scripts/build-windows.sh
  phase "Linux console stand-in"
  [ -f "$linux/build.ninja" ] || cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$linux" -j "$(nproc)" --target ma3sim
else
  VELKORA_SETUP_EXTRA="${VELKORA_SETUP_EXTRA:-} windows" scripts/setup.sh
  build=${VELKORA_WIN_BUILD:-build-win-platform}
  phase "cross-build of the base and platform layers"
  launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake --preset mingw -B "$build" "${launcher[@]}" >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi
mkdir -p "$build"

# wine: a private prefix beside the build, no debug chatter, no display, and no
# offer to download Mono or Gecko, and no debugger waiting on a crashed test.
export WINEPREFIX="$root/$build/wineprefix"
export WINEDEBUG=-all
export DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# A zone with daylight saving: local-time code meets a non-zero offset that changes.
export TZ=Europe/Berlin
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/.velkora-ready" ]; then
  phase "wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # Windows without a display (and never on a developer's desktop): wine's
  # null graphics driver. The tests send WM_CLOSE to a hidden window.
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.velkora-ready"
fi
# One persistent server for the whole run: named objects (the single-instance
# mutex) live in it, and every test process talks to the same one.
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Started once here, with output to a file, wine's background services never
# hold a test's pipes open.
out=$(mktemp)
"$wine" cmd /c echo %USERPROFILE% >"$out" 2>/dev/null </dev/null
profile=$(tr -d '\r' <"$out" | tail -n 1)
rm -f "$out"

phase "unit tests under wine"
(cd "$build" && ctest --output-on-failure)
if [ "$scope" != full ]; then
  echo "Windows side (base and platform) passed in $((SECONDS - start)) s"
  exit 0
fi

# velkora.exe as the Linux end-to-end rig starts a program: one executable path.
launcher="$root/$build/velkora-wine"
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$wine" "$root/$build/src/entry/velkora.exe" >"$launcher"
chmod +x "$launcher"
export VELKORA_WINE="$wine" VELKORA_WINE_DRIVE_C="$WINEPREFIX/drive_c" VELKORA_WINE_PROFILE="$profile"
export VELKORA_SOURCE_DIR="$root" VELKORA_EXE="$root/$build/src/entry/velkora.exe"
export VELKORA_INSTALLER="$root/$build/velkora-setup.exe"

phase "MCP session under wine against ma3sim"
VELKORA_BIN="$launcher" MA3SIM_BIN="$root/$linux/tools/ma3sim/ma3sim" \
  node --test --test-concurrency=1 --test-name-pattern='^(the demo session|every report kind|exports of a sequence|reading exports back)' \
  tests/e2e/demo.test.mjs tests/e2e/reports_e2e.test.mjs

phase "desktop extension: velkora.mcpb validated, unpacked and started under wine"
VELKORA_BIN="$launcher" MA3SIM_BIN="$root/$linux/tools/ma3sim/ma3sim" VELKORA_MCPB="$root/$build/velkora.mcpb" \
  node --test --test-concurrency=1 tests/e2e/mcpb.test.mjs

phase "installer modes and the installer under wine"
node --test --test-concurrency=1 tests/windows/cli.test.mjs tests/windows/installer.test.mjs

if grep -q '^VELKORA_BUILD_TRAY:BOOL=ON' "$build/CMakeCache.txt"; then
  # Its own wine prefix and server (the X11 driver on an Xvfb display): this
  # run's display-less server is ended first.
  wineserver -k >/dev/null 2>&1 || true
  phase "the tray application under wine, on an X server with a tray host"
  scripts/test-windows-tray.sh "$build" "$linux"
else
  phase "no tray application in this build (VELKORA_WIN_TRAY=OFF left it out)"
fi
echo "Windows side passed in $((SECONDS - start)) s"
