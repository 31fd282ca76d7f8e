#!/usr/bin/env bash
# Builds Qt for 64-bit Windows once and prints its prefix. The source is Debian's own qt6-base
# package at the host Qt's version (so Debian's moc, rcc and uic serve the cross build), built
# with mingw-w64 into a cache outside the clone. The cache key is the Qt version and a hash of
# the recipe (the configure options below) and the tool-chain file: a changed recipe builds a
# new prefix; a changed comment or message does not.
#
#   QRMX_WINDOWS_CACHE   where prefixes are kept (default ~/.cache/qrmx770-windows)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)

# Core, Gui, Widgets, the Windows platform plug-in and the Windows style; everything the tool does
# not use is off. The dfsg source has no wintab.h (so no tablet events); OpenGL must be off as an
# input too, or dynamic OpenGL stays on; without Direct2D, DirectWrite 3 must be off as well or the
# platform plug-in does not link.
recipe=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DINPUT_opengl=no
)
for feature in network dbus opengl vulkan concurrent xml testlib printsupport sql freetype jpeg \
  gif zstd pkg_config direct2d directwrite3 tabletevent system_zlib; do
  recipe+=("-DFEATURE_$feature=OFF")
done
recipe_key=$({ printf '%s\n' "${recipe[@]}"; cat cmake/mingw-w64.cmake; } | sha256sum | cut -c1-12)
cache=${QRMX_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qrmx770-windows}
prefix=$cache/qt-${qt_version//[^0-9A-Za-z.]/_}-$recipe_key
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

log() { echo "windows-qt: $*" >&2; }
work=$cache/work-$recipe_key
rm -rf "$prefix" "$work"
source scripts/helpers/debian-source.sh
log "fetching the qt6-base $qt_version source package"
debian_sources "$work"
debian_source "$work" qt6-base "$qt_version" >/dev/null
dpkg-source --no-check -x "$work"/qt6-base_*.dsc "$work/src" >&2

# The cached Qt remembers its tool-chain file, so it gets a copy of its own.
mkdir -p "$prefix"
cp cmake/mingw-w64.cmake "$prefix/mingw-w64.cmake"

configure=(
  -G Ninja -S "$work/src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$prefix/mingw-w64.cmake"
  -DCMAKE_INSTALL_PREFIX="$prefix" "${recipe[@]}"
)
log "configuring"
cmake "${configure[@]}" >"$work/configure.log" 2>&1 || {
  tail -40 "$work/configure.log" >&2
  exit 1
}
started=$SECONDS
log "building Qt for Windows (about half an hour on two cores; log in $work/build.log)"
nice cmake --build "$work/build" --parallel "$(nproc)" >"$work/build.log" 2>&1 || {
  grep -m 20 -B 2 -A 8 'FAILED\|error:' "$work/build.log" >&2
  exit 1
}
cmake --install "$work/build" >"$work/install.log" 2>&1
log "built in $(((SECONDS - started) / 60)) min"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
