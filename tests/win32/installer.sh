#!/usr/bin/env bash
# The Windows release as a user meets it: the zip, the installer and their
# checksums from scripts/build-win.sh --package, the installer run with
# Wine's msiexec in a fresh 64-bit prefix, the installed program started as
# Explorer's "Open with" and the Start menu start it, a major upgrade and the
# uninstall. Also signs a release with a certificate made for the test.
#
#   tests/win32/installer.sh
#   RONDELO_WIN_BUILD_DIR   Windows build folder (default: build-win)
#   RONDELO_BUILD_DIR       Linux build folder holding tests/rondelo_scripted
#                           (default: build; scripts/test.sh makes it)
#
# Exits non-zero when any check fails; every wait is bounded. Xvfb and the
# wine server are stopped and the temporary folder removed on exit.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source_dir=$PWD
win_build=${RONDELO_WIN_BUILD_DIR:-build-win}
linux_build=${RONDELO_BUILD_DIR:-build}

"$source_dir/scripts/deps.sh" win-build win-test || exit 1
# shellcheck source=tests/desktop/desktop-lib.sh
source "$source_dir/tests/desktop/desktop-lib.sh"
DESKTOP_TIMEOUT=20
LAUNCH_TIMEOUT=180
DESKTOP_FOCUS_SETTLE=0.3

# shellcheck source=tests/win32/wine-lib.sh
source "$source_dir/tests/win32/wine-lib.sh"

# MAJOR.MINOR[.PATCH] as Windows' four numbers.
version_quad() {
  local parts
  IFS=. read -ra parts <<<"$1.0.0"
  echo "${parts[0]}.${parts[1]}.${parts[2]}.0"
}

wine_work_folder rondelo-installer

# --- The release ------------------------------------------------------------------
if ! RONDELO_WIN_BUILD_DIR=$win_build scripts/build-win.sh --package >"$work/build.log" 2>&1; then
  tail -20 "$work/build.log"
  echo "FAIL: scripts/build-win.sh --package"
  exit 1
fi
release=$(cd "$win_build" && pwd)
# The project's version and address (CMakeLists.txt).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release/CMakeCache.txt")
homepage=$(sed -n 's/^CMAKE_PROJECT_HOMEPAGE_URL:STATIC=//p' "$release/CMakeCache.txt")
name=rondelo-$version-windows-x86_64
msi=$release/$name.msi
zip=$release/$name.zip
stage=$release/package/$name
linux_program=$linux_build/tests/rondelo_scripted
if [[ ! -x "$linux_program" ]]; then
  echo "FAIL: $linux_program is missing (run scripts/test.sh first)"
  exit 1
fi

unsigned_said_once() {
  [[ $(grep -c '^Not signed' "$work/build.log") -eq 1 ]] || { echo "no one-line note"; return 1; }
  ! osslsigncode verify -in "$msi" >/dev/null 2>&1 || { echo "the installer is signed"; return 1; }
}
check "an unsigned build says so in one line" unsigned_said_once

checksums_match() {
  [[ $(awk '{print $2}' "$release/SHA256SUMS" | tr '\n' ' ') == "$name.zip $name.msi $name.spdx.json " ]] ||
    { echo "SHA256SUMS lists: $(awk '{print $2}' "$release/SHA256SUMS")"; return 1; }
  (cd "$release" && sha256sum --quiet -c SHA256SUMS)
}
check "SHA256SUMS of the zip, the installer and the bill of materials" checksums_match

# README.txt, the same in the zip and the installer, tells how to get past
# SmartScreen's notice.
mkdir -p "$work/zip" "$work/msi"
unzip -q "$zip" -d "$work/zip" && msiextract -C "$work/msi" "$msi" >/dev/null
readme_tells_first_start() {
  local readme=$work/zip/$name/README.txt text
  cmp "$readme" "$work/msi/Programs/Rondelo/README.txt" || return 1
  text=$(tr -d '\r' <"$readme")
  for phrase in '"Windows protected' 'your PC"' 'Unknown publisher' '"More info"' '"Run anyway"' \
    'not digitally signed' 'SHA256SUMS' '%LOCALAPPDATA%\Programs\Rondelo'; do
    [[ $text == *"$phrase"* ]] || { echo "README.txt lacks $phrase"; return 1; }
  done
}
check "README.txt in the zip and the installer: the first start" readme_tells_first_start

