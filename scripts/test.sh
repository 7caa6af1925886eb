#!/usr/bin/env bash
# Builds Rondelo and runs every test.
#   RONDELO_BUILD_DIR   build folder (default: build)
#   RONDELO_SANITIZE=1  build with address and undefined-behaviour sanitizers
#   RONDELO_SANITIZE=thread  build with the thread sanitizer
#   RONDELO_TESTS_MATCHING=REGEX  run only the tests whose names match
#   RONDELO_TESTS_EXCLUDING=REGEX skip the tests whose names match
#   RONDELO_LARGE_TESTS=1         also convert the large photos (slow)
#   RONDELO_WARNINGS_AS_ERRORS=1  fail the build on any compiler warning
#   RONDELO_BACKEND=none  no desktop toolkit needed: the core, the scripted
#                         backend and the tests on them, without the program
#                         and the desktop tests
set -euo pipefail
cd "$(dirname "$0")/.."

backend=${RONDELO_BACKEND:-gtk}
if [[ "$backend" == none ]]; then
  scripts/deps.sh test-no-toolkit
else
  scripts/deps.sh test
fi

build_dir=${RONDELO_BUILD_DIR:-build}
sanitize=OFF
sanitize_thread=OFF
case "${RONDELO_SANITIZE:-0}" in
  1) sanitize=ON ;;
  thread) sanitize_thread=ON ;;
esac

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DRONDELO_BENCH=ON \
  -DRONDELO_BACKEND="$backend" \
  -DRONDELO_SANITIZE="$sanitize" -DRONDELO_SANITIZE_THREAD="$sanitize_thread" \
  -DRONDELO_WARNINGS_AS_ERRORS="${RONDELO_WARNINGS_AS_ERRORS:-0}"
cmake --build "$build_dir" -j"$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The desktop toolkit keeps process-lifetime allocations of its own; leaks in
# our code are still reported.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600 \
  ${RONDELO_TESTS_MATCHING:+-R "$RONDELO_TESTS_MATCHING"} \
  ${RONDELO_TESTS_EXCLUDING:+-E "$RONDELO_TESTS_EXCLUDING"}
