#!/usr/bin/env bash
# Regenerates the Windows application icon (src/entry/resources/velkora.ico)
# from its drawing: 32-bit PNG images of 16 to 256 pixels; and the desktop
# extension's icon (velkora_icon.png, 512 pixels). Needs Debian's
# librsvg2-bin and icoutils; both files are committed, so builds need neither.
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
rsvg-convert -w 512 -h 512 velkora_icon.svg -o velkora_icon.png
