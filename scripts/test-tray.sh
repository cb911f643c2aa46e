#!/usr/bin/env bash
# Drives the real tray application under Xvfb with a tray host (trayer), the
# console stand-in ma3sim running the real plugin, and a desktop-client
# stand-in, clicking with xdotool and taking screenshots with ImageMagick.
# Usage: scripts/test-tray.sh [BUILD_DIR [ARTEFACT_DIR]]
# Skips (status 0) only when Xvfb is missing; scripts/setup.sh installs it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-$build/tray-artefacts}

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: tray tests need Xvfb (scripts/setup.sh installs xvfb)"
  exit 0
fi
for tool in trayer xdotool xprop import convert compare node; do
  command -v "$tool" >/dev/null 2>&1 || { echo "test-tray: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done
velkora=$(realpath "$build/src/entry/velkora")
ma3sim=$build/tools/ma3sim/ma3sim
standin=$build/tests/install/install_standin
for bin in "$velkora" "$ma3sim" "$standin"; do
  [ -x "$bin" ] || { echo "test-tray: $bin not found; build first (scripts/build.sh $build)" >&2; exit 1; }
done

mkdir -p "$out"
rm -f "$out"/*.png
tmp=$(mktemp -d /tmp/velkora-tray.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap '[[ $- == *e* ]] && echo "test-tray: stopped at line $LINENO" >&2' ERR

# shellcheck source=scripts/tray-checks.sh
. scripts/tray-checks.sh

# A private session: home, configuration, runtime folder and display.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
export VELKORA_CLAUDE_EXE=$tmp/claude/claude-desktop VELKORA_STANDIN_MODE=normal
unset MA3_SHARED_DIR VELKORA_STATE_DIR MA3_OSC_HOST MA3_OSC_ADDRESS MA3_PLUGIN_TRIGGER MA3_READ_ONLY \
  VELKORA_UPDATE_URL WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$tmp/claude" "$tmp/bin"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=xcb
library=$HOME/MALightingTechnology/gma3_library
shared=$library/velkora
plugins=$library/datapools/plugins

start_display test-tray

# Buttons outlined in the text colour (low importance) as "x y w h", the tray host's panel at the
# bottom left out; anti-aliased corners need the fuzz.
outlined_buttons() {
  convert "$1" -fuzz 35% -fill black +opaque '#efe9e1' -fill white -opaque '#efe9e1' \
    -define connected-components:verbose=true -connected-components 8 null: |
    awk '/srgb\(255,255,255\)|gray\(255\)/ { split($2, g, /[x+]/); if (g[1] >= 40 && g[2] >= 14 && g[4] < 700) print g[3], g[4], g[1], g[2] }'
}
# The first visible window that `xdotool search --onlyvisible ARGS…` finds and
# that is neither the main window (720 wide) nor narrower than MIN_WIDTH:
# "x y w h id".
other_window() {
  local min=$1 w
  shift
  for w in $(xdotool search --onlyvisible "$@" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if ((WIDTH != 720 && WIDTH >= min)); then
      echo "$X $Y $WIDTH $HEIGHT $w"
      return 0
    fi
  done
  return 1
}
# A visible window of the application other than the main window, the tray icon and the menu.
dialog_window() { other_window 120 --name "$1"; }
no_dialog() { ! dialog_window "$1"; }
# Presses a key in the dialog titled $1 and waits for it to close.
answer_dialog() {
  local x y w h id
  read -r x y w h id <<<"$(dialog_window "$1")"
  xdotool windowfocus --sync "$id" key "$2"
  wait_for 5 no_dialog "$1"
}
main_window() {  # the visible main window; the menu and tray icon windows share its name
  local w
  for w in $(xdotool search --onlyvisible --name '^Velkora$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" = 720 ]; then
      echo "$w"
      return 0
    fi
  done
}
window_shown() { [ -n "$(main_window)" ]; }
list_windows() {  # every visible window of the application, for a failure's report
  local w
  for w in $(xdotool search --onlyvisible --class velkora 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    echo "  window $w at $X,$Y ${WIDTH}x$HEIGHT: $(xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | cut -d= -f2)"
  done
}
window_hidden() { [ -z "$(main_window)" ]; }
close_window() {
  local w
  w=$(main_window)
  xdotool windowfocus --sync "$w" key ctrl+w
}
start_tray() {
  "$velkora" >"$tmp/tray.log" 2>&1 &
  tray_pid=$!
  pids+=($tray_pid)
}
settings_recorded() { grep -q '"setup_completed_at": "2' "$XDG_CONFIG_HOME/Velkora/settings.json"; }
# The tray icon sits in trayer's window; right-click it and measure the menu.
tray_icon() {  # the icon's window, embedded in trayer's panel at the bottom
  local w
  for w in $(xdotool search --onlyvisible --class velkora 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if ((WIDTH < 64 && Y > 700)); then
      echo "$X $Y $WIDTH $HEIGHT"
      return 0
    fi
  done
  return 1
}
open_tray_menu() {
  local x y w h
  read -r x y w h <<<"$(tray_icon)"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
}
# Closes the open tray menu by a click beside it (the desktop right of the
# window), which needs no keyboard grab, and waits until it is gone.
close_tray_menu() {
  xdotool mousemove 900 200 click 1
  wait_for 5 menu_closed
}
menu_closed() { ! menu_height >/dev/null; }
menu_height() {  # the height of the open tray menu: a window that is neither main window nor icon
  local found
  found=$(other_window 64 --class velkora) || return 1
  read -r _ _ _ found _ <<<"$found"
  echo "$found"
}

# The console stand-in under a grandMA3 process name, so the checklist sees it running.
cp "$ma3sim" "$tmp/bin/app_gma3"
"$tmp/bin/app_gma3" --port 0 --library "$library" 2>"$tmp/ma3sim.log" >/dev/null &
sim_pid=$!
pids+=($sim_pid)
wait_for 20 grep -q 'listening on' "$tmp/ma3sim.log"
export MA3_OSC_PORT=$(sed -n 's/.*listening on .*:\([0-9]*\).*/\1/p' "$tmp/ma3sim.log" | head -1)

# The update storage on loopback: every start's automatic check asks it, never the internet.
updates=$tmp/updates
mkdir -p "$updates"
offer() {  # offer VERSION: the manifest the storage serves from now on
  rm -f "$updates/status"
  printf '{"version": "%s", "assets": {"windows": {"url": "http://127.0.0.1:9/velkora.zip", "sha256": ""}}}' \
    "$1" >"$updates/manifest.json"
}
offer 0.7.5
node tests/app/update_server.mjs "$updates" >"$tmp/updates.log" 2>&1 &
pids+=($!)
wait_for 10 grep -q 'listening on' "$tmp/updates.log"
export VELKORA_UPDATE_URL="http://127.0.0.1:$(sed -n 's/^listening on //p' "$tmp/updates.log")/velkora/latest-windows.json"
update_logged() { grep -qF "[Velkora] update: $1" "$tmp/tray.log"; }

echo "# no tray host"
rc=0
timeout 30 "$velkora" >/dev/null 2>"$tmp/notray.err" || rc=$?
check "exits 1 without a system tray" [ "$rc" = 1 ]
check "says why" grep -qx 'Velkora requires a desktop environment with system tray support' "$tmp/notray.err"

echo "# no display: a clear refusal, not an abort inside the toolkit"
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$velkora" >/dev/null 2>"$tmp/nodisplay.err" || rc=$?
check "exits 1 without a display (status $rc)" [ "$rc" = 1 ]
check "says why" grep -qx 'Velkora requires a desktop environment with system tray support' "$tmp/nodisplay.err"
for n in $(seq 191 230); do  # a display named but with no server behind it
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { gone=:$n; break; }
done
rc=0
DISPLAY=$gone timeout 30 "$velkora" >/dev/null 2>"$tmp/gonedisplay.err" || rc=$?
check "exits 1 when the named display has no server (status $rc)" [ "$rc" = 1 ]
check "says why" grep -qx 'Velkora requires a desktop environment with system tray support' "$tmp/gonedisplay.err"

echo "# the executable without its tray module beside it"
mkdir -p "$tmp/alone"
cp "$velkora" "$tmp/alone/velkora"
rc=0
timeout 30 "$tmp/alone/velkora" >/dev/null 2>"$tmp/alone.err" || rc=$?
check "exits 1" [ "$rc" = 1 ]
check "says the module is missing" grep -q "^tray: the tray application's module could not be loaded: .*velkora-tray.so" "$tmp/alone.err"

start_tray_host

echo "# first start: setup incomplete"
start_tray
check "the window opens at start" wait_for 20 window_shown
sleep 1.5
shot setup-fresh
check "background #141210" has_colour "$out/setup-fresh.png" 141210
check "text #efe9e1" has_colour "$out/setup-fresh.png" efe9e1
check "primary button #f5b53d" has_colour "$out/setup-fresh.png" f5b53d
check "one primary action (Register) while grandMA3's library is missing" \
  [ "$(filled_buttons "$out/setup-fresh.png" | wc -l)" = 1 ]
check "the problem step's button (Copy plugin) is outlined, not bare text" \
  [ "$(outlined_buttons "$out/setup-fresh.png" | wc -l)" = 1 ]
read -r x y w h <<<"$(outlined_buttons "$out/setup-fresh.png" | head -1)"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
check "Copy plugin without grandMA3 answers with an information" wait_for 10 dialog_window '^Velkora$'
sleep 0.5
shot copy-no-console
check "OK closes it" answer_dialog '^Velkora$' Return
xdotool mousemove 900 600  # off the window, so the groups follow their state

echo "# tray menu with an attention line"
check "the tray icon is in the tray host" wait_for 10 tray_icon
open_tray_menu
check "the tray menu opens" wait_for 5 menu_height
sleep 0.5
shot tray-menu
warn_height=$(menu_height)
check "the tray menu closes" close_tray_menu
close_window
check "closing the window hides it" wait_for 5 window_hidden
check "the process stays in the tray" kill -0 "$tray_pid"
# Right after the window hides, the first right-click opens the menu; its
# first entry (the attention line), clicked, brings the window back. Five
# rounds, no pause between hiding and clicking.
rounds=0
stuck=
for i in $(seq 5); do
  if ((i > 1)); then
    close_window
    wait_for 5 window_hidden || { stuck="the window did not hide"; break; }
  fi
  open_tray_menu
  wait_for 5 menu_height || { stuck="no menu opened"; break; }
  read -r mx my mw _ _ <<<"$(other_window 64 --class velkora)"
  xdotool mousemove $((mx + mw / 2)) $((my + 12)) sleep 0.2 click 1
  wait_for 5 window_shown || { stuck="the attention line did not open the window"; break; }
  rounds=$i
done
check "the tray menu opens at the first click after the window hides, and its attention line opens the Setup tab ($rounds of 5${stuck:+; round $((rounds + 1)): $stuck})" \
  [ "$rounds" = 5 ]
# A rare miss here has not been reproduced by hand: keep what the screen held.
[ "$rounds" = 5 ] || { shot menu-round-failed; list_windows >&2; }

echo "# register with the desktop client"
check "Register clicked" click_amber 1
config=$XDG_CONFIG_HOME/Claude/claude_desktop_config.json
check "the client's config registers this executable" wait_for 10 grep -qF "\"command\": \"$velkora\"" "$config"
check "and the port the tray tests with ($MA3_OSC_PORT)" grep -qF "\"MA3_OSC_PORT\": \"$MA3_OSC_PORT\"" "$config"

echo "# restart the desktop client (stand-in)"
cp "$standin" "$VELKORA_CLAUDE_EXE"
"$VELKORA_CLAUDE_EXE" &
client_pid=$!
pids+=($client_pid)
sleep 4  # the next status tick shows the restart step
check "Restart Claude Desktop clicked" click_amber 1
new_client() { pgrep -f "$VELKORA_CLAUDE_EXE" | grep -vcx "$client_pid" >/dev/null; }
check "the client was closed and started again" wait_for 40 new_client
pids+=($(pgrep -f "$VELKORA_CLAUDE_EXE" || true))

echo "# copy the plugin, then the automatic connection test"
mkdir -p "$plugins"
sleep 4
check "Copy plugin clicked" click_amber 1
check "the plugin files are in grandMA3's library" wait_for 10 test -f "$plugins/Velkora.lua" -a -f "$plugins/Velkora.xml"
check "the automatic test reaches the plugin and records setup" wait_for 30 settings_recorded
sleep 3.5
shot setup-connected

echo "# the Command Log follows a real MCP run"
mcp_call() {  # one ma3_cmd call (a JSON array of command lines) through a real velkora --mcp
  {
    printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"tray-test","version":"1"}}}'
    sleep 0.5
    printf '%s\n' '{"jsonrpc":"2.0","method":"notifications/initialized"}'
    printf '%s\n' "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"ma3_cmd\",\"arguments\":{\"commands\":$1}}}"
    sleep 2
  } | "$velkora" --mcp >"$tmp/mcp.out" 2>"$tmp/mcp.err"
}
xdotool windowfocus --sync "$(main_window)" key ctrl+Tab
sleep 1
shot log-before
mcp_call '["Fixture 1 Thru 4", "At 75", "Go+ Executor 201"]'
check "the MCP server logged the commands" grep -q 'Go+ Executor 201' "$shared/commands.jsonl"
sleep 1.5
shot command-log
diff_pixels=$(compare -metric AE "$out/log-before.png" "$out/command-log.png" null: 2>&1 || true)
check "the list shows the new command without any click ($diff_pixels pixels changed)" [ "${diff_pixels%%.*}" -gt 100 ]
rm -f "$out/log-before.png"

