#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: velkora --mcp under
# a scripted MCP client that prints each answer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh linux
exec tools/demo/run-demo.sh build
