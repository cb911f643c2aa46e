#!/usr/bin/env bash
# The main job: velkora --mcp under a scripted MCP client (the official
# TypeScript SDK) that prints each answer, with a UDP receiver standing in for
# the console. Usage: tools/demo/run-demo.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bin="$build/src/main/velkora"
if [ ! -x "$bin" ]; then
  echo "run-demo: $bin not found; build first (scripts/build.sh $build)" >&2
  exit 1
fi
if [ ! -d node_modules/@modelcontextprotocol/sdk ]; then
  echo "run-demo: node_modules missing; run npm ci (scripts/setup.sh does)" >&2
  exit 1
fi
exec node tools/demo/demo-client.mjs "$bin"
