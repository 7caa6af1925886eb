#!/usr/bin/env bash
# The Windows program tested as a Windows user meets it: rondelo.exe runs
# under Wine in a virtual X server, and the test finds its dialogs and boxes
# by their titles, types the picture's path as Wine shows it (Z:\...) and
# answers with the keyboard. Also runs the Windows unit tests and checks that
# rondelo.exe writes the same bytes as the Linux program for three pictures.
#
#   tests/win32/e2e.sh [--screenshots DIR]
#   RONDELO_WIN_BUILD_DIR   Windows build folder (default: build-win)
#   RONDELO_BUILD_DIR       Linux build folder holding tests/rondelo_scripted
#                           (default: build; scripts/test.sh makes it)
#   RONDELO_PHOTOS          folder of real photos (default: shared/photos
#                           beside the checkout, or beside the main checkout
#                           when this is a linked git worktree, if there is
#                           one; without photos a generated picture stands in)
#
# Builds what is missing with scripts/build-win.sh. Exits non-zero when any
# check fails; every wait is bounded. The windows are driven with the
# helpers of tests/desktop/desktop-lib.sh. Xvfb and the wine server are
# stopped and the temporary Wine prefix removed on exit.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source_dir=$PWD

screenshot_dir=
if [[ "${1:-}" == --screenshots ]]; then
  screenshot_dir=$(mkdir -p "$2" && cd "$2" && pwd)
fi

win_build=${RONDELO_WIN_BUILD_DIR:-build-win}
linux_build=${RONDELO_BUILD_DIR:-build}

# --- Debian packages ------------------------------------------------------------
"$source_dir/scripts/deps.sh" win-test || exit 1

# --- Desktop helpers ------------------------------------------------------------
# Ends the test as skipped (77), with the reason, where Xvfb or xdotool is
# missing.
# shellcheck source=tests/desktop/desktop-lib.sh
source "$source_dir/tests/desktop/desktop-lib.sh"
# Seconds to wait for one dialog or box: a program pinned to one processor
# that a loaded machine's other work shares can need more than a minute.
DESKTOP_TIMEOUT=120
LAUNCH_TIMEOUT=180    # seconds one run of the program may take in all
# Wine moves the keyboard focus on to the dialog's field a moment after the
# X focus arrives; keys sent before then are lost.
DESKTOP_FOCUS_SETTLE=0.3

# --- Programs -------------------------------------------------------------------
RONDELO_WIN_BUILD_DIR=$win_build RONDELO_WIN_TESTS=1 scripts/build-win.sh || {
  echo "FAIL: the Windows build"
  exit 1
}
exe=$(cd "$win_build" && pwd)/rondelo.exe
unit_tests=$(cd "$win_build" && pwd)/tests/win32/rondelo_win32_tests.exe
linux_program=$linux_build/tests/rondelo_scripted
if [[ ! -x "$linux_program" ]]; then
  echo "FAIL: $linux_program is missing (run scripts/test.sh first)"
  exit 1
fi
linux_program=$(cd "$(dirname "$linux_program")" && pwd)/$(basename "$linux_program")

# --- The Swedish locale -----------------------------------------------------------
# One case runs the program in the Swedish locale alone; Wine takes the
# user's locale from the Unix one, which must exist. As root the locale is
# compiled from the locales package's sources when it is missing.
swedish_locale_ready() { locale -a 2>/dev/null | grep -qix 'sv_SE.utf-\{0,1\}8'; }
if ! swedish_locale_ready; then
  if [[ $(id -u) -eq 0 ]]; then
    localedef -i sv_SE -f UTF-8 sv_SE.UTF-8 || true
  else
    echo "NOTE  the sv_SE.UTF-8 locale is missing; as root: localedef -i sv_SE -f UTF-8 sv_SE.UTF-8"
  fi
fi

# --- Virtual X server and a fresh Wine prefix ------------------------------------
# shellcheck source=tests/win32/wine-lib.sh
source "$source_dir/tests/win32/wine-lib.sh"
wine_work_folder rondelo-wine
make_wine_prefix

# --- Pictures ---------------------------------------------------------------------
pictures=$work/pictures
mkdir -p "$pictures"
# A colour picture of odd size with gradients and hard edges, as PPM.
make_ppm() {
  local width=$1 height=$2
  awk -v w="$width" -v h="$height" 'BEGIN {
    printf "P3\n%d %d\n255\n", w, h
    for (y = 0; y < h; y++) {
      line = ""
      for (x = 0; x < w; x++) {
        r = int(255 * x / (w - 1)); g = int(255 * y / (h - 1))
        b = ((int(x / 16) + int(y / 16)) % 2) ? 230 : 20
        line = line r " " g " " b " "
      }
      print line
    }
  }'
}
make_ppm 321 203 | cjpeg -quality 90 >"$pictures/gradient.jpg"
make_ppm 150 260 | cjpeg -grayscale -progressive -quality 80 >"$pictures/grey.jpg"
make_ppm 97 61 | cjpeg -sample 1x1 -quality 95 >"$pictures/small.jpg"
head -c 4096 /dev/urandom >"$pictures/broken.jpg"

