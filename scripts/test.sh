#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the test suite, the operator's tool
# built without npm, the Win32 layer under Wine, the whole Windows program under Wine (its first
# run builds Qt for Windows, about half an hour), and a short fuzz run (30 s for each fuzz
# target).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
# The operator's tool needs no npm: configured as if npm were missing, it builds, and only the
# companion's program (whose report page takes its charting library from npm) is left out.
cmake --preset default -B build-no-npm -DNPM=/nonexistent/npm >/dev/null
cmake --build build-no-npm -j "$(nproc)" --target qrmx770_upgrade reports >/dev/null
if cmake --build build-no-npm --target qrmx770_record >/dev/null 2>&1; then
  echo "the companion's program was built without npm" >&2
  exit 1
fi
scripts/test-win32.sh
scripts/test-windows.sh
scripts/fuzz.sh 30
