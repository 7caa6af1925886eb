#!/usr/bin/env bash
# The installer's own window under Wine, as a user who double-clicks the
# .msi meets it: the first page, the progress and the last page in English,
# pressed through with the keyboard, the program started from the last page
# and found installed; the removal with the window; the first page in
# Swedish in a Swedish locale, cancelled there; and /qn and /passive, which
# show none of these pages, installing and removing as before.
#
#   tests/win32/installer_ui.sh
#   RONDELO_WIN_BUILD_DIR   Windows build folder (default: build-win)
#   RONDELO_SCREENSHOT_DIR  where the pages' screenshots are kept (PNG, one
#                           a page); by default they go with the temporary
#                           folder
#
# Exits non-zero when any check fails; every wait is bounded. Xvfb and the
# wine server are stopped and the temporary folder removed on exit.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source_dir=$PWD
win_build=${RONDELO_WIN_BUILD_DIR:-build-win}

"$source_dir/scripts/deps.sh" win-build win-test || exit 1
# shellcheck source=tests/desktop/desktop-lib.sh
source "$source_dir/tests/desktop/desktop-lib.sh"
DESKTOP_TIMEOUT=60
LAUNCH_TIMEOUT=240
DESKTOP_FOCUS_SETTLE=0.3
# shellcheck source=tests/win32/wine-lib.sh
source "$source_dir/tests/win32/wine-lib.sh"
wine_work_folder rondelo-installer-ui
shots=${RONDELO_SCREENSHOT_DIR:-$work/screenshots}
mkdir -p "$shots"

# --- The release's installer ------------------------------------------------------
if ! RONDELO_WIN_BUILD_DIR=$win_build scripts/build-win.sh --package >"$work/build.log" 2>&1; then
  tail -20 "$work/build.log"
  echo "FAIL: scripts/build-win.sh --package"
  exit 1
fi
installers=("$win_build"/rondelo-*-windows-x86_64.msi)
msi=${installers[0]}
[[ -f $msi ]] || { echo "FAIL: no installer in $win_build"; exit 1; }
msi=$(cd "$(dirname "$msi")" && pwd)/$(basename "$msi")
stage=$(dirname "$msi")/package/$(basename "$msi" .msi)
version=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')
english_title="Rondelo $version Setup"
swedish_title="Rondelo $version – installation"

# The Swedish run needs the Swedish locale, from which Wine takes the
# user's language; as root it is compiled when it is missing.
swedish_locale_ready() { locale -a 2>/dev/null | grep -qix 'sv_SE.utf-\{0,1\}8'; }
if ! swedish_locale_ready && [[ $(id -u) -eq 0 ]]; then
  localedef -i sv_SE -f UTF-8 sv_SE.UTF-8 || true
fi

make_wine_prefix
wine_path() { echo "Z:${1//\//\\}"; }
user=$(timeout 60 wine cmd /c 'echo %USERNAME%' | tr -d '\r')
installed=$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Rondelo

installed_files() {
  local file
  for file in rondelo.exe LICENSE.txt THIRD-PARTY-NOTICES.txt README.txt; do
    cmp "$installed/$file" "$stage/$file" || return 1
  done
}
nothing_installed() {
  [[ ! -e $installed ]] || { echo "$installed is there"; return 1; }
  ! timeout 60 wine reg query 'HKCU\Software\Rondelo' >/dev/null 2>&1 ||
    { echo "HKCU\\Software\\Rondelo is there"; return 1; }
}

# Starts `cmd args...` (a msiexec command) in the background, logging to
# $work/NAME.log (Windows Installer's verbose log).
start_msiexec() {
  local name=$1
  shift
  launch "$work/$name.out" "$work/$name.err" "$@" /l*v "$(wine_path "$work/$name.log")"
}
# Waits for msiexec to end and for the wine server to settle; fails unless
# msiexec succeeded.
msiexec_ended() {
  wait_launched || { echo "msiexec ended with $?"; return 1; }
  timeout 120 wineserver -w
}
# The page WINDOW, kept as SHOTS/NAME.png.
keep_page() { timeout 20 import -window "$1" "$shots/$2.png"; }
# Whether Windows Installer's log LOG says that the dialogs, actions or
# custom actions given began in that order.
began_in_order() {
  local log=$1 action line previous=0
  shift
  for action in "$@"; do
    line=$(grep -n -m1 "^Action start [0-9:]*: $action\.\$" <(tr -d '\r' <"$log") | cut -d: -f1)
    [[ -n $line && $line -gt $previous ]] || { echo "$action did not begin after the one before"; return 1; }
    previous=$line
  done
}

