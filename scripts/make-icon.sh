#!/usr/bin/env bash
# Regenerates the Windows application icon (src/entry/resources/velkora.ico)
# from its drawing: 32-bit PNG images of 16 to 256 pixels. Needs Debian's
# librsvg2-bin and icoutils; the .ico is committed, so builds need neither.
set -euo pipefail
cd "$(dirname "$0")/../src/entry/resources"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
images=()
for s in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$s" -h "$s" velkora_icon.svg -o "$tmp/$s.png"
  images+=(-r "$tmp/$s.png")
done
icotool -c "${images[@]}" -o velkora.ico
