#!/usr/bin/env bash
# Builds the Windows program build-win/rondelo.exe (x86-64, GUI subsystem,
# statically linked) with Debian's mingw-w64 cross compiler.
#   RONDELO_WIN_BUILD_DIR   build folder (default: build-win)
#   RONDELO_WIN_TESTS=1     also build the Windows unit tests (console program)
#   --package               also make the release (VERSION is the project's,
#                           from CMakeLists.txt): the zip
#                           rondelo-VERSION-windows-x86_64.zip (rondelo.exe,
#                           LICENSE.txt, THIRD-PARTY-NOTICES.txt, README.txt),
#                           the installer rondelo-VERSION-windows-x86_64.msi
#                           (scripts/make-msi.sh), the bill of materials
#                           rondelo-VERSION-windows-x86_64.spdx.json (SPDX 2.3),
#                           SHA256SUMS of the three, the installer's
#                           winget manifests under winget/manifests/, and
#                           LICENSE.txt and CHANGELOG.txt, which the
#                           manifests name
#   RONDELO_RELEASE_DIR     where the release goes (default: the build folder)
#   RONDELO_RELEASE_URL     the address the release is published at, for
#                           the winget manifest (default: the project's)
#   RONDELO_SIGN_CERT, RONDELO_SIGN_KEY, RONDELO_SIGN_PFX, RONDELO_SIGN_PASSWORD,
#   RONDELO_SIGN_TIMESTAMP_URL
#                           sign rondelo.exe and the installer (see below);
#                           without a certificate nothing is signed
#
# libjpeg-turbo and libpng are cross-built from Debian's own source packages
# into <build folder>/deps, once; later runs reuse them. The first build
# downloads those source packages, checked against the Debian archive's
# signed index (scripts/debian-sources.py); a release looks up the sources
# of the installed zlib and runtimes in the same index. As root the script
# installs the Debian packages it is missing (apt-get update first);
# otherwise it prints the exact apt-get line and stops.
#
# The same sources and packages give the same bytes of rondelo.exe, in any
# build folder and on any day (no link time stamp, no build paths).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

package=0
case "${1:-}" in
  "") ;;
  --package) package=1 ;;
  *) echo "usage: $0 [--package]" >&2; exit 2 ;;
esac

build_dir=${RONDELO_WIN_BUILD_DIR:-build-win}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
deps_dir=$build_dir/deps
prefix=$deps_dir/prefix
toolchain=$source_dir/cmake/toolchain-mingw64.cmake
jobs=$(($(nproc) < 8 ? $(nproc) : 8))

# --- Debian packages ------------------------------------------------------------
"$source_dir/scripts/deps.sh" win-build || exit 1

# --- Debian source packages -----------------------------------------------------
# scripts/debian-sources.py takes them from the Debian archives of this
# machine's apt sources, each file checked against the archive's signed
# index; a file that fails stops the build. Where the newest version cannot
# be had, the one before is taken with a warning, which the end of the build
# repeats and the release records.

# One field of the records of scripts/debian-sources.py: FILE PACKAGE FIELD.
record_field() {
  python3 -c 'import json, sys
print(next(r[sys.argv[3]] for r in json.load(open(sys.argv[1])) if r["name"] == sys.argv[2]))' "$@"
}
# The warnings of the records in the files given, one a line.
record_warnings() {
  python3 -c 'import json, sys
for path in sys.argv[1:]:
    for r in json.load(open(path)):
        if r["warning"]: print(r["warning"])' "$@"
}

# The date of a source package's last change, as YYYYMMDD: libjpeg-turbo
# puts a build date into its version text, today's unless told.
changelog_date() {
  date -u -d "@$(dpkg-parsechangelog -l "$1/debian/changelog" -S Timestamp)" +%Y%m%d
}

build_jpeg() {
  local source=$1
  cmake -S "$source" -B "$deps_dir/build/libjpeg-turbo" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD="$(changelog_date "$source")" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=ON -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON
  cmake --build "$deps_dir/build/libjpeg-turbo" -j"$jobs"
  cmake --install "$deps_dir/build/libjpeg-turbo"
}

build_png() {
  local source=$1
  cmake -S "$source" -B "$deps_dir/build/libpng" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
    -DSKIP_INSTALL_FILES=ON
  cmake --build "$deps_dir/build/libpng" -j"$jobs"
  cmake --install "$deps_dir/build/libpng"
}

stamp=$deps_dir/built.stamp
fetched=$deps_dir/fetched.json
if [[ -f "$stamp" && -f "$fetched" && -f "$prefix/lib/libjpeg.a" && -f "$prefix/lib/libpng16.a" ]]; then
  echo "Using the cross-built libraries in $prefix ($(cat "$stamp"))."