# --- Installing with the window, in English -------------------------------------------
# The newest visible window titled TITLE other than the windows given (X
# gives a client's windows rising ids), waited for.
newer_window() {
  local title=$1 ids
  shift
  ids=$(windows_titled "$title" | grep -vxF -f <(printf '%s\n' "$@") | sort -n | tail -1)
  [[ -n $ids ]] && echo "$ids"
}
# After the first page (FIRST, none for a removal), msiexec logging to LOG:
# the progress page, kept as SHOTS/PROGRESS.png, then the last page, kept
# as SHOTS/LAST.png. Prints the last page's window. The last page's window
# is newer than the progress page's; when none newer comes after the log
# says the last page began, the page seen was the last one already (a run
# quicker than the look).
last_page() {
  local log=$1 first=$2 progress=$3 name=$4 page last
  page=$(wait_for_window "$english_title" "$DESKTOP_TIMEOUT" "$first") || { echo "no page" >&2; return 1; }
  keep_page "$page" "$progress"
  poll "$DESKTOP_TIMEOUT" grep -q 'ExitDialog\.' "$log" || { echo "no last page" >&2; return 1; }
  if poll "$DESKTOP_TIMEOUT" newer_window "$english_title" "$first" "$page" >/dev/null; then
    last=$(newer_window "$english_title" "$first" "$page")
  else
    rm -f "$shots/$progress.png"
    last=$page
  fi
  keep_page "$last" "$name"
  echo "$last"
}

# The first page; Return presses Install, its default button. The progress
# page follows, then the last page, whose box to start Rondelo is ticked;
# Return presses Finish.
install_pressed_through() {
  local first last program
  start_msiexec install wine msiexec /i "$(wine_path "$msi")"
  first=$(wait_for_window "$english_title") || { echo "no first page"; return 1; }
  keep_page "$first" english-welcome
  press Return "$first"
  last=$(last_page "$work/install.log" "$first" english-progress english-finish) || return 1
  press Return "$last"
  program=$(wait_for_window Browse) || { echo "Rondelo did not start from the last page"; return 1; }
  press Escape "$program"
  msiexec_ended || return 1
  began_in_order "$work/install.log" WelcomeDlg ProgressDlg InstallFiles ExitDialog LaunchRondelo
}
check "the installer's pages, pressed through, start the installed Rondelo" install_pressed_through
check "installed into %LOCALAPPDATA%\\Programs\\Rondelo" installed_files

# --- Opened again: the page for an installed Rondelo -------------------------------------
# It says where Rondelo is and how it is removed; Close keeps it.
kept_when_closed() {
  local page last
  start_msiexec again wine msiexec /i "$(wine_path "$msi")"
  page=$(wait_for_window "$english_title") || { echo "no page for an installed Rondelo"; return 1; }
  keep_page "$page" english-installed
  press Return "$page"
  poll "$DESKTOP_TIMEOUT" grep -q 'UserExit\.' "$work/again.log" || { echo "no closing page"; return 1; }
  last=$(wait_for_window "$english_title" "$DESKTOP_TIMEOUT" "$page") || { echo "no closing page"; return 1; }
  press Return "$last"
  wait_launched
  timeout 120 wineserver -w
  began_in_order "$work/again.log" MaintenanceDlg UserExit && installed_files
}
check "opened again, closed: Rondelo stays installed" kept_when_closed

# --- Removing with the window ---------------------------------------------------------
# msiexec /x with the window: no first page, the progress and the last.
removed_with_x() {
  local page
  start_msiexec x-remove wine msiexec /x "$(wine_path "$msi")"
  page=$(last_page "$work/x-remove.log" "" english-removing english-removed) || return 1
  press Return "$page"
  msiexec_ended || return 1
  ! began_in_order "$work/x-remove.log" WelcomeDlg >/dev/null || { echo "the first page was shown"; return 1; }
  ! began_in_order "$work/x-remove.log" MaintenanceDlg >/dev/null || { echo "the page for an installed Rondelo was shown"; return 1; }
  began_in_order "$work/x-remove.log" ProgressDlg RemoveFiles ExitDialog
}
check "msiexec /x with the window removes Rondelo" removed_with_x
check "nothing is left after msiexec /x" nothing_installed

