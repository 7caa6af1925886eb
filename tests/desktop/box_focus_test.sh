#!/bin/bash
# The GTK message box and the keyboard, on a private Xvfb display under a
# window manager (openbox), which decides the focus as a desktop does:
#
# - the user turns from the progress window to another window (xev, which
#   prints every key it gets) and types on across the closing box's
#   appearance: the box comes up, stays, and takes none of the keys;
# - without turning away, the box takes the focus, and keys pressed in its
#   first half second (Space, Return, Escape) press none of its buttons;
#   a Return after that does.
#
#   box_focus_test.sh GTK_PROBE
set -u

PROBE=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/desktop/desktop-lib.sh
. "$here/desktop-lib.sh"
# shellcheck source=tests/support/checks.sh
. "$here/../support/checks.sh"
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../lsan.supp:print_suppressions=0}

if ! command -v openbox >/dev/null 2>&1 || ! command -v xev >/dev/null 2>&1; then
  echo "SKIPPED: openbox or xev not installed (Debian packages openbox, x11-utils)"
  exit "$DESKTOP_SKIP"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/box-focus.XXXXXX")
checks_stderr=$work/err
wm_pid=
xev_pid=
end_helpers() {
  local pid
  for pid in $xev_pid $wm_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  xev_pid=
  wm_pid=
}
trap 'end_helpers; stop; rm -rf "$work"' EXIT

wm_running() {
  timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
active_window() {
  printf '%d\n' "$(timeout 5 xprop -root -notype _NET_ACTIVE_WINDOW | sed 's/.*# //; s/,.*//')"
}
is_active() { [[ $(active_window) == "$1" ]]; }
key_presses() { grep -c '^KeyPress event' "$work/xev" 2>/dev/null; }

start_xvfb || exit 1
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
poll "$DESKTOP_TIMEOUT" wm_running || { echo "FAIL: openbox did not start"; exit 1; }

# The other window: xev prints each key it receives, at once.
stdbuf -oL xev -event keyboard -geometry 400x300+20+20 >"$work/xev" 2>&1 &
xev_pid=$!
other=$(wait_for_window "Event Tester") || { echo "FAIL: no xev window"; exit 1; }

# --- Turned away during the work --------------------------------------------------
# 40 keys, 50 ms apart, Space and Return among them; the work ends (and the
# box appears) after the first 10.
keys=()
for _ in $(seq 10); do keys+=(space Return a Escape); done
rm -f "$work/done"
launch "$work/out" "$work/err" "$PROBE" box-after-work "$work/done" "Rondelo 1.0" "Klart." 0x40
if progress=$(wait_for_window "Working"); then
  xdo windowactivate --sync "$other" 2>/dev/null
  if poll 5 is_active "$other"; then pass "the user turned to the other window"; else
    fail "the other window did not become active"
  fi
  before=$(key_presses)
  xdo key --delay 50 "${keys[@]}" &
  typing=$!
  sleep 0.5
  touch "$work/done"
  box=$(wait_for_window "Rondelo 1.0" 10) || box=
  wait "$typing"
  sleep 0.3
  check_equal "the box came up during the typing" yes "$([[ -n $box ]] && echo yes || echo no)"
  check_equal "the other window got every key" 40 "$(($(key_presses) - before))"
  check_equal "the box is still there" yes "$(window_visible "Rondelo 1.0" && echo yes || echo no)"
  check_equal "the other window is still the active one" "$other" "$(active_window)"
  check_equal "the probe has no result yet" "" "$(cat "$work/out")"
  if [[ -n $box ]]; then
    xdo windowactivate --sync "$box" 2>/dev/null
    sleep 0.6
    press Return "$box"
  fi
else
  fail "no progress window"
fi
wait_launched
check_equal "the box turned to and answered with Return" "result:1" "$(cat "$work/out")"

# --- Not turned away -------------------------------------------------------------
# The user stays with the progress window: the box takes the focus, and the
# keys of its first half second do nothing.
rm -f "$work/done"
launch "$work/out" "$work/err" "$PROBE" box-after-work "$work/done" "Rondelo 1.0" "Klart." 0x41
if progress=$(wait_for_window "Working"); then
  xdo windowactivate --sync "$progress" 2>/dev/null
  poll 5 is_active "$progress" || fail "the progress window did not become active"
  touch "$work/done"
fi
if box=$(wait_for_window "Rondelo 1.0"); then
  shown_at=$(date +%s%N)
  focused=no
  poll 2 is_active "$box" && focused=yes
  xdo key space Return Escape
  sent_ms=$((($(date +%s%N) - shown_at) / 1000000))
  echo "(the keys were sent $sent_ms ms after the box was seen)"
  sleep 0.3
  check_equal "the box took the focus" yes "$focused"
  check_equal "the keys were sent within the first half second" yes \
    "$([[ $sent_ms -lt 400 ]] && echo yes || echo no)"
  check_equal "early Space, Return and Escape: the box is still there" yes \
    "$(window_visible "Rondelo 1.0" && echo yes || echo no)"
  check_equal "early keys: no result" "" "$(cat "$work/out")"
  sleep 0.4
  press Return "$box"
else
  fail "no box after the progress window"
fi
wait_launched
check_equal "a Return after the first half second presses OK" "result:1" "$(cat "$work/out")"

checks_summary box_focus
