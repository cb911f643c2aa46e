#!/usr/bin/env bash
# Drives the tray application of velkora.exe under wine: wine's X11 driver on
# an Xvfb display with a tray host (trayer) that docks the notification-area
# icon, the console stand-in ma3sim running on Linux (reached over loopback
# OSC, the shared folder through wine's drive C), a stand-in desktop-client
# configuration in the wine user's profile, a real velkora.exe --mcp session
# and the update storage on loopback. Clicks with xdotool; screenshots of the
# tabs land in ARTEFACT_DIR.
# Usage: scripts/test-windows-tray.sh [WIN_BUILD [LINUX_BUILD [ARTEFACT_DIR]]]
# Run by scripts/test-windows.sh after the cross-build; a wine prefix of its
# own ($WIN_BUILD/wineprefix-tray) keeps the X11 driver away from the other
# Windows tests, which run display-less.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win}
linux=${2:-build}
out=$(realpath -m "${3:-$build/tray-artefacts}")

for tool in Xvfb trayer xdotool import convert compare node; do
  command -v "$tool" >/dev/null 2>&1 || { echo "test-windows-tray: $tool is missing; run scripts/setup.sh" >&2; exit 1; }
done
exe=$root/$build/src/entry/velkora.exe
ma3sim=$root/$linux/tools/ma3sim/ma3sim
for bin in "$exe" "$ma3sim"; do
  [ -f "$bin" ] || { echo "test-windows-tray: $bin not found; run scripts/build-windows.sh" >&2; exit 1; }
done
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)

