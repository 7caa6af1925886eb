# shellcheck shell=bash
# Helpers for tests that drive real windows (GTK, or Windows programs under
# Wine) on a private virtual X server (Xvfb) with xdotool. Source this file
# from bash, then:
#
#   start_xvfb                      # own display; DISPLAY exported
#   trap stop EXIT                  # always take the server down
#   launch OUT ERR cmd args...      # run a program in the background, bounded
#   win=$(wait_for_window "Title")  # a visible window with exactly this title
#   type_path "$win" /some/path     # Ctrl+L in a file dialog, then the path
#   type_text "$win" text           # typed into the field that has the focus
#   replace_text "$win" text        # the same, replacing what the field held,
#                                   # read back and typed again where a key
#                                   # was lost
#   accept_dialog "$win"            # Return until the dialog has closed
#   press Escape "$win"             # one key to a window
#   press_in_box Return "$win"      # the same to a message box, once it
#                                   # takes keys
#   close_window "$win"             # as a window manager's close button
#   wait_for_window_gone "Title"
#   wait_launched                   # the program's exit code
#   screenshot picture.png          # the whole screen
#   start_window_manager openbox    # a window manager on the display
#   start_helper_window LOG "Title" cmd args...
#                                   # another program's window (xterm, xev),
#                                   # its id in $HELPER_WINDOW
#   keep_typing STOP COUNT keys...  # in the background: the keys again and
#                                   # again to whatever has the focus, until
#                                   # the file STOP exists; COUNT gets the
#                                   # number of keys sent
#
# Every wait polls for the event it needs (a window mapped, a process
# started or ended) with a timeout, DESKTOP_TIMEOUT seconds (60 by
# default: a loaded machine of two processors can need half of that for a
# window to come), instead of sleeping a fixed time, and a wait that runs
# out says what it waited for. Every xdotool call is bounded, and a program
# started with `launch` is killed by `timeout` after LAUNCH_TIMEOUT seconds
# (120 by default), so a test never hangs. DESKTOP_FOCUS_SETTLE (seconds,
# none by default) is waited after a window has taken the focus and before
# keys are sent to it.

DESKTOP_TIMEOUT=${DESKTOP_TIMEOUT:-60}
LAUNCH_TIMEOUT=${LAUNCH_TIMEOUT:-120}
DESKTOP_FOCUS_SETTLE=${DESKTOP_FOCUS_SETTLE:-}
XVFB_PID=
LAUNCHED_PID=
DESKTOP_DIR=

desktop_log() { echo "desktop: $*" >&2; }

# Polls `"$@"` every 0.1 s until it succeeds or `seconds` have passed.
poll() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}

# xdotool, ended should it hang (a focus that never comes, an X server that
# has stopped answering).
xdo() { timeout 10 xdotool "$@"; }

# Starts Xvfb on a display number it picks itself (-displayfd), exports
# DISPLAY, and sets a quiet, predictable GTK environment: X11 only, no
# accessibility bus, no session services.
start_xvfb() {
  DESKTOP_DIR=$(mktemp -d "${TMPDIR:-/tmp}/desktop-test.XXXXXX") || return 1
  # No key repeats (-r): on a loaded machine a key's release can come late
  # enough for the server to repeat it, and a test that counts keys would
  # count one more.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -r \
    3>"$DESKTOP_DIR/display" >"$DESKTOP_DIR/xvfb.log" 2>&1 &
  XVFB_PID=$!
  if ! poll "$DESKTOP_TIMEOUT" grep -q '^[0-9][0-9]*$' "$DESKTOP_DIR/display"; then
    desktop_log "Xvfb did not start:"
    cat "$DESKTOP_DIR/xvfb.log" >&2
    return 1
  fi
  DISPLAY=":$(head -n 1 "$DESKTOP_DIR/display")"
  export DISPLAY
  unset WAYLAND_DISPLAY
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GIO_USE_VFS=local \
    GSETTINGS_BACKEND=memory GTK_USE_PORTAL=0
  if ! poll "$DESKTOP_TIMEOUT" xdo getdisplaygeometry >/dev/null 2>&1; then
    desktop_log "display $DISPLAY does not answer"
    return 1
  fi
  desktop_log "Xvfb on $DISPLAY"
}

# Ends a launched program that is still running and the X server, and
# removes the working folder. Safe to call more than once.
stop() {
  end_launched
  end_helpers
  if [[ -n $XVFB_PID ]]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
    XVFB_PID=
  fi
  if [[ -n $DESKTOP_DIR ]]; then
    rm -rf "$DESKTOP_DIR"
    DESKTOP_DIR=
  fi
}