else
  started=$SECONDS
  rm -rf "$deps_dir/src" "$deps_dir/download" "$deps_dir/build" "$deps_dir/apt" "$prefix" \
    "$stamp" "$fetched"
  "$source_dir/scripts/debian-sources.py" "$deps_dir" --fetch libjpeg-turbo --fetch libpng1.6 \
    --output fetched.json
  build_jpeg "$(record_field "$fetched" libjpeg-turbo unpacked)"
  build_png "$(record_field "$fetched" libpng1.6 unpacked)"
  # The exact Debian source versions the libraries were built from.
  echo "libjpeg-turbo $(record_field "$fetched" libjpeg-turbo version)," \
    "libpng1.6 $(record_field "$fetched" libpng1.6 version)" >"$stamp"
  echo "Dependencies built in $((SECONDS - started)) s."
fi

# Says again at the end what was taken that is not the newest.
report_warnings() {
  local warnings
  warnings=$(record_warnings "$@")
  [[ -z $warnings ]] && return
  echo
  echo "WARNING: the build took sources older than the Debian index's newest:"
  sed 's/^/WARNING:   /' <<<"$warnings"
}

# --- The program ------------------------------------------------------------------
tests=OFF
[[ "${RONDELO_WIN_TESTS:-0}" == 1 ]] && tests=ON
cmake -S "$source_dir" -B "$build_dir" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DRONDELO_WIN_DEPS="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DRONDELO_BACKEND=win32 \
  -DBUILD_TESTING=OFF -DRONDELO_BENCH=OFF -DRONDELO_WIN32_TESTS="$tests" \
  -DRONDELO_WARNINGS_AS_ERRORS="${RONDELO_WARNINGS_AS_ERRORS:-0}"
cmake --build "$build_dir" -j"$jobs"

file "$build_dir/rondelo.exe"
if ! file "$build_dir/rondelo.exe" | grep -q 'PE32+ executable (GUI) x86-64'; then
  echo "$build_dir/rondelo.exe is not a 64-bit Windows GUI program." >&2
  exit 1
fi
# The version and the address are the project's (CMakeLists.txt).
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
homepage=$(cache_value CMAKE_PROJECT_HOMEPAGE_URL)
[[ -n $version && -n $homepage ]] || { echo "No project version or address in $build_dir." >&2; exit 1; }

# --- The release: zip, installer and checksums ---------------------------------------
[[ $package -eq 1 ]] || { report_warnings "$fetched"; exit 0; }
for file in LICENSE THIRD-PARTY-NOTICES; do
  [[ -f "$source_dir/$file" ]] || { echo "$source_dir/$file is missing." >&2; exit 1; }
done
release_name=rondelo-$version-windows-x86_64
release_dir=${RONDELO_RELEASE_DIR:-$build_dir}
mkdir -p "$release_dir"
release_dir=$(cd "$release_dir" && pwd)
zip_file=$release_dir/$release_name.zip
msi_file=$release_dir/$release_name.msi
stage=$release_dir/package/$release_name
sbom_file=$release_dir/$release_name.spdx.json
rm -rf "$release_dir/package" "$zip_file" "$msi_file" "$sbom_file" "$release_dir/SHA256SUMS" \
  "$release_dir/winget" "$release_dir/LICENSE.txt" "$release_dir/CHANGELOG.txt"
mkdir -p "$stage"

# The Debian sources of what the program links as it is installed: zlib,
# the mingw-w64 runtime and winpthreads, the GCC runtime.
installed=$release_dir/package/installed.json
"$source_dir/scripts/debian-sources.py" "$release_dir/package" --output installed.json \
  --installed libz-mingw-w64-dev --installed mingw-w64-x86-64-dev \
  --installed g++-mingw-w64-x86-64-posix
source_records=("$fetched" "$installed")

# Signing, only where a certificate is given: RONDELO_SIGN_CERT and
# RONDELO_SIGN_KEY (PEM files), or RONDELO_SIGN_PFX (a PKCS#12 file). The
# password of an encrypted key or .pfx comes from RONDELO_SIGN_PASSWORD and
# reaches osslsigncode through a pipe, never on a command line.
# RONDELO_SIGN_TIMESTAMP_URL adds a time stamp from that server, so that the
# signature outlives the certificate.
signing=()
if [[ -n ${RONDELO_SIGN_PFX:-} ]]; then
  if [[ -n ${RONDELO_SIGN_CERT:-}${RONDELO_SIGN_KEY:-} ]]; then
    echo "Give either RONDELO_SIGN_PFX or RONDELO_SIGN_CERT and RONDELO_SIGN_KEY, not both." >&2
    exit 1
  fi
  [[ -f $RONDELO_SIGN_PFX ]] || { echo "RONDELO_SIGN_PFX: no file $RONDELO_SIGN_PFX" >&2; exit 1; }
  signing=(-pkcs12 "$RONDELO_SIGN_PFX")
