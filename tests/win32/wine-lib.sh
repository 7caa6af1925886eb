# What the Windows tests under Wine share: a temporary folder removed on
# exit (with the wine server and Xvfb stopped), a fresh 64-bit Wine prefix
# in it, and their checks (tests/support/checks.sh). Source after
# tests/desktop/desktop-lib.sh.
#
#   wine_work_folder NAME     # sets $work, a new /tmp/NAME.XXXXXX
#   make_wine_prefix          # Xvfb, then a 64-bit prefix in $work/prefix
#   pass TITLE / fail TITLE REASON / check TITLE COMMAND..., then
#   wine_results WORD         # every result, then the summary (its status)
# shellcheck shell=bash

# shellcheck source=tests/support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

# Prints every result again, below the long log of a run, and the summary
# line; fails when any check failed.
wine_results() {
  checks_list
  checks_summary "$1"
}

wine_cleanup() {
  if [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]]; then
    timeout 20 wineserver -k 2>/dev/null
    timeout 20 wineserver -w 2>/dev/null
  fi
  stop
  rm -rf "$work"
}

wine_work_folder() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  trap wine_cleanup EXIT
  trap 'exit 130' INT TERM
}

# Starts Xvfb and makes a fresh 64-bit prefix in $work/prefix, with UTF-8
# file names on the Unix side (Wine's user default locale is then 1033,
# English, United States), no Mono or Gecko download prompts (the program
# needs neither) and no debugging output. Ends the script when it fails.
make_wine_prefix() {
  start_xvfb || { echo "FAIL: Xvfb did not start"; exit 1; }
  export WINEPREFIX=$work/prefix WINEARCH=win64
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEDEBUG=-all
  unset LC_ALL LC_MESSAGES
  export LANG=C.UTF-8
  local started=$SECONDS
  if ! timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 ||
    ! timeout 120 wineserver -w; then
    echo "FAIL: the Wine prefix could not be made"
    tail "$work/wineboot.log"
    exit 1
  fi
  echo "Wine prefix made in $((SECONDS - started)) s."
}
