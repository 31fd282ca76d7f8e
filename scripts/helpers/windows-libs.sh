#!/usr/bin/env bash
# Builds the production record's libraries for 64-bit Windows once and prints their prefix:
# SQLite (the amalgamation, a static library), OpenSSL (static), libpq (a DLL with OpenSSL
# inside, so the line's database can be reached over TLS), libmicrohttpd (static, for the
# companion's live page of the line) and libcurl (static, with Windows' own TLS, for the page's
# alerts to a webhook), from Debian's own source packages,
# cross-built with mingw-w64 into the cache beside the Windows Qt (about eight minutes on two
# cores). The cache key is a hash of the recipe below and the tool-chain file.
#
#   QRMX_WINDOWS_CACHE   where prefixes are kept (default ~/.cache/qrmx770-windows)
set -euo pipefail
cd "$(dirname "$0")/../.."

packages=(sqlite3 openssl postgresql-15 libmicrohttpd curl)
sqlite_flags=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION)
openssl_options=(mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-tests no-engine
  no-module no-legacy no-dso)
libpq_options=(--host=x86_64-w64-mingw32 --without-readline --without-zlib --without-icu
  --without-ldap --without-gssapi --with-ssl=openssl)
microhttpd_options=(--host=x86_64-w64-mingw32 --disable-shared --enable-static --disable-https
  --disable-doc --disable-examples --disable-curl --without-gnutls --disable-nls)
curl_options=(--host=x86_64-w64-mingw32 --disable-shared --enable-static --with-schannel
  --without-openssl --without-libpsl --without-brotli --without-zstd --without-zlib
  --without-nghttp2 --without-libidn2 --without-librtmp --without-libssh2 --disable-ldap
  --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3
  --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb --disable-manual
  --disable-ntlm --disable-netrc --disable-ftp --disable-file)
recipe_key=$({
  printf '%s\n' "${packages[@]}" "${sqlite_flags[@]}" "${openssl_options[@]}" "${libpq_options[@]}" \
    "${microhttpd_options[@]}" "${curl_options[@]}"
  cat cmake/mingw-w64.cmake
} | sha256sum | cut -c1-12)
cache=${QRMX_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qrmx770-windows}
prefix=$cache/libs-$recipe_key
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

log() { echo "windows-libs: $*" >&2; }
work=$cache/work-libs-$recipe_key
rm -rf "$prefix" "$work"
mkdir -p "$work" "$prefix/include" "$prefix/lib"

source scripts/helpers/debian-source.sh
debian_sources "$work"
for package in "${packages[@]}"; do
  version=$(debian_source "$work" "$package")
  log "fetched $package $version"
  echo "$package $version" >>"$prefix/versions.txt"
done
for dsc in "$work"/*.dsc; do
  (cd "$work" && dpkg-source --no-check -x "$dsc" >/dev/null)
done
started=$SECONDS

log "SQLite: the amalgamation, made on this machine and compiled for Windows"
mkdir -p "$work/sqlite-host"
(cd "$work/sqlite-host" && "$work"/sqlite3-*/configure --disable-tcl >/dev/null &&
  make sqlite3.c >"$work/sqlite.log" 2>&1)
x86_64-w64-mingw32-gcc-posix "${sqlite_flags[@]}" -c "$work/sqlite-host/sqlite3.c" \
  -o "$work/sqlite-host/sqlite3.obj"
x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite-host/sqlite3.obj"
cp "$work/sqlite-host/sqlite3.h" "$work/sqlite-host/sqlite3ext.h" "$prefix/include/"

log "OpenSSL"
(cd "$work"/openssl-*/ && ./Configure "${openssl_options[@]}" --prefix="$prefix" --libdir=lib \
  >"$work/openssl.log" 2>&1 && nice make -j "$(nproc)" build_libs >>"$work/openssl.log" 2>&1 &&
  make install_dev >>"$work/openssl.log" 2>&1) || { tail -20 "$work/openssl.log" >&2; exit 1; }

log "libpq"
(cd "$work"/postgresql-15-*/ &&
  CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" LIBS="-lws2_32 -lcrypt32" \
    ./configure "${libpq_options[@]}" --prefix="$prefix" >"$work/libpq.log" 2>&1 &&
  for part in src/include src/common src/port src/interfaces/libpq; do
    nice make -j "$(nproc)" -C "$part" >>"$work/libpq.log" 2>&1
  done &&
  make -C src/include install >>"$work/libpq.log" 2>&1 &&
  make -C src/interfaces/libpq install >>"$work/libpq.log" 2>&1) ||
  { tail -20 "$work/libpq.log" >&2; exit 1; }

log "libmicrohttpd"
(cd "$work"/libmicrohttpd-*/ &&
  ./configure "${microhttpd_options[@]}" --prefix="$prefix" >"$work/microhttpd.log" 2>&1 &&
  nice make -j "$(nproc)" -C src/microhttpd >>"$work/microhttpd.log" 2>&1 &&
  make -C src/microhttpd install >>"$work/microhttpd.log" 2>&1 &&
  make -C src/include install >>"$work/microhttpd.log" 2>&1) ||
  { tail -20 "$work/microhttpd.log" >&2; exit 1; }

log "libcurl"
(cd "$work"/curl-*/ &&
  ./configure "${curl_options[@]}" --prefix="$prefix" >"$work/curl.log" 2>&1 &&
  nice make -j "$(nproc)" -C lib >>"$work/curl.log" 2>&1 &&
  make -C lib install >>"$work/curl.log" 2>&1 &&
  make -C include install >>"$work/curl.log" 2>&1) ||
  { tail -20 "$work/curl.log" >&2; exit 1; }

log "built in $(((SECONDS - started) / 60)) min"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