# The zip's and the installer's files are the same.
same_files() {
  local file
  for file in rondelo.exe LICENSE.txt THIRD-PARTY-NOTICES.txt README.txt; do
    cmp "$work/zip/$name/$file" "$work/msi/Programs/Rondelo/$file" || return 1
  done
}
check "the installer holds the zip's files" same_files

# THIRD-PARTY-NOTICES.txt names the exact versions of built.stamp, and a
# source older than the index's newest is said at the end of the build and
# in the release.
stamp=$release/deps/built.stamp
notices_name_versions() {
  local notices part warnings
  notices=$(tr -d '\r' <"$work/zip/$name/THIRD-PARTY-NOTICES.txt")
  IFS=, read -ra parts <"$stamp"
  for part in "${parts[@]}"; do
    part=${part# }
    [[ $notices == *"  $part ("* ]] || { echo "THIRD-PARTY-NOTICES.txt lacks $part"; return 1; }
  done
  warnings=$(python3 -c 'import json, sys
for r in json.load(open(sys.argv[1])) + json.load(open(sys.argv[2])):
    if r["warning"]: print(r["name"], r["version"], r["newest"])' \
    "$release/deps/fetched.json" "$release/package/installed.json")
  while read -r package taken newest; do
    [[ -n $package ]] || continue
    tail -5 "$work/build.log" | grep -q "^WARNING: .*$package $taken is older than the index's newest, $newest" ||
      { echo "the end of the build does not warn of $package $taken"; return 1; }
    tr -d '\r' <"$work/zip/$name/README.txt" | grep -q "$package $taken is older" ||
      { echo "README.txt does not record $package $taken"; return 1; }
    grep -q "Not the newest version: $package $taken" "$release/$name.spdx.json" ||
      { echo "the bill of materials does not record $package $taken"; return 1; }
  done <<<"$warnings"
}
check "THIRD-PARTY-NOTICES.txt names the exact versions; older sources are warned of" \
  notices_name_versions

product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
# The bill of materials and the winget manifests against their schemas and
# the release, THIRD-PARTY-NOTICES.txt, the zip's times (the last commit's);
# the manifests of a release published elsewhere name that address.
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
documents() {
  local dir=$1 url=$2
  python3 tests/win32/release_documents.py "$dir" --version "$version" --homepage "$homepage" \
    --stamp "$stamp" --product-code "$(product_code "$dir/$name.msi")" --release-url "$url" \
    --epoch "$epoch"
}
check "the bill of materials (SPDX 2.3), the winget manifests (1.28.0), the notices, the zip" \
  documents "$release" "$homepage"

# Reproducible: a second release from the same files has the same bytes.
elsewhere=https://downloads.example.org/rondelo/$version/
reproducible() {
  RONDELO_WIN_BUILD_DIR=$win_build RONDELO_RELEASE_DIR=$work/again RONDELO_RELEASE_URL=$elsewhere \
    scripts/build-win.sh --package >"$work/again.log" 2>&1 || { tail "$work/again.log"; return 1; }
  cmp "$work/again/$name.msi" "$msi" && cmp "$work/again/$name.zip" "$zip" &&
    cmp "$work/again/$name.spdx.json" "$release/$name.spdx.json" &&
    cmp "$work/again/SHA256SUMS" "$release/SHA256SUMS"
}
check "a second release has the same bytes" reproducible
check "the winget manifests name RONDELO_RELEASE_URL" documents "$work/again" "$elsewhere"

# The installer's File table carries the program's version.
file_table_version() {
  local row
  row=$(msiinfo export "$msi" File | tr -d '\r' | awk -F'\t' '$1 == "rondelo.exe"')
  [[ $(cut -f5 <<<"$row") == "$(version_quad "$version")" ]] || { echo "File row: $row"; return 1; }
}
check "the installer's File table has rondelo.exe's version" file_table_version

# --- Signing with a certificate made for the test ---------------------------------------
signing=$work/signing
mkdir -p "$signing"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Rondelo Test Signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$signing/key.pem" \
  -out "$signing/cert.pem" >/dev/null 2>&1
password=test-$RANDOM-$RANDOM
RONDELO_SIGN_PASSWORD=$password openssl pkcs12 -export -inkey "$signing/key.pem" \
  -in "$signing/cert.pem" -passout env:RONDELO_SIGN_PASSWORD -out "$signing/signer.pfx"

# Prints what is wrong with the signature of $1, or nothing.
signed_by_test_signer() {
  local output
  output=$(osslsigncode verify -CAfile "$signing/cert.pem" -in "$1" 2>&1)
  [[ $output == *"Signature verification: ok"* && $output == *"CN=Rondelo Test Signer"* ]] ||
    { echo "$(basename "$1"): ${output//$'\n'/ }"; return 1; }
}
# A release signed with $1 (pem or pfx) in $work/signed-$1; its programs
# and installer verified.
signed_release() {
  local kind=$1 out=$work/signed-$1
  local -a environment=(RONDELO_SIGN_CERT="$signing/cert.pem" RONDELO_SIGN_KEY="$signing/key.pem")
  [[ $kind == pfx ]] &&
    environment=(RONDELO_SIGN_PFX="$signing/signer.pfx" RONDELO_SIGN_PASSWORD="$password")
  env "${environment[@]}" RONDELO_WIN_BUILD_DIR="$win_build" RONDELO_RELEASE_DIR="$out" \
    scripts/build-win.sh --package >"$out.log" 2>&1 || { tail "$out.log"; return 1; }
  ! grep -q "$password" "$out.log" || { echo "the password was printed"; return 1; }
  ! grep -q '^Not signed' "$out.log" || { echo "the build says it did not sign"; return 1; }
  mkdir -p "$out/zip" "$out/msi"
  unzip -q "$out/$name.zip" -d "$out/zip" && msiextract -C "$out/msi" "$out/$name.msi" >/dev/null
  signed_by_test_signer "$out/$name.msi" &&
    signed_by_test_signer "$out/zip/$name/rondelo.exe" &&
    signed_by_test_signer "$out/msi/Programs/Rondelo/rondelo.exe" &&
    (cd "$out" && sha256sum --quiet -c SHA256SUMS)
}
check "signed with a PEM certificate and key (osslsigncode verify)" signed_release pem
check "signed with a password-protected .pfx (osslsigncode verify)" signed_release pfx
half_given() {
  ! RONDELO_SIGN_CERT=$signing/cert.pem RONDELO_WIN_BUILD_DIR=$win_build \
    RONDELO_RELEASE_DIR=$work/half scripts/build-win.sh --package >"$work/half.log" 2>&1 ||
    { echo "a certificate without its key was accepted"; return 1; }
  grep -q 'RONDELO_SIGN_KEY is not set' "$work/half.log"
}
check "a certificate without its key is refused" half_given

# --- A fresh 64-bit Wine prefix in a virtual X server ----------------------------------
make_wine_prefix

wine_path() { echo "Z:${1//\//\\}"; }
# One registry value as reg.exe prints it (empty when it is missing);
# VALUE empty for the key's default value.
registry_value() {
  local key=$1 value=$2 output
  if [[ -z $value ]]; then
    output=$(timeout 60 wine reg query "$key" /ve 2>/dev/null) || return 1
    # reg.exe shows a key without a default value as "(value not set)".
    sed -n '/(value not set)/d; s/^ *(Default) *REG_[A-Z_]* *//p' <<<"${output//$'\r'/}"
  else
    output=$(timeout 60 wine reg query "$key" /v "$value" 2>/dev/null) || return 1
    awk -v name="$value" '$1 == name && $2 ~ /^REG_/ { sub(/^ *[^ ]+ +REG_[A-Z_]+ */, ""); print }' \
      <<<"${output//$'\r'/}"
  fi
}
key_exists() { timeout 60 wine reg query "$1" >/dev/null 2>&1; }
run_msiexec() { timeout 300 wine msiexec "$@" && timeout 120 wineserver -w; }

user=$(timeout 60 wine cmd /c 'echo %USERNAME%' | tr -d '\r')
profile=$WINEPREFIX/drive_c/users/$user
installed=$profile/AppData/Local/Programs/Rondelo
start_menu=$profile/AppData/Roaming/Microsoft/Windows/Start\ Menu/Programs/Rondelo.lnk
send_to=$profile/AppData/Roaming/Microsoft/Windows/SendTo/Rondelo.lnk
classes='HKCU\Software\Classes'
uninstall_keys=('HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
  'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall')

# The default program for JPEG pictures that the user has chosen before;
# the installer must leave it alone.
timeout 60 wine reg add "$classes\\.jpg" /ve /d Sample.Viewer /f >/dev/null 2>&1
timeout 120 wineserver -w

code_10=$(product_code "$msi")

# The installed-programs entry of a product code: its key, or nothing.
uninstall_entry() {
  local key
  for key in "${uninstall_keys[@]}"; do
    key_exists "$key\\$1" && { echo "$key\\$1"; return; }
  done
}

run_msiexec /i "$(wine_path "$msi")" /qn || fail "install" "msiexec /i failed"

installed_files() {
  local file
  for file in rondelo.exe LICENSE.txt THIRD-PARTY-NOTICES.txt README.txt; do
    cmp "$installed/$file" "$stage/$file" || return 1
  done
}
check "installed into %LOCALAPPDATA%\\Programs\\Rondelo" installed_files

shortcut_to_program() {
  local link=$1
  [[ -f $link ]] || { echo "no $link"; return 1; }
  strings -a -el "$link" | grep -qi 'Programs\\Rondelo\\rondelo.exe' ||
    strings -a "$link" | grep -qi 'Programs\\Rondelo\\rondelo.exe' ||
    { echo "$link does not point at the program"; return 1; }
}
shortcut_icon() {
  local icon
  icon=$(find "$profile/AppData/Roaming/Microsoft/Installer" -iname rondelo.ico 2>/dev/null | head -1)
  [[ -n $icon ]] && cmp "$icon" data/icons/org.rondelo.Rondelo.ico
}
check "Start-menu shortcut \"Rondelo\"" shortcut_to_program "$start_menu"
check "\"Send to\" shortcut" shortcut_to_program "$send_to"
check "the program's icon for the shortcuts and the entry" shortcut_icon

open_with_keys() {
  local command want
  want="\"C:\\users\\$user\\AppData\\Local\\Programs\\Rondelo\\rondelo.exe\" \"%1\""
  for key in "$classes\\Applications\\rondelo.exe" "$classes\\Rondelo.Picture"; do
    command=$(registry_value "$key\\shell\\open\\command" "")
    [[ $command == "$want" ]] || { echo "$key: command [$command], wanted [$want]"; return 1; }
    # Offered for a selection of more than 15 pictures.
    [[ $(registry_value "$key\\shell\\open" MultiSelectModel) == Player ]] ||
      { echo "$key: no MultiSelectModel Player"; return 1; }
  done
  for type in .jpg .jpeg; do
    registry_value "$classes\\Applications\\rondelo.exe\\SupportedTypes" $type >/dev/null ||
      { echo "SupportedTypes lacks $type"; return 1; }
    registry_value "$classes\\$type\\OpenWithProgids" Rondelo.Picture >/dev/null ||
      { echo "$type\\OpenWithProgids lacks Rondelo.Picture"; return 1; }
  done
  # Letter case: .JPG names the same key.
  registry_value "$classes\\.JPG\\OpenWithProgids" Rondelo.Picture >/dev/null ||
    { echo ".JPG\\OpenWithProgids lacks Rondelo.Picture"; return 1; }
}
check "\"Open with\" for .jpg and .jpeg" open_with_keys

default_left_alone() {
  [[ $(registry_value "$classes\\.jpg" "") == Sample.Viewer ]] ||
    { echo ".jpg's default is now [$(registry_value "$classes\\.jpg" "")]"; return 1; }
  [[ -z $(registry_value "$classes\\.jpeg" "") ]] ||
    { echo ".jpeg got a default [$(registry_value "$classes\\.jpeg" "")]"; return 1; }
}
check "the default program for JPEG pictures left alone" default_left_alone

installed_entry() {
  local key=$1 version=$2 value
  [[ -n $key ]] || { echo "no installed-programs entry"; return 1; }
  for pair in "DisplayName=Rondelo" "DisplayVersion=$version" "Publisher=The Rondelo authors"; do
    value=$(registry_value "$key" "${pair%%=*}")
    [[ $value == "${pair#*=}" ]] || { echo "${pair%%=*} is [$value]"; return 1; }
  done
  [[ $(registry_value "$key" UninstallString) == *"/X{"* ]] || { echo "no UninstallString"; return 1; }
  timeout 60 wine reg query 'HKCU\Software\Microsoft\Installer\Products' /s 2>/dev/null |
    tr -d '\r' | grep -q 'ProductIcon.*rondelo\.ico' || { echo "no product icon"; return 1; }
  # Where it is, where to learn more, its icon and size.
  for pair in "InstallLocation=C:\\users\\$user\\AppData\\Local\\Programs\\Rondelo\\" \
    "URLInfoAbout=$homepage" "HelpLink=$homepage"; do
    value=$(registry_value "$key" "${pair%%=*}")
    [[ $value == "${pair#*=}" ]] || { echo "${pair%%=*} is [$value], not [${pair#*=}]"; return 1; }
  done
  # Windows Installer makes DisplayIcon of the product icon (ARPPRODUCTICON,
  # whose ProductIcon is checked above); Wine writes no DisplayIcon.
  value=$(registry_value "$key" DisplayIcon)
  [[ -z $value || $value == *rondelo.ico* ]] || { echo "DisplayIcon is [$value]"; return 1; }
  # The size in KiB of the installed files: Windows Installer writes it as
  # EstimatedSize from its costing, Wine leaves that 0 and writes the
  # package's ARPSIZE as Size.
  local size=0 kib file
  for file in rondelo.exe LICENSE.txt THIRD-PARTY-NOTICES.txt README.txt; do
    size=$((size + $(stat -c %s "$installed/$file")))
  done
  kib=$(((size + 1023) / 1024))
  value=$(registry_value "$key" EstimatedSize)
  [[ $((value)) -gt 0 ]] || value=$(registry_value "$key" Size)
  [[ $((value)) -eq $kib ]] || { echo "the entry's size is [$value], not $kib KiB"; return 1; }
}
check "installed-programs entry (name, version, publisher, icon, location, links, size)" \
  installed_entry "$(uninstall_entry "$code_10")" "$version"

# --- The installed program, as "Open with" starts it ------------------------------------
box_log=$work/boxes.log
finish() {
  poll "$DESKTOP_TIMEOUT" launched_ended || { end_launched; timeout 20 wineserver -k; return 1; }
  wait_launched
}
pictures="$work/mapp med åäö"
mkdir -p "$pictures"
awk 'BEGIN { printf "P3\n64 48\n255\n"; for (y = 0; y < 48; y++) for (x = 0; x < 64; x++)
  printf "%d %d %d\n", x * 4, y * 5, ((x + y) % 7) * 30 }' | cjpeg -quality 90 >"$pictures/sjö bild.jpg"
open_with_run() {
  local command program output=$work/opened.PNG id
  command=$(registry_value "$classes\\Applications\\rondelo.exe\\shell\\open\\command" "")
  program=${command#\"}
  program=${program%%\"*}
  launch "$work/run.out" "$box_log" env WINEDEBUG=trace+msgbox \
    wine "$program" "$(wine_path "$pictures/sjö bild.jpg")"
  id=$(wait_for_window Browse) || { end_launched; echo "no open dialog"; return 1; }
  press Return "$id"
  id=$(wait_for_window "Save as") || { end_launched; echo "the picture was not taken"; return 1; }
  type_text "$id" "$(wine_path "$output")" && press Return "$id"
  id=$(wait_for_window "Vemo-Rondelo 1.0" "$LAUNCH_TIMEOUT") || { end_launched; echo "no box"; return 1; }
  sleep 0.6  # a box takes no key in its first half second
  press Return "$id"
  finish || { echo "the program did not end well"; return 1; }
  grep -q 'MSGBOX_OnInit L"Done."' "$box_log" || { echo "no \"Done.\" box"; return 1; }
  printf 'dialog %s\ndialog %s\n' "$pictures/sjö bild.jpg" "$work/linux.PNG" >"$work/script"
  RONDELO_SCRIPT=$work/script timeout "$LAUNCH_TIMEOUT" "$linux_program" || return 1
  cmp "$output" "$work/linux.PNG"
}
check "the installed program opened with a picture writes the Linux program's PNG" open_with_run

start_menu_run() {
  local id
  launch "$work/menu.out" "$work/menu.err" wine start /wait /unix "$start_menu"
  id=$(wait_for_window Browse) || { end_launched; echo "no open dialog"; return 1; }
  press Escape "$id"
  finish
}
check "the Start-menu shortcut starts the program" start_menu_run

# --- A major upgrade to a later version, a refused downgrade, the uninstall ---------------
IFS=. read -r major minor patch _ <<<"$(version_quad "$version")"
later=$major.$minor.$((patch + 1))
later_msi=$work/rondelo-$later-windows-x86_64.msi
scripts/make-msi.sh "$stage" "$later_msi" "$later" "$homepage" >/dev/null
code_101=$(product_code "$later_msi")
run_msiexec /i "$(wine_path "$later_msi")" /qn || fail "upgrade" "msiexec /i failed"
upgraded() {
  [[ $code_101 != "$code_10" ]] || { echo "the product code did not change"; return 1; }
  [[ -z $(uninstall_entry "$code_10") ]] || { echo "$version is still installed"; return 1; }
  installed_entry "$(uninstall_entry "$code_101")" "$later" && installed_files &&
    shortcut_to_program "$start_menu"
}
check "installing $later replaces $version (a major upgrade)" upgraded

downgrade_refused() {
  ! run_msiexec /i "$(wine_path "$msi")" /qn >/dev/null 2>&1 || { echo "msiexec accepted it"; return 1; }
  [[ -z $(uninstall_entry "$code_10") ]] || { echo "$version was installed"; return 1; }
  installed_entry "$(uninstall_entry "$code_101")" "$later"
}
check "installing $version over $later is refused" downgrade_refused

run_msiexec /x "$code_101" /qn || fail "uninstall" "msiexec /x failed"
nothing_left() {
  local left
  [[ ! -e $installed && ! -e $(dirname "$installed") ]] || { echo "the program's folder is left"; return 1; }
  [[ ! -e $start_menu && ! -e $send_to ]] || { echo "a shortcut is left"; return 1; }
  [[ -z $(find "$profile/AppData/Roaming/Microsoft/Installer" -iname rondelo.ico 2>/dev/null) ]] ||
    { echo "the icon is left"; return 1; }
  for key in "$classes\\Applications\\rondelo.exe" "$classes\\Rondelo.Picture" \
    "$classes\\.jpg\\OpenWithProgids" "$classes\\.jpeg" 'HKCU\Software\Rondelo'; do
    ! key_exists "$key" || { echo "$key is left"; return 1; }
  done
  [[ -z $(uninstall_entry "$code_101") ]] || { echo "the installed-programs entry is left"; return 1; }
  [[ $(registry_value "$classes\\.jpg" "") == Sample.Viewer ]] || { echo ".jpg's default changed"; return 1; }
  # Nothing else names the program, but for the common dialogs' own list of
  # folders last used by each program.
  timeout 120 wineserver -w
  left=$(grep -i -n 'rondelo' "$WINEPREFIX"/*.reg | grep -vi 'ComDlg32\|LastVisited' )
  [[ -z $left ]] || { echo "left in the registry: $left"; return 1; }
}
check "the uninstall leaves no file, shortcut or key" nothing_left

echo
wine_results installer
