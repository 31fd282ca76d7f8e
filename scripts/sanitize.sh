#!/usr/bin/env bash
# Builds and runs the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (the asan preset, build-asan/), and the port component's tests with ThreadSanitizer (the tsan
# preset, build-tsan/). Any report fails the run. (GCC warns of uninitialised values inside std::regex and std::function under
# the sanitizers alone; those warnings are off here.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
suppressions=$PWD/scripts/helpers/sanitizer-suppressions

build() {  # preset, targets...
  local preset=$1
  shift
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"
}

build asan
ctest --preset asan -j "$(nproc)"

build tsan serial_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/threads.txt" \
  QT_QPA_PLATFORM=offscreen build-tsan/tests/serial_tests
