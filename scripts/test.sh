#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the test suite, the Win32 layer under
# Wine, the whole Windows program under Wine (its first run builds Qt for Windows, about half an
# hour), and a short fuzz run (30 s for each fuzz target).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
scripts/test-win32.sh
scripts/test-windows.sh
scripts/fuzz.sh 30
