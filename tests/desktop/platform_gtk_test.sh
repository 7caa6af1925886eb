#!/bin/bash
# The GTK platform layer on a private Xvfb display: file dialogs and message
# boxes are found by their titles and answered with real key presses.
#
#   platform_gtk_test.sh GTK_PROBE X_CLOSE
#
# With DESKTOP_SCREENSHOTS set to a folder, pictures of a dialog and a box
# are saved there.
set -u

PROBE=$1
export DESKTOP_X_CLOSE=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/desktop/desktop-lib.sh
. "$here/desktop-lib.sh"
# shellcheck source=tests/support/checks.sh
. "$here/../support/checks.sh"
# In a sanitizer build, the toolkit's process-lifetime allocations are no
# leaks of ours.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/../lsan.supp:print_suppressions=0}

work=$(mktemp -d "${TMPDIR:-/tmp}/platform-gtk.XXXXXX")
checks_stderr=$work/err
trap 'stop; rm -rf "$work"' EXIT

start_probe() { launch "$work/out" "$work/err" "$PROBE" "$@"; }

# Waits for the probe and checks its exit code and its one result line.
finish_probe() {  # NAME EXPECTED_RESULT
  local code=0
  wait_launched || code=$?
  check_equal "$1: exit code" 0 "$code"
  check_equal "$1: result" "result:$2" "$(cat "$work/out")"
}

# Answers the window titled TITLE with KEY while the probe holds after the
# call, and checks that the closed window has left the screen by then.
answer_and_check_closed() {  # NAME TITLE KEY
  local win hold="$work/hold"
  rm -f "$hold"
  win=$(wait_for_window "$2") || { fail "$1: no window"; return 1; }
  # (A box takes keys only after its first half second; the other windows
  # are given the same wait.)
  press_in_box "$3" "$win"
  if poll "$DESKTOP_TIMEOUT" grep -q '^result:' "$work/out" &&
    wait_for_window_gone "$2"; then
    pass "$1: closed window is off the screen before the call returns"
  else
    fail "$1: closed window still on the screen"
  fi
  touch "$hold"
}

# --- Without a display -----------------------------------------------------------

code=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout "$DESKTOP_TIMEOUT" "$PROBE" startup \
  >"$work/out" 2>"$work/err" || code=$?
check_equal "no display: exit code" 1 "$code"
check_equal "no display: nothing on stdout" "" "$(cat "$work/out")"
check_equal "no display: one line on stderr" 1 "$(wc -l <"$work/err")"
if grep -q '^gtk_probe: cannot open a display: DISPLAY is not set$' "$work/err"; then
  pass "no display: the line says why"
else
  fail "no display: the line says why"
fi

start_xvfb || { echo "FAIL: no virtual display"; exit 1; }

: >"$work/photo.jpg"
: >"$work/bär ö.jpg"
mkdir "$work/sub"

# --- Open dialog ---------------------------------------------------------------

export PROBE_HOLD_FILE="$work/hold"
start_probe open "Bläddra"
answer_and_check_closed "open, Escape" "Bläddra" Escape
finish_probe "open, Escape" ""
unset PROBE_HOLD_FILE

for typed in "$work/photo.jpg" "$work/missing.jpg" "$work/bär ö.jpg"; do
  start_probe open "Browse"
  if win=$(wait_for_window "Browse"); then
    if [[ -n ${DESKTOP_SCREENSHOTS:-} && $typed == *missing* ]]; then
      type_path "$win" "$typed"
      sleep 1 # only for the picture: let the completion settle
      screenshot "$DESKTOP_SCREENSHOTS/open-dialog.png"
    else
      type_path "$win" "$typed"
    fi
    accept_dialog "$win"
  fi
  finish_probe "open, typed ${typed##*/}" "$typed"
done

start_probe open "Browse"
win=$(wait_for_window "Browse") && close_window "$win"
finish_probe "open, close button" ""

# The window class is fixed, whatever the program's file is called (here
# gtk_probe), and it is the one the menu entry names as StartupWMClass.
start_probe open "Browse"
if win=$(wait_for_window "Browse"); then
  if command -v xprop >/dev/null; then
    check_equal "window class" 'WM_CLASS(STRING) = "rondelo", "Rondelo"' \
      "$(timeout 10 xprop -id "$win" WM_CLASS 2>&1)"
  else
    fail "window class: xprop is not installed (Debian package x11-utils)"
  fi
  press Escape "$win"
