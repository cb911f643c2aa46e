#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: velkora --mcp under
# a scripted MCP client that prints each answer. With --tray, opens the tray
# application against the console stand-in instead (needs a desktop session).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux
if [ "${1:-}" = --tray ]; then
  exec tools/demo/run-demo.sh build --tray
fi
exec tools/demo/run-demo.sh build
