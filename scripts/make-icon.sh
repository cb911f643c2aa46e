#!/usr/bin/env bash
# Regenerates the Windows application icon (src/entry/resources/velkora.ico)
# from its drawing: 32-bit PNG images of 16 to 256 pixels; and the desktop
# extension's icon (velkora_icon.png, 512 pixels). Needs Debian's
# librsvg2-bin, icoutils and ImageMagick; the files are committed, so builds
# need none of them. Also the installer's picture (installer/wizard.bmp).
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
# The installer's picture beside its first and last pages (164x314, a 24-bit
# BMP as NSIS wants): the icon on its own background, so that no square shows.
rsvg-convert -w 128 -h 128 velkora_icon.svg -o "$tmp/wizard-icon.png"
convert -size 164x314 xc:'#161310' "$tmp/wizard-icon.png" -gravity north -geometry +0+56 -composite \
  -type TrueColor BMP3:../../../installer/wizard.bmp