# --- In Swedish, cancelled on the first page --------------------------------------------
# Escape presses Cancel; the question's default button is No, so Tab moves
# to Yes. The page that follows says nothing was installed.
swedish_cancelled() {
  local first question page
  start_msiexec swedish env LC_ALL=sv_SE.UTF-8 wine msiexec /i "$(wine_path "$msi")"
  first=$(wait_for_window "$swedish_title") || { echo "no Swedish first page"; return 1; }
  keep_page "$first" swedish-welcome
  press Escape "$first"
  question=$(wait_for_window "$swedish_title" "$DESKTOP_TIMEOUT" "$first") || { echo "no question"; return 1; }
  keep_page "$question" swedish-cancel
  press Tab "$question" && press Return "$question"
  poll "$DESKTOP_TIMEOUT" grep -q 'UserExit\.' "$work/swedish.log" || { echo "no cancelled page"; return 1; }
  page=$(wait_for_window "$swedish_title") || { echo "no cancelled page"; return 1; }
  press Return "$page"
  wait_launched
  timeout 120 wineserver -w
  began_in_order "$work/swedish.log" SwedishRondeloWelcome WelcomeDlg UserExit
}
if swedish_locale_ready; then
  check "in Swedish: the first page, cancelled, ends on its own page" swedish_cancelled
  check "nothing is installed after cancelling" nothing_installed
else
  echo "NOTE  the sv_SE.UTF-8 locale is missing, so the Swedish pages were not tried;" \
    "as root: localedef -i sv_SE -f UTF-8 sv_SE.UTF-8"
fi

# --- Without the window: /qn and /passive ------------------------------------------------
# While msiexec runs, no page of the installer may show.
quiet_run() {
  local name=$1
  shift
  start_msiexec "$name" wine msiexec "$@"
  while launched_running; do
    [[ -z $(windows_titled "$english_title") ]] || { end_launched; echo "a page was shown"; return 1; }
    sleep 0.2
  done
  msiexec_ended || return 1
  ! began_in_order "$work/$name.log" ProgressDlg >/dev/null || { echo "the progress page ran"; return 1; }
}
quiet_install() { quiet_run "$1" /i "$(wine_path "$msi")" "$2" && installed_files; }
quiet_remove() { quiet_run "$1" /x "$(wine_path "$msi")" "$2" && nothing_installed; }
check "/qn installs without a window" quiet_install qn-install /qn
check "/qn removes without a window" quiet_remove qn-remove /qn
check "/passive installs without the installer's pages" quiet_install passive-install /passive
check "/passive removes without the installer's pages" quiet_remove passive-remove /passive

# --- An error: a later version is installed ------------------------------------------------
# Windows Installer's message (the package's launch condition) comes on
# the error page; Wine shows that message in a box of its own, "Install
# Failed". OK, then the page that says the installation stopped.
error_window() {
  local title
  for title in "$english_title" "Install Failed"; do
    windows_titled "$title"
  done | head -1 | grep .
}
later=$work/rondelo-later.msi
homepage=$(sed -n 's/^CMAKE_PROJECT_HOMEPAGE_URL:STATIC=//p' "$win_build/CMakeCache.txt")
scripts/make-msi.sh "$stage" "$later" 9.9 "$homepage" >/dev/null
error_pages() {
  local page last
  quiet_run later-install /i "$(wine_path "$later")" /qn || return 1
  start_msiexec downgrade wine msiexec /i "$(wine_path "$msi")"
  poll "$DESKTOP_TIMEOUT" error_window >/dev/null || { echo "no error message"; return 1; }
  page=$(error_window)
  keep_page "$page" english-error
  press Return "$page"
  poll "$DESKTOP_TIMEOUT" grep -q 'FatalError\.' "$work/downgrade.log" || { echo "no closing page"; return 1; }
  last=$(wait_for_window "$english_title" "$DESKTOP_TIMEOUT" "$page") || { echo "no closing page"; return 1; }
  keep_page "$last" english-failed
  press Return "$last"
  ! msiexec_ended >/dev/null || { echo "msiexec succeeded"; return 1; }
  ! began_in_order "$work/downgrade.log" WelcomeDlg >/dev/null || { echo "the first page was shown"; return 1; }
  began_in_order "$work/downgrade.log" LaunchConditions FatalError && installed_files
}
check "a later version installed: its message, then the page that says it stopped" error_pages
quiet_run later-remove /x "$(wine_path "$later")" /qn >/dev/null || fail "removing the later version" "msiexec /x failed"

echo "Screenshots: $shots"
echo
wine_results installer_ui
