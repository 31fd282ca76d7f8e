#!/usr/bin/env bash
# Tests the whole Windows program under Wine on a virtual display with a window manager: makes
# the Windows package (scripts/package-windows.sh; the first run builds Qt for Windows), checks
# that it needs nothing beyond Windows itself, puts it in a station folder with a stand-in
# tftpd32.exe, and runs build/tests/windows_program_tests against the device simulator. Its
# arguments go to the tests: --gtest_repeat=10 runs them ten times over.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
scripts/setup.sh
package=$(scripts/package-windows.sh)
scripts/helpers/windows-dlls.sh --check "$package"

scripts/build.sh windows_program_tests qrmx770_sim >/dev/null
cmake -S tests/win32 -B build-win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win32 -j "$(nproc)" --target tftpd32 window_probe >/dev/null

station=$out/station
rm -rf "$station"
cp -r "$package" "$station"
cp build-win32/tftpd32.exe "$station/"

rm -rf "$out/wine"
source scripts/helpers/wine-session.sh
start_wine_session "$out/wine" openbox

# The faces the window asks for, as the station PCs have them, stand for installed ones.
printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
  '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]' \
  '"MingLiU"="Noto Sans Mono CJK SC"' '"PMingLiU"="Noto Sans CJK SC"' \
  '"SimSun"="Noto Sans Mono CJK SC"' '"宋体"="Noto Sans Mono CJK SC"' \
  '"MS Sans Serif"="DejaVu Sans"' |
  iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$out/wine/fonts.reg"
wine regedit /S "$(winepath -w "$out/wine/fonts.reg")" >/dev/null 2>&1

# The station PC speaks Chinese: the tool runs under Wine in the zh_CN locale, made here from
# glibc's locale sources (the system's locales are not touched).
locales=$out/locales
mkdir -p "$locales"
[[ -d $locales/zh_CN.UTF-8 ]] || localedef -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8"

QRMX_STATION_LOCPATH=$locales QRMX_STATION_DIR=$station \
  QRMX_WINDOW_PROBE=$root/build-win32/window_probe.exe \
  build/tests/windows_program_tests "$@"