# Runs `cmd args...` in the background with stdout to OUT and stderr to ERR,
# killed after LAUNCH_TIMEOUT seconds.
launch() {
  local out=$1 err=$2
  shift 2
  timeout --kill-after=5 "$LAUNCH_TIMEOUT" "$@" >"$out" 2>"$err" &
  LAUNCHED_PID=$!
}

# Whether the launched program is still running.
launched_running() { [[ -n $LAUNCHED_PID ]] && kill -0 "$LAUNCHED_PID" 2>/dev/null; }
launched_ended() { ! launched_running; }

# For a wait that ran out: whether the launched program still runs.
launched_state() {
  [[ -n $LAUNCHED_PID ]] || return 0
  if launched_running; then echo " (the program still runs)"; else
    echo " (the program has ended)"
  fi
}

# Kills the launched program if it is still running.
end_launched() {
  if launched_running; then
    kill "$LAUNCHED_PID" 2>/dev/null
    wait "$LAUNCHED_PID" 2>/dev/null
  fi
  LAUNCHED_PID=
}

# Waits for the launched program to end (it is bounded by its timeout) and
# returns its exit code; 124 means it was killed for running too long.
wait_launched() {
  local pid=$LAUNCHED_PID code=0
  LAUNCHED_PID=
  [[ -n $pid ]] || return 127
  wait "$pid" || code=$?
  return "$code"
}

# A loose anchored regular expression for `xdotool search --name` that
# matches the title TITLE: the X name of a title with letters beyond ASCII
# comes in more than one encoding (UTF-8 or Latin-1 bytes), so each run of
# such letters matches any characters. The caller compares the whole title.
title_pattern() {
  local escaped
  escaped=$(printf '%s' "$1" | LC_ALL=C sed 's/[][\.*^$+?(){}|/]/\\&/g; s/[^[:print:]]\{1,\}/.+/g')
  printf '^%s$' "$escaped"
}

# Prints the ids of the visible windows titled exactly TITLE, one a line,
# leaving out the window SKIP (one just answered that may not have gone
# yet).
windows_titled() {
  local title=$1 skip=${2:-} id
  for id in $(xdo search --onlyvisible --name "$(title_pattern "$title")" 2>/dev/null); do
    [[ $id == "$skip" ]] && continue
    [[ $(xdo getwindowname "$id" 2>/dev/null) == "$title" ]] && printf '%s\n' "$id"
  done
  return 0
}

# Prints the id of a visible window whose title is exactly TITLE, waiting up
# to SECONDS (DESKTOP_TIMEOUT) for it; a window SKIP is passed over. Fails
# when none comes.
wait_for_window() {
  local title=$1 seconds=${2:-$DESKTOP_TIMEOUT} skip=${3:-} ids
  local deadline=$((SECONDS + seconds))
  while :; do
    ids=$(windows_titled "$title" "$skip")
    if [[ -n $ids ]]; then
      printf '%s\n' "${ids%%$'\n'*}"
      return 0
    fi
    if ((SECONDS >= deadline)); then
      desktop_log "no window titled \"$title\" within ${seconds}s$(launched_state)"
      return 1
    fi
    sleep 0.1
  done
}

window_visible() { [[ -n $(windows_titled "$1") ]]; }

# Waits until no visible window is titled TITLE.
wait_for_window_gone() {
  local title=$1 seconds=${2:-$DESKTOP_TIMEOUT}
  local deadline=$((SECONDS + seconds))
  while window_visible "$title"; do
    if ((SECONDS >= deadline)); then
      desktop_log "window \"$title\" still shown after ${seconds}s$(launched_state)"
      return 1
    fi
    sleep 0.1
  done
}

# Gives WINDOW the keyboard focus (there is no window manager on Xvfb, so
# the focus is set directly) and waits until it has it, then
# DESKTOP_FOCUS_SETTLE seconds more when that is set.
focus_window() {
  local window=$1
  if ! window_shown "$window"; then
    desktop_log "window $window is not on the screen to take the focus$(launched_state)"
    return 1
  fi
  xdo windowraise "$window" 2>/dev/null
  if ! poll "$DESKTOP_TIMEOUT" focus_is "$window"; then
    desktop_log "window $window did not take the focus within ${DESKTOP_TIMEOUT}s$(launched_state)"
    return 1
  fi
  if [[ -n $DESKTOP_FOCUS_SETTLE ]]; then sleep "$DESKTOP_FOCUS_SETTLE"; fi
}

