#!/usr/bin/env bash
# Builds the Debian package as a packager would and checks it: built with
# Debian's hardening flags (dpkg-buildflags, hardening=+all) in a release
# build of its own, then once more from nothing in a second folder, and the
# two packages must be the same bytes (SOURCE_DATE_EPOCH: the last commit's
# time, or built without git the newest changelog entry's date). Then
# lintian -I --pedantic, which must report no tag that the package's
# override file does not override with a stated reason; its files
# (dpkg-deb -c), its control fields with the Depends line worked out from
# the shared libraries (dpkg-deb -I), the hardening of the program, the menu
# entry and the AppStream metadata it holds (desktop-file-validate,
# appstreamcli validate --no-net), its icons, manual page and changelog;
# that the packaged program starts, and, on a virtual X display, that its
# window class is the menu entry's StartupWMClass and that it writes the
# same PNG bytes as the program the tests build.
#   RONDELO_DEB_BUILD_DIR   build folder (default: build-deb; the second
#                           build goes to the same name with -again)
#   RONDELO_BUILD_DIR       the tests' build folder, for the reference PNG
#                           (default: build)
#   RONDELO_DEB_JOBS        parallel build jobs (default: every processor)
#   RONDELO_WARNINGS_AS_ERRORS=1  fail the builds on any compiler warning
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh package test

build_dir=${RONDELO_DEB_BUILD_DIR:-build-deb}
again_dir=$build_dir-again
test_build=${RONDELO_BUILD_DIR:-build}
app_id=org.rondelo.Rondelo
jobs=${RONDELO_DEB_JOBS:-$(nproc)}

# Every time stamp in the package is this one: the last commit's, or outside
# a git checkout the date of the newest changelog entry.
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' CHANGELOG | head -n 1)" +%s)
fi
export SOURCE_DATE_EPOCH

# Configures, builds and packages in folder $1 with the flags a Debian
# package build uses. The folder's own path is mapped away like the source
# folder's, so that no build path stays in the program.
build_package() {
  local dir=$1 cppflags cflags cxxflags ldflags map
  mkdir -p "$dir"
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cppflags=$(dpkg-buildflags --get CPPFLAGS)
  cflags=$(dpkg-buildflags --get CFLAGS)
  cxxflags=$(dpkg-buildflags --get CXXFLAGS)
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  map="-ffile-prefix-map=$(cd "$dir" && pwd)=."
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DRONDELO_BENCH=OFF \
    -DCMAKE_C_FLAGS="$cppflags $cflags $map" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags $map" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DRONDELO_WARNINGS_AS_ERRORS="${RONDELO_WARNINGS_AS_ERRORS:-0}"
  cmake --build "$dir" -j"$jobs"
  rm -f "$dir"/rondelo_*.deb
  (cd "$dir" && cpack -G DEB)
}

build_package "$build_dir"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
deb=$build_dir/rondelo_${version}_$(dpkg --print-architecture).deb
# shellcheck source=tests/support/checks.sh
source tests/support/checks.sh