fi
finish_probe "window class: dialog answered with Escape" ""
check_equal "the menu entry's StartupWMClass is the window class" Rondelo \
  "$(sed -n 's/^StartupWMClass=//p' "$here/../../data/org.rondelo.Rondelo.desktop")"

start_probe open "Browse" "$work/photo.jpg"
win=$(wait_for_window "Browse") && accept_dialog "$win"
finish_probe "open, default path selects the file" "$work/photo.jpg"

# Several files chosen: the first selected by the default path, the others
# with Ctrl and the arrow keys.
mkdir -p "$work/several" && for name in a b c; do : >"$work/several/$name.jpg"; done
start_probe open "Browse" "$work/several/a.jpg"
if win=$(wait_for_window "Browse"); then
  sleep 0.5 # the list selects the file once it is loaded
  press shift+Down "$win" && press shift+Down "$win" && accept_dialog "$win"
fi
finish_probe "open, several chosen" \
  "$work/several/a.jpg"$'\t'"$work/several/b.jpg"$'\t'"$work/several/c.jpg"

# Pictures handed over from three folders: the first one's folder shows its
# pictures selected, the check box names the other two. Return takes all
# four in the order handed over; with the box off the folder's alone; Open
# with nothing selected the box's alone.
handed=$work/handed
mkdir -p "$handed/a" "$handed/b" "$handed/c"
given=("$handed/a/one.jpg" "$handed/b/two.jpg" "$handed/a/three.jpg" "$handed/c/four.jpg")
for picture in "${given[@]}"; do : >"$picture"; done
#   handed_over_case NAME MODE RESULT...   (MODE: keep, off or nothing)
handed_over_case() {
  local name=$1 mode=$2 win wanted code=0
  shift 2
  wanted=$(IFS=$'\t'; echo "$*")
  PROBE_CHOICE=$mode start_probe open Browse "" "*.JPG;*.JPEG|*.JPG;*.JPEG" "${given[@]}"
  if win=$(wait_for_window "Browse"); then
    poll 5 grep -q '^choice:' "$work/out"
    [[ $mode == nothing ]] || accept_dialog "$win"
  fi
  wait_launched || code=$?
  check_equal "$name: exit code" 0 "$code"
  check_equal "$name: the check box" "Also take the 2 other pictures handed over" \
    "$(sed -n 's/^choice://p' "$work/out")"
  check_equal "$name: result" "result:$wanted" "$(grep '^result:' "$work/out")"
}
handed_over_case "open, pictures of three folders" keep "${given[@]}"
handed_over_case "open, the check box turned off" off "${given[0]}" "${given[2]}"
handed_over_case "open, nothing selected" nothing "${given[1]}" "${given[3]}"

# --- Folder dialog ---------------------------------------------------------------

start_probe folder "Save the round pictures in" "$work/sub"
win=$(wait_for_window "Save the round pictures in") && accept_dialog "$win"
finish_probe "folder, Return takes the start folder" "$work/sub"

start_probe folder "Spara de runda bilderna i" "$work/sub"
win=$(wait_for_window "Spara de runda bilderna i") && press Escape "$win"
finish_probe "folder, Escape" ""

# --- Save dialog -----------------------------------------------------------------

start_probe save "Spara som" "" "*.PNG|*.PNG"
win=$(wait_for_window "Spara som") && type_path "$win" "$work/out" &&
  accept_dialog "$win"
finish_probe "save, typed name gets no extension" "$work/out"

# An existing file comes back at once: the caller asks about overwriting.
start_probe save "Spara som" "" "*.PNG|*.PNG"
win=$(wait_for_window "Spara som") && type_path "$win" "$work/photo.jpg" &&
  accept_dialog "$win"
finish_probe "save, existing file without a question" "$work/photo.jpg"

start_probe save "Save as" "$work/sub/new.png" "*.PNG|*.PNG"
win=$(wait_for_window "Save as") && accept_dialog "$win"
finish_probe "save, default path gives folder and name" "$work/sub/new.png"

start_probe save "Save as"
win=$(wait_for_window "Save as") && press Escape "$win"
finish_probe "save, Escape" ""

# Return answers the chooser at once: its own buttons finish their
# activation without GTK's delay, while every other button keeps it.
(cd "$work" && timeout "$DESKTOP_TIMEOUT" "$PROBE" answer-at-once >"$work/out" 2>"$work/err")
check_equal "the chooser's buttons answer at once, no other button" \
  "chooser button:at once|other button:later" "$(paste -sd '|' "$work/out")"

# --- Message boxes ---------------------------------------------------------------