echo "# About"
xdotool windowfocus --sync "$(main_window)" key ctrl+Tab
sleep 1
shot about
xdotool windowfocus --sync "$(main_window)" key ctrl+Tab  # back to Setup

echo "# a second instance hands over to the first"
close_window
check "the window is hidden" wait_for 5 window_hidden
# The console now runs another plugin build than this one ships.
sed -i 's/^local FINGERPRINT = "[^"]*"/local FINGERPRINT = "0badf00d"/' "$plugins/Velkora.lua"
rc=0
timeout 20 "$velkora" >"$tmp/second.log" 2>&1 || rc=$?
check "the second instance ends at once with status 0" [ "$rc" = 0 ]
check "the first instance shows its window" wait_for 10 window_shown
check "the reveal request was claimed" wait_for 5 test ! -e "$shared/reveal.request"
check "the first instance still runs" kill -0 "$tray_pid"

echo "# the hand-over's connection test finds a stale plugin load"
sleep 6
shot setup-stale-plugin
check "copying the plugin again is offered (amber)" [ "$(filled_buttons "$out/setup-stale-plugin.png" | wc -l)" -ge 1 ]

echo "# a failed test while the console is absent"
"$velkora" --install-plugin >/dev/null 2>&1
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
close_window
check "the window is hidden" wait_for 5 window_hidden
timeout 20 "$velkora" >/dev/null 2>&1 || true
check "a second start shows it again" wait_for 10 window_shown
sleep 7  # the 4 s time-out, then the next status tick
shot setup-console-absent
open_tray_menu
check "the tray menu opens" wait_for 5 menu_height
sleep 0.5
check "the attention line stays while grandMA3 is not running" [ "$(menu_height)" = "$warn_height" ]
check "the tray menu closes" close_tray_menu
sleep 0.5

