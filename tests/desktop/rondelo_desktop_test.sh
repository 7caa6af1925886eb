#!/usr/bin/env bash
# The whole program on a (virtual) desktop: real GTK dialogs and boxes driven
# by xdotool, as a user would click them.
#   rondelo_desktop_test.sh RONDELO DESKTOP_FIXTURE [SCREENSHOT_DIR]
set -uo pipefail
rondelo=$1
fixture=$2
shots=${3:-}
# shellcheck source=tests/desktop/desktop-lib.sh
source "$(dirname "$0")/desktop-lib.sh"
# shellcheck source=tests/support/checks.sh
source "$(dirname "$0")/../support/checks.sh"

start_xvfb || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/rondelo-desktop.XXXXXX")
trap 'stop; rm -rf "$work"' EXIT
"$fixture" jpeg "$work/photo.jpg" 120 90 || exit 1
printf 'not a picture\n' >"$work/broken.jpg"

# A home of the test's own: GTK's recent-files list, which tells the open
# dialog where the last picture was, and a Pictures folder.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share \
  XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME/Pictures" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
# shellcheck disable=SC2016 # the file names $HOME itself
printf 'XDG_PICTURES_DIR="$HOME/Pictures"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"

shot() { [[ -n $shots ]] && screenshot "$shots/$1.png"; return 0; }

# Picks the picture and the output name in the two dialogs.
choose_files() {
  local open_title=$1 save_title=$2 input=$3 output=$4 win
  win=$(wait_for_window "$open_title") || return 1
  shot "${5:-}open"
  type_path "$win" "$input" || return 1
  confirm_dialog "$win" "$open_title" || return 1
  win=$(wait_for_window "$save_title") || return 1
  # The save dialog's name field has the focus and takes a whole path.
  replace_text "$win" "$output" || return 1
  shot "${5:-}save-typed"
  confirm_dialog "$win" "$save_title"
}

# Presses Return in a file dialog until it closes: the dialog checks a typed
# folder in the background and ignores Return until it has.
confirm_dialog() {
  local win=$1 title=$2
  local deadline=$((SECONDS + DESKTOP_TIMEOUT))
  while ((SECONDS < deadline)); do
    press Return "$win" 2>/dev/null
    wait_for_window_gone "$title" 3 2>/dev/null && return 0
  done
  desktop_log "dialog \"$title\" did not take the typed path within ${DESKTOP_TIMEOUT}s"
  return 1
}

# Answers the one box titled TITLE with KEY.
answer_box() {
  local title=$1 key=$2 name=$3 win
  win=$(wait_for_window "$title") || return 1
  shot "$name"
  press_in_box "$key" "$win"
}

conversion() {
  local lang=$1 open_title=$2 save_title=$3 box_title=$4 name=$5
  shift 5
  rm -f "$work/out.PNG"
  launch "$work/stdout" "$work/stderr" env LANG="$lang" "$rondelo" "$@"
  choose_files "$open_title" "$save_title" "$work/photo.jpg" "$work/out" "$name-" &&
    answer_box "$box_title" Return "$name-done" &&
    wait_launched &&
    "$fixture" check "$work/out.PNG" 120 90
}

escape_in_open_dialog() {
  local before
  before=$(ls "$work")
  launch "$work/stdout" "$work/stderr" env LANG=en_US.UTF-8 "$rondelo"
  local win
  win=$(wait_for_window "Browse") || return 1
  press Escape "$win" || return 1
  wait_launched || return 1
  # No box came and nothing was written.
  ! window_visible "Vemo-Rondelo 1.0" && [[ $(ls "$work") == "$before" ]]
}

overwrite() {
  local key=$1
  printf 'old' >"$work/out.PNG"
  launch "$work/stdout" "$work/stderr" env LANG=en_US.UTF-8 "$rondelo"
  choose_files "Browse" "Save as" "$work/photo.jpg" "$work/out.PNG" "overwrite-" || return 1
  local question
  question=$(wait_for_window "Vemo-Rondelo 1.0") || return 1
  shot "overwrite-question"
  press_in_box "$key" "$question" || return 1
  if [[ $key == Escape ]]; then
    wait_launched && [[ $(cat "$work/out.PNG") == old ]]
  else
    local done_box
    done_box=$(wait_for_window "Vemo-Rondelo 1.0" "" "$question") || return 1
    press_in_box Return "$done_box" && wait_launched &&
      "$fixture" check "$work/out.PNG" 120 90
  fi
}

broken_picture() {
  rm -f "$work/out.PNG"
  launch "$work/stdout" "$work/stderr" env LANG=en_US.UTF-8 "$rondelo"
  choose_files "Browse" "Save as" "$work/broken.jpg" "$work/out" "broken-" &&
    answer_box "Vemo-Rondelo 1.0" Return "broken-error" &&
    wait_launched && [[ ! -e $work/out.PNG ]]
}

