#!/usr/bin/env bash
# Cross-builds the libraries velkora.exe links statically (expat, re2, libzip,
# curl with Schannel, OpenSSL's libcrypto) for mingw-w64 from Debian's own
# source packages, and keeps the result in a cache folder outside the clone.
# The cache key follows what apt-get source resolves, the toolchain and this
# script, so a new Debian revision or a changed recipe builds afresh and an
# unchanged one is reused at once. Prints the prefix folder on its last line.
#   VELKORA_MINGW_CACHE  cache folder (default /var/cache/velkora-mingw)
# Run as root (it adds deb-src lines and installs build tools when missing).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${VELKORA_MINGW_CACHE:-/var/cache/velkora-mingw}
triple=x86_64-w64-mingw32
sources=(expat re2 libzip curl openssl)
jobs=$(nproc)

log() { echo "windows-deps: $*" >&2; }

# deb-src lines for the archive this machine already uses, so apt-get source
# gets the same release's sources as the installed packages.
ensure_deb_src() {
  if apt-get source --print-uris -qq expat >/dev/null 2>&1; then return; fi
  local added=0 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    grep -q '^URIs:.*debian' "$f" || continue
    grep -q '^Types:.*deb-src' "$f" && continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"/etc/apt/sources.list.d/velkora-src-$(basename "$f")"
    added=1
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb http.*debian' /etc/apt/sources.list; then
    grep '^deb http.*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/etc/apt/sources.list.d/velkora-src.list
    added=1
  fi
  ((added)) || { log "no Debian archive found in the apt sources"; exit 1; }
  log "added deb-src lines; apt-get update"
  apt-get update -qq
}

# The source versions the archive offers for one package, newest first. The
# archive's security pool may list a version it does not serve yet, so the
# fetch falls back to the next; the key covers the whole list.
source_versions() {
  apt-cache showsrc "$1" | awk -v p="$1" '/^Package:/ { pk = $2 } /^Version:/ && pk == p { print $2 }' |
    sort -u | sort -rV
}

resolved_sources() {
  local p
  for p in "${sources[@]}"; do
    echo "$p $(source_versions "$p" | tr '\n' ' ')"
  done
}

fetch_sources() {
  local p v
  for p in "${sources[@]}"; do
    for v in $(source_versions "$p") ""; do
      [ -n "$v" ] || { log "no source of $p could be fetched"; tail -n 5 "$work/source.log" >&2; return 1; }
      if apt-get source -qq "$p=$v" >>"$work/source.log" 2>&1; then
        echo "$p $v" >>"$work/FETCHED"
        break
      fi
      rm -rf "$p"_* "$p"-*/
    done
  done
}

cache_key() {
  {
    resolved_sources
    "$triple-g++-posix" --version | head -n1
    dpkg-query -W -f='${Package} ${Version}\n' mingw-w64-x86-64-dev libz-mingw-w64-dev binutils-mingw-w64-x86-64
    sha256sum "$here/windows-deps.sh" | cut -d' ' -f1
  } | sha256sum | cut -c1-16
}

# A toolchain file for the dependencies' own CMake builds: the cross compiler
# and only the mingw sysroot and the new prefix to find things in.
write_toolchain() {
  cat >"$1" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple $2)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

cmake_dep() {  # cmake_dep SRC BUILD [options...]
  local src=$1 bld=$2
  shift 2
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$bld.log" 2>&1 || { tail -n 40 "$bld.log" >&2; return 1; }
  cmake --build "$bld" -j "$jobs" >>"$bld.log" 2>&1 || { tail -n 40 "$bld.log" >&2; return 1; }
  cmake --install "$bld" >>"$bld.log" 2>&1 || { tail -n 40 "$bld.log" >&2; return 1; }
}

build_expat() {
  local src=$(echo "$work"/expat-*/)
  [ -f "$src/CMakeLists.txt" ] || src="$src/expat"
  # Debian's security patches test "#if XML_DTD": the template must define it to a value.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/; s/^#cmakedefine XML_GE$/#cmakedefine XML_GE 1/' \
    "$src/expat_config.h.cmake"
  cmake_dep "$src" "$work/b-expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=ON
}

build_re2() {
  local src=$(echo "$work"/re2-*/)
  # Debian's tarball drops the generated tables; make them from the Unicode
  # data Debian ships (unicode-data) with re2's own generators.
  (cd "$src/re2" &&
    [ -f perl_groups.cc ] || perl make_perl_groups.pl >perl_groups.cc)
  (cd "$src/re2" &&
    { [ -f unicode_casefold.cc ] || python3 make_unicode_casefold.py >unicode_casefold.cc; } &&
    { [ -f unicode_groups.cc ] || python3 make_unicode_groups.py >unicode_groups.cc; })
  cmake_dep "$src" "$work/b-re2" -DRE2_BUILD_TESTING=OFF
}

build_libzip() {
  local src=$(echo "$work"/libzip-*/)
  # Static zlib from Debian's mingw package, not its import library.
  cmake_dep "$src" "$work/b-libzip" -DZLIB_LIBRARY=/usr/$triple/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$triple/include \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_COMMONCRYPTO=OFF -DBUILD_TOOLS=OFF \
    -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

build_curl() {
  local src=$(echo "$work"/curl-*/)
  # Schannel: Windows' own TLS and certificate store. "none" keeps the build
  # from baking this Linux machine's certificate paths into the program.
  cmake_dep "$src" "$work/b-curl" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DHTTP_ONLY=ON \
    -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_STATICLIB=ON
}

build_openssl() {
  local src=$(echo "$work"/openssl-*/)
  # libcrypto alone: SHA-256, Base64 and X.509 with the same code as on Linux.
  (cd "$src" &&
    ./Configure mingw64 no-shared no-tests no-module no-engine no-dso --cross-compile-prefix=$triple- \
      --prefix="$prefix" --libdir=lib >"$work/b-openssl.log" 2>&1 &&
    make -j "$jobs" build_libs >>"$work/b-openssl.log" 2>&1) || { tail -n 40 "$work/b-openssl.log" >&2; return 1; }
  mkdir -p "$prefix/include" "$prefix/lib"
  cp -r "$src/include/openssl" "$prefix/include/"
  cp "$src/libcrypto.a" "$prefix/lib/"
}

mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9  # one builder at a time; a second run waits and then finds the result
ensure_deb_src
key=$(cache_key)
final="$cache/$key"
if [ -f "$final/.complete" ]; then
  log "cache hit $key"
  echo "$final"
  exit 0
fi

log "cache miss $key: building ${sources[*]}"
start=$SECONDS
work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
write_toolchain "$work/toolchain.cmake" "$prefix"
(cd "$work" && fetch_sources)
for p in "${sources[@]}"; do
  t=$SECONDS
  "build_$p"
  log "$p built in $((SECONDS - t)) s"
done
cp "$work/FETCHED" "$prefix/SOURCES"
# The prefix is used in place under its final name: rewrite the build folder
# in the installed CMake and pkg-config files (text only: a path of another
# length written into an archive breaks it), then move it there whole.
grep -rlI "$prefix" "$prefix" 2>/dev/null | xargs -r sed -i "s|$prefix|$final|g"
rm -rf "$final"
mv "$prefix" "$final"
touch "$final/.complete"
log "built in $((SECONDS - start)) s"
echo "$final"
