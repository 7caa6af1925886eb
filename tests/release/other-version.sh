#!/usr/bin/env bash
# The version is written in CMakeLists.txt alone: a copy of the tree with
# another version there (1.0.7) is built for Windows and for Debian, and
# the version must appear in everything a release carries it in: the
# program's version resource and manifest, the installer's ProductVersion
# and File table, the names of the zip, the .msi, the bill of materials and
# the .deb, the zip's README.txt, the bill of materials, the winget
# manifests, the Debian package's version and the AppStream metadata's
# newest release. Before CHANGELOG has an entry for it, both builds stop
# and say why.
#
#   tests/release/other-version.sh
#   RONDELO_WIN_BUILD_DIR   the Windows build folder whose cross-built
#                           libraries the copy reuses (default: build-win)
#   RONDELO_JOBS            parallel build jobs (default: 6)
#
# Exits non-zero when any check fails; the copy is removed on exit.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source_dir=$PWD
win_build=${RONDELO_WIN_BUILD_DIR:-build-win}
jobs=${RONDELO_JOBS:-6}
other=1.0.7

scripts/deps.sh win-build package || exit 1
# shellcheck source=tests/support/checks.sh
source "$source_dir/tests/support/checks.sh"

# The cross-built libraries of the tree's own Windows build are reused.
RONDELO_WIN_BUILD_DIR=$win_build scripts/build-win.sh >/dev/null 2>&1 ||
  { echo "FAIL: scripts/build-win.sh in $source_dir"; exit 1; }
this_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win_build/CMakeCache.txt")
[[ $this_version != "$other" ]] || { echo "FAIL: the tree is already at $other"; exit 1; }

copy=$(mktemp -d "${TMPDIR:-/tmp}/rondelo-version.XXXXXX")
trap 'rm -rf "$copy"' EXIT
# The working tree as it stands, without what git ignores (build folders).
git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar -xf - -C "$copy"
sed -i -E "s/^(project\\(rondelo VERSION )[0-9.]+/\\1$other/" "$copy/CMakeLists.txt"
mkdir -p "$copy/build-win"
ln -s "$(cd "$win_build" && pwd)/deps" "$copy/build-win/deps"
cd "$copy" || exit 1

# --- Without a CHANGELOG entry for it ---------------------------------------------
refusal="CHANGELOG: the newest entry is $this_version, the project is $other"
refuses() {
  local output
  if output=$("$@" 2>&1); then echo "it built"; return 1; fi
  grep -qF "$refusal" <<<"$output" || { echo "no \"$refusal\": $(tail -3 <<<"$output")"; return 1; }
}
check "the Linux build stops without a CHANGELOG entry" \
  refuses cmake -S . -B build-refused -DBUILD_TESTING=OFF -DRONDELO_BENCH=OFF
check "the Windows build stops without a CHANGELOG entry" refuses scripts/build-win.sh --package

{
  printf 'rondelo (%s) unstable; urgency=medium\n\n  * A release at another version.\n\n' "$other"
  printf ' -- Rondelo maintainers <maintainers@rondelo.org>  Fri, 25 Dec 2026 12:00:00 +0000\n\n'
  cat CHANGELOG
} >CHANGELOG.new && mv CHANGELOG.new CHANGELOG

# --- Windows -------------------------------------------------------------------
name=rondelo-$other-windows-x86_64
release=$copy/build-win
if ! scripts/build-win.sh --package >"$copy/win.log" 2>&1; then
  tail -20 "$copy/win.log"
  fail "scripts/build-win.sh --package at $other"
fi
release_files() {
  local file
  for file in "$name.zip" "$name.msi" "$name.spdx.json"; do
    grep -q " $file\$" "$release/SHA256SUMS" || { echo "SHA256SUMS lacks $file"; return 1; }
  done
  (cd "$release" && sha256sum --quiet -c SHA256SUMS)
}
check "the release's files are named $name" release_files

