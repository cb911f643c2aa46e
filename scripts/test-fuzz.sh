#!/usr/bin/env bash
# CI's short fuzz pass: every target for about a minute, so that a
# regression on deep or large input shows. scripts/fuzz.sh runs longer.
set -euo pipefail
exec "$(dirname "$0")/fuzz.sh" "${VELKORA_FUZZ_SECONDS:-45}"