# The folder of real photos: RONDELO_PHOTOS, else shared/photos beside the
# checkout or, in a linked git worktree (whose own parent is a folder of
# worktrees), beside the main checkout; only a folder that exists. Prints
# nothing when there is none.
photos_folder() {
  if [[ -n ${RONDELO_PHOTOS:-} ]]; then
    echo "$RONDELO_PHOTOS"
    return
  fi
  local common candidate
  common=$(git -C "$source_dir" rev-parse --path-format=absolute --git-common-dir 2>/dev/null) ||
    common=
  for candidate in "$source_dir/../shared/photos" \
    ${common:+"$(dirname "$common")/../shared/photos"}; do
    if [[ -d $candidate ]]; then
      (cd "$candidate" && pwd)
      return
    fi
  done
}
photos=$(photos_folder)
photo=
if [[ -n $photos ]]; then
  for candidate in "$photos"/*.jpg "$photos"/*.JPG "$photos"/*.jpeg; do
    [[ -f "$candidate" ]] && { photo=$candidate; break; }
  done
fi
if [[ -n "$photo" ]]; then
  echo "Photo: $photo"
  cp "$photo" "$pictures/photo.jpg"
  same_bytes_pictures=(photo gradient grey)
else
  echo "NOTE  no photo in ${photos:-a shared/photos folder beside the checkout}; a third generated picture stands in"
  same_bytes_pictures=(small gradient grey)
fi

# --- Driving the program ------------------------------------------------------------
# Wine shows the Linux root as drive Z:.
wine_path() { echo "Z:${1//\//\\}"; }

shot() {
  [[ -n "$screenshot_dir" ]] || return 0
  sleep 0.5
  screenshot "$screenshot_dir/$1.png" 2>/dev/null || true
}

# A box, like the progress window, takes no key in its first half second (a
# key typed for another window must not dismiss it); one that came up with
# another program's window in the foreground (or none, as under Wine
# without a window manager) refuses the keyboard in its first second, and
# takes it when the user clicks it, its first half second counted again
# from then. Keys for them wait that long, after a click at the middle of
# the window's left side, away from its buttons and from the icon of the
# title bar that Wine draws itself where it manages the windows (a click
# there opens the window's menu, which the key would then close).
press_in_box() {
  local height
  sleep 1.2
  height=$(xdotool getwindowgeometry --shell "$2" 2>/dev/null | sed -n 's/^HEIGHT=//p')
  xdo mousemove --window "$2" 8 $((${height:-40} / 2)) click 1 2>/dev/null
  sleep 0.6
  press "$@"
}

# Types into a dialog's file-name field (which has the focus) and confirms.
enter_path() {
  local id=$1 path=$2
  type_text "$id" "$path" && press Return "$id"
}

box_log=
# Environment settings for the next program started (NAME=VALUE ...).
program_environment=()
start_program() {
  box_log=$work/boxes-${1//[^A-Za-z0-9]/_}.log
  shift
  # The message-box trace records the text of every box shown.
  launch "$work/stdout.log" "$box_log" \
    env "${program_environment[@]}" WINEDEBUG=trace+msgbox wine "$exe" "$@"
}

# Waits for the program's end; fails unless it ended with exit code 0. Sets
# $problem to what went wrong. (Not run in a subshell: only this shell can
# wait for the program.)
problem=
finish_program() {
  local code=0
  problem=
  if ! poll "$DESKTOP_TIMEOUT" launched_ended; then
    end_launched
    timeout 20 wineserver -k 2>/dev/null
    problem="the program did not end"
    return 1
  fi
  wait_launched || code=$?
  [[ $code -eq 0 ]] || { problem="exit code $code"; return 1; }
}

# The texts of the boxes shown, one a line, as Wine traces them.
boxes_shown() { sed -n 's/.*MSGBOX_OnInit L"\(.*\)"$/\1/p' "$box_log"; }

abandon() {
  after_check=
  end_launched
  timeout 20 wineserver -k 2>/dev/null
  fail "$1" "$2"
}

# One conversion: open dialog, save dialog, optionally the overwrite
# question answered with $answer (Return = OK, Escape = Cancel), and the
# closing box with the text $expected_box (empty: no box at all). Without
# an output name no save dialog is expected. LANGUAGE is en, sv (by the
# /SWEDISH switch) or sv-locale (Swedish by the locale alone: the program
# runs with LC_ALL=sv_SE.UTF-8 and no switch).
#   run_conversion NAME LANGUAGE INPUT OUTPUT_TYPED ANSWER EXPECTED_BOX [SCREENSHOT]
run_conversion() {
  local name=$1 language=$2 input=$3 output=$4 answer=$5 expected_box=$6 screenshot=${7:-}
  local open_title=Browse save_title="Save as" box_title="Vemo-Rondelo 1.0" args=()
  program_environment=()
  if [[ $language == sv* ]]; then
    open_title=Bläddra save_title="Spara som" box_title="Rondelo 1.0"
    args=(/SWEDISH)
  fi
  if [[ $language == sv-locale ]]; then
    args=()
    program_environment=(LC_ALL=sv_SE.UTF-8)
  fi
  start_program "$name" "${args[@]}"
  program_environment=()
  local id question=
  id=$(wait_for_window "$open_title") || { abandon "$name" "no \"$open_title\" dialog"; return; }
  [[ -n "$screenshot" ]] && shot "$screenshot-open"
  enter_path "$id" "$(wine_path "$input")" || { abandon "$name" "typing into the open dialog failed"; return; }
  if [[ -n "$output" ]]; then
    id=$(wait_for_window "$save_title") || { abandon "$name" "no \"$save_title\" dialog"; return; }
    [[ -n "$screenshot" ]] && shot "$screenshot-save"
    # A bare name is taken in the folder the dialog opened in.
    local typed=$output
    [[ $output == /* ]] && typed=$(wine_path "$output")
    enter_path "$id" "$typed" || { abandon "$name" "typing into the save dialog failed"; return; }
  fi
  if [[ -n "$answer" ]]; then
    id=$(wait_for_window "$box_title") || { abandon "$name" "no overwrite question"; return; }
    [[ -n "$screenshot" ]] && shot "$screenshot-question"
    press_in_box "$answer" "$id" || { abandon "$name" "answering the question failed"; return; }
    question=$id
  fi
  if [[ -n "$expected_box" ]]; then
    # The image work of a large photo takes a while before the box comes.
    local deadline=$((SECONDS + LAUNCH_TIMEOUT)) found=
    while ((SECONDS < deadline)) && launched_running; do
      found=$(wait_for_window "$box_title" "" "$question" 2>/dev/null) && break
    done
    [[ -n "$found" ]] || { abandon "$name" "no closing box \"$box_title\""; return; }
    [[ -n "$screenshot" ]] && shot "$screenshot-box"
    press_in_box Return "$found" || { abandon "$name" "closing the box failed"; return; }
  fi
  finish_program || { after_check=; fail "$name" "$problem"; return; }
  local shown wanted
  shown=$(boxes_shown)
  if [[ -n "$answer" ]]; then
    wanted="The file will be overwritten. Press OK to accept."
    [[ $language == sv* ]] &&
      wanted='Filen kommer att skrivas \00f6ver. Tryck OK f\00f6r att acceptera.'
    [[ -n "$expected_box" ]] && wanted+=$'\n'$expected_box
  else
    wanted=$expected_box
  fi
  [[ "$shown" == "$wanted" ]] || { after_check=; fail "$name" "boxes shown: [${shown//$'\n'/ | }], wanted [${wanted//$'\n'/ | }]"; return; }
  if [[ -n "$after_check" ]]; then
    local check=$after_check
    after_check=
    problem=$($check) || { fail "$name" "$problem"; return; }
  fi
  pass "$name"
}
# A command run after the next conversion's boxes were checked; it prints
# what is wrong and fails, or succeeds silently.
after_check=

# --- Windows unit tests -----------------------------------------------------------
if (cd "$work" && timeout 300 wine "$unit_tests" >"$work/unit.log" 2>&1); then
  pass "Windows unit tests ($(grep -a 'passed' "$work/unit.log" | tr -d '\r'))"
else
  cat "$work/unit.log"
  fail "Windows unit tests" "$(grep -a 'passed' "$work/unit.log" | tr -d '\r')"
fi

# --- The cases ------------------------------------------------------------------------
out=$work/out
mkdir -p "$out"

# Conversions, English and Swedish, of the three pictures compared below.
run_conversion "conversion in English" en "$pictures/${same_bytes_pictures[0]}.jpg" \
  "$out/${same_bytes_pictures[0]}" "" "Done." english
run_conversion "conversion with /SWEDISH" sv "$pictures/${same_bytes_pictures[1]}.jpg" \
  "$out/${same_bytes_pictures[1]}.png" "" "Klart." swedish
run_conversion "conversion in Swedish by the locale alone (LC_ALL=sv_SE.UTF-8)" sv-locale \
  "$pictures/small.jpg" "$out/by-locale" "" "Klart."
run_conversion "conversion of a greyscale picture" en "$pictures/${same_bytes_pictures[2]}.jpg" \
  "$out/${same_bytes_pictures[2]}.Png" "" "Done."

# The core gives the dialogs no folder, and the common dialogs then reopen
# the folder last used: the save dialog opens where the picture was just
# chosen, and a bare name lands beside the picture.
beside_picture() {
  [[ -f "$pictures/beside.PNG" ]] || { echo "no beside.PNG in the picture's folder"; return 1; }
}
after_check=beside_picture
run_conversion "the save dialog opens in the picture's folder" en "$pictures/grey.jpg" \
  beside "" "Done."

# Escape in the open dialog: the program ends without any box.
start_program escape
if id=$(wait_for_window Browse); then
  press Escape "$id"
  if finish_program; then
    # Had the save dialog come, the program would still be waiting.
    if [[ -z "$(boxes_shown)" ]]; then
      pass "Escape in the open dialog"
    else
      fail "Escape in the open dialog" "a box was shown: $(boxes_shown)"
    fi
  else
    fail "Escape in the open dialog" "$problem"
  fi
else
  abandon "Escape in the open dialog" "no \"Browse\" dialog"
fi

# The overwrite question: declined leaves the old file alone; accepted
# replaces it. The typed name gets ".PNG" appended before the test.
echo "old content" >"$out/existing.PNG"
old_file_kept() {
  [[ "$(cat "$out/existing.PNG")" == "old content" ]] || { echo "the old file was changed"; return 1; }
}
after_check=old_file_kept
run_conversion "overwrite declined, in Swedish" sv "$pictures/small.jpg" "$out/existing" Escape ""
chmod a-w "$out/existing.PNG"  # read-only: replaced all the same after OK
is_new_png() {
  [[ "$(head -c 8 "$out/existing.PNG" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
    { echo "the file is no PNG"; return 1; }
}
after_check=is_new_png
run_conversion "overwrite accepted (read-only file)" en "$pictures/small.jpg" "$out/existing" Return "Done."

# Failures end with the error box naming the step, and leave no PNG behind.
no_png_left() { [[ ! -e "$out/broken.PNG" ]] || { echo "a PNG was left behind"; return 1; }; }
after_check=no_png_left
run_conversion "broken picture" en "$pictures/broken.jpg" "$out/broken" "" "Error: Load image." error
run_conversion "missing picture, in Swedish" sv "$pictures/none.jpg" "" "" \
  "Fel: Filen existerar inte."
# A name the system gives a device ("nul", which the suffix makes nul.PNG,
# still the device) ends before the work, and nothing is written.
nothing_for_the_device() {
  [[ -z "$(find "$out" -maxdepth 1 -iname 'nul*')" ]] || { echo "a file was written for the device"; return 1; }
}
after_check=nothing_for_the_device
run_conversion "a device's name typed (nul)" en "$pictures/small.jpg" "$out/nul" "" "Error: Save image."

# A killed run's leftover beside the name is deleted by the next run of the
# same user; one of the same pattern that another user owns (a file of
# another Unix user, which Wine gives another owner) is theirs and stays.
shared_out=$out/shared
mkdir -p "$shared_out"
chmod 1777 "$shared_out"
echo ours >"$shared_out/.kept.PNG.0123abcd.part"
echo theirs >"$shared_out/.kept.PNG.89abcdef.part"
chown nobody "$shared_out/.kept.PNG.89abcdef.part"
only_anothers_leftover_kept() {
  [[ ! -e "$shared_out/.kept.PNG.0123abcd.part" ]] || { echo "this user's leftover was kept"; return 1; }
  [[ "$(cat "$shared_out/.kept.PNG.89abcdef.part" 2>/dev/null)" == theirs ]] ||
    { echo "another user's leftover was deleted"; return 1; }
}
after_check=only_anothers_leftover_kept
run_conversion "the clean-up keeps another user's leftover" en "$pictures/small.jpg" \
  "$shared_out/kept" "" "Done."

# An old file accepted for replacing stays until a whole new PNG replaces
# it: a step that fails leaves its bytes.
echo "old content" >"$out/kept.PNG"
old_kept_after_failure() {
  [[ "$(cat "$out/kept.PNG" 2>/dev/null)" == "old content" ]] ||
    { echo "the old file was changed or deleted"; return 1; }
}
after_check=old_kept_after_failure
run_conversion "a failure after the overwrite question keeps the old file" en \
  "$pictures/broken.jpg" "$out/kept" Return "Error: Load image." error

# --- The progress window ---------------------------------------------------------------
# On one processor a large picture takes seconds: the progress window comes
# by itself half a second after the save dialog's answer, titled in the
# run's language, and is gone before the closing box; Escape in it ends the
# run at once with no box and no file.
fixture=$linux_build/tests/desktop/desktop_fixture
"$fixture" textured "$pictures/large.jpg" 5000 4000 &&
  "$fixture" textured "$pictures/huge.jpg" 8000 6000 ||
  fail "the large pictures" "desktop_fixture could not make them"

#   progress_window_case NAME LANGUAGE PICTURE OUTPUT KEY
# LANGUAGE en or sv (/SWEDISH); KEY Escape cancels in the progress window,
# none lets the work finish.
progress_window_case() {
  local name=$1 language=$2 picture=$3 output=$4 key=$5
  local open_title=Browse save_title="Save as" box_title="Vemo-Rondelo 1.0"
  local progress_title="Making the round picture…" done_text=Done. args=()
  if [[ $language == sv ]]; then
    open_title=Bläddra save_title="Spara som" box_title="Rondelo 1.0"
    progress_title="Gör den runda bilden…" done_text=Klart. args=(/SWEDISH)
  fi
  box_log=$work/boxes-${name//[^A-Za-z0-9]/_}.log
  launch "$work/stdout.log" "$box_log" \
    taskset -c 0 env WINEDEBUG=trace+msgbox wine "$exe" "${args[@]}"
  local id progress
  id=$(wait_for_window "$open_title") || { abandon "$name" "no \"$open_title\" dialog"; return; }
  enter_path "$id" "$(wine_path "$picture")" || { abandon "$name" "typing into the open dialog failed"; return; }
  id=$(wait_for_window "$save_title") || { abandon "$name" "no \"$save_title\" dialog"; return; }
  enter_path "$id" "$(wine_path "$output")" || { abandon "$name" "typing into the save dialog failed"; return; }
  progress=$(wait_for_window "$progress_title") || { abandon "$name" "no progress window"; return; }
  shot "$name-progress"
  if [[ $key == Escape ]]; then
    press_in_box Escape "$progress" || { abandon "$name" "pressing Escape failed"; return; }
    finish_program || { fail "$name" "$problem"; return; }
    [[ -z "$(boxes_shown)" ]] || { fail "$name" "a box was shown: $(boxes_shown)"; return; }
    [[ ! -e "$output.PNG" ]] || { fail "$name" "a file was left"; return; }
  else
    local box
    box=$(wait_for_window "$box_title" "$LAUNCH_TIMEOUT") || { abandon "$name" "no closing box"; return; }
    if window_shown "$progress"; then
      abandon "$name" "the progress window is still shown beside the closing box"
      return
    fi
    press_in_box Return "$box" || { abandon "$name" "closing the box failed"; return; }
    finish_program || { fail "$name" "$problem"; return; }
    [[ "$(boxes_shown)" == "$done_text" ]] || { fail "$name" "boxes shown: $(boxes_shown)"; return; }
    "$fixture" check "$output.PNG" 5000 4000 || { fail "$name" "no round cut-out written"; return; }
  fi
  pass "$name"
}
progress_window_case "a long conversion shows the progress window, gone before the box" \
  en "$pictures/large.jpg" "$out/large" none
progress_window_case "Escape in the progress window cancels: no box, no file (Swedish)" \
  sv "$pictures/huge.jpg" "$out/huge" Escape

# An old file accepted for replacing, then Escape in the progress window:
# the old file keeps its bytes, and no box follows the question.
cancel_over_old_file() {
  local name="Escape in the progress window keeps the old file"
  local output=$out/huge-old id progress
  echo "old content" >"$output.PNG"
  box_log=$work/boxes-cancel-over-old-file.log
  launch "$work/stdout.log" "$box_log" \
    taskset -c 0 env WINEDEBUG=trace+msgbox wine "$exe"
  id=$(wait_for_window Browse) || { abandon "$name" "no \"Browse\" dialog"; return; }
  enter_path "$id" "$(wine_path "$pictures/huge.jpg")" || { abandon "$name" "typing into the open dialog failed"; return; }
  id=$(wait_for_window "Save as") || { abandon "$name" "no \"Save as\" dialog"; return; }
  enter_path "$id" "$(wine_path "$output")" || { abandon "$name" "typing into the save dialog failed"; return; }
  id=$(wait_for_window "Vemo-Rondelo 1.0") || { abandon "$name" "no overwrite question"; return; }
  press_in_box Return "$id" || { abandon "$name" "answering the question failed"; return; }
  progress=$(wait_for_window "Making the round picture…") || { abandon "$name" "no progress window"; return; }
  press_in_box Escape "$progress" || { abandon "$name" "pressing Escape failed"; return; }
  finish_program || { fail "$name" "$problem"; return; }
  [[ "$(boxes_shown)" == "The file will be overwritten. Press OK to accept." ]] ||
    { fail "$name" "boxes shown: $(boxes_shown)"; return; }
  [[ "$(cat "$output.PNG" 2>/dev/null)" == "old content" ]] ||
    { fail "$name" "the old file was changed or deleted"; return; }
  pass "$name"
}
cancel_over_old_file

# --- Typing in another window throughout the work (openbox) ---------------------------
# Under a window manager that gives the keyboard to each new window it may
# (openbox), the user answers the save dialog, turns at once to a terminal
# (an xterm that writes every byte it gets to a file) and types there until
# the closing box has come: the progress window and the box take none of
# the keys, the PNG is made, and the box stands until the user clicks it.
typing_elsewhere_case() {
  local name="typing in a terminal throughout the work: no key goes to the program's windows"
  local output=$out/typed-elsewhere id progress box before sent progress_active=no
  if ! command -v openbox >/dev/null 2>&1 || ! command -v xterm >/dev/null 2>&1; then
    fail "$name" "openbox or xterm is not installed"
    return
  fi
  start_window_manager openbox || { fail "$name" "openbox did not start"; return; }
  start_helper_window "$work/xterm.log" "Typing here" \
    xterm -T "Typing here" -geometry 80x24+40+40 \
    -e sh -c "stty raw -echo; exec cat >'$work/typed'" ||
    { end_helpers; fail "$name" "no xterm window"; return; }
  local terminal=$HELPER_WINDOW
  bytes_typed() { stat -c %s "$work/typed" 2>/dev/null || echo 0; }
  box_log=$work/boxes-typing-elsewhere.log
  launch "$work/stdout.log" "$box_log" \
    taskset -c 0 env WINEDEBUG=trace+msgbox wine "$exe"
  id=$(wait_for_window Browse) || { end_helpers; abandon "$name" "no \"Browse\" dialog"; return; }
  enter_path "$id" "$(wine_path "$pictures/huge.jpg")" ||
    { end_helpers; abandon "$name" "typing into the open dialog failed"; return; }
  id=$(wait_for_window "Save as") || { end_helpers; abandon "$name" "no \"Save as\" dialog"; return; }
  type_text "$id" "$(wine_path "$output")" ||
    { end_helpers; abandon "$name" "typing into the save dialog failed"; return; }
  before=$(bytes_typed)
  press Return "$id"
  xdo windowactivate "$terminal" 2>/dev/null
  poll "$DESKTOP_TIMEOUT" is_active "$terminal" ||
    { end_helpers; abandon "$name" "the terminal did not become the active window"; return; }
  rm -f "$work/stop-typing"
  keep_typing "$work/stop-typing" "$work/sent" i h e l l o Escape colon w Return space
  progress=$(wait_for_window "Making the round picture…") || progress=
  sleep 0.5
  shot wine-openbox-progress
  [[ -n $progress ]] && is_active "$progress" && progress_active=yes
  box_or_end() { window_visible "Vemo-Rondelo 1.0" || launched_ended; }
  poll "$LAUNCH_TIMEOUT" box_or_end
  box=$(windows_titled "Vemo-Rondelo 1.0" | head -n 1)
  [[ -n $box ]] && sleep 1.5 # keys typed on across the box's appearance
  shot wine-openbox-box
  touch "$work/stop-typing"
  wait "$TYPING_PID"
  sent=$(cat "$work/sent" 2>/dev/null || echo 0)
  poll "$DESKTOP_TIMEOUT" eval '(( $(bytes_typed) - before >= sent ))'
  local problems=()
  [[ -n $progress ]] || problems+=("no progress window")
  [[ $progress_active == no ]] || problems+=("the progress window took the keyboard")
  (($(bytes_typed) - before == sent)) ||
    problems+=("the terminal got $(($(bytes_typed) - before)) of $sent keys")
  [[ -n $box ]] || problems+=("no closing box stands")
  is_active "$terminal" || problems+=("the terminal is no longer the active window")
  if [[ -n $box ]]; then
    # The user clicks the box, which then takes the keyboard.
    xdo mousemove --window "$box" 20 20 click 1
    poll "$DESKTOP_TIMEOUT" is_active "$box" || problems+=("a click did not activate the box")
    press_in_box Return "$box"
  fi
  finish_program || problems+=("$problem")
  end_helpers
  [[ "$(boxes_shown)" == "Done." ]] || problems+=("boxes shown: [$(boxes_shown)]")
  "$fixture" check "$output.PNG" 8000 6000 >/dev/null 2>&1 || problems+=("no round cut-out written")
  echo "(keys typed in the terminal: $sent)"
  if ((${#problems[@]} == 0)); then pass "$name"; else
    fail "$name" "$(IFS=';'; echo "${problems[*]}")"
  fi
}
TYPING_PID=
typing_elsewhere_case

# --- A picture handed over as Explorer passes it --------------------------------------
# "Open with", a drop on the icon and "Send to" start the program with the
# picture's full path as a parameter, quoted when it holds spaces. The open
# dialog then starts in the picture's folder with its name filled in, so a
# bare Return takes it; a language switch still works beside it.
handed_dir="$pictures/mapp med åäö"
mkdir -p "$handed_dir"
cp "$pictures/gradient.jpg" "$handed_dir/sjö bild.jpg"
#   run_handed_over NAME OPEN_TITLE SAVE_TITLE BOX_TITLE BOX_TEXT OUTPUT PARAMETER...
run_handed_over() {
  local name=$1 open_title=$2 save_title=$3 box_title=$4 box_text=$5 output=$6 id
  shift 6
  rm -f "$output"
  start_program "$name" "$@"
  id=$(wait_for_window "$open_title") || { abandon "$name" "no \"$open_title\" dialog"; return; }
  press Return "$id" || { abandon "$name" "Return in the open dialog failed"; return; }
  id=$(wait_for_window "$save_title") ||
    { abandon "$name" "no \"$save_title\" dialog: the handed-over picture was not taken"; return; }
  enter_path "$id" "$(wine_path "$output")" || { abandon "$name" "typing into the save dialog failed"; return; }
  id=$(wait_for_window "$box_title" "$LAUNCH_TIMEOUT") || { abandon "$name" "no closing box"; return; }
  press_in_box Return "$id" || { abandon "$name" "closing the box failed"; return; }
  finish_program || { fail "$name" "$problem"; return; }
  [[ "$(boxes_shown)" == "$box_text" ]] ||
    { fail "$name" "boxes shown: [$(boxes_shown)], wanted [$box_text]"; return; }
  [[ -f "$output" ]] || { fail "$name" "no PNG written"; return; }
  pass "$name"
}
run_handed_over "a handed-over picture (spaces, non-ASCII letters) taken with Return" \
  Browse "Save as" "Vemo-Rondelo 1.0" "Done." "$out/handed over.PNG" \
  "$(wine_path "$handed_dir/sjö bild.jpg")"
run_handed_over "a handed-over picture beside /SWEDISH" \
  Bläddra "Spara som" "Rondelo 1.0" "Klart." "$out/handed over sv.PNG" \
  /SWEDISH "$(wine_path "$handed_dir/sjö bild.jpg")"
# The same bytes as the Linux program makes of the picture.
printf 'dialog %s\ndialog %s\n' "$pictures/gradient.jpg" "$work/linux-handed.PNG" \
  >"$work/script-handed"
if ! RONDELO_SCRIPT=$work/script-handed timeout "$LAUNCH_TIMEOUT" "$linux_program"; then
  fail "same bytes: handed-over picture" "the Linux program failed"
elif [[ ! -f "$out/handed over.PNG" ]]; then
  fail "same bytes: handed-over picture" "rondelo.exe wrote no PNG"
elif cmp -s "$out/handed over.PNG" "$work/linux-handed.PNG" &&
     cmp -s "$out/handed over sv.PNG" "$work/linux-handed.PNG"; then
  pass "same bytes: handed-over picture ($(stat -c %s "$out/handed over.PNG") bytes)"
else
  fail "same bytes: handed-over picture" "the PNGs differ from the Linux program's"
fi

# --- Several pictures in one run --------------------------------------------------------
# "Send to" and a drop on the icon give every picture on one command line;
# "Open with" on a selection starts one program per picture, all at once,
# and the later ones hand their pictures to the first, which shows one open
# dialog with them all selected. Return there, Return in the folder dialog
# (which starts in the pictures' folder), and one box; the PNGs stand
# beside the pictures.
many_dir=$pictures/många
#   run_several NAME PROCESSES   PROCESSES: one (one command line) or each
run_several() {
  local name=$1 processes=$2 id count pids=() pid code=0 logs=()
  rm -rf "$many_dir"
  mkdir -p "$many_dir"
  cp "$pictures/gradient.jpg" "$many_dir/ett.jpg"
  cp "$pictures/grey.jpg" "$many_dir/två.jpg"
  cp "$pictures/small.jpg" "$many_dir/tre.JPG"
  local given=("$(wine_path "$many_dir/ett.jpg")" "$(wine_path "$many_dir/två.jpg")"
    "$(wine_path "$many_dir/tre.JPG")")
  if [[ $processes == one ]]; then
    logs=("$work/boxes-several-one.log")
    timeout --kill-after=5 "$LAUNCH_TIMEOUT" env WINEDEBUG=trace+msgbox wine "$exe" "${given[@]}" \
      >"$work/stdout.log" 2>"${logs[0]}" &
    pids=($!)
  else
    for picture in "${given[@]}"; do
      logs+=("$work/boxes-several-${#logs[@]}.log")
      timeout --kill-after=5 "$LAUNCH_TIMEOUT" env WINEDEBUG=trace+msgbox wine "$exe" "$picture" \
        >"$work/stdout.log" 2>"${logs[-1]}" &
      pids+=($!)
    done
  fi
  id=$(wait_for_window Browse) || { kill "${pids[@]}" 2>/dev/null; abandon "$name" "no \"Browse\" dialog"; return; }
  if [[ $processes == each ]]; then
    # The later programs end once they handed their pictures over.
    local deadline=$((SECONDS + DESKTOP_TIMEOUT)) running=3
    while ((SECONDS < deadline)); do
      running=0
      for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && running=$((running + 1)); done
      ((running <= 1)) && break
      sleep 0.2
    done
    ((running == 1)) || { kill "${pids[@]}" 2>/dev/null; abandon "$name" "$running programs still running"; return; }
  fi
  count=$(xdotool search --onlyvisible --name '^Browse$' 2>/dev/null | wc -l)
  ((count == 1)) || { kill "${pids[@]}" 2>/dev/null; abandon "$name" "$count open dialogs"; return; }
  sleep 0.5
  press Return "$id" || { kill "${pids[@]}" 2>/dev/null; abandon "$name" "Return in the open dialog failed"; return; }
  id=$(wait_for_window "Save the round pictures in") ||
    { kill "${pids[@]}" 2>/dev/null; abandon "$name" "no folder dialog: the pictures were not all taken"; return; }
  sleep 0.5
  press Return "$id" || { kill "${pids[@]}" 2>/dev/null; abandon "$name" "Return in the folder dialog failed"; return; }
  id=$(wait_for_window "Vemo-Rondelo 1.0" "$LAUNCH_TIMEOUT") ||
    { kill "${pids[@]}" 2>/dev/null; abandon "$name" "no closing box"; return; }
  press_in_box Return "$id" || { kill "${pids[@]}" 2>/dev/null; abandon "$name" "closing the box failed"; return; }
  for pid in "${pids[@]}"; do wait "$pid" || code=$?; done
  ((code == 0)) || { fail "$name" "exit code $code"; return; }
  local shown
  shown=$(cat "${logs[@]}" | sed -n 's/.*MSGBOX_OnInit L"\(.*\)"$/\1/p')
  [[ "$shown" == "Done: 3 round pictures." ]] || { fail "$name" "boxes shown: [$shown]"; return; }
  for png in ett två tre; do
    [[ -f "$many_dir/$png.PNG" ]] || { fail "$name" "no $png.PNG beside the pictures"; return; }
  done
  cmp -s "$many_dir/ett.PNG" "$out/handed over.PNG" ||
    { fail "$name" "ett.PNG differs from the single run's PNG of the same picture"; return; }
  pass "$name"
}
run_several "three pictures on one command line: one open dialog, one folder, one box" one
run_several "three programs started at once, a picture each: one run, one open dialog" each

# --- A picture in a folder of more than 260 characters ------------------------------------
# The open dialog starts in the picture's own folder with its name, or where
# the dialog cannot open that folder (Wine's cannot) with nothing filled in:
# a picture of the same name in the working folder is never converted.
deep=$pictures
for part in a b c d e f; do deep+=/$(printf "$part%.0s" {1..45}); done
mkdir -p "$deep" "$work/decoy"
cp "$pictures/small.jpg" "$deep/photo.jpg"
cp "$pictures/grey.jpg" "$work/decoy/photo.jpg"
deep_picture_case() {
  local name="a picture in a folder of ${#deep} characters: the decoy of its name is never converted"
  local id
  rm -f "$out/deep.PNG"
  box_log=$work/boxes-deep.log
  (cd "$work/decoy" && exec timeout --kill-after=5 "$LAUNCH_TIMEOUT" env WINEDEBUG=trace+msgbox \
    wine "$exe" "$(wine_path "$deep/photo.jpg")") >"$work/stdout.log" 2>"$box_log" &
  LAUNCHED_PID=$!
  id=$(wait_for_window Browse) || { abandon "$name" "no \"Browse\" dialog"; return; }
  sleep 0.5
  press Return "$id" || { abandon "$name" "Return in the open dialog failed"; return; }
  local save
  if save=$(wait_for_window "Save as" 5 2>/dev/null); then
    # The dialog took a picture: it must be the one handed over.
    enter_path "$save" "$(wine_path "$out/deep")" || { abandon "$name" "typing into the save dialog failed"; return; }
    id=$(wait_for_window "Vemo-Rondelo 1.0" "$LAUNCH_TIMEOUT") || { abandon "$name" "no closing box"; return; }
    press_in_box Return "$id"
    finish_program || { fail "$name" "$problem"; return; }
    "$fixture" check "$out/deep.PNG" 97 61 >/dev/null 2>&1 ||
      { fail "$name" "the PNG written is not of the handed-over picture"; return; }
  else
    # Nothing was filled in: Return chose nothing, the dialog is still up.
    window_shown "$id" || { abandon "$name" "the open dialog went without a save dialog"; return; }
    press Escape "$id" || { abandon "$name" "Escape in the open dialog failed"; return; }
    finish_program || { fail "$name" "$problem"; return; }
    [[ -z "$(boxes_shown)" ]] || { fail "$name" "a box was shown: $(boxes_shown)"; return; }
  fi
  pass "$name"
}
deep_picture_case

# --- Pictures of several folders and of folders the dialog cannot open -----------------
# "Send to" with a picture beside and one in a folder of 425 characters (one
# command line), and "Open with" on two pictures in a folder of 348
# characters (two programs, the second while the first's dialog is up): the
# field names what the dialog can show, its check box the others. Return
# takes them all (with the field empty too), the folder dialog gets the
# output folder typed, one box says both were made, and each PNG has the
# bytes the Linux program makes of its picture.
far=$pictures
for part in g h i j k l m n; do far+=/$(printf "$part%.0s" {1..50}); done
far=${far:0:425}
deep348=$pictures
for part in p q r s s t; do deep348+=/$(printf "$part%.0s" {1..56}); done
deep348=${deep348:0:348}
mkdir -p "$far" "$deep348"
cp "$pictures/grey.jpg" "$far/second.jpg"
cp "$pictures/gradient.jpg" "$deep348/ett.jpg"
cp "$pictures/small.jpg" "$deep348/två.jpg"
cp "$pictures/small.jpg" "$pictures/first.jpg"
#   several_folders_case NAME PROCESSES PICTURE...   PROCESSES: one or each
several_folders_case() {
  local name="$1 (folders of ${#far} and ${#deep348} characters)" processes=$2 id pid pids=() logs=() code=0
  shift 2
  local made=$work/several-out picture png
  rm -rf "$made" && mkdir -p "$made"
  local given=()
  for picture in "$@"; do given+=("$(wine_path "$picture")"); done
  if [[ $processes == one ]]; then
    logs=("$work/boxes-folders-one.log")
    timeout --kill-after=5 "$LAUNCH_TIMEOUT" env WINEDEBUG=trace+msgbox wine "$exe" "${given[@]}" \
      >"$work/stdout.log" 2>"${logs[0]}" &
    pids=($!)
    id=$(wait_for_window Browse) || { kill "${pids[@]}" 2>/dev/null; abandon "$name" "no \"Browse\" dialog"; return; }
  else
    logs=("$work/boxes-folders-0.log" "$work/boxes-folders-1.log")
    timeout --kill-after=5 "$LAUNCH_TIMEOUT" env WINEDEBUG=trace+msgbox wine "$exe" "${given[0]}" \
      >"$work/stdout.log" 2>"${logs[0]}" &
    pids=($!)
    id=$(wait_for_window Browse) || { kill "${pids[@]}" 2>/dev/null; abandon "$name" "no \"Browse\" dialog"; return; }
    # The later program hands its picture over and ends.
    timeout --kill-after=5 "$LAUNCH_TIMEOUT" env WINEDEBUG=trace+msgbox wine "$exe" "${given[1]}" \
      >"$work/stdout.log" 2>"${logs[1]}" || { kill "${pids[@]}" 2>/dev/null; abandon "$name" "the later program failed"; return; }
  fi
  sleep 1
  press Return "$id" || { kill "${pids[@]}" 2>/dev/null; abandon "$name" "Return in the open dialog failed"; return; }
  id=$(wait_for_window "Save the round pictures in") ||
    { kill "${pids[@]}" 2>/dev/null; abandon "$name" "no folder dialog: the pictures were not all taken"; return; }
  sleep 0.5
  replace_text "$id" "$(wine_path "$made")" && press Return "$id" ||
    { kill "${pids[@]}" 2>/dev/null; abandon "$name" "typing into the folder dialog failed"; return; }
  id=$(wait_for_window "Vemo-Rondelo 1.0" "$LAUNCH_TIMEOUT") ||
    { kill "${pids[@]}" 2>/dev/null; abandon "$name" "no closing box"; return; }
  press_in_box Return "$id" || { kill "${pids[@]}" 2>/dev/null; abandon "$name" "closing the box failed"; return; }
  for pid in "${pids[@]}"; do wait "$pid" || code=$?; done
  ((code == 0)) || { fail "$name" "exit code $code"; return; }
  local shown
  shown=$(cat "${logs[@]}" | sed -n 's/.*MSGBOX_OnInit L"\(.*\)"$/\1/p')
  [[ "$shown" == "Done: 2 round pictures." ]] || { fail "$name" "boxes shown: [$shown]"; return; }
  for picture in "$@"; do
    png=$(basename "$picture")
    png=$made/${png%.*}.PNG
    printf 'dialog %s\ndialog %s\n' "$picture" "$work/linux-single.PNG" >"$work/script-single"
    rm -f "$work/linux-single.PNG"
    RONDELO_SCRIPT=$work/script-single timeout "$LAUNCH_TIMEOUT" "$linux_program" ||
      { fail "$name" "the Linux program failed"; return; }
    cmp -s "$png" "$work/linux-single.PNG" ||
      { fail "$name" "$(basename "$png") is missing or differs from the single run's"; return; }
  done
  pass "$name"
}
several_folders_case "\"Send to\" with a picture beside and one in a long folder: both made" \
  one "$pictures/first.jpg" "$far/second.jpg"
several_folders_case "two programs with pictures in a long folder: the box takes both" \
  each "$deep348/ett.jpg" "$deep348/två.jpg"

# --- The progress window at 96 and 144 DPI, light and dark ----------------------------
# Wine takes its DPI from LogPixels and the program its theme from
# AppsUseLightTheme, both read when a program starts. The window must grow
# with the DPI (its size follows the message font made for that DPI); the
# dark colours are checked by the unit tests, and the screenshots show both.
# Wine draws no dark title bar: that only Windows 10 and 11 show.
#   progress_window_width DPI LIGHT SHOT   sets $progress_width, the window's width
progress_width=
progress_window_width() {
  local dpi=$1 light=$2 shot_name=$3 id progress
  progress_width=
  timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  timeout 60 wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' \
    /v AppsUseLightTheme /t REG_DWORD /d "$light" /f >/dev/null 2>&1
  timeout 20 wineserver -k 2>/dev/null
  timeout 20 wineserver -w 2>/dev/null
  box_log=$work/boxes-dpi-$dpi.log
  launch "$work/stdout.log" "$box_log" taskset -c 0 wine "$exe"
  id=$(wait_for_window Browse) && enter_path "$id" "$(wine_path "$pictures/large.jpg")" &&
    id=$(wait_for_window "Save as") && enter_path "$id" "$(wine_path "$out/dpi-$dpi")" &&
    progress=$(wait_for_window "Making the round picture…") || { end_launched; return 1; }
  sleep 0.5
  progress_width=$(xdotool getwindowgeometry --shell "$progress" 2>/dev/null | sed -n 's/^WIDTH=//p')
  shot "$shot_name"
  press_in_box Escape "$progress"
  finish_program || return 1
  [[ -n "$progress_width" ]]
}
# Wine's own title bars, as Windows draws them, for the screenshots.
timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
width_96= width_144=
progress_window_width 96 1 progress-96dpi-light && width_96=$progress_width
progress_window_width 144 0 progress-144dpi-dark && width_144=$progress_width
if [[ -z $width_96 || -z $width_144 ]]; then
  abandon "the progress window at 96 and 144 DPI" "no progress window (widths: [$width_96] [$width_144])"
elif ((width_144 * 100 >= width_96 * 135 && width_144 * 100 <= width_96 * 165)); then
  pass "the progress window at 96 and 144 DPI (${width_96} and ${width_144} pixels wide)"
else
  fail "the progress window at 96 and 144 DPI" "${width_96} and ${width_144} pixels wide, wanted about 1.5 times"
fi
timeout 60 wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f >/dev/null 2>&1
timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
timeout 60 wine reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' \
  /v AppsUseLightTheme /f >/dev/null 2>&1
timeout 20 wineserver -k 2>/dev/null
timeout 20 wineserver -w 2>/dev/null

# --- The same bytes as the Linux program ------------------------------------------------
linux_out=$work/linux
mkdir -p "$linux_out"
for picture in "${same_bytes_pictures[@]}"; do
  case $picture in
    "${same_bytes_pictures[0]}") windows_png=$out/$picture.PNG ;;
    "${same_bytes_pictures[1]}") windows_png=$out/$picture.png ;;
    *) windows_png=$out/$picture.Png ;;
  esac
  printf 'dialog %s\ndialog %s\n' "$pictures/$picture.jpg" "$linux_out/$picture.PNG" \
    >"$work/script-$picture"
  if ! RONDELO_SCRIPT=$work/script-$picture timeout "$LAUNCH_TIMEOUT" "$linux_program"; then
    fail "same bytes: $picture" "the Linux program failed"
  elif [[ ! -f "$windows_png" ]]; then
    fail "same bytes: $picture" "rondelo.exe wrote no PNG"
  elif cmp -s "$windows_png" "$linux_out/$picture.PNG"; then
    pass "same bytes: $picture ($(stat -c %s "$windows_png") bytes)"
  else
    fail "same bytes: $picture" "$(cmp "$windows_png" "$linux_out/$picture.PNG" 2>&1 | head -1)"
  fi
done

# --- Summary ---------------------------------------------------------------------------
echo
wine_results e2e
