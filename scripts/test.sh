#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, then a short fuzz run (30 s for each
# fuzz target).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
scripts/fuzz.sh 30
