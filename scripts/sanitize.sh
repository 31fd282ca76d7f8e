#!/usr/bin/env bash
# Builds and runs the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), and the port component's tests with ThreadSanitizer (build-tsan/). Any report
# fails the run. (GCC warns of uninitialised values inside std::regex and std::function under
# the sanitizers alone; those warnings are off here.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
suppressions=$PWD/scripts/sanitizer-suppressions

build() {  # folder, sanitizer flags, targets...
  local folder=$1 flags=$2
  shift 2
  local targets=()
  for target in "$@"; do targets+=(--target "$target"); done
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Debug -DQRMX_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer -O1 -Wno-maybe-uninitialized" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$folder" -j "$(nproc)" "${targets[@]}"
}

build build-asan "-fsanitize=address,undefined -fno-sanitize-recover=undefined"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$suppressions/leaks.txt:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

build build-tsan "-fsanitize=thread" serial_tests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/threads.txt" \
  QT_QPA_PLATFORM=offscreen build-tsan/tests/serial_tests
