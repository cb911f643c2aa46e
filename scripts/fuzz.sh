#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -fsanitize=fuzzer,address,undefined)
# and runs each for a given time, starting from seeds that are deep and large
# on purpose: random mutation alone never grows input that far.
#
#   scripts/fuzz.sh [seconds per target (default 60)] [target ...]
#
# Targets: jsonrpc response xmltree cmdlog (all when none is named). A crash
# stops the run with status 1 and leaves the input in build-fuzz/<target>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(jsonrpc response xmltree cmdlog)
out=${VELKORA_FUZZ_DIR:-$root/build-fuzz}
cxx=${VELKORA_FUZZ_CXX:-clang++}

base="src/base/values.cpp src/base/cancel.cpp src/base/json.cpp src/base/log.cpp src/base/textform.cpp src/base/timefmt.cpp"
# The whole POSIX side, by folder: a file merged or renamed there cannot break this list.
platform=$(echo src/platform/posix/*.cpp)

sources() {
  case $1 in
    jsonrpc) echo "tests/fuzz/jsonrpc_fuzz.cpp src/mcp/tool.cpp src/mcp/resource.cpp src/mcp/worker_pool.cpp src/mcp/server.cpp $base" ;;
    response) echo "tests/fuzz/response_fuzz.cpp src/readback/bridge.cpp src/server/read_render.cpp src/mcp/args.cpp src/osc/osc.cpp $base $platform" ;;
    xmltree) echo "tests/fuzz/xmltree_fuzz.cpp src/xmltree/xmltree.cpp src/xmltree/casefold.cpp $base" ;;
    cmdlog) echo "tests/fuzz/cmdlog_fuzz.cpp src/cmdlog/cmdlog.cpp $base $platform" ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
}

libs() {
  case $1 in
    xmltree) echo "-lexpat" ;;
    response | cmdlog) echo "-ldl" ;;
  esac
}

# Seeds: a few ordinary inputs and the deep and large ones that once killed the server.
seed() {
  local t=$1 dir=$2
  python3 - "$t" "$dir" <<'PY'
import sys, os
t, d = sys.argv[1], sys.argv[2]
def put(name, data):
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data.encode('utf-8', 'surrogateescape') if isinstance(data, str) else data)
init = '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}\n'
modern = '"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}'
if t == 'jsonrpc':
    put('calls', init + '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"x":[1,"a",null]}}}\n'
        '{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}}\n'
        '{"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"x://s/5/c"}}\n')
    put('modern', '{"jsonrpc":"2.0","id":"d","method":"server/discover","params":{' + modern + '}}\r\n'
        '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{},' + modern + '}}\n')
    put('batch', init + '[{"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"},{"jsonrpc":"2.0","method":"x"}]\n')
    put('deep', init + '[' * 100000 + ']' * 100000 + '\n')
    put('deepparams', init + '{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo","arguments":{"x":' + '{"a":' * 100000 + '1' + '}' * 100000 + '}}}\n')
    put('wide', init + '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"x":[' + '0,' * 300000 + '0]}}}\n')
    put('longline', init + '{"jsonrpc":"2.0","id":5,"method":"ping","params":{"s":"' + 'x' * 2000000 + '"}}\n')
    put('notutf8', init.encode() + b'{"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo","arguments":{"x":"Caf\xe9 \xff\xfe \xed\xa0\x80"}}}\n')
elif t == 'response':
    put('ok', '{"id":"1-1","ok":true,"data":{"a":[1,2.5,"x",null,true]}}')
    put('records', '{"id":"1-1","ok":true,"data":{"seq":1,"cues":[{"no":1,"name":"a\tb","fade":{"in":2}},{"no":2.5}]}}')
    put('failed', '{"id":"1-1","ok":false,"error":"no such sequence"}')
    put('notutf8', b'{"id":"1-1","ok":true,"data":"Caf\xe9 \xff \xed\xa0\x80"}')
    put('deep', '{"id":"1-1","ok":true,"data":' + '[' * 100000 + ']' * 100000 + '}')
    put('deepobj', '{"id":"1-1","ok":true,"data":' + '{"a":' * 100000 + '1' + '}' * 100000 + '}')
    put('deepother', '{"id":"2-2","data":' + '{"a":' * 50000 + '1' + '}' * 50000 + '}')
    put('long', '{"id":"1-1","ok":true,"data":{"s":"' + 'x' * 2000000 + '"}}')
elif t == 'xmltree':
    put('small', '<?xml version="1.0"?><GMA3><Sequence No="1"><Cue No="1" Name="a&amp;b">t<!--c-->u</Cue><Cue/></Sequence></GMA3>')
    put('deep', '<E>' * 50000 + '</E>' * 50000)
    put('wide', '<R>' + ''.join('<C a%d="%d"/>' % (i, i) for i in range(20000)) + '</R>')
elif t == 'cmdlog':
    put('entries', '{"time":"2026-01-01T00:00:00Z","kind":"write","command":"Go+","success":true}\n'
        '{"time":"2026-01-01T00:00:01.5+02:00","kind":"query","command":"ping","success":false,"error":"x"}\n\n'
        '{"TIME":"bad","Kind":"write","command":"Clear","success":true}\r\n')
    put('notutf8', b'{"time":"2026-01-01T00:00:00Z","kind":"write","command":"Caf\xe9 \xff","success":true}\n')
    put('deep', '[' * 100000 + ']' * 100000 + '\n{"kind":"write"}\n')
    put('deepvalue', '{"kind":"write","command":"x","extra":' + '[' * 100000 + ']' * 100000 + '}\n')
    put('long', '{"command":"' + 'x' * 2000000 + '"}\n{"kind":"write","command":"after"}\n')
    put('nearlimit', '{"kind":"write","command":"' + 'y' * ((1 << 20) - 32) + '"}\n')
PY
}

status=0
for t in "${targets[@]}"; do
  mkdir -p "$out/$t/corpus"
  bin="$out/$t/${t}_fuzz"
  echo "== $t: building"
  # shellcheck disable=SC2046
  (cd "$root" && nice -n 10 "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -Isrc -o "$bin" $(sources "$t") $(libs "$t") -lpthread)
  seed "$t" "$out/$t/corpus"
  echo "== $t: running ${secs}s"
  # Deep seeds are large: max_len must let them through whole.
  if ! (cd "$out/$t" && "$bin" -max_total_time="$secs" -max_len=4000000 -rss_limit_mb=4096 \
      -timeout=30 corpus); then
    echo "== $t: FAILED (reproducer in $out/$t)" >&2
    status=1
  fi
done
exit $status
