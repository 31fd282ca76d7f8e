#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and any named on the command line
# (the benchmarks name their own), when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build libgtest-dev # compiler, build, tests
  clang libclang-rt-14-dev                   # fuzz targets (libFuzzer) and sanitizers
  libbenchmark-dev bsdextrautils             # benchmarks and their table (column)
  qt6-base-dev libxcb1-dev                   # the window; X11 window lookup
  qt6-translations-l10n                      # Qt's own texts in the PC's language
  libsqlite3-dev libpq-dev postgresql        # the station's record; the line's database in tests
  libssl-dev                                 # the certificates the line's owner signs for stations
  libmicrohttpd-dev libcurl4-openssl-dev     # the companion's live page of the line; its alerts
  strace                                     # what the record's journal asks of the disk
  openssl                                    # a throwaway certificate authority for TLS tests
  fonts-wqy-microhei fonts-noto-cjk          # the Chinese captions on Linux (and under Wine)
  xvfb xauth openbox xdotool                 # window tests on a virtual display
  g++-mingw-w64-x86-64-posix wine wine64     # the Windows program, cross-built and run under Wine
  zlib1g-dev libz-mingw-w64-dev              # transcripts unpacked within a bound (Linux, Windows)
  dpkg-dev xz-utils bzip2 tcl perl           # Debian's sources unpacked and built for Windows
  locales                                    # a Chinese locale for the Windows program's test
  tesseract-ocr tesseract-ocr-eng            # reading the Windows program's window under Wine
  tesseract-ocr-chi-sim                      # ... and its Chinese standard buttons
  nodejs chromium                            # the HTML report's charts (npm); the browser test
  systemd libsystemd-dev pkg-config          # systemd-analyze and sd_notify, for the live page's service
  "$@"
)
# npm comes with NodeSource's nodejs, and as a package of its own with Debian's.
command -v npm >/dev/null || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
((${#missing[@]} == 0)) && exit 0

sudo=()
((EUID == 0)) || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