focus_is() {
  xdo windowfocus "$1" 2>/dev/null
  [[ $(xdo getwindowfocus 2>/dev/null) == "$1" ]]
}

# Sends one key (xdotool key name: Return, Escape, ctrl+l, ...), to WINDOW
# when given (focusing it first), else to whatever has the focus.
press() {
  local key=$1 window=${2:-}
  if [[ -n $window ]]; then focus_window "$window" || return 1; fi
  xdo key --clearmodifiers "$key"
}

# A message box presses none of its buttons for the keys of its first half
# second: KEY goes to the box WINDOW once BOX_KEY_SETTLE seconds have passed
# since it was found on the screen.
BOX_KEY_SETTLE=${BOX_KEY_SETTLE:-0.7}
press_in_box() {
  sleep "$BOX_KEY_SETTLE"
  press "$1" "$2"
}

# Types TEXT into WINDOW's field that has the focus, after what it holds,
# and reads the field back (field_text): under load xdotool can drop a
# letter that the keyboard map lacks (it maps such a letter to a spare key
# for a moment), so where the field does not end in TEXT, the field is
# emptied and TEXT typed again, up to five times in all. Without xclip the
# text is typed once, unchecked. (Bounded more loosely than one xdotool
# call: a key every 20 ms.)
type_text() { type_and_check "$1" "$2" ends; }

# The same, replacing what the field held (Ctrl+A first): the field must
# then hold TEXT alone.
replace_text() {
  focus_window "$1" || return 1
  xdo key --clearmodifiers ctrl+a || return 1
  type_and_check "$1" "$2" whole
}

type_and_check() {  # WINDOW TEXT ends|whole
  local window=$1 text=$2 rule=$3 attempt held
  for attempt in 1 2 3 4 5; do
    focus_window "$window" || return 1
    if ((attempt > 1)); then
      xdo key --clearmodifiers ctrl+a || return 1
      rule=whole
    fi
    timeout 60 xdotool type --clearmodifiers --delay 20 -- "$text" || return 1
    command -v xclip >/dev/null 2>&1 || return 0
    held=$(field_text "$window") || return 1
    [[ $held == "$text" || ($rule == ends && $held == *"$text") ]] && return 0
    desktop_log "typed \"$text\", the field holds \"$held\" (attempt $attempt)"
  done
  return 1
}

# What WINDOW's field that has the focus holds: selected whole (Ctrl+A) and
# copied (Ctrl+C) to the clipboard, which xclip reads. The clipboard holds a
# mark first, so that a copy that did not happen is never taken for the
# field's text; the field is left selected whole, with the caret at its end.
field_text() {
  local window=$1 mark="(no copy $$ $RANDOM)" owner
  timeout 20 xclip -selection clipboard -i -quiet <<<"$mark" >/dev/null 2>&1 &
  owner=$!
  poll 5 clipboard_holds "$mark"
  focus_window "$window" || return 1
  xdo key --clearmodifiers ctrl+a ctrl+c End || return 1
  poll 5 clipboard_changed_from "$mark"
  timeout 10 xclip -selection clipboard -o 2>/dev/null
  kill "$owner" 2>/dev/null
  wait "$owner" 2>/dev/null
  return 0
}
clipboard_holds() { [[ $(timeout 5 xclip -selection clipboard -o 2>/dev/null) == "$1" ]]; }
clipboard_changed_from() { ! clipboard_holds "$1"; }

# In the file dialog WINDOW: opens the location field (Ctrl+L) and types
# PATH into it, replacing what it held. Return is left to the caller.
type_path() {
  local window=$1 path=$2
  focus_window "$window" || return 1
  xdo key --clearmodifiers ctrl+l || return 1
  replace_text "$window" "$path"
}

# Presses Return in WINDOW until that window has closed. In a save dialog
# the first Return after typing can go to the entry's completion popup,
# which takes it and closes, so one Return does not always answer the
# dialog. A Return is only sent while WINDOW itself is shown and focused.
accept_dialog() {
  local window=$1
  local deadline=$((SECONDS + DESKTOP_TIMEOUT))
  while window_shown "$window"; do
    if ((SECONDS >= deadline)); then
      desktop_log "window $window did not close on Return"
      return 1
    fi
    press Return "$window" 2>/dev/null
    poll 2 window_gone "$window" && return 0
  done
}

# Whether the window with this id is mapped (viewable).
window_shown() {
  xdo search --onlyvisible --name '' 2>/dev/null | grep -qx "$1"
}
window_gone() { ! window_shown "$1"; }

