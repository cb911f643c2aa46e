#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -fsanitize=fuzzer,address,undefined)
# and runs each for a given time, starting from seeds that are deep and large
# on purpose: random mutation alone never grows input that far.
#
#   scripts/fuzz.sh [seconds per target (default 60)] [target ...]
#
# Targets: xmltree (the default). A crash stops the run with status 1 and leaves the input in build-fuzz/<target>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(xmltree)
out=${VELKORA_FUZZ_DIR:-$root/build-fuzz}
cxx=${VELKORA_FUZZ_CXX:-clang++}

base="src/base/args.cpp src/base/cancel.cpp src/base/json.cpp src/base/log.cpp src/base/textform.cpp src/base/timefmt.cpp"

sources() {
  case $1 in
    xmltree) echo "tests/fuzz/xmltree_fuzz.cpp src/xmltree/xmltree.cpp src/xmltree/casefold.cpp $base" ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
}

libs() {
  case $1 in
    xmltree) echo "-lexpat" ;;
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
if t == 'xmltree':
    put('small', '<?xml version="1.0"?><GMA3><Sequence No="1"><Cue No="1" Name="a&amp;b">t<!--c-->u</Cue><Cue/></Sequence></GMA3>')
    put('deep', '<E>' * 50000 + '</E>' * 50000)
    put('wide', '<R>' + ''.join('<C a%d="%d"/>' % (i, i) for i in range(20000)) + '</R>')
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