mkdir -p "$out"
rm -f "$out"/*.png
tmp=$(mktemp -d /tmp/velkora-wine-tray.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k >/dev/null 2>&1 || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap '[[ $- == *e* ]] && echo "test-windows-tray: stopped at line $LINENO" >&2' ERR

# shellcheck source=scripts/tray-checks.sh
. scripts/tray-checks.sh
start_display test-windows-tray

# wine: its own prefix with the default (X11) driver, no debug chatter, no
# offer to download Mono or Gecko, no debugger on a crash.
export WINEPREFIX=$root/$build/wineprefix-tray WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export TZ=Europe/Berlin
unset MA3_SHARED_DIR VELKORA_STATE_DIR MA3_OSC_HOST MA3_OSC_ADDRESS MA3_PLUGIN_TRIGGER MA3_READ_ONLY VELKORA_UPDATE_URL
if [ ! -f "$WINEPREFIX/.velkora-ready" ]; then
  echo "# wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.velkora-ready"
fi
wineserver -p  # one server for the run: the single-instance mutex lives in it
"$wine" cmd /c echo %USERPROFILE% >"$tmp/profile" 2>/dev/null </dev/null
win_profile=$(tr -d '\r' <"$tmp/profile" | tail -n 1)
drive_c=$WINEPREFIX/drive_c
profile=$drive_c/$(echo "${win_profile#?:\\}" | tr '\\' /)
roaming=$profile/AppData/Roaming
library=$profile/MALightingTechnology/gma3_library
shared=$library/velkora
plugins=$library/datapools/plugins
# A fresh user: nothing left from an earlier run.
rm -rf "$roaming/Velkora" "$roaming/Claude" "$profile/MALightingTechnology" "$drive_c/ProgramData/MALightingTechnology"
win_exe="Z:$(echo "$exe" | tr / '\\')"

tab_shot() { import -window "$(main_window)" "$out/tray-$1-windows.png"; }  # the README's pictures
# Visible top-level windows titled $1, each as "x y w h id".
windows_named() {
  local w
  for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    echo "$X $Y $WIDTH $HEIGHT $w"
  done
}
main_window() {  # the visible main window: the widest window titled Velkora
  windows_named '^Velkora$' | sort -k3,3nr | awk '$3 >= 600 { print $5; exit }'
}
window_shown() { [ -n "$(main_window)" ]; }
window_hidden() { [ -z "$(main_window)" ]; }
dialog_window() { windows_named "$1" | awk '$3 >= 120 && $3 < 600 { print; exit }' | grep .; }
no_dialog() { ! dialog_window "$1"; }
answer_dialog() {  # presses a key in the dialog titled $1 and waits for it to close
  local id
  id=$(dialog_window "$1" | awk '{ print $5 }')
  xdotool windowfocus --sync "$id" key "$2"
  wait_for 5 no_dialog "$1"
}
focus_main() { xdotool windowfocus --sync "$(main_window)"; }
close_window() { focus_main && xdotool key ctrl+w; }
# The icon wine docks in the tray host: wine's notification area (explorer.exe)
# embeds a small window for it in trayer's panel at the bottom.
tray_icon() {
  local w
  for w in $(xdotool search --onlyvisible --class '^explorer\.exe$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if ((WIDTH <= 32 && HEIGHT <= 32 && WIDTH >= 12 && Y > 730)); then
      echo "$X $Y $WIDTH $HEIGHT"
      return 0
    fi
  done
  return 1
}
# The open tray menu: a popup window above the panel, narrower than the main
# window (it carries the menu's title, Velkora, as well), as "x y w h".
tray_menu() {
  local w
  for w in $(xdotool search --onlyvisible --class '^velkora\.exe$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if ((WIDTH >= 64 && WIDTH < 600 && HEIGHT >= 40 && Y < 740)); then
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
  wait_for 5 tray_menu
}
tray_pid=
start_tray() {
  "$wine" "$exe" >>"$tmp/tray.log" 2>&1 </dev/null &
  tray_pid=$!
  pids+=("$tray_pid")
}
tray_ended() { ! kill -0 "$tray_pid" 2>/dev/null; }
settings_recorded() { grep -q '"setup_completed_at": "2' "$roaming/Velkora/settings.json"; }
update_logged() { grep -qF "update: $1" "$tmp/tray.log"; }

start_tray_host

# The update storage on loopback: the automatic check asks it, never the internet.
updates=$tmp/updates
mkdir -p "$updates"
offer() {  # offer VERSION [URL SHA256]: the manifest the storage serves from now on
  rm -f "$updates/status"
  printf '{"version": "%s", "assets": {"windows": {"url": "%s", "sha256": "%s"}}}' \
    "$1" "${2:-http://127.0.0.1:9/velkora.zip}" "${3:-}" >"$updates/manifest.json"
}
version=$(sed -n 's/^project(velkora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
offer "$version"
node tests/app/update_server.mjs "$updates" >"$tmp/updates.log" 2>&1 &
pids+=($!)
wait_for 10 grep -q 'listening on' "$tmp/updates.log"
update_port=$(sed -n 's/^listening on //p' "$tmp/updates.log")
export VELKORA_UPDATE_URL="http://127.0.0.1:$update_port/velkora/latest-windows.json"

echo "# first start: no console"
start_tray
check "the window opens at start" wait_for 60 window_shown
sleep 2
shot wine-setup-fresh
check "background #141210" has_colour "$out/wine-setup-fresh.png" 141210
check "text #efe9e1" has_colour "$out/wine-setup-fresh.png" efe9e1
check "primary button #f5b53d" has_colour "$out/wine-setup-fresh.png" f5b53d
check "one primary action (Register) while grandMA3's library is missing" \
  [ "$(filled_buttons "$out/wine-setup-fresh.png" | wc -l)" = 1 ]
check "the tray icon is docked in the tray host" wait_for 20 tray_icon

echo "# Register, beside another server of the desktop client"
mkdir -p "$roaming/Claude"
config=$roaming/Claude/claude_desktop_config.json
printf '{\n  "mcpServers": {\n    "other": {"command": "C:\\\\other\\\\other.exe", "args": ["--stdio"]}\n  },\n  "theme": "dark"\n}\n' >"$config"
check "Register clicked" click_amber 1
registered() { node -e '
  const c = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const v = c.mcpServers && c.mcpServers.Velkora;
  process.exit(v && v.command === process.argv[2] && c.mcpServers.other.command === "C:\\other\\other.exe" && c.theme === "dark" ? 0 : 1);
' "$config" "$win_exe"; }
check "the config names velkora.exe and keeps the other server and setting" wait_for 15 registered

echo "# console running, plugin not loaded"
mkdir -p "$plugins"
# grandMA3 as the checklist sees it: a Windows process named app_gma3.exe (a
# copy of velkora.exe waiting for its first request), and the stand-in on
# Linux running the library in the wine profile. ma3sim runs in a folder where
# "C:" is the prefix's drive C, so the plugin's C:/ paths reach the same files.
mkdir -p "$tmp/gma3" "$tmp/sim"
cp "$exe" "$tmp/gma3/app_gma3.exe"
ln -s "$drive_c" "$tmp/sim/C:"
# Its input stays open through this script's descriptor 7, and closes with it.
mkfifo "$tmp/gma3.in"
exec 7<>"$tmp/gma3.in"
MA3_OSC_PORT=9 "$wine" "$tmp/gma3/app_gma3.exe" --mcp <"$tmp/gma3.in" >/dev/null 2>&1 &
pids+=($!)
start_sim() {
  (cd "$tmp/sim" && exec "$ma3sim" --port 0 --library "$library") 2>"$tmp/ma3sim.log" >/dev/null &
  sim_pid=$!
  pids+=("$sim_pid")
  wait_for 20 grep -q 'listening on' "$tmp/ma3sim.log"
  MA3_OSC_PORT=$(sed -n 's/.*listening on .*:\([0-9]*\).*/\1/p' "$tmp/ma3sim.log" | head -1)
  export MA3_OSC_PORT
}
start_sim
# The tray reads MA3_OSC_PORT at start: the second start hands over to the
# first, so quit and start again with the port set.
click_quit() {  # opens the tray menu and clicks its last entry, Quit Velkora
  open_tray_menu || return 1
  sleep 1
  read -r mx my mw mh <<<"$(tray_menu)"
  xdotool mousemove $((mx + mw / 2)) $((my + mh - 12)) sleep 0.3 click 1
}
quit_from_menu() { click_quit && wait_for 15 tray_ended; }
if quit_from_menu; then
  ok "Quit Velkora from the tray menu ends the process"
  rc=0
  wait "$tray_pid" 2>/dev/null || rc=$?
  check "with status 0" [ "$rc" = 0 ]