echo "# Advanced: removing the plugin asks first"
# The separator line is too thin to count as a button; find its row instead.
import -window root "$tmp/sep.png"
sep_y=$(convert "$tmp/sep.png" -crop 700x560+10+0 +repage -fill black +opaque '#322c25' -fill white -opaque '#322c25' \
  -scale '1x560!' -threshold 50% txt:- | awk -F'[,:]' '!found && /#FFFFFF|white/ { print $2; found = 1 }')
check "the separator is drawn in the separator colour" [ -n "$sep_y" ]
xdotool mousemove 50 $((sep_y + 20)) click 1  # the "Advanced" toggle below it
sleep 1
shot setup-advanced
remove_plugin=$(filled_buttons "$out/setup-advanced.png" '#211d19' | sed -n 2p)
check "five maintenance buttons" [ "$(filled_buttons "$out/setup-advanced.png" '#211d19' | wc -l)" -ge 5 ]
read -r x y w h <<<"$remove_plugin"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
check "a confirmation opens" wait_for 5 dialog_window 'Remove Plugin From MA3'
sleep 0.5
shot confirm-remove-plugin
check "Enter answers No, the default" answer_dialog 'Remove Plugin From MA3' Return
check "dismissing it keeps the plugin" test -f "$plugins/Velkora.lua" -a -f "$plugins/Velkora.xml"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
check "the confirmation opens again" wait_for 5 dialog_window "Remove Plugin From MA3"
sleep 0.5
check "Remove confirmed" confirm_dialog 'Remove Plugin From MA3'
check "the plugin files are gone" wait_for 10 test ! -e "$plugins/Velkora.lua" -a ! -e "$plugins/Velkora.xml"
check "an information follows" wait_for 5 dialog_window '^Velkora$'
check "OK closes it" answer_dialog '^Velkora$' Return
"$velkora" --install-plugin >/dev/null 2>&1
sleep 4  # a status tick sees the plugin back

