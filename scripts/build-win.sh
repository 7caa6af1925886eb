#!/usr/bin/env bash
# Builds the Windows program build-win/rondelo.exe (x86-64, GUI subsystem,
# statically linked) with Debian's mingw-w64 cross compiler.
#   RONDELO_WIN_BUILD_DIR   build folder (default: build-win)
#   RONDELO_WIN_TESTS=1     also build the Windows unit tests (console program)
#   --package               also make the release: the zip
#                           rondelo-1.0-windows-x86_64.zip (rondelo.exe,
#                           LICENSE.txt, THIRD-PARTY-NOTICES.txt, README.txt),
#                           the installer rondelo-1.0-windows-x86_64.msi
#                           (scripts/make-msi.sh) and SHA256SUMS of the two
#   RONDELO_RELEASE_DIR     where the release goes (default: the build folder)
#   RONDELO_SIGN_CERT, RONDELO_SIGN_KEY, RONDELO_SIGN_PFX, RONDELO_SIGN_PASSWORD,
#   RONDELO_SIGN_TIMESTAMP_URL
#                           sign rondelo.exe and the installer (see below);
#                           without a certificate nothing is signed
#
# libjpeg-turbo and libpng are cross-built from Debian's own source packages
# into <build folder>/deps, once; later runs reuse them. The first build
# downloads those source packages. As root the script installs the Debian
# packages it is missing (apt-get update first); otherwise it prints the
# exact apt-get line and stops.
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
# A private apt configuration holds deb-src entries made from this machine's
# own package sources, so the system's apt setup stays as it is and no root
# is needed for the source downloads.
apt_dir=$deps_dir/apt
export APT_CONFIG=$apt_dir/apt.conf

make_source_list() {
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  : >"$apt_dir/sources.list"
  local file found=0
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    # deb822 form: every stanza that names binary packages gets deb-src.
    sed -E 's/^Types:.*$/Types: deb-src/' "$file" >"$apt_dir/parts/$(basename "$file")"
    found=1
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] || continue
    if grep -Eq '^[[:space:]]*deb[[:space:]]' "$file"; then
      sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$file" >>"$apt_dir/sources.list"
      found=1
    fi
  done
  if [[ $found -eq 0 ]]; then
    echo "No apt package sources found in /etc/apt to derive deb-src entries from." >&2
    exit 1
  fi
  cat >"$APT_CONFIG" <<EOF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/parts";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
EOF
  apt-get -q update
}

# The versions of a source package that apt knows, newest first.
source_versions() {
  local candidate i placed ordered=()
  for candidate in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -u); do
    placed=0
    for i in "${!ordered[@]}"; do
      if dpkg --compare-versions "$candidate" gt "${ordered[$i]}"; then
        ordered=("${ordered[@]:0:$i}" "$candidate" "${ordered[@]:$i}")
        placed=1
        break
      fi
    done
    [[ $placed -eq 1 ]] || ordered+=("$candidate")
  done
  printf '%s\n' "${ordered[@]}"
}

# Unpacks the newest version of a source package that the mirror still
# serves (the newest listed one is sometimes missing) into $deps_dir/src and
# prints the unpacked folder. Its exact version goes beside it, into
# $deps_dir/src/<package>.version.
fetch_source() {
  local package=$1 version upstream
  mkdir -p "$deps_dir/src"
  for version in $(source_versions "$package"); do
    upstream=${version#*:}
    upstream=${upstream%-*}
    if (cd "$deps_dir/src" && apt-get -q source "$package=$version" >&2); then
      echo "$version" >"$deps_dir/src/$package.version"
      echo "$deps_dir/src/$package-$upstream"
      return 0
    fi
    echo "Source $package $version could not be fetched; trying the one before." >&2
  done
  echo "No version of the source package $package could be fetched." >&2
  return 1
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
if [[ -f "$stamp" && -f "$prefix/lib/libjpeg.a" && -f "$prefix/lib/libpng16.a" ]]; then
  echo "Using the cross-built libraries in $prefix ($(cat "$stamp"))."
else
  started=$SECONDS
  rm -rf "$deps_dir/src" "$deps_dir/build" "$prefix" "$stamp"
  make_source_list
  jpeg_source=$(fetch_source libjpeg-turbo)
  png_source=$(fetch_source libpng1.6)
  build_jpeg "$jpeg_source"
  build_png "$png_source"
  # The exact Debian source versions the libraries were built from.
  echo "libjpeg-turbo $(cat "$deps_dir/src/libjpeg-turbo.version")," \
    "libpng1.6 $(cat "$deps_dir/src/libpng1.6.version")" >"$stamp"
  echo "Dependencies built in $((SECONDS - started)) s."
fi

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

# --- The release: zip, installer and checksums ---------------------------------------
[[ $package -eq 1 ]] || exit 0
for file in LICENSE THIRD-PARTY-NOTICES; do
  [[ -f "$source_dir/$file" ]] || { echo "$source_dir/$file is missing." >&2; exit 1; }
done
version=1.0
release_name=rondelo-$version-windows-x86_64
release_dir=${RONDELO_RELEASE_DIR:-$build_dir}
mkdir -p "$release_dir"
release_dir=$(cd "$release_dir" && pwd)
zip_file=$release_dir/$release_name.zip
msi_file=$release_dir/$release_name.msi
stage=$release_dir/package/$release_name
rm -rf "$release_dir/package" "$zip_file" "$msi_file" "$release_dir/SHA256SUMS"
mkdir -p "$stage"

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
sed 's/$/\r/' "$source_dir/THIRD-PARTY-NOTICES" >"$stage/THIRD-PARTY-NOTICES.txt"
sed 's/$/\r/' >"$stage/README.txt" <<TEXT
Rondelo $version for Windows (64-bit)
================================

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
to take it. The texts are Swedish or English after the user's Windows
language; "rondelo.exe /SWEDISH" or "rondelo.exe /ENGLISH" chooses.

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

The release's file SHA256SUMS lists the SHA-256 checksums of the zip and
the installer. To compare, run in PowerShell:

  Get-FileHash $release_name.msi

What it contains
----------------

rondelo.exe is one statically linked program. It contains libjpeg-turbo
and libpng, built from these Debian source packages:

  $(cat "$stamp")

and zlib and the mingw-w64 and GCC runtimes. Their licences are in
THIRD-PARTY-NOTICES.txt, Rondelo's own in LICENSE.txt.
TEXT

# Fixed times and no extra attributes: the same files give the same zip.
touch -d @315532800 "$stage/rondelo.exe" "$stage/README.txt" "$stage/LICENSE.txt" \
  "$stage/THIRD-PARTY-NOTICES.txt"
(cd "$release_dir/package" && TZ=UTC zip -X -D -q "$zip_file" \
  "$release_name/rondelo.exe" "$release_name/README.txt" "$release_name/LICENSE.txt" \
  "$release_name/THIRD-PARTY-NOTICES.txt")
echo "Release zip: $zip_file"

if [[ ${#signing[@]} -gt 0 ]]; then
  "$source_dir/scripts/make-msi.sh" "$stage" "$release_dir/package/unsigned.msi" "$version"
  sign_file "$release_dir/package/unsigned.msi" "$msi_file"
else
  "$source_dir/scripts/make-msi.sh" "$stage" "$msi_file" "$version"
fi
echo "Installer: $msi_file"

(cd "$release_dir" && sha256sum "$release_name.zip" "$release_name.msi" >SHA256SUMS)
echo "Checksums: $release_dir/SHA256SUMS"