else
  fail "Quit Velkora from the tray menu ends the process"
  kill "$tray_pid" 2>/dev/null || true
fi
start_tray
check "the window opens again (setup is not complete)" wait_for 60 window_shown
sleep 6  # a status tick sees the console
shot wine-setup-console-running
check "copying the plugin is the primary action" [ "$(filled_buttons "$out/wine-setup-console-running.png" | wc -l)" -ge 1 ]

echo "# copy the plugin, then the automatic connection test"
check "Copy plugin clicked" click_amber 1
check "the plugin files are in grandMA3's library" wait_for 15 test -f "$plugins/Velkora.lua" -a -f "$plugins/Velkora.xml"
check "the automatic test reaches the plugin and records setup" wait_for 40 settings_recorded
sleep 4
shot wine-setup-connected
tab_shot setup

echo "# the Command Log follows a real velkora.exe --mcp session"
focus_main && xdotool key ctrl+Tab
sleep 1.5
shot log-before
{
  printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"tray-test","version":"1"}}}'
  sleep 1
  printf '%s\n' '{"jsonrpc":"2.0","method":"notifications/initialized"}'
  printf '%s\n' '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"ma3_cmd","arguments":{"commands":["Fixture 1 Thru 4","At 75","Go+ Executor 201"]}}}'
  sleep 4
} | "$wine" "$exe" --mcp >"$tmp/mcp.out" 2>"$tmp/mcp.err"
check "the MCP server logged the commands" grep -q 'Go+ Executor 201' "$shared/commands.jsonl"
sleep 2
shot wine-command-log
tab_shot command-log
changed=$(compare -metric AE "$out/log-before.png" "$out/wine-command-log.png" null: 2>&1 || true)
check "the list shows the new commands without any click ($changed pixels changed)" [ "${changed%%.*}" -gt 100 ]
rm -f "$out/log-before.png"

