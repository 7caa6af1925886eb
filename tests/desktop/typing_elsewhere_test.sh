#!/usr/bin/env bash
# The user answers the save dialog and turns at once to a terminal, typing
# there throughout the work: the progress window and the closing box that
# come up meanwhile take none of the keys. The whole program, with a large
# picture, under a window manager (openbox or metacity)
# on a private Xvfb display; the terminal is an xterm that writes every
# byte it gets to a file.
#
#   typing_elsewhere_test.sh RONDELO DESKTOP_FIXTURE WINDOW_MANAGER [SCREENSHOT_DIR]
set -uo pipefail
rondelo=$1
fixture=$2
window_manager=$3
shots=${4:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# One processor shared with a loaded machine's other work can need minutes.
LAUNCH_TIMEOUT=${LAUNCH_TIMEOUT:-300}
# shellcheck source=tests/desktop/desktop-lib.sh
source "$here/desktop-lib.sh"
# shellcheck source=tests/support/checks.sh
source "$here/../support/checks.sh"

for tool in "$window_manager" xterm xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIPPED: $tool not installed (Debian packages $window_manager, xterm, x11-utils)"
    exit "$DESKTOP_SKIP"
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/typing-elsewhere.XXXXXX")
checks_stderr=$work/stderr
TYPING_PID=
trap '[[ -n $TYPING_PID ]] && kill "$TYPING_PID" 2>/dev/null; stop; rm -rf "$work"' EXIT

start_xvfb || exit 1
start_window_manager "$window_manager" || { fail "$window_manager did not start"; exit 1; }
# A picture whose work lasts some seconds, on every processor: one
# processor alone can be taken by the rest of a loaded machine's work.
"$fixture" textured "$work/large.jpg" 5000 4000 || exit 1

# The terminal: raw mode, so that every key arrives as it is typed (Escape
# and Return as one byte each), and all of it goes to a file.
start_helper_window "$work/xterm.log" "Typing here" \
  xterm -T "Typing here" -geometry 80x24+40+40 \
  -e sh -c "stty raw -echo; exec cat >'$work/typed'" ||
  { fail "no xterm window"; exit 1; }
terminal=$HELPER_WINDOW

shot() { [[ -n $shots ]] && screenshot "$shots/$window_manager-$1.png"; return 0; }
bytes_typed() { stat -c %s "$work/typed" 2>/dev/null || echo 0; }

launch "$work/stdout" "$work/stderr" env LANG=C.UTF-8 "$rondelo"
win=$(wait_for_window Browse) || { fail "no open dialog"; exit 1; }
type_path "$win" "$work/large.jpg" && accept_dialog "$win" ||
  { fail "the open dialog did not take the picture"; exit 1; }
win=$(wait_for_window "Save as") || { fail "no save dialog"; exit 1; }
replace_text "$win" "$work/round" || { fail "typing into the save dialog failed"; exit 1; }

# Return answers the save dialog; at once the user turns to the terminal and
# types there what an editor's user types, Escape, Space and Return among
# it, until the closing box has come.
before=$(bytes_typed)
press Return "$win"
xdo windowactivate "$terminal" 2>/dev/null
poll "$DESKTOP_TIMEOUT" is_active "$terminal" ||
  { fail "the terminal did not become the active window"; exit 1; }
rm -f "$work/stop"
keep_typing "$work/stop" "$work/sent" i h e l l o Escape colon w Return space
progress=$(wait_for_window "Making the round picture…") || progress=
# Half a second on, a window manager that gives the window the keyboard has
# done so.
sleep 0.5
shot progress
progress_active=no
[[ -n $progress ]] && is_active "$progress" && progress_active=yes
# The box, or the end of a run that a typed Escape cancelled.
box_or_end() { window_visible "Vemo-Rondelo 1.0" || launched_ended; }
poll "$LAUNCH_TIMEOUT" box_or_end || desktop_log "no closing box within ${LAUNCH_TIMEOUT}s"
box=$(windows_titled "Vemo-Rondelo 1.0" | head -n 1)
[[ -n $box ]] && sleep 1 # keys typed on across the box's appearance
shot box
touch "$work/stop"
wait "$TYPING_PID"
TYPING_PID=
sent=$(cat "$work/sent" 2>/dev/null || echo 0)
echo "(keys sent to the terminal: $sent)"
poll "$DESKTOP_TIMEOUT" eval '(( $(bytes_typed) - before >= sent ))'

check_equal "the progress window came up" yes "$([[ -n $progress ]] && echo yes || echo no)"
check_equal "the progress window did not take the keyboard" no "$progress_active"
check_equal "the closing box came up" yes "$([[ -n $box ]] && echo yes || echo no)"
check_equal "every key reached the terminal" "$sent" "$(($(bytes_typed) - before))"
check_equal "the terminal is still the active window" "$terminal" "$(active_window)"
check_equal "the closing box still stands" yes \
  "$(window_visible "Vemo-Rondelo 1.0" && echo yes || echo no)"
check_equal "the program still runs" yes "$(launched_running && echo yes || echo no)"

# The user comes to the box, which now takes a key.
if [[ -n $box ]]; then
  xdo windowactivate "$box" 2>/dev/null
  poll "$DESKTOP_TIMEOUT" is_active "$box" || fail "the box could not be activated"
  press_in_box Return "$box"
fi
code=0
poll "$DESKTOP_TIMEOUT" launched_ended || desktop_log "the program did not end after the box's Return"
wait_launched || code=$?
check_equal "exit code" 0 "$code"
check "the PNG was made" "$fixture" check "$work/round.PNG" 5000 4000

checks_summary "typing_elsewhere_$window_manager"
