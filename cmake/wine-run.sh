#!/bin/sh
# Runs one Windows test executable under wine for ctest (the cross-build's
# CMAKE_CROSSCOMPILING_EMULATOR). The program's output goes through a file:
# wine's background services, started by the first program of a session,
# inherit its output descriptors and would otherwise hold ctest's pipe open
# until the time-out.
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=;winedbg.exe=d}"
export WINEDEBUG WINEDLLOVERRIDES
wine=${VELKORA_WINE:-}
[ -n "$wine" ] || wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
out=$(mktemp "${TMPDIR:-/tmp}/velkora-wine.XXXXXX") || exit 125
"$wine" "$@" >"$out" 2>&1 </dev/null
rc=$?
cat "$out"
rm -f "$out"
exit $rc
