#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer;
# the fuzz preset) into build-fuzz/ and runs each for the given number of seconds (default 30):
# the tool's model (engine_fuzz, entry_fuzz), quoting/'s writers (quoting_fuzz, and chat_fuzz for
# a chat's text) and the line's connection strings (connection_string_fuzz). Inputs found along
# the way are kept in build-fuzz/corpus/, so later runs start from them. A broken rule or a
# sanitizer report stops the run with a non-zero exit and the input in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

for target in engine_fuzz entry_fuzz quoting_fuzz chat_fuzz connection_string_fuzz; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus" build-fuzz/crashes
  log=build-fuzz/$target.log
  if ! build-fuzz/fuzz/$target "$corpus" -max_total_time="$seconds" -print_final_stats=1 \
    -max_len=4096 -artifact_prefix=build-fuzz/crashes/"$target"- >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "$target: FAILED (input kept in build-fuzz/crashes/)"
    exit 1
  fi
  runs=$(grep -oP 'stat::number_of_executed_units:\s*\K\d+' "$log")
  echo "$target: $runs inputs in $seconds s, every rule held"
done
