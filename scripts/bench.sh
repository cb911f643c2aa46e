#!/usr/bin/env bash
# Runs every benchmark of the project from a release build and prints one
# table of figures, each beside the yardstick measured in the same run and the
# ratio the goals are set in. Figures are medians of five repetitions.
#   scripts/bench.sh [BUILD_DIR]     (default: build-bench)
# The machine should be quiet: the load average is printed with the table.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKORA_BUILD_TESTS=OFF \
    ${CCACHE_DIR:+-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache} >/dev/null
fi
cmake --build "$build" --target velkora mcp_floor ma3sim mcp_bench readback_bench readback_floor reports_bench e2e_bench

# The raw outputs stay beside the build: tools/bench/bench_table.py OUT prints the table again.
out="$build/bench-results"
rm -rf "$out"
mkdir -p "$out"
bench="$build/tools/bench"
reps=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== MCP server beside its floor program and the TypeScript SDK server" >&2
"$bench/mcp_bench" "${reps[@]}" >"$out/mcp.json"
echo "== the same through the official SDK client (Node)" >&2
node tools/bench/mcp_bench_client.mjs 5 1000 "velkora=$build/src/entry/velkora,--mcp" "floor=$bench/mcp_floor" \
  "ts_sdk=node,tools/bench/mcp_bench_ts_server.mjs" >"$out/mcp_node.json"
echo "== read-back round trip and its C floor" >&2
"$bench/readback_bench" "${reps[@]}" >"$out/readback.json"
for _ in 1 2 3 4 5; do "$bench/readback_floor" 1000; done >"$out/floor.txt"
echo "== XML parse and reports" >&2
"$bench/reports_bench" "${reps[@]}" >"$out/reports.json"
echo "== read-backs against ma3sim, and at scale" >&2
"$bench/e2e_bench" --benchmark_format=json >"$out/e2e.json"
echo "== the plugin alone under plain Lua" >&2
lua5.4 tools/bench/plugin_bench.lua . >"$out/plugin.tsv"

echo
python3 tools/bench/bench_table.py "$out"
echo
echo "load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