# --- Where the dialogs start ---------------------------------------------------------
# A bare name typed into a file dialog is taken in the folder the dialog
# shows, so each case types names alone.

# Types NAME into the dialog titled TITLE and confirms it.
choose_by_name() {
  local title=$1 name=$2 win
  win=$(wait_for_window "$title") || return 1
  focus_window "$win" || return 1
  if [[ $title == Browse || $title == Bläddra ]]; then
    xdo key --clearmodifiers ctrl+l || return 1
  fi
  replace_text "$win" "$name" || return 1
  confirm_dialog "$win" "$title"
}

# A first run opens in the Pictures folder; the save dialog opens in the
# picture's folder.
first_run_starts_in_pictures() {
  rm -f "$HOME/Pictures/out.PNG"
  "$fixture" jpeg "$HOME/Pictures/first.jpg" 64 48 || return 1
  launch "$work/stdout" "$work/stderr" env LANG=en_US.UTF-8 "$rondelo"
  choose_by_name Browse first.jpg && choose_by_name "Save as" out &&
    answer_box "Vemo-Rondelo 1.0" Return first-done && wait_launched &&
    "$fixture" check "$HOME/Pictures/out.PNG" 64 48
}

# The next run opens in the folder of the picture chosen last.
second_run_starts_in_last_folder() {
  mkdir -p "$work/album"
  "$fixture" jpeg "$work/album/one.jpg" 40 30 &&
    "$fixture" jpeg "$work/album/two.jpg" 30 40 || return 1
  launch "$work/stdout" "$work/stderr" env LANG=en_US.UTF-8 "$rondelo"
  choose_files Browse "Save as" "$work/album/one.jpg" "$work/album/one" &&
    answer_box "Vemo-Rondelo 1.0" Return album-one && wait_launched || return 1
  launch "$work/stdout" "$work/stderr" env LANG=en_US.UTF-8 "$rondelo"
  choose_by_name Browse two.jpg && choose_by_name "Save as" two &&
    answer_box "Vemo-Rondelo 1.0" Return album-two && wait_launched &&
    "$fixture" check "$work/album/two.PNG" 30 40
}

# A picture named on the command line, as a file manager hands it over
# ("rondelo %F"), is selected in the open dialog: Return takes it. The
# switch beside it still chooses the language.
handed_over_picture() {
  mkdir -p "$work/handed"
  "$fixture" jpeg "$work/handed/given.jpg" 50 50 || return 1
  launch "$work/stdout" "$work/stderr" env LANG=en_US.UTF-8 "$rondelo" \
    /SWEDISH "$work/handed/given.jpg"
  local win
  win=$(wait_for_window "Bläddra") || return 1
  shot handed-open
  confirm_dialog "$win" "Bläddra" && choose_by_name "Spara som" given &&
    answer_box "Rondelo 1.0" Return handed-done && wait_launched &&
    "$fixture" check "$work/handed/given.PNG" 50 50
}

# Several pictures handed over are all selected in the open dialog: Return
# takes them, Return in the folder dialog takes their folder, and one box
# closes the run. Every PNG is on the recent-files list.
handed_over_pictures() {
  local name names=(anna bertil cecilia) pictures=() win box
  mkdir -p "$work/team"
  for name in "${names[@]}"; do
    "$fixture" jpeg "$work/team/$name.jpg" 40 30 || return 1
    pictures+=("$work/team/$name.jpg")
  done
  launch "$work/stdout" "$work/stderr" env LANG=en_US.UTF-8 "$rondelo" "${pictures[@]}"
  win=$(wait_for_window "Browse") || return 1
  shot batch-open
  confirm_dialog "$win" "Browse" || return 1
  win=$(wait_for_window "Save the round pictures in") || return 1
  shot batch-folder
  confirm_dialog "$win" "Save the round pictures in" || return 1
  box=$(wait_for_window "Vemo-Rondelo 1.0") || return 1
  shot batch-done
  press_in_box Return "$box" && wait_launched || return 1
  for name in "${names[@]}"; do
    "$fixture" check "$work/team/$name.PNG" 40 30 && listed "$work/team/$name.PNG" ||
      return 1
  done
}