# Sends WINDOW the close request of a window manager's close button, with
# the x_close program at DESKTOP_X_CLOSE.
close_window() {
  "${DESKTOP_X_CLOSE:?set DESKTOP_X_CLOSE to the x_close program}" "$1"
}

# Saves a picture of the whole screen.
screenshot() {
  timeout 20 import -window root "$1"
}

# --- Window managers and other programs' windows ------------------------------

WM_PID=
HELPER_PIDS=()
HELPER_WINDOW=

wm_running() {
  timeout 10 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

# Starts the window manager NAME (openbox, metacity) on the display and
# waits until it manages windows: it names itself on the root window
# (_NET_SUPPORTING_WM_CHECK).
start_window_manager() {
  local name=$1 log=$DESKTOP_DIR/$1.log
  case $name in
    openbox) openbox --sm-disable >"$log" 2>&1 & ;;
    metacity) metacity --replace >"$log" 2>&1 & ;;
    *) desktop_log "no such window manager: $name"; return 1 ;;
  esac
  WM_PID=$!
  if ! poll "$DESKTOP_TIMEOUT" wm_running; then
    if kill -0 "$WM_PID" 2>/dev/null; then
      desktop_log "$name runs but did not name itself on the root window within ${DESKTOP_TIMEOUT}s"
    else
      desktop_log "$name ended before it named itself on the root window:"
    fi
    cat "$log" >&2
    return 1
  fi
  desktop_log "$name manages the windows"
}

# The window manager's active window, as a decimal id (0 for none).
active_window() {
  local id
  id=$(timeout 10 xprop -root -notype _NET_ACTIVE_WINDOW 2>/dev/null | sed -n 's/.*# \(0x[0-9a-f]*\).*/\1/p')
  printf '%d\n' "${id:-0}"
}
is_active() { [[ $(active_window) == "$1" ]]; }

# Starts another program, with its output to LOG, and waits for its window
# titled TITLE, whose id goes to HELPER_WINDOW. Where the wait runs out, it
# says whether the program started at all, and what it wrote.
start_helper_window() {
  local log=$1 title=$2 pid
  shift 2
  "$@" >"$log" 2>&1 &
  pid=$!
  HELPER_PIDS+=("$pid")
  if HELPER_WINDOW=$(wait_for_window "$title" 10 2>/dev/null); then return 0; fi
  # A window mapped while the window manager was still starting can stay
  # unmapped: it is mapped again.
  local id
  for id in $(xdo search --name "$(title_pattern "$title")" 2>/dev/null); do
    desktop_log "window $id \"$title\" exists but is not on the screen after 10s: mapping it again"
    xdo windowmap "$id" 2>/dev/null
  done
  if HELPER_WINDOW=$(wait_for_window "$title" 2>/dev/null); then return 0; fi
  if kill -0 "$pid" 2>/dev/null; then
    desktop_log "$1 runs, but no window titled \"$title\" came within ${DESKTOP_TIMEOUT}s"
  else
    desktop_log "$1 ended before its window \"$title\" came; it wrote:"
    cat "$log" >&2
  fi
  return 1
}

# Ends the window manager and the helper programs (stop does it too).
end_helpers() {
  local pid
  for pid in "${HELPER_PIDS[@]}" $WM_PID; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  HELPER_PIDS=()
  WM_PID=
}

# Sends KEYS... (xdotool key names), 50 ms apart, to whatever has the
# focus, round after round, until the file STOP exists; then one more
# round, and the number of keys sent goes to the file COUNT.
keep_typing() {
  local stop_file=$1 count_file=$2 sent=0
  shift 2
  (
    type_round() {
      timeout 60 xdotool key --delay 50 "$@" || desktop_log "xdotool failed in a round of typing"
      sent=$((sent + $#))
    }
    until [[ -e $stop_file ]]; do type_round "$@"; done
    type_round "$@"
    echo "$sent" >"$count_file"
  ) &
  TYPING_PID=$!
}

# Exit status that ctest counts as a skipped test (SKIP_RETURN_CODE in
# tests/desktop/CMakeLists.txt).
DESKTOP_SKIP=77

# Ends the test as skipped, with the reason, where the virtual X server or
# xdotool is not installed: without them there is no desktop to test on.
skip_without_desktop_tools() {
  local tool missing=()
  for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  ((${#missing[@]} == 0)) && return 0
  echo "SKIPPED: ${missing[*]} not installed (Debian packages xvfb, xdotool)"
  exit "$DESKTOP_SKIP"
}

# Every test that sources this file needs both.
skip_without_desktop_tools
