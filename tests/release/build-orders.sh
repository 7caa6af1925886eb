#!/usr/bin/env bash
# The three commands that share build/ (README.md, docs/building.md) must
# each build what they need whatever another left there: in a fresh copy of
# the tree (what git tracks and what is new, without build folders),
# scripts/start.sh, scripts/test.sh and scripts/check-deb.sh run one after
# another so that each is followed once by each other one:
#   start, test, check-deb, start, check-deb, test, start
# scripts/start.sh runs without a display, where the program it built and
# started says "cannot open a display" and exits with 1; scripts/test.sh
# runs one quick test and both desktop tests (RONDELO_TESTS_MATCHING).
#
#   tests/release/build-orders.sh
#   RONDELO_JOBS   processors the builds use (default: 6; the scripts build
#                  with every processor they may use, so this sets their
#                  affinity)
#
# Takes about 10 minutes with 6 processors (the Debian package is built
# twice by each scripts/check-deb.sh). Exits non-zero when a step fails;
# the copy is removed on exit.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
jobs=${RONDELO_JOBS:-6}

copy=$(mktemp -d "${TMPDIR:-/tmp}/rondelo-orders.XXXXXX")
trap 'rm -rf "$copy"' EXIT
git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar -xf - -C "$copy"
cd "$copy" || exit 1
log=$copy/step.log

# shellcheck source=tests/support/checks.sh
source tests/support/checks.sh
# A step that failed, with the end of its log.
step_failed() {
  fail "$1"
  tail -n 30 "$log" | sed 's/^/    /'
}
on_processors() { taskset -c "0-$((jobs - 1))" "$@"; }
previous="a fresh copy"

run_start() {
  local code=0
  on_processors env -u DISPLAY -u WAYLAND_DISPLAY scripts/start.sh >"$log" 2>&1 || code=$?
  if [[ $code -eq 1 ]] && tail -n 1 "$log" | grep -q '^rondelo: cannot open a display'; then
    pass "scripts/start.sh after $previous built the program and started it"
  else
    step_failed "scripts/start.sh after $previous: exit $code"
  fi
  previous=scripts/start.sh
}
run_test() {
  if on_processors env RONDELO_TESTS_MATCHING='^(PickText\.|rondelo_desktop$|platform_gtk_desktop$)' \
    RONDELO_LARGE_TESTS=0 scripts/test.sh >"$log" 2>&1 &&
    grep -q '100% tests passed, 0 tests failed out of [1-9]' "$log"; then
    pass "scripts/test.sh after $previous: $(grep -o '[0-9]* tests failed out of [0-9]*' "$log")"
  else
    step_failed "scripts/test.sh after $previous"
  fi
  previous=scripts/test.sh
}
run_check_deb() {
  if on_processors env RONDELO_DEB_JOBS="$jobs" scripts/check-deb.sh >"$log" 2>&1 &&
    tail -n 1 "$log" | grep -q '^check-deb: [0-9]* passed, 0 failed$'; then
    pass "scripts/check-deb.sh after $previous"
  else
    step_failed "scripts/check-deb.sh after $previous"
  fi
  previous=scripts/check-deb.sh
}

run_start
run_test
run_check_deb
run_start
run_check_deb
run_test
run_start

checks_summary build-orders