echo "# About, and its update checks"
focus_main && xdotool key ctrl+Tab
sleep 1.5
shot wine-about
xdotool mousemove 1000 700
tab_shot about
check "the automatic check found this version current" wait_for 15 update_logged "You're up to date (v$version)."
import -window root "$tmp/about.png"
about_button=$(filled_buttons "$tmp/about.png" '#211d19' | awk '$2 > 60' | head -1)
check "the About tab has its Check for Updates button" [ -n "$about_button" ]
read -r bx by bw bh <<<"$about_button"
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
check "an asked check on the newest version says so in a dialog" wait_for 20 dialog_window '^Velkora$'
check "OK closes it" answer_dialog '^Velkora$' Return
offer 9.9.9
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
check "a newer version: Windows offers to install it" wait_for 20 dialog_window '^Velkora Update$'
sleep 0.5
shot wine-update-offer
install_buttons=$(dialog_ambers '^Velkora Update$' | wc -l)
check "with an amber Install button" [ "$install_buttons" = 1 ]
check "Escape declines" answer_dialog '^Velkora Update$' Escape
offer "$version"

echo "# a second start hands over to the first"
close_window
check "closing the window hides it" wait_for 5 window_hidden
check "the process stays in the tray" kill -0 "$tray_pid"
rc=0
timeout 60 "$wine" "$exe" >"$tmp/second.log" 2>&1 </dev/null || rc=$?
check "the second start ends with status 0" [ "$rc" = 0 ]
check "the first instance shows its window" wait_for 15 window_shown
check "the reveal request was claimed" wait_for 5 test ! -e "$shared/reveal.request"
check "the first instance still runs" kill -0 "$tray_pid"

echo "# quit from the tray menu"
if quit_from_menu; then
  ok "Quit Velkora ends the process"
else
  fail "Quit Velkora ends the process"
fi

tray_gone() { ! tray_icon && window_hidden; }

echo "# an update installed through Install: download, the test's verifier, swap, relaunch, clean-up"
# The tray of the test build (tests/app/tray_update_harness.cpp) accepts a
# download that carries the test's mark; wine's PowerShell is a stub, so a
# stand-in runs the relaunch script, found first on wine's PATH.
harness=$root/$build/tests/app/tray_update_harness.exe
standin=$root/$build/tests/app/powershell.exe
if [ -f "$harness" ] && [ -f "$standin" ]; then
  app=$drive_c/VelkoraUpdateTest
  rm -rf "$app" "$roaming/Velkora"
  mkdir -p "$app" "$tmp/standin" "$tmp/zip"
  cp "$harness" "$app/velkora.exe"
  cp "$standin" "$tmp/standin/powershell.exe"
  cp "$harness" "$tmp/zip/velkora.exe"
  printf 'velkora-test-update' >>"$tmp/zip/velkora.exe"
  (cd "$tmp/zip" && python3 -m zipfile -c "$updates/velkora.zip" velkora.exe)
  offer 9.9.9 "http://127.0.0.1:$update_port/velkora/velkora.zip" "$(sha256sum "$updates/velkora.zip" | cut -d' ' -f1)"
  WINEPATH="Z:$(echo "$tmp/standin" | tr / '\\')" "$wine" "$app/velkora.exe" >>"$tmp/tray.log" 2>&1 </dev/null &
  tray_pid=$!
  pids+=("$tray_pid")
  check "the test build's window opens" wait_for 60 window_shown
  sleep 2
  focus_main && xdotool key ctrl+Tab sleep 0.5 key ctrl+Tab
  sleep 1.5
  import -window root "$tmp/about2.png"
  read -r bx by bw bh <<<"$(filled_buttons "$tmp/about2.png" '#211d19' | awk '$2 > 60' | head -1)"
  xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
  check "it offers the newer version" wait_for 20 dialog_window '^Velkora Update$'
  sleep 0.5
  confirm_dialog '^Velkora Update$' || true
  check "Install downloads, verifies and swaps in the update, and the program ends" wait_for 60 tray_ended
  offer "$version"
  marked() { [ "$(tail -c 19 "$app/velkora.exe")" = velkora-test-update ]; }
  check "velkora.exe is now the downloaded program" marked
  check "the relaunch starts it" wait_for 60 window_shown
  only_exe() { [ "$(ls -A "$app")" = velkora.exe ]; }
  check "its start deletes the set-aside program" wait_for 30 only_exe
  click_quit || true
  check "Quit ends it" wait_for 15 tray_gone