elif [[ -n ${RONDELO_SIGN_CERT:-}${RONDELO_SIGN_KEY:-} ]]; then
  for variable in RONDELO_SIGN_CERT RONDELO_SIGN_KEY; do
    [[ -n ${!variable:-} ]] || { echo "$variable is not set; signing needs both." >&2; exit 1; }
    [[ -f ${!variable} ]] || { echo "$variable: no file ${!variable}" >&2; exit 1; }
  done
  signing=(-certs "$RONDELO_SIGN_CERT" -key "$RONDELO_SIGN_KEY")
fi
if [[ ${#signing[@]} -gt 0 && -n ${RONDELO_SIGN_TIMESTAMP_URL:-} ]]; then
  signing+=(-ts "$RONDELO_SIGN_TIMESTAMP_URL")
fi

# Signs $1 into $2 with SHA-256.
sign_file() {
  local input=$1 output=$2 password=()
  rm -f "$output"
  [[ -n ${RONDELO_SIGN_PASSWORD:-} ]] && password=(-readpass /dev/stdin)
  if ! printf '%s' "${RONDELO_SIGN_PASSWORD:-}" |
    osslsigncode sign "${signing[@]}" "${password[@]}" -h sha256 \
      -n "Rondelo $version" -in "$input" -out "$output" >"$release_dir/package/sign.log" 2>&1; then
    cat "$release_dir/package/sign.log" >&2
    echo "Signing $(basename "$output") failed." >&2
    exit 1
  fi
}

if [[ ${#signing[@]} -gt 0 ]]; then
  echo "Signing rondelo.exe and the installer with osslsigncode."
  sign_file "$build_dir/rondelo.exe" "$stage/rondelo.exe"
  signed_text="rondelo.exe and the installer are digitally signed, and Windows
names their publisher in its notices. SmartScreen may still hold back a
program it has rarely seen; its window then shows that publisher where the
text below says \"Unknown publisher\"."
else
  echo "Not signed: RONDELO_SIGN_CERT and RONDELO_SIGN_KEY (or RONDELO_SIGN_PFX) are not set."
  cp "$build_dir/rondelo.exe" "$stage/"
  signed_text="rondelo.exe and the installer are not digitally signed, so Windows
does not know their publisher."
fi

# Windows line ends for the texts, so that every editor shows them right.
sed 's/$/\r/' "$source_dir/LICENSE" >"$stage/LICENSE.txt"
# The GCC runtime's licence texts: the GPL as Debian installs it, the runtime
# exception from the copyright file of Debian's GCC build.
"$source_dir/scripts/release-files.py" notices "${source_records[@]}" \
  --in "$source_dir/THIRD-PARTY-NOTICES" --out "$release_dir/package/notices" --version "$version" \
  --gpl /usr/share/common-licenses/GPL-3 --gcc-copyright /usr/share/doc/gcc-mingw-w64-base/copyright
sed 's/$/\r/' "$release_dir/package/notices" >"$stage/THIRD-PARTY-NOTICES.txt"
not_newest=$(record_warnings "${source_records[@]}")
[[ -z $not_newest ]] || not_newest="
Not the newest versions in Debian's index:

$(fold -s -w 70 <<<"$not_newest" | sed 's/ *$//; s/^/  /')
"
title="Rondelo $version for Windows (64-bit)"
sed 's/$/\r/' >"$stage/README.txt" <<TEXT
$title
${title//?/=}

Rondelo turns a photo into a round cut-out: pick a JPEG picture and a PNG
file name, and Rondelo writes a PNG of the same size in which everything
outside a centred circle is transparent, with a smooth rim.

Installing
----------

$release_name.msi installs Rondelo for you alone, without
administrator rights, into %LOCALAPPDATA%\\Programs\\Rondelo. It adds
"Rondelo" to the Start menu and to "Send to", and offers Rondelo under
"Open with" for JPEG pictures without making it their default program.
A later version replaces an earlier one. Rondelo is removed again under
Settings > Apps (or Control Panel > Programs and Features).

$release_name.zip needs no installing: unpack it anywhere
and start rondelo.exe (a double-click will do).

Using it
--------

A picture handed to Rondelo ("Open with", "Send to", or dropped on
rondelo.exe) is already filled in when the first dialog opens: press Enter
to take it. Pictures handed over together are all made, also those of
several folders: the dialog fills in those of the first picture's folder,
and its check box "Also take the 4 other pictures handed over" (on)
names the others, those in another folder, in a folder too long for the
dialog, or handed over while the dialog is open. Enter takes them all,
also with the field empty; turn the box off to leave them out. The texts are Swedish or English after the user's Windows
language; "rondelo.exe /SWEDISH" or "rondelo.exe /ENGLISH" chooses.

Many pictures at once: choose several in the open dialog (Ctrl or Shift
with the mouse), or select them in Explorer and use "Open with" or "Send
to". A folder dialog, "Save the round pictures in", then asks where the
PNGs go; each is named after its picture with ".PNG" (IMG_0001.JPG gives
IMG_0001.PNG). One question comes for the PNGs that exist already, and one
box at the end names any picture that could not be made.

The first start
---------------

$signed_text

When a program downloaded from the internet starts for the first time,
Microsoft Defender SmartScreen may show a blue window "Windows protected
your PC": "Microsoft Defender SmartScreen prevented an unrecognized app
from starting", with only a "Don't run" button. To go on:

  1. Click "More info". The window now names the app and shows
     "Publisher: Unknown publisher".
  2. Check that the app is rondelo.exe or $release_name.msi
     as you downloaded it (see SHA256SUMS below).
  3. Click "Run anyway".

Windows asks only once for each file. Instead of the blue window, Windows
may show "Open File - Security Warning" ("The publisher could not be
verified"): click "Run". Unpacking the zip with Windows' own "Extract
all" keeps that warning on rondelo.exe; to clear it beforehand,
right-click the downloaded zip, choose Properties, tick "Unblock" and
click OK.

The release's file SHA256SUMS lists the SHA-256 checksums of the zip, the
installer and the bill of materials. To compare, run in PowerShell:

  Get-FileHash $release_name.msi

What it contains
----------------

rondelo.exe is one statically linked program. It contains libjpeg-turbo
and libpng, built from these Debian source packages:

  $(cat "$stamp")

and zlib and the mingw-w64 and GCC runtimes. Their exact versions and
licences are in THIRD-PARTY-NOTICES.txt, Rondelo's own in LICENSE.txt;
$release_name.spdx.json lists them as an SPDX bill of materials.
$not_newest
TEXT

# Every entry carries the last commit's time (SOURCE_DATE_EPOCH where set),
# and nothing of this machine: the same files give the same zip.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 315532800)}
"$source_dir/scripts/release-files.py" zip --out "$zip_file" --epoch "$epoch" \
  --base "$release_dir/package" "$release_name/rondelo.exe" "$release_name/README.txt" \
  "$release_name/LICENSE.txt" "$release_name/THIRD-PARTY-NOTICES.txt"
echo "Release zip: $zip_file"

if [[ ${#signing[@]} -gt 0 ]]; then
  "$source_dir/scripts/make-msi.sh" "$stage" "$release_dir/package/unsigned.msi" "$version" \
    "$homepage"
  sign_file "$release_dir/package/unsigned.msi" "$msi_file"
else
  "$source_dir/scripts/make-msi.sh" "$stage" "$msi_file" "$version" "$homepage"
fi
echo "Installer: $msi_file"

"$source_dir/scripts/release-files.py" sbom "${source_records[@]}" --out "$sbom_file" \
  --version "$version" --homepage "$homepage" --exe "$stage/rondelo.exe" \
  --name "$release_name" --epoch "$epoch" --notices "$release_dir/package/notices"
echo "Bill of materials: $sbom_file"

msi_property() { msiinfo export "$msi_file" Property | tr -d '\r' | sed -n "s/^$1\t//p"; }
"$source_dir/scripts/release-files.py" winget --out "$release_dir/winget" --version "$version" \
  --homepage "$homepage" --msi "$msi_file" --product-code "$(msi_property ProductCode)" \
  --upgrade-code "$(msi_property UpgradeCode)" --release-url "${RONDELO_RELEASE_URL:-$homepage}" \
  --license "$source_dir/LICENSE"
echo "winget manifests: $release_dir/winget/manifests"
# The licence and the changelog are published with the release, where the
# manifests' LicenseUrl and ReleaseNotesUrl find them.
cp "$stage/LICENSE.txt" "$release_dir/LICENSE.txt"
sed 's/$/\r/' "$source_dir/CHANGELOG" >"$release_dir/CHANGELOG.txt"

(cd "$release_dir" && sha256sum "$release_name.zip" "$release_name.msi" \
  "$release_name.spdx.json" >SHA256SUMS)
echo "Checksums: $release_dir/SHA256SUMS"
report_warnings "${source_records[@]}"