if [[ ! -f "$deb" ]]; then
  echo "FAIL: cpack gave no $deb:"
  ls "$build_dir"/*.deb 2>/dev/null || true
  exit 1
fi
echo "== $deb"

# --- Reproducible ---------------------------------------------------------------
# The same sources give the same package: a second build from nothing, in a
# folder of another name.
rm -rf "$again_dir"
build_package "$again_dir"
again_deb=$again_dir/$(basename "$deb")
if cmp -s "$deb" "$again_deb"; then
  pass "a second build from nothing in $again_dir gives the same bytes ($(stat -c %s "$deb") bytes)"
else
  fail "$deb and $again_deb differ: $(cmp "$deb" "$again_deb" 2>&1 | head -n 1)"
  diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$again_deb") || true
  cmp "$build_dir/_CPack_Packages/Linux/DEB/rondelo-$version-Linux/usr/bin/rondelo" \
    "$again_dir/_CPack_Packages/Linux/DEB/rondelo-$version-Linux/usr/bin/rondelo" || true
fi
rm -rf "$again_dir"
if [[ $(ar t "$deb" | tr '\n' ' ') == "debian-binary control.tar.gz data.tar.xz " ]]; then
  pass "the files are compressed with xz"
else
  fail "the package's members: $(ar t "$deb" | tr '\n' ' ')"
fi

# --- lintian --------------------------------------------------------------------
# Every tag, down to the pedantic ones, is either fixed or overridden in the
# package's override file, where a comment above each override says why.
# (Overridden tags are listed with O:, and an override that matches nothing
# is itself a tag.)
lintian_err=$(mktemp)
if lintian_tags=$(lintian -I --pedantic --show-overrides --fail-on none "$deb" 2>"$lintian_err"); then
  echo "lintian -I --pedantic --show-overrides:"
  echo "${lintian_tags:-(no tag)}"
  if unfixed=$(grep -vE '^(O|N): |^$' <<<"$lintian_tags"); then
    fail "lintian -I --pedantic: tags neither fixed nor overridden:"$'\n'"$unfixed"
  else
    pass "lintian -I --pedantic reports no tag that is not overridden"
  fi
else
  fail "lintian did not run: $(grep -v 'root privileges' "$lintian_err")"
fi
rm -f "$lintian_err"
# Each override has its reason in comment lines right above it.
overrides_file=usr/share/lintian/overrides/rondelo
overrides=$(mktemp)
if dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./$overrides_file" >"$overrides" 2>/dev/null; then
  unexplained=$(awk '/^#/ { reason = 1; next }
                     /^[[:space:]]*$/ { reason = 0; next }
                     !reason { print }
                     { reason = 0 }' "$overrides")
  if [[ -z $unexplained ]]; then
    pass "every override in $overrides_file states its reason"
  else
    fail "overrides without a comment that says why: $unexplained"
  fi
else
  echo "(the package has no $overrides_file: nothing is overridden)"
fi
rm -f "$overrides"

# --- Files ----------------------------------------------------------------------
listing=$(dpkg-deb -c "$deb")
echo "$listing"
wanted_files=(
  ./usr/bin/rondelo
  ./usr/share/applications/$app_id.desktop
  ./usr/share/metainfo/$app_id.metainfo.xml
  ./usr/share/icons/hicolor/scalable/apps/$app_id.svg
  ./usr/share/man/man1/rondelo.1.gz
  ./usr/share/doc/rondelo/copyright
  ./usr/share/doc/rondelo/changelog.gz
)
for size in 16 24 32 48 64 128 256; do
  wanted_files+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
paths=$(awk '{print $NF}' <<<"$listing")
for file in "${wanted_files[@]}"; do
  if grep -qxF "$file" <<<"$paths"; then pass "holds $file"; else fail "does not hold $file"; fi
done
if grep -q '^-rwxr-xr-x root/root .* ./usr/bin/rondelo$' <<<"$listing"; then
  pass "the program is executable and owned by root"
else
  fail "usr/bin/rondelo is not -rwxr-xr-x root/root"
fi
# Only the program, its data and its documentation.
if unexpected=$(grep -vE '^\./usr/$|^\./usr/(bin|share)/|^\./$' <<<"$paths"); then
  fail "files outside usr/bin and usr/share: $unexpected"
fi

# --- Control fields -------------------------------------------------------------
info=$(dpkg-deb -I "$deb")
echo "$info"
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {  # FIELD VALUE
  local value
  value=$(field "$1")
  if [[ "$value" == "$2" ]]; then pass "$1: $value"; else fail "$1 is '$value', not '$2'"; fi
}
expect_field Package rondelo
expect_field Version "$version"
expect_field Architecture "$(dpkg --print-architecture)"
expect_field Section graphics
[[ -n "$(field Maintainer)" ]] && pass "Maintainer: $(field Maintainer)" || fail "no Maintainer"
[[ -n "$(field Description)" ]] && pass "has a Description" || fail "no Description"
depends=$(field Depends)
depended_on=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
for library in libc6 libgtk-3-0 libglib2.0-0 libjpeg62-turbo libpng16-16 zlib1g libstdc++6; do
  if grep -qxF "$library" <<<"$depended_on"; then
    pass "Depends names $library"
  else
    fail "Depends ($depends) does not name $library"
  fi
done
if grep -q '(>= ' <<<"$depends"; then
  pass "Depends has versions from the libraries' symbols"
else
  fail "Depends ($depends) has no versions: dpkg-shlibdeps did not run"
fi

# --- Contents -------------------------------------------------------------------
root=$(mktemp -d "${TMPDIR:-/tmp}/rondelo-deb.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
share=$root/usr/share

if desktop-file-validate "$share/applications/$app_id.desktop"; then
  pass "desktop-file-validate"
else
  fail "desktop-file-validate"
fi
if appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml"; then
  pass "appstreamcli validate --no-net"
else
  fail "appstreamcli validate --no-net"
fi
entry_value() { sed -n "s/^$1=//p" "$share/applications/$app_id.desktop" | head -n 1; }
icon=$(entry_value Icon)
[[ "$icon" == "$app_id" ]] && pass "the entry's icon is $icon" || fail "the entry's icon is '$icon'"
launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' \
  "$share/metainfo/$app_id.metainfo.xml")
[[ "$launchable" == "$app_id.desktop" ]] && pass "the metadata launches $launchable" ||
  fail "the metadata's launchable is '$launchable'"
for size in 16 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/$app_id.png
  if file "$png" | grep -q "PNG image data, $size x $size, 8-bit/color RGBA"; then
    pass "the ${size} pixel icon is a ${size}x${size} RGBA PNG"
  else
    fail "$(file "$png")"
  fi
done
if file "$share/icons/hicolor/scalable/apps/$app_id.svg" | grep -q 'SVG'; then
  pass "the scalable icon is an SVG"
else
  fail "the scalable icon is not an SVG"
fi
if head -n 1 "$share/doc/rondelo/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'; then
  pass "copyright is machine-readable (DEP-5)"
else
  fail "copyright does not start with the DEP-5 Format line"
fi
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$share/man/man1/rondelo.1.gz" 2>&1 >/dev/null)
if [[ -z "$man_warnings" ]] && zcat "$share/man/man1/rondelo.1.gz" | grep -q '^\.SH LIMITS'; then
  pass "the manual page renders without warnings"
else
  fail "the manual page: $man_warnings"
fi

# The changelog is CHANGELOG compressed without a name or time, and the
# metadata's newest release is the package's version.
if gzip -9n -c CHANGELOG | cmp -s - "$share/doc/rondelo/changelog.gz"; then
  pass "changelog.gz is CHANGELOG, gzip -9n"
else
  fail "changelog.gz is not CHANGELOG compressed with gzip -9n"
fi
newest_release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' \
  "$share/metainfo/$app_id.metainfo.xml" | head -n 1)
[[ $newest_release == "$version" ]] && pass "the metadata's newest release is $version" ||
  fail "the metadata's newest release is '$newest_release', the package $version"
for key in StartupNotify StartupWMClass GenericName 'GenericName\[sv\]' Keywords 'Keywords\[sv\]'; do
  [[ -n $(entry_value "$key") ]] && pass "the entry has $key=$(entry_value "$key")" ||
    fail "the entry has no $key"
done
[[ $(entry_value StartupNotify) == true ]] || fail "StartupNotify is not true"

# --- The program's hardening ----------------------------------------------------
program=$root/usr/bin/rondelo
dynamic=$(readelf -d -W "$program")
symbols=$(readelf --dyn-syms -W "$program")
if readelf -h "$program" | grep -q 'Type: *DYN' && grep -q 'FLAGS_1.*PIE' <<<"$dynamic"; then
  pass "the program is position-independent (PIE)"
else
  fail "the program is no PIE"
fi
if grep -qE 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" && readelf -l -W "$program" | grep -q GNU_RELRO; then
  pass "the program is linked with full RELRO (bindnow)"
else
  fail "the program lacks RELRO or BIND_NOW"
fi
if grep -q ' __stack_chk_fail' <<<"$symbols"; then
  pass "the program has the stack protector"
else
  fail "the program calls no __stack_chk_fail: no stack protector"
fi
fortified=$(grep -oE ' __[a-z0-9_]+_chk(@| |$)' <<<"$symbols" | sort -u | tr -d '@ ' | tr '\n' ' ')
[[ -n $fortified ]] && pass "the program calls fortified functions: $fortified" ||
  fail "the program calls no fortified function (_FORTIFY_SOURCE)"
if readelf -S -W "$program" | grep -q ' \.comment '; then
  fail "the program has a .comment section"
else
  pass "the program has no .comment section"
fi

# The packaged program itself: it starts, finds its libraries, and without a
# display says so on one line and exits with 1.
program_err=$root/err
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/rondelo" 2>"$program_err" >/dev/null
code=$?
set -e
if [[ $code -eq 1 && $(wc -l <"$program_err") -eq 1 ]] && grep -q 'cannot open a display' "$program_err"; then
  pass "the packaged program starts: $(cat "$program_err")"
else
  fail "the packaged program without a display: exit $code, stderr: $(cat "$program_err")"
fi

# --- The packaged program on a virtual desktop ----------------------------------
# The program the tests build, with the scripted dialogs, makes the
# reference PNG and the picture; its bytes are the ones the tests fix.
# The folder may have been left by scripts/start.sh (no tests) or by a build
# without the toolkit (no desktop tests): it is configured again with both,
# its other settings kept.
if [[ ! -f $test_build/CMakeCache.txt ]]; then
  cmake -S . -B "$test_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DRONDELO_WARNINGS_AS_ERRORS="${RONDELO_WARNINGS_AS_ERRORS:-0}"
else
  cmake -S . -B "$test_build" -DBUILD_TESTING=ON -DRONDELO_BACKEND=gtk
fi
cmake --build "$test_build" -j"$jobs" --target rondelo_scripted desktop_fixture
fixture=$test_build/tests/desktop/desktop_fixture
# shellcheck source=tests/desktop/desktop-lib.sh
source tests/desktop/desktop-lib.sh
trap 'stop; rm -rf "$root"' EXIT
gui=$root/gui
mkdir -p "$gui/home"
"$fixture" jpeg "$gui/photo.jpg" 1001 701
printf 'dialog %s\ndialog %s\n' "$gui/photo.jpg" "$gui/reference.PNG" >"$gui/script"
RONDELO_SCRIPT=$gui/script "$test_build/tests/rondelo_scripted"

# One run as a user makes it, the picture handed over as a file manager
# does: Return in the open dialog, the PNG's name in the save dialog, OK in
# the closing box. Prints the open dialog's WM_CLASS.
packaged_run() {
  local win
  launch "$gui/stdout" "$gui/stderr" env HOME="$gui/home" XDG_DATA_HOME="$gui/home/.local/share" \
    XDG_CONFIG_HOME="$gui/home/.config" XDG_CACHE_HOME="$gui/home/.cache" LANG=C.UTF-8 \
    "$program" /ENGLISH "$gui/photo.jpg"
  win=$(wait_for_window Browse) || return 1
  timeout 10 xprop -id "$win" WM_CLASS
  accept_dialog "$win" || return 1
  win=$(wait_for_window "Save as") || return 1
  replace_text "$win" "$gui/packaged" && accept_dialog "$win" || return 1
  win=$(wait_for_window "Vemo-Rondelo 1.0" 120) || return 1
  press_in_box Return "$win" && wait_launched
}
LAUNCH_TIMEOUT=180
start_xvfb
if wm_class=$(packaged_run); then
  pass "the packaged program ran on a virtual display"
else
  fail "the packaged program's run on a virtual display: $(cat "$gui/stderr")"
fi
stop
window_class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' <<<"$wm_class")
if [[ -n $window_class && $window_class == "$(entry_value StartupWMClass)" ]]; then
  pass "the window class is the entry's StartupWMClass ($wm_class)"
else
  fail "the window's $wm_class, the entry's StartupWMClass=$(entry_value StartupWMClass)"
fi
if [[ -f $gui/packaged.PNG ]] && cmp -s "$gui/packaged.PNG" "$gui/reference.PNG"; then
  pass "the packaged program writes the same PNG bytes as the tests' build\
 ($(stat -c %s "$gui/reference.PNG") bytes, 1001 x 701)"
else
  fail "the packaged program's PNG: $(cmp "$gui/packaged.PNG" "$gui/reference.PNG" 2>&1 | head -n 1)"
fi

checks_summary check-deb
