#!/usr/bin/env bash
# Builds the Debian package in a release build of its own and checks it as a
# packager would: its files (dpkg-deb -c), its control fields with the
# Depends line worked out from the shared libraries (dpkg-deb -I), the menu
# entry and the AppStream metadata it holds (desktop-file-validate,
# appstreamcli validate --no-net), its icons and manual page, and that the
# packaged program starts.
#   RONDELO_DEB_BUILD_DIR   build folder (default: build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh package

build_dir=${RONDELO_DEB_BUILD_DIR:-build-deb}
app_id=org.rondelo.Rondelo
jobs=$(($(nproc) < 8 ? $(nproc) : 8))

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DRONDELO_BENCH=OFF
cmake --build "$build_dir" -j"$jobs"
rm -f "$build_dir"/rondelo_*.deb
(cd "$build_dir" && cpack -G DEB)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
deb=$build_dir/rondelo_${version}_$(dpkg --print-architecture).deb
failed=0
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
pass() { echo "ok: $*"; }

if [[ ! -f "$deb" ]]; then
  echo "FAIL: cpack gave no $deb:"
  ls "$build_dir"/*.deb 2>/dev/null || true
  exit 1
fi
echo "== $deb"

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

if [[ $failed -gt 0 ]]; then
  echo "$failed check(s) of $deb failed"
  exit 1
fi
echo "$deb: every check passed"