# Twenty pictures from four folders handed over, as a file manager's search
# results give them, one name in two folders: the open dialog shows the
# first one's folder with its pictures selected and names the other seven
# in its check box, on. Return takes all twenty, Return in the folder
# dialog takes the first one's folder, one box closes the run. Each PNG has
# the bytes of its picture's single run (the scripted program's), and
# " (2)" goes to the later of the two names handed over.
pictures_of_four_folders() {
  local started=$SECONDS
  [[ -x ${RONDELO_SCRIPTED:-} ]] || { echo "RONDELO_SCRIPTED names no program"; return 1; }
  local found=$work/found pictures=() pngs=() i folder name win box
  local folders=(photos other third fourth)
  rm -rf "$found" && mkdir -p "$found"/{photos,other,third,fourth,single} || return 1
  for i in $(seq 0 19); do
    folder=${folders[0]}
    ((i % 3 == 1)) && folder=${folders[1 + (i / 3) % 3]}
    name=IMG_$i.jpg
    ((i == 2)) && name=same.jpg
    ((i == 7)) && name=same.JPEG
    "$fixture" jpeg "$found/$folder/$name" $((30 + i)) $((20 + 2 * i)) || return 1
    pictures+=("$found/$folder/$name")
  done
  for i in $(seq 0 19); do
    name=$(basename "${pictures[i]}")
    name=${name%.*}.PNG
    ((i == 7)) && name="same (2).PNG"
    pngs+=("$found/photos/$name")
  done
  launch "$work/stdout" "$work/stderr" env LANG=en_US.UTF-8 "$rondelo" "${pictures[@]}"
  win=$(wait_for_window "Browse") || return 1
  shot found-open
  confirm_dialog "$win" "Browse" || return 1
  win=$(wait_for_window "Save the round pictures in") || return 1
  confirm_dialog "$win" "Save the round pictures in" || return 1
  box=$(wait_for_window "Vemo-Rondelo 1.0") || return 1
  press_in_box Return "$box" && wait_launched || return 1
  local made
  made=$(find "$found/photos" -name '*.PNG' | wc -l)
  echo "PNGs made: $made of 20"
  ((made == 20)) || return 1
  for i in $(seq 0 19); do
    printf 'dialog %s\ndialog %s\n' "${pictures[i]}" "$found/single/one.PNG" >"$found/script"
    RONDELO_SCRIPT=$found/script "$RONDELO_SCRIPTED" || return 1
    cmp -s "$found/single/one.PNG" "${pngs[i]}" ||
      { echo "${pngs[i]} differs from the single run of ${pictures[i]}"; return 1; }
    rm -f "$found/single/one.PNG"
  done
  echo "twenty pictures: $((SECONDS - started)) s"
}

