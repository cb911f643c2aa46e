# Sourced by scripts/test-tray.sh and scripts/test-windows-tray.sh: the check
# counters, polling, the Xvfb display and its tray host, and the screenshot
# readers that find the palette's buttons. The caller sets `tmp` (a scratch
# folder), `pids` (background processes its clean-up stops) and `out` (where
# screenshots go) first.

fails=0
ok() { echo "ok   - $*"; }
fail() { echo "FAIL - $*"; fails=$((fails + 1)); }
check() {  # check "description" command...
  local what=$1
  shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}
# Polls a command every 0.2 s until it succeeds or the seconds run out.
wait_for() {
  local secs=$1
  shift
  local end=$((SECONDS + secs))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# A free Xvfb display of 1024x768, exported as DISPLAY; $1 names the caller in
# the error when it does not start.
start_display() {
  local n display=
  for n in $(seq 90 190); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=:$n; break; }
  done
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  wait_for 20 xdotool getdisplaygeometry || { echo "$1: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
}
# The tray host: trayer's panel at the bottom left, in the palette's background.
start_tray_host() {
  trayer --edge bottom --align left --widthtype pixel --width 96 --heighttype pixel --height 28 \
    --SetDockType false --SetPartialStrut false --transparent true --alpha 0 --tint 0x141210 >"$tmp/trayer.log" 2>&1 &
  pids+=($!)
  wait_for 10 xdotool search --class trayer
}

shot() { import -window root "$out/$1.png"; }
has_colour() { convert "$1" -format %c histogram:info:- | grep -ci "#$2" >/dev/null; }  # -c reads it all
# The buttons filled with one colour (amber by default: the primary ones) as "x y w h", top first.
filled_buttons() {
  local fill=${2:-#f5b53d}
  convert "$1" -fill black +opaque "$fill" -fill white -opaque "$fill" \
    -define connected-components:verbose=true -connected-components 8 null: |
    awk '/srgb\(255,255,255\)|gray\(255\)/ { split($2, g, /[x+]/); if (g[1] >= 40 && g[2] >= 14) print g[3], g[4], g[1], g[2] }' |
    sort -k2,2n -k1,1n
}
# The amber buttons inside the dialog titled $1 (the caller's dialog_window
# gives its "x y w h …"), as "x y w h", top first.
dialog_ambers() {
  local dx dy dw dh
  read -r dx dy dw dh _ <<<"$(dialog_window "$1")"
  import -window root "$tmp/dialog.png"
  filled_buttons "$tmp/dialog.png" | awk -v x="$dx" -v y="$dy" -v r=$((dx + dw)) -v b=$((dy + dh)) \
    '$1 >= x && $2 >= y && $1 + $3 <= r && $2 + $4 <= b'
}
# Clicks the first amber button inside the dialog titled $1.
confirm_dialog() {
  local x y w h
  read -r x y w h <<<"$(dialog_ambers "$1" | head -1)"
  [ -n "$x" ] || return 1
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
click_amber() {  # click_amber N: clicks the Nth amber button from the top
  local line x y w h
  import -window root "$tmp/click.png"
  line=$(filled_buttons "$tmp/click.png" | sed -n "${1}p")
  [ -n "$line" ] || return 1
  read -r x y w h <<<"$line"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
}
