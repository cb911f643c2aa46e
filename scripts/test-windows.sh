#!/usr/bin/env bash
# Cross-builds the base and platform layers for Windows with mingw-w64 and runs
# their tests under wine, on real Win32 calls. Non-interactive: works as root
# in CI without a display. Build folder: $VELKORA_WIN_BUILD (default build-win).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
root=$PWD
build=${VELKORA_WIN_BUILD:-build-win}

VELKORA_SETUP_EXTRA="${VELKORA_SETUP_EXTRA:-} windows" scripts/setup.sh

# wine: a private prefix beside the build, no debug chatter, no display, and no
# offer to download Mono or Gecko, and no debugger waiting on a crashed test.
mkdir -p "$build"
export WINEPREFIX="$root/$build/wineprefix"
export WINEDEBUG=-all
export DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# A zone with daylight saving: local-time code meets a non-zero offset that changes.
export TZ=Europe/Berlin
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/.velkora-ready" ]; then
  echo "== wine prefix $WINEPREFIX"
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

echo "== cross-build ($build), wine ready after $((SECONDS - start)) s"
# Configured every time, so options changed since the last run apply.
cmake --preset mingw -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)"

echo "== tests under wine, built after $((SECONDS - start)) s"
(cd "$build" && ctest --output-on-failure)
echo "Windows side passed in $((SECONDS - start)) s"
