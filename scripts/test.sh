#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the test suite, the Win32 layer under
# Wine, and a short fuzz run (30 s for each fuzz target).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
scripts/test-win32.sh
scripts/fuzz.sh 30
