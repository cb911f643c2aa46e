#!/usr/bin/env bash
# Cross-builds Qt 6 for mingw-w64 from Debian's own qt6-base source package,
# static and with only what the tray application needs (Core, Gui, Widgets,
# the Windows platform plugin and the Windows styles), and keeps it in the
# same cache folder as scripts/windows-deps.sh. Qt's code generators (moc, rcc,
# uic) are the host's Qt 6.4.2 tools, the same version as the source, found
# through QT_HOST_PATH. The cache key follows what apt-get source resolves, the
# toolchain, the host tools and this script, so an unchanged recipe is reused
# at once. Prints the prefix folder on its last line.
#   VELKORA_MINGW_CACHE  cache folder (default /var/cache/velkora-mingw)
# Called by scripts/build-windows.sh for a tray build (VELKORA_WIN_TRAY=ON):
# the first build from an empty cache compiles about 820 files (see BUILD-INFO
# in the prefix for the time it took). Run as root after
# scripts/windows-deps.sh, which adds the deb-src lines.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${VELKORA_MINGW_CACHE:-/var/cache/velkora-mingw}
triple=x86_64-w64-mingw32
host_cmake=/usr/lib/$(gcc -print-multiarch)/cmake
jobs=$(nproc)

log() { echo "windows-qt: $*" >&2; }

source_versions() {
  apt-cache showsrc qt6-base | awk '/^Package:/ { pk = $2 } /^Version:/ && pk == "qt6-base" { print $2 }' |
    sort -u | sort -rV
}

# The host tools must be the source's version: moc's output is tied to it.
host_version() { dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null; }

cache_key() {
  {
    echo "qt6-base $(source_versions | tr '\n' ' ')"
    "$triple-g++-posix" --version | head -n1
    dpkg-query -W -f='${Package} ${Version}\n' mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 qt6-base-dev-tools
    # The recipe without its comments: a reworded comment rebuilds nothing.
    grep -v '^[[:space:]]*#' "$here/windows-qt.sh" | sha256sum | cut -d' ' -f1
  } | sha256sum | cut -c1-16
}

apt-cache showsrc qt6-base >/dev/null 2>&1 && [ -n "$(source_versions)" ] ||
  { log "no deb-src line offers qt6-base; run scripts/windows-deps.sh first"; exit 1; }
[ -x /usr/lib/qt6/libexec/moc ] && [ -d "$host_cmake/Qt6HostInfo" ] ||
  { log "the host's Qt tools are missing; run scripts/setup.sh"; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/.qt.lock"
flock 9  # one builder at a time; a second run waits and then finds the result
key=$(cache_key)
final="$cache/qt-$key"
if [ -f "$final/.complete" ]; then
  log "cache hit qt-$key"
  echo "$final"
  exit 0
fi

log "cache miss qt-$key: building qt6-base"
start=$SECONDS
work=$(mktemp -d "$cache/work-qt.XXXXXX")
# Qt's installed CMake files name their prefix, so it installs straight into
# its final folder; .complete is written last, and a failed build leaves none.
trap 'rm -rf "$work"; [ -f "$final/.complete" ] || rm -rf "$final"' EXIT
rm -rf "$final"

fetched=
for v in $(source_versions); do
  if (cd "$work" && apt-get source -qq "qt6-base=$v" >>"$work/source.log" 2>&1); then
    fetched=$v
    break
  fi
  rm -rf "$work"/qt6-base*
done
[ -n "$fetched" ] || { log "no source of qt6-base could be fetched"; tail -n 5 "$work/source.log" >&2; exit 1; }
[ "${fetched%%+*}" = "$(host_version | sed 's/+.*//')" ] ||
  log "warning: source $fetched and host tools $(host_version) differ"
src=$(echo "$work"/qt6-base-*/)
log "qt6-base $fetched fetched after $((SECONDS - start)) s"

cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple $final)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# Off: every module the tray does not use, and every outside library the
# Windows build cannot find (Qt's bundled copies of zlib, PCRE2, libpng and
# HarfBuzz are used instead). FreeType is off because the Windows platform
# plugin draws text with GDI. DirectWrite 3 is off with Direct2D: Qt builds its
# DirectWrite font database only when both are on, yet still refers to it
# when DirectWrite 3 alone is found. Tablet events are off because
# Debian's source leaves out the Wintab header their Windows code needs (its
# licence forbids changes). Tools are the host's.
options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$final"
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF
  -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF -DFEATURE_icu=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no
  -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF -DFEATURE_freetype=OFF
  -DFEATURE_androiddeployqt=OFF -DFEATURE_pkg_config=OFF -DFEATURE_tabletevent=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
)
t=$SECONDS
cmake -S "$src" -B "$work/b" -G Ninja "${options[@]}" >"$work/configure.log" 2>&1 ||
  { tail -n 40 "$work/configure.log" >&2; exit 1; }
objects=$(ninja -C "$work/b" -n | grep -c ' Building ' || true)
log "configured in $((SECONDS - t)) s; $objects files to compile"
t=$SECONDS
cmake --build "$work/b" -j "$jobs" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; exit 1; }
log "compiled in $((SECONDS - t)) s"
cmake --install "$work/b" >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
{
  echo "qt6-base $fetched"
  echo "objects $objects"
  echo "seconds $((SECONDS - start))"
  echo "cores $jobs"
} >"$final/BUILD-INFO"
touch "$final/.complete"
log "built in $((SECONDS - start)) s"
echo "$final"