else
  fail "the test build $harness or the PowerShell stand-in was not built"
fi

echo "# a new user: the installer, then its Start-menu entry"
installer=$root/$build/velkora-setup.exe
if [ -f "$installer" ]; then
  rm -rf "$roaming/Velkora"  # setup never completed
  program=$profile/AppData/Local/Programs/Velkora
  # As a new user installs: Install on the folder page, then Finish with
  # "Run Velkora" ticked, as the finish page offers it.
  "$wine" "$installer" >>"$tmp/installer.log" 2>&1 </dev/null &
  installer_pid=$!
  pids+=("$installer_pid")
  installer_window() {  # the installer's page: its widest window
    local w
    for w in $(xdotool search --onlyvisible --class '^velkora-setup\.exe$' 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      echo "$WIDTH $w"
    done | sort -nr | awk '$1 >= 400 { print $2; exit }' | grep .
  }
  installer_ended() { ! kill -0 "$installer_pid" 2>/dev/null; }
  check "the installer's window opens" wait_for 60 installer_window
  sleep 1
  xdotool windowfocus --sync "$(installer_window)" key Return # Install
  check "Install puts the program in place" wait_for 60 test -f "$program/uninstall.exe"
  sleep 3 # the finish page follows the copy
  shot wine-installer-finish
  xdotool windowfocus --sync "$(installer_window)" key Return # Finish, Run Velkora ticked
  check "Finish with Run Velkora ticked opens the tray's window" wait_for 60 window_shown
  check "and the installer ends" wait_for 15 installer_ended
  check "the tray it started docks its icon" wait_for 20 tray_icon
  click_quit || true
  check "Quit ends it" wait_for 15 tray_gone
  shortcut="$roaming/Microsoft/Windows/Start Menu/Programs/Velkora.lnk"
  check "the installer made the Start-menu entry" test -f "$shortcut"
  "$wine" start /unix "$shortcut" >>"$tmp/tray.log" 2>&1 </dev/null
  check "the entry opens the tray's window" wait_for 60 window_shown
  sleep 2
  shot wine-start-menu
  check "on its Setup tab (an amber action)" [ "$(filled_buttons "$out/wine-start-menu.png" | wc -l)" -ge 1 ]
  check "with its icon in the tray host" wait_for 20 tray_icon
  click_quit || true
  check "Quit ends it" wait_for 15 tray_gone
  # Uninstalling while the tray runs: the uninstaller stops it first, so the
  # program's file is not held open and is removed.
  "$wine" start /unix "$shortcut" >>"$tmp/tray.log" 2>&1 </dev/null
  wait_for 60 tray_icon || true
  "$wine" "$program/uninstall.exe" /S >/dev/null 2>&1 </dev/null || true
  check "the uninstaller stops the running tray" wait_for 30 tray_gone
  check "and removes the program" wait_for 30 test ! -e "$program/velkora.exe"
else
  fail "the installer $installer was not built"
fi

echo
if ((fails)); then
  echo "wine tray tests: $fails failed; screenshots in $out" >&2
  echo "--- tray log" >&2
  cat "$tmp/tray.log" >&2
  exit 1
fi
echo "wine tray tests passed; screenshots in $out"