echo "# quit from the tray menu"
tray_ended() { ! ps -o stat= -p "$tray_pid" 2>/dev/null | grep -c '^[RSDT]' >/dev/null; }  # gone or a zombie
# One click on the menu's last entry, Quit Velkora; one try.
quit_from_menu() {
  local mx my mw mh
  open_tray_menu
  wait_for 5 menu_height || return 1
  sleep 0.5
  read -r mx my mw mh _ <<<"$(other_window 64 --class velkora)"
  xdotool mousemove $((mx + mw / 2)) $((my + mh - 12)) sleep 0.2 click 1
  wait_for 10 tray_ended
}
if quit_from_menu; then
  ok "Quit Velkora ends the process"
  rc=0
  wait "$tray_pid" 2>/dev/null || rc=$?
  check "with status 0" [ "$rc" = 0 ]
else
  fail "Quit Velkora ends the process"
  kill "$tray_pid" 2>/dev/null || true
fi

echo "# Quit from the tray menu ends the process at the first try while the window is open, 10 times"
quits=0
for i in $(seq 10); do
  start_tray
  wait_for 20 tray_icon || break
  timeout 20 "$velkora" >/dev/null 2>&1 || true  # a second start opens the window
  wait_for 10 window_shown || break
  sleep 0.5
  quit_from_menu || break
  quits=$i