confirm_text="The file will be overwritten. Press OK to accept."
export PROBE_HOLD_FILE="$work/hold"
start_probe box "Vemo-Rondelo 1.0" "$confirm_text" 0x41
if [[ -n ${DESKTOP_SCREENSHOTS:-} ]] && wait_for_window "Vemo-Rondelo 1.0" >/dev/null; then
  sleep 1 # only for the picture: let the box draw
  screenshot "$DESKTOP_SCREENSHOTS/confirm-box.png"
fi
answer_and_check_closed "OK/Cancel box, Return" "Vemo-Rondelo 1.0" Return
finish_probe "OK/Cancel box, Return" 1
unset PROBE_HOLD_FILE

# A box has a taskbar entry; after a progress window it asks for attention,
# so that a user who turned to another window finds it.
in_taskbar() { ! timeout 10 xprop -id "$1" _NET_WM_STATE | grep -q SKIP_TASKBAR; }
asks_for_attention() {
  local flags
  # shellcheck disable=SC2016 # $0 is xprop's, the hints' first field
  flags=$(timeout 10 xprop -id "$1" -notype -f WM_HINTS 32x ' $0' WM_HINTS)
  (( ${flags#WM_HINTS } & 0x100 ))
}
for command in box box-after-progress; do
  start_probe "$command" "Rondelo 1.0" "Klart." 0x40
  if win=$(wait_for_window "Rondelo 1.0"); then
    if in_taskbar "$win"; then pass "$command: in the taskbar"; else
      fail "$command: in the taskbar"
    fi
    expected=no
    [[ $command == box-after-progress ]] && expected=yes
    # The hint is given once the box is mapped.
    # (Where none is wanted, two seconds without one tell enough.)
    wait_s=2
    [[ $expected == yes ]] && wait_s=$DESKTOP_TIMEOUT
    poll "$wait_s" asks_for_attention "$win" && asked=yes || asked=no
    check_equal "$command: asks for attention" "$expected" "$asked"
    press_in_box Return "$win"
  fi
  finish_probe "$command: answered" 1
done

start_probe box "Rondelo 1.0" "Filen kommer att skrivas över. Tryck OK för att acceptera." 0x41
win=$(wait_for_window "Rondelo 1.0") && press_in_box Escape "$win"
finish_probe "OK/Cancel box, Escape" 2

start_probe box "Rondelo 1.0" "$confirm_text" 0x41
win=$(wait_for_window "Rondelo 1.0") && close_window "$win"
finish_probe "OK/Cancel box, close button" 2

start_probe box "Rondelo 1.0" "Klart." 0x40
win=$(wait_for_window "Rondelo 1.0") && press_in_box Return "$win"
finish_probe "information box, Return" 1

# A box with only OK gives OK however it is dismissed.
start_probe box "Vemo-Rondelo 1.0" "Error: Load image." 0x10
win=$(wait_for_window "Vemo-Rondelo 1.0") && press_in_box Escape "$win"
finish_probe "error box, Escape" 1

# --- The progress window -------------------------------------------------------------
# The probe keeps the window going until it is cancelled; Return must not
# cancel it (a key pressed late in the save dialog), the button, Escape and
# the close button must.

progress_title="Making the round picture…"

# Clicks the probe's Cancel button, at the centre the probe printed.
click_cancel() {  # WINDOW
  local centre
  poll "$DESKTOP_TIMEOUT" grep -q '^button:' "$work/out" || return 1
  centre=$(sed -n 's/^button:\([0-9]*\) \([0-9]*\)$/\1 \2/p' "$work/out")
  # shellcheck disable=SC2086 # the two coordinates
  xdo mousemove --window "$1" $centre click 1
}

result_line() { grep '^result:' "$work/out"; }

export PROBE_HOLD_FILE="$work/hold"
start_probe progress "$progress_title" "Cancel"
if win=$(wait_for_window "$progress_title"); then
  # No key does anything in the window's first half second: an Escape
  # typed for another window stops nothing. (Where the machine was too slow
  # to give the window the focus within 300 ms, no Escape is sent: there
  # would be nothing to see.)
  seen_at=$(date +%s%N)
  focus_window "$win"
  sent_ms=$((($(date +%s%N) - seen_at) / 1000000))
  if ((sent_ms < 300)); then
    xdo key Escape
    if poll 1 grep -q '^result:' "$work/out"; then
      fail "progress window, Escape in the first half second does nothing"
    else
      pass "progress window, Escape in the first half second does nothing"
    fi
  else
    echo "(the early Escape went $sent_ms ms after the window was seen: not checked)"
  fi
  if [[ -n ${DESKTOP_SCREENSHOTS:-} ]]; then
    sleep 1 # only for the picture: let the bar move
    screenshot "$DESKTOP_SCREENSHOTS/progress-window.png"
  fi
  press Return "$win"
  # Return is handled at once; the window still runs a second later.
  if poll 1 grep -q '^result:' "$work/out"; then
    fail "progress window, Return does nothing"
  else
    pass "progress window, Return does nothing"
  fi
fi
check_equal "progress window: the bar is named and labelled by the window's text" \
  "bar:$progress_title|$progress_title" "$(grep '^bar:' "$work/out")"
answer_and_check_closed "progress window, Escape" "$progress_title" Escape
unset PROBE_HOLD_FILE
code=0
wait_launched || code=$?
check_equal "progress window, Escape: exit code" 0 "$code"
check_equal "progress window, Escape: result" "result:cancelled" "$(result_line)"

# A new text replaces the title and the bar's name; Escape still cancels.
start_probe progress "Making round picture 1 of 3…" "Cancel" "Making round picture 2 of 3…"
if win=$(wait_for_window "Making round picture 2 of 3…"); then
  check_equal "progress window, new text: the bar is named after it" \
    "bar:Making round picture 2 of 3…|Making round picture 2 of 3…" \
    "$(grep '^bar:' "$work/out" | tail -n 1)"
  press_in_box Escape "$win"
fi
wait_launched
check_equal "progress window, new text, Escape: result" "result:cancelled" "$(result_line)"

start_probe progress "Gör den runda bilden…" "Avbryt"
win=$(wait_for_window "Gör den runda bilden…") && click_cancel "$win"
wait_launched
check_equal "progress window, Avbryt button" "result:cancelled" "$(result_line)"

# Tab reaches the Cancel button, where Return still does nothing and Space
# presses it.
start_probe progress "$progress_title" "Cancel"
if win=$(wait_for_window "$progress_title"); then
  press_in_box Tab "$win" && press Return "$win"
  if poll 1 grep -q '^result:' "$work/out"; then
    fail "progress window, Tab and Return do nothing"
  else
    pass "progress window, Tab and Return do nothing"
  fi
  press space "$win"
fi
wait_launched
check_equal "progress window, Tab and Space" "result:cancelled" "$(result_line)"

start_probe progress "$progress_title" "Cancel"
win=$(wait_for_window "$progress_title") && close_window "$win"
wait_launched
check_equal "progress window, close button" "result:cancelled" "$(result_line)"

# --- Filters, with GTK's own matcher -------------------------------------------------

timeout "$DESKTOP_TIMEOUT" "$PROBE" filter "*.JPG;*.JPEG|*.JPG;*.JPEG" photo.jpg PHOTO.JPG x.Jpeg \
  a.jpeg photo.png photo.jpg.txt jpg >"$work/out" 2>"$work/err"
check_equal "filter *.JPG;*.JPEG" \
  "match:photo.jpg match:PHOTO.JPG match:x.Jpeg match:a.jpeg miss:photo.png miss:photo.jpg.txt miss:jpg" \
  "$(tr '\n' ' ' <"$work/out" | sed 's/ $//')"
timeout "$DESKTOP_TIMEOUT" "$PROBE" filter "Bilder|*.png|Alla|*" out.PNG out.Png out.jpg "a[1].png" \
  >"$work/out" 2>"$work/err"
check_equal "filter *.png, first entry only" \
  "match:out.PNG match:out.Png miss:out.jpg match:a[1].png" \
  "$(tr '\n' ' ' <"$work/out" | sed 's/ $//')"
timeout "$DESKTOP_TIMEOUT" "$PROBE" filter "x|a[1]?.TXT" "a[1]b.txt" "a1b.txt" "A[1]B.TXT" \
  >"$work/out" 2>"$work/err"
check_equal "filter with a bracket, which is no wildcard" \
  "match:a[1]b.txt miss:a1b.txt match:A[1]B.TXT" \
  "$(tr '\n' ' ' <"$work/out" | sed 's/ $//')"

# --- Program parameters ------------------------------------------------------------

timeout "$DESKTOP_TIMEOUT" "$PROBE" parameters /SWEDISH "a b" "" $'caf\xe9' >"$work/out" 2>"$work/err"
check_equal "parameters as given, bytes kept" \
  "$(printf 'parameter:parameters\nparameter:/SWEDISH\nparameter:a b\nparameter:\nparameter:caf\xe9')" \
  "$(cat "$work/out")"

checks_summary platform_gtk