# --- The menu entry ------------------------------------------------------------------
# The entry hands the files over (%F) and is valid; on data folders that hold it
# alone, GIO names no default JPEG application, so the entry does not take
# over double-clicked photos on a desktop that has none configured.
menu_entry() {
  local entries=("$(dirname "$0")"/../../data/*.desktop) data=$work/xdg-data
  [[ ${#entries[@]} -eq 1 && -f ${entries[0]} ]] || return 1
  desktop-file-validate "${entries[0]}" || return 1
  grep -qx 'Exec=rondelo %F' "${entries[0]}" || return 1
  mkdir -p "$data/applications" && cp "${entries[0]}" "$data/applications/" &&
    update-desktop-database "$data/applications" || return 1
  local said
  # GIO lists only entries whose program is on the PATH.
  said=$(env -i PATH="$(dirname "$rondelo"):/usr/bin:/bin" HOME="$work/gio-home" \
    XDG_DATA_HOME="$work/gio-home/share" XDG_CONFIG_HOME="$work/gio-home/config" \
    XDG_CONFIG_DIRS="$work/gio-home/config" XDG_DATA_DIRS="$data" LANG=C.UTF-8 \
    gio mime image/jpeg 2>&1)
  echo "gio mime image/jpeg: ${said//$'\n'/ | }"
  [[ $said == "No default applications for"* && $said != *rondelo* ]]
}

# --- Timing ---------------------------------------------------------------------------
# Seconds from the Return that closes the save dialog to the closing box,
# printed, never asserted: the photo's own work is the difference between a
# photo-size picture and a 16 x 16 one.
seconds_to_box() {
  local picture=$1 win start _
  launch "$work/stdout" "$work/stderr" env LANG=en_US.UTF-8 "$rondelo"
  win=$(wait_for_window Browse) && type_path "$win" "$picture" &&
    confirm_dialog "$win" Browse || return 1
  win=$(wait_for_window "Save as") && replace_text "$win" "$work/timed" || return 1
  rm -f "$work/timed.PNG"
  for _ in 1 2 3 4 5 6; do
    start=$(date +%s.%N)
    press Return "$win" 2>/dev/null
    wait_for_window_gone "Save as" 3 2>/dev/null && break
  done
  local deadline=$((SECONDS + LAUNCH_TIMEOUT))
  until window_visible "Vemo-Rondelo 1.0"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.01
  done
  local stop
  stop=$(date +%s.%N)
  answer_box "Vemo-Rondelo 1.0" Return timed-done && wait_launched || return 1
  awk -v a="$start" -v b="$stop" 'BEGIN { printf "%.3f", b - a }'
}

timing() {
  local small large
  "$fixture" jpeg "$work/tiny.jpg" 16 16 &&
    "$fixture" jpeg "$work/large.jpg" 3000 2000 || return 1
  small=$(seconds_to_box "$work/tiny.jpg") || return 1
  large=$(seconds_to_box "$work/large.jpg") || return 1
  echo "timing: Return in the save dialog to the closing box: 16 x 16 picture ${small} s," \
    "3000 x 2000 picture ${large} s; the photo's own work" \
    "$(awk -v a="$small" -v b="$large" 'BEGIN { printf "%.3f", b - a }') s"
}

# --- The progress window ---------------------------------------------------------------
# On one processor a large textured picture takes seconds: the window comes
# by itself half a second after the last answer and is gone before the
# closing box; Escape in it ends the run with no box and no file. The runs
# are in a UTF-8 locale that exists everywhere: in GTK's fallback C locale
# the X name of a title loses the "…" that xdotool looks for.

progress_before_box() {
  rm -f "$work/large.PNG"
  launch "$work/stdout" "$work/stderr" env LANG=C.UTF-8 taskset -c 0 "$rondelo"
  choose_files Browse "Save as" "$work/large.jpg" "$work/large" progress- || return 1
  local progress box
  progress=$(wait_for_window "Making the round picture…") || return 1
  shot progress-window
  box=$(wait_for_window "Vemo-Rondelo 1.0" "$LAUNCH_TIMEOUT") || return 1
  if window_shown "$progress"; then
    desktop_log "the progress window is still shown beside the closing box"
    return 1
  fi
  press_in_box Return "$box" && wait_launched && "$fixture" check "$work/large.PNG" 5000 4000
}

cancel_in_progress_window() {
  rm -f "$work/huge.PNG"
  launch "$work/stdout" "$work/stderr" env LANG=C.UTF-8 taskset -c 0 "$rondelo" /SWEDISH
  choose_files Bläddra "Spara som" "$work/huge.jpg" "$work/huge" cancel- || return 1
  local progress
  progress=$(wait_for_window "Gör den runda bilden…") || return 1
  # The window takes no key in its first half second.
  press_in_box Escape "$progress" || return 1
  # The run ends at once, without a box; had the work gone on, the box
  # would wait for an answer until the launch timed out.
  poll "$DESKTOP_TIMEOUT" launched_ended || return 1
  wait_launched && ! window_visible "Rondelo 1.0" && [[ ! -e $work/huge.PNG ]]
}

# --- The recent-files list ----------------------------------------------------------
# It names the PNG written, with its ".PNG", never the name typed or a save
# that did not happen.

recent_files() {
  local list=$XDG_DATA_HOME/recently-used.xbel uri
  [[ -f $list ]] || return 0
  grep -o 'href="file://[^"]*"' "$list" | sed 's|^href="file://||; s|"$||' |
    while read -r uri; do printf '%b\n' "${uri//%/\\x}"; done
}
listed() { recent_files | grep -qxF "$1"; }

written_png_is_listed_not_the_typed_name() {
  listed "$work/out.PNG" && ! listed "$work/out"
}

cancelled_save_is_not_listed() {
  ! listed "$work/huge" && ! listed "$work/huge.PNG"
}

# Before any other run: the recent-files list is still empty.
check "a first run opens in Pictures, the save dialog in the picture's folder" \
  first_run_starts_in_pictures
check "conversion in English" conversion en_US.UTF-8 "Browse" "Save as" "Vemo-Rondelo 1.0" en
check "the recent files name the PNG written, not the name typed" \
  written_png_is_listed_not_the_typed_name
check "conversion in Swedish" conversion C "Bläddra" "Spara som" "Rondelo 1.0" sv /SWEDISH
check "Escape in the open dialog" escape_in_open_dialog
check "overwrite answered OK" overwrite Return
check "overwrite answered Cancel" overwrite Escape
check "a broken picture" broken_picture
check "a second run opens in the last picture's folder" second_run_starts_in_last_folder
check "a picture handed over on the command line is selected" handed_over_picture
check "three pictures handed over: Return, Return, one box" handed_over_pictures
check "twenty pictures of four folders handed over: all made, each as its single run" \
  pictures_of_four_folders
check "timing of the closing box" timing
"$fixture" textured "$work/large.jpg" 5000 4000 &&
  "$fixture" textured "$work/huge.jpg" 8000 6000 || exit 1
check "a long conversion shows the progress window, gone before the box" \
  progress_before_box
check "Escape in the progress window cancels: no box, no file" \
  cancel_in_progress_window
check "a save cancelled in the progress window is not among the recent files" \
  cancelled_save_is_not_listed
check "the menu entry hands the files over and is no default JPEG application" menu_entry

checks_summary rondelo_desktop
