#!/usr/bin/env bash
# The whole program on a (virtual) desktop: real GTK dialogs and boxes driven
# by xdotool, as a user would click them.
#   rondelo_desktop_test.sh RONDELO DESKTOP_FIXTURE [SCREENSHOT_DIR]
set -uo pipefail
rondelo=$1
fixture=$2
shots=${3:-}
source "$(dirname "$0")/desktop-lib.sh"

start_xvfb || exit 1
work=$(mktemp -d "${TMPDIR:-/tmp}/rondelo-desktop.XXXXXX")
trap 'stop; rm -rf "$work"' EXIT
"$fixture" jpeg "$work/photo.jpg" 120 90 || exit 1
printf 'not a picture\n' >"$work/broken.jpg"

passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}

shot() { [[ -n $shots ]] && screenshot "$shots/$1.png"; return 0; }

# Waits for a window titled TITLE other than the window OLD.
wait_for_other_window() {
  local title=$1 old=$2 deadline=$((SECONDS + DESKTOP_TIMEOUT)) ids id
  while ((SECONDS < deadline)); do
    ids=$(xdotool search --onlyvisible --name "$(title_pattern "$title")" 2>/dev/null)
    for id in $ids; do
      [[ $id != "$old" ]] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  desktop_log "no new window titled \"$title\""
  return 1
}

# Picks the picture and the output name in the two dialogs.
choose_files() {
  local open_title=$1 save_title=$2 input=$3 output=$4 win
  win=$(wait_for_window "$open_title") || return 1
  shot "${5:-}open"
  type_path "$win" "$input" || return 1
  confirm_dialog "$win" "$open_title" || return 1
  win=$(wait_for_window "$save_title") || return 1
  # The save dialog's name field has the focus and takes a whole path.
  focus_window "$win" && xdotool key --clearmodifiers ctrl+a &&
    xdotool type --clearmodifiers --delay 20 -- "$output" || return 1
  shot "${5:-}save-typed"
  confirm_dialog "$win" "$save_title"
}

# Presses Return in a file dialog until it closes: the dialog checks a typed
# folder in the background and ignores Return until it has.
confirm_dialog() {
  local win=$1 title=$2 try
  for try in 1 2 3 4 5 6; do
    press Return "$win" 2>/dev/null
    wait_for_window_gone "$title" 3 2>/dev/null && return 0
  done
  desktop_log "dialog \"$title\" did not take the typed path"
  return 1
}

# Answers the one box titled TITLE with KEY.
answer_box() {
  local title=$1 key=$2 name=$3 win
  win=$(wait_for_window "$title") || return 1
  shot "$name"
  press "$key" "$win"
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
  press "$key" "$question" || return 1
  if [[ $key == Escape ]]; then
    wait_launched && [[ $(cat "$work/out.PNG") == old ]]
  else
    local done_box
    done_box=$(wait_for_other_window "Vemo-Rondelo 1.0" "$question") || return 1
    press Return "$done_box" && wait_launched &&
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

check "conversion in English" conversion en_US.UTF-8 "Browse" "Save as" "Vemo-Rondelo 1.0" en
check "conversion in Swedish" conversion C "Bläddra" "Spara som" "Rondelo 1.0" sv /SWEDISH
check "Escape in the open dialog" escape_in_open_dialog
check "overwrite answered OK" overwrite Return
check "overwrite answered Cancel" overwrite Escape
check "a broken picture" broken_picture

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