exe=$release/package/$name/rondelo.exe
program_version() {
  local texts
  texts=$(strings -a -el "$exe")
  for want in FileVersion "$other.0" ProductVersion "$other" FileDescription "Rondelo $other" \
    "Vemo-Rondelo 1.0" "Rondelo 1.0"; do
    grep -qxF "$want" <<<"$texts" || { echo "the program lacks the text [$want]"; return 1; }
  done
  strings -a "$exe" | grep -qF "name=\"Rondelo\" version=\"$other.0\"" ||
    { echo "the manifest's assemblyIdentity is not $other.0"; return 1; }
  strings -a "$exe" | grep -qF "<description>Rondelo $other</description>" ||
    { echo "the manifest's description is not Rondelo $other"; return 1; }
}
check "the version resource and manifest are $other; the boxes' title stays" program_version

msi_value() { msiinfo export "$release/$name.msi" "$1" | tr -d '\r'; }
installer_version() {
  [[ $(msi_value Property | sed -n 's/^ProductVersion\t//p') == "$other" ]] ||
    { echo "ProductVersion: $(msi_value Property | grep ProductVersion)"; return 1; }
  [[ $(msi_value File | awk -F'\t' '$1 == "rondelo.exe" { print $5 }') == "$other.0" ]] ||
    { echo "File table: $(msi_value File | grep rondelo.exe)"; return 1; }
  [[ $(msi_value Property | sed -n 's/^ProductCode\t//p') != \
    "$(msiinfo export "$source_dir/$win_build/rondelo-$this_version-windows-x86_64.msi" Property 2>/dev/null |
      tr -d '\r' | sed -n 's/^ProductCode\t//p')" ]] || { echo "the product code did not change"; return 1; }
  msiinfo suminfo "$release/$name.msi" | grep -qF "Rondelo $other installer" ||
    { echo "the summary does not name $other"; return 1; }
}
check "the installer's ProductVersion, File table and summary are $other" installer_version

documents_version() {
  mkdir -p "$copy/zip" && unzip -q -o "$release/$name.zip" -d "$copy/zip" || return 1
  tr -d '\r' <"$copy/zip/$name/README.txt" | grep -q "^Rondelo $other for Windows" ||
    { echo "README.txt does not name $other"; return 1; }
  python3 - "$release/$name.spdx.json" "$release/winget/manifests/r/Rondelo/Rondelo/$other" \
    "$other" <<'PY'
import glob, json, sys, yaml
sbom = json.load(open(sys.argv[1]))
program = next(p for p in sbom["packages"] if p["name"] == "rondelo")
assert program["versionInfo"] == sys.argv[3], program["versionInfo"]
files = sorted(glob.glob(sys.argv[2] + "/*.yaml"))
assert len(files) == 4, files
for path in files:
    assert yaml.safe_load(open(path))["PackageVersion"] == sys.argv[3], path
PY
}
check "README.txt, the bill of materials and the winget manifests name $other" documents_version

# --- Debian ------------------------------------------------------------------------
deb_version() {
  local deb root=$copy/deb-root
  cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DRONDELO_BENCH=OFF \
    >"$copy/deb.log" 2>&1 && cmake --build build-deb -j"$jobs" >>"$copy/deb.log" 2>&1 &&
    (cd build-deb && cpack -G DEB) >>"$copy/deb.log" 2>&1 || { tail "$copy/deb.log"; return 1; }
  deb=build-deb/rondelo_${other}_$(dpkg --print-architecture).deb
  [[ -f $deb ]] || { echo "no $deb: $(ls build-deb/*.deb)"; return 1; }
  [[ $(dpkg-deb -f "$deb" Version) == "$other" ]] || { echo "Version: $(dpkg-deb -f "$deb" Version)"; return 1; }
  dpkg-deb -x "$deb" "$root"
  [[ $(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' \
    "$root/usr/share/metainfo/org.rondelo.Rondelo.metainfo.xml" | head -n 1) == "$other" ]] ||
    { echo "the metadata's newest release is not $other"; return 1; }
}
check "the Debian package is rondelo_${other}, its metadata's newest release $other" deb_version

echo
checks_summary other-version
