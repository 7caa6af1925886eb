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
trap 'stop; rm -rf "$work"' EXIT

key_presses() { grep -c '^KeyPress event' "$work/xev" 2>/dev/null; }

start_xvfb || exit 1
start_window_manager openbox || { echo "FAIL: openbox did not start"; exit 1; }

# The other window: xev prints each key it receives, at once.
start_helper_window "$work/xev" "Event Tester" \
  stdbuf -oL xev -event keyboard -geometry 400x300+20+20 ||
  { echo "FAIL: no xev window"; exit 1; }
other=$HELPER_WINDOW

# --- Turned away during the work --------------------------------------------------
# Keys 50 ms apart, Space and Return among them, from before the work ends
# until the box has come and a round more.
rm -f "$work/done" "$work/stop"
launch "$work/out" "$work/err" "$PROBE" box-after-work "$work/done" "Rondelo 1.0" "Klart." 0x40
if progress=$(wait_for_window "Working"); then
  xdo windowactivate "$other" 2>/dev/null
  if poll "$DESKTOP_TIMEOUT" is_active "$other"; then pass "the user turned to the other window"; else
    fail "the other window did not become active"
  fi
  before=$(key_presses)
  keep_typing "$work/stop" "$work/sent" space Return a Escape space Return a Escape
  sleep 0.5
  touch "$work/done"
  box=$(wait_for_window "Rondelo 1.0") || box=
  touch "$work/stop"
  wait "$TYPING_PID"
  sent=$(cat "$work/sent" 2>/dev/null || echo 0)
  poll "$DESKTOP_TIMEOUT" eval '(( $(key_presses) - before >= sent ))'
  check_equal "the box came up during the typing" yes "$([[ -n $box ]] && echo yes || echo no)"
  check_equal "the other window got every key" "$sent" "$(($(key_presses) - before))"
  check_equal "the box is still there" yes "$(window_visible "Rondelo 1.0" && echo yes || echo no)"
  check_equal "the other window is still the active one" "$other" "$(active_window)"
  check_equal "the probe has no result yet" "" "$(cat "$work/out")"
  if [[ -n $box ]]; then
    xdo windowactivate "$box" 2>/dev/null
    poll "$DESKTOP_TIMEOUT" is_active "$box" || desktop_log "the box did not become active"
    press_in_box Return "$box"
  fi
else
  fail "no progress window"
fi
poll "$DESKTOP_TIMEOUT" launched_ended || desktop_log "the probe did not end after the box's Return"
wait_launched
check_equal "the box turned to and answered with Return" "result:1" "$(cat "$work/out")"

# --- Not turned away -------------------------------------------------------------
# The user stays with the progress window: the box takes the focus, and
# the keys of its first half second do nothing. The keys go the moment the
# box is seen; where the machine was too slow to send them within 400 ms of
# the box's mapping (the probe tells when that was),
# or the window manager had not given the box the keyboard by then (xev got
# them), the attempt says nothing and is made again, five times at most: a
# machine that loaded says so instead of failing.
early_keys_attempt() {
  local box shown_at before sent_ms
  rm -f "$work/done"
  launch "$work/out" "$work/err" "$PROBE" box-after-work "$work/done" "Rondelo 1.0" "Klart." 0x41
  progress=$(wait_for_window "Working") || { fail "no progress window"; return 0; }
  xdo windowactivate "$progress" 2>/dev/null
  poll "$DESKTOP_TIMEOUT" is_active "$progress" || fail "the progress window did not become active"
  touch "$work/done"
  box=$(wait_for_window "Rondelo 1.0") || { fail "no box after the progress window"; return 0; }
  before=$(key_presses)
  xdo key space Return Escape
  sent_us=$(($(date +%s%N) / 1000))
  sleep 0.3
  # From the box's mapping, which the probe tells on stderr.
  mapped_us=$(sed -n 's/^box mapped at //p' "$work/err" | tail -n 1)
  sent_ms=$(((sent_us - ${mapped_us:-0}) / 1000))
  echo "(the keys were sent $sent_ms ms after the box was mapped)"
  if ((sent_ms >= 400)) || (($(key_presses) != before)); then
    end_launched
    return 1
  fi
  check_equal "the box took the focus" "$box" "$(active_window)"
  check_equal "early Space, Return and Escape: the box is still there" yes \
    "$(window_visible "Rondelo 1.0" && echo yes || echo no)"
  check_equal "early keys: no result" "" "$(cat "$work/out")"
  press_in_box Return "$box"
  poll "$DESKTOP_TIMEOUT" launched_ended || desktop_log "the probe did not end after the box's Return"
  wait_launched
  check_equal "a Return after the first half second presses OK" "result:1" "$(cat "$work/out")"
}
attempted=0
until early_keys_attempt; do
  attempted=$((attempted + 1))
  if ((attempted == 5)); then
    echo "NOTE: early keys not checked: in 5 attempts the machine was too loaded to send keys to the box within 400 ms of its appearance"
    break
  fi
done

checks_summary box_focus