done
check "Quit ended it $quits times of 10" [ "$quits" = 10 ]
((quits == 10)) || kill "$tray_pid" 2>/dev/null || true
wait_for 10 tray_ended || true

echo "# set up once: a start shows only the tray icon, and an old reveal request is ignored"
"$tmp/bin/app_gma3" --port 0 --library "$library" 2>"$tmp/ma3sim2.log" >/dev/null &
sim2_pid=$!
pids+=($sim2_pid)
wait_for 20 grep -q 'listening on' "$tmp/ma3sim2.log"
export MA3_OSC_PORT=$(sed -n 's/.*listening on .*:\([0-9]*\).*/\1/p' "$tmp/ma3sim2.log" | head -1)
date -Iseconds >"$shared/reveal.request"
start_tray
check "the tray icon appears" wait_for 20 tray_icon
sleep 3
check "the window stays hidden" window_hidden
check "the old reveal request was deleted" test ! -e "$shared/reveal.request"
open_tray_menu
check "the tray menu opens" wait_for 5 menu_height
sleep 0.5
shot tray-menu-quiet
quiet_height=$(menu_height)
check "without attention the menu loses its warning line ($quiet_height < $warn_height)" [ "$quiet_height" -lt "$warn_height" ]
check "the tray menu closes" close_tray_menu

echo "# the finished screen"
timeout 20 "$velkora" >/dev/null 2>&1 || true
check "a second start opens the window" wait_for 10 window_shown
xdotool mousemove 900 600
finished_shown() {  # the finished screen's Test connection is the one amber button, at the top
  import -window root "$tmp/finished.png"
  [ "$(filled_buttons "$tmp/finished.png" | awk '$2 < 100' | wc -l)" = 1 ] &&
    [ "$(filled_buttons "$tmp/finished.png" | wc -l)" = 1 ]
}
check "the opening tests the console, and the finished screen offers Test connection" wait_for 15 finished_shown
sleep 0.5
shot setup-finished

echo "# grandMA3 quits and starts again while the window is open"
kill "$sim2_pid"
wait "$sim2_pid" 2>/dev/null || true
finished_gone() {
  import -window root "$tmp/finished.png"
  [ "$(filled_buttons "$tmp/finished.png" | wc -l)" = 0 ]
}
check "once grandMA3 quits, its passed test no longer stands: the finished screen goes" wait_for 10 finished_gone
sleep 0.5
shot setup-console-quit
"$tmp/bin/app_gma3" --port "$MA3_OSC_PORT" --library "$library" 2>"$tmp/ma3sim3.log" >/dev/null &
pids+=($!)
check "grandMA3 seen starting is tested at once: the finished screen is back without a click" \
  wait_for 20 finished_shown
close_window
check "the window is hidden" wait_for 5 window_hidden

