#!/usr/bin/env bash
# Installs what building and testing Velkora needs, and only what is missing.
# Idempotent; run as root on Debian 12. VELKORA_SETUP_EXTRA adds package groups
# ("windows" for the mingw-w64 cross-build and wine).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libexpected-dev libexpat1-dev libre2-dev libssl-dev
  libcurl4-openssl-dev libzip-dev liblua5.4-dev lua5.4
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format ccache tzdata python3
  clang libclang-rt-14-dev
  # the tray application (built by default) and its tests under a virtual X server
  qt6-base-dev xvfb trayer xdotool x11-utils imagemagick fonts-dejavu-core
)
for group in ${VELKORA_SETUP_EXTRA:-}; do
  case "$group" in
    # mingw-w64 and wine; zlib for Windows; what re2's table generators and the
    # installer build need (the other libraries come from scripts/windows-deps.sh).
    windows) packages+=(g++-mingw-w64-x86-64-posix wine64 wine libz-mingw-w64-dev python3-six unicode-data nsis) ;;
  esac
done
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Test-only tools (MCP SDK client, inspector) from the committed lock file.
# A node_modules that is a link (a second work tree sharing another's) belongs
# to that other tree: npm ci through it would empty the folder under it.
if [ -f package-lock.json ] && [ ! -L node_modules ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    echo "setup: npm ci"
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
