#!/usr/bin/env bash
# Configures and builds into build/ (the default preset of CMakePresets.json): the given
# targets, or everything.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --build --preset default -j "$(nproc)" "${targets[@]}"
