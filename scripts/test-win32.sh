#!/usr/bin/env bash
# Cross-compiles the tool's Win32 layer and its tests with mingw-w64 (build-win32/) and runs
# them under Wine on a virtual display: registry values written with Wine's reg and regedit,
# COM12 mapped to a pseudo-terminal with an echoing peer, a stand-in tftpd32.exe. A compiler
# warning in the layer fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-win32
scripts/setup.sh
scripts/build.sh pty_echo >/dev/null

cmake -S tests/win32 -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" -j "$(nproc)" >/dev/null

source scripts/helpers/wine-session.sh
start_wine_session "$out"
cleanup() {
  [[ -n ${echo_pid:-} ]] && kill "$echo_pid" 2>/dev/null
  stop_wine_session
}
trap cleanup EXIT

# The port list: Wine's own entries out, the test's in.
serialcomm='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
wine reg delete "$serialcomm" /va /f >/dev/null 2>&1 || true
long_name=$(printf 'N%.0s' $(seq 300))
longest_port=$(printf 'P%.0s' $(seq 255))
too_long_port=$(printf 'Q%.0s' $(seq 256))
cat >"$out/ports.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]
"\\\\Device\\\\Serial0"="COM1"
"\\\\Device\\\\Serial9"="COM10"
"\\\\Device\\\\Serial1"="COM2"
"\\\\Device\\\\QrmxUsb3"="com3"
"\\\\Device\\\\QrmxUsb2"="COM2"

[-HKEY_CURRENT_USER\\Software\\QRMX770Test]

[HKEY_CURRENT_USER\\Software\\QRMX770Test\\Empty]

[HKEY_CURRENT_USER\\Software\\QRMX770Test\\Longest]
"a"="COM1"
"b"="$longest_port"

[HKEY_CURRENT_USER\\Software\\QRMX770Test\\OverLongData]
"a"="COM1"
"b"="$too_long_port"

[HKEY_CURRENT_USER\\Software\\QRMX770Test\\OverLongName]
"a"="COM1"
"$long_name"="COM2"
REG
wine regedit /S "$(winepath -w "$out/ports.reg")" >/dev/null 2>&1

# COM12: Wine's mapping to a pseudo-terminal whose peer echoes.
build/tests/support/pty_echo "$WINEPREFIX/dosdevices/com12" >/dev/null &
echo_pid=$!
for _ in $(seq 100); do [[ -L $WINEPREFIX/dosdevices/com12 ]] && break; sleep 0.1; done

cd "$out"
QRMX_ECHO_PORT=COM12 wine win32_layer_tests.exe
