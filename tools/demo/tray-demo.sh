#!/usr/bin/env bash
# Opens the tray application on this desktop against ma3sim, the console
# stand-in, in a private home folder (nothing of the user's grandMA3 library
# or desktop-client configuration is touched). The stand-in runs under a
# grandMA3 process name so the checklist sees the console running. Quit from
# the tray menu to end. Usage: tools/demo/tray-demo.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
velkora=$build/src/entry/velkora
ma3sim=$build/tools/ma3sim/ma3sim
for bin in "$velkora" "$ma3sim"; do
  [ -x "$bin" ] || { echo "tray-demo: $bin not found; build first (scripts/build.sh $build)" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "tray-demo: no desktop session here (DISPLAY is not set)" >&2
  exit 1
fi
velkora=$(realpath "$velkora")
tmp=$(mktemp -d /tmp/velkora-tray-demo.XXXXXX)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The display's credentials stay where they were when HOME moves.
export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config VELKORA_CLAUDE_EXE=$tmp/no-claude/claude-desktop
unset MA3_SHARED_DIR VELKORA_STATE_DIR
library=$HOME/MALightingTechnology/gma3_library
mkdir -p "$library/datapools/plugins" "$tmp/bin"
cp "$ma3sim" "$tmp/bin/app_gma3"
"$tmp/bin/app_gma3" --port 0 --library "$library" 2>"$tmp/ma3sim.log" >/dev/null &
sim=$!
for _ in $(seq 100); do grep -q 'listening on' "$tmp/ma3sim.log" && break; sleep 0.1; done
export MA3_OSC_PORT=$(sed -n 's/.*listening on .*:\([0-9]*\).*/\1/p' "$tmp/ma3sim.log" | head -1)
echo "tray-demo: ma3sim listens on port $MA3_OSC_PORT; copy the plugin from the Setup tab and the connection test follows."
echo "tray-demo: quit from the tray menu (Quit Velkora) to end."
"$velkora"