echo "# updates: automatic and asked checks against the update storage"
check "the automatic check 5 s after start finds this version current" \
  wait_for 15 update_logged "You're up to date (v0.7.5)."
check "and opens nothing" window_hidden
ask_update() {  # "Check for Updates" in the quiet tray menu: the second entry from the bottom
  open_tray_menu
  wait_for 5 menu_height || return 1
  sleep 1
  xdotool key Up Up Return
}
echo 503 >"$updates/status"
ask_update
check "asking opens the About tab" wait_for 10 window_shown
check "a failed asked check shows an error" wait_for 20 dialog_window '^Error$'
sleep 0.5
shot update-failed
check "the status names the cause" update_logged 'Update check failed: manifest: HTTP 503'
check "OK closes it" answer_dialog '^Error$' Return

offer 0.7.5
sleep 0.5
import -window root "$tmp/about.png"
about_button=$(filled_buttons "$tmp/about.png" '#211d19' | awk '$2 > 60' | head -1)
check "the About tab has its Check for Updates button" [ -n "$about_button" ]
read -r x y w h <<<"$about_button"
asked=$(grep -c '^GET /velkora/latest-windows.json$' "$updates/requests")
echo 1500 >"$updates/delay"
# A second click while the check runs: the button is busy, no second check, no second dialog.
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1 sleep 0.3 click 1
sleep 0.3
shot update-checking
check "the button shows the check busy (no longer in the button colour)" \
  [ -z "$(filled_buttons "$out/update-checking.png" '#211d19' | awk '$2 > 60')" ]
check "an asked check on the newest version says so in a dialog" wait_for 20 dialog_window '^Velkora$'
check "and in the status" update_logged "You're up to date (v0.7.5)."
check "OK closes it" answer_dialog '^Velkora$' Return
rm -f "$updates/delay"
sleep 2
check "the second click stacked no dialog" no_dialog '^Velkora$'
check "and asked the storage once" [ "$(grep -c '^GET /velkora/latest-windows.json$' "$updates/requests")" = $((asked + 1)) ]
xdotool mousemove 700 700
sleep 0.5
import -window "$(main_window)" "$out/tray-about.png"  # the README's picture

offer 0.7.6
ask_update
check "an offer opens a dialog" wait_for 20 dialog_window '^Velkora$'
sleep 0.5
shot update-available
check "that tells a new version exists" update_logged 'Version 0.7.6 is available, but'
check "without asking to install it here (no confirmation)" no_dialog 'Velkora Update'
read -r dx dy dw dh _ <<<"$(dialog_window '^Velkora$')"
amber_in_dialog=$(filled_buttons "$out/update-available.png" | awk -v x="$dx" -v y="$dy" -v r=$((dx + dw)) -v b=$((dy + dh)) \
  '$1 >= x && $2 >= y && $1 + $3 <= r && $2 + $4 <= b' | wc -l)
check "and no Install button" [ "$amber_in_dialog" = 0 ]
check "OK closes it" answer_dialog '^Velkora$' Return
close_window
check "the window is hidden" wait_for 5 window_hidden

echo "# updates: automatic checks at start"
echo 503 >"$updates/status"
if quit_from_menu; then ok "quit for a fresh start"; else fail "quit for a fresh start"; fi
start_tray
check "a failed automatic check sets the status" wait_for 20 update_logged 'Update check failed: manifest: HTTP 503'
sleep 1
check "but opens no error" no_dialog '^Error$'
check "nor the window" window_hidden
offer 0.7.6
if quit_from_menu; then ok "quit for a fresh start"; else fail "quit for a fresh start"; fi
start_tray
check "an automatic check that finds an offer opens the window" wait_for 20 window_shown
check "with the information" wait_for 10 dialog_window '^Velkora$'
check "the status says so" update_logged 'Version 0.7.6 is available, but'
check "no confirmation to install here" no_dialog 'Velkora Update'
answer_dialog '^Velkora$' Return || true
check "every check asked the storage (7 so far)" [ "$(grep -c '^GET /velkora/latest-windows.json$' "$updates/requests")" -ge 7 ]

echo
if ((fails)); then
  echo "tray tests: $fails failed; screenshots in $out" >&2
  echo "--- tray log" >&2
  cat "$tmp/tray.log" >&2
  exit 1
fi
echo "tray tests passed; screenshots in $out"
