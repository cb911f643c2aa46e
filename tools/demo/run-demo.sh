#!/usr/bin/env bash
# The main job: velkora --mcp under a scripted MCP client (the official
# TypeScript SDK) that runs a session against ma3sim, the console stand-in,
# with the plugin installed into a temporary grandMA3 library, and prints each
# tool call and its result. Usage: tools/demo/run-demo.sh BUILD_DIR [--tray]
# With --tray it opens the tray application against the stand-in instead
# (needs a desktop session; never in CI).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
if [ "${2:-}" = --tray ]; then
  exec tools/demo/tray-demo.sh "$build"
fi
export VELKORA_BIN="$build/src/entry/velkora" MA3SIM_BIN="$build/tools/ma3sim/ma3sim"
for bin in "$VELKORA_BIN" "$MA3SIM_BIN"; do
  if [ ! -x "$bin" ]; then
    echo "run-demo: $bin not found; build first (scripts/build.sh linux)" >&2
    exit 1
  fi
done
if [ ! -d node_modules/@modelcontextprotocol/sdk ]; then
  echo "run-demo: node_modules missing; run npm ci (scripts/setup.sh does)" >&2
  exit 1
fi
exec node tools/demo/demo-client.mjs
