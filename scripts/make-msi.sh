#!/usr/bin/env bash
# Makes the Windows installer from data/windows/rondelo.wxs with wixl
# (msitools).
#   scripts/make-msi.sh STAGE OUTPUT.msi VERSION
# STAGE holds rondelo.exe, LICENSE.txt, THIRD-PARTY-NOTICES.txt and
# README.txt, as they are installed; the shortcuts' and the installed-programs
# entry's icon is data/icons/org.rondelo.Rondelo.ico.
#
# The same files and version give the same bytes: the product code is made
# from the upgrade code and the version (a new one for every version, the
# same for every build of one), the package code from the packaged files,
# and the database's time stamps are SOURCE_DATE_EPOCH's (the last commit's
# time when unset; 1980-01-01 outside a git checkout). wixl itself takes
# the clock's time and a random package code, so it runs under faketime and
# msibuild sets the package code afterwards; the cabinet keeps the files'
# modification times, which are set to the same time.
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 STAGE OUTPUT.msi VERSION" >&2; exit 2; }
stage=$1 output=$2 version=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
wxs=$source_dir/data/windows/rondelo.wxs

for file in rondelo.exe LICENSE.txt THIRD-PARTY-NOTICES.txt README.txt; do
  [[ -f "$stage/$file" ]] || { echo "$stage/$file is missing." >&2; exit 1; }
done

# A name-based UUID (the form of RFC 4122 version 5, from SHA-256) of a text.
uuid_of() {
  local hash
  hash=$(printf '%s' "$1" | sha256sum | cut -c1-32)
  local variant=$(((16#${hash:16:1} & 3) | 8))
  printf '%s-%s-5%s-%x%s-%s\n' "${hash:0:8}" "${hash:8:4}" "${hash:13:3}" \
    "$variant" "${hash:17:3}" "${hash:20:12}" | tr a-f A-F
}

upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9A-F-]*\)".*/\1/p' "$wxs")
[[ -n $upgrade_code ]] || { echo "No UpgradeCode in $wxs." >&2; exit 1; }
product_code=$(uuid_of "Rondelo product $upgrade_code $version")
package_code=$(uuid_of "Rondelo package $version $(cd "$stage" && sha256sum rondelo.exe \
  LICENSE.txt THIRD-PARTY-NOTICES.txt README.txt) $(cat "$wxs" "$source_dir"/data/windows/*.idt \
  "$source_dir"/data/windows/ui-texts.txt | sha256sum)")


epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 315532800)}
stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')

output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
rm -f "$output"
# wixl takes the files' sources relative to its working folder only: the
# files and the icon are gathered in one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$stage/rondelo.exe" "$stage/LICENSE.txt" "$stage/THIRD-PARTY-NOTICES.txt" \
  "$stage/README.txt" "$work/"
cp "$source_dir/data/icons/org.rondelo.Rondelo.ico" "$work/rondelo.ico"
# The cabinet keeps each file's modification time.
touch -d "@$epoch" "$work"/*
# A stopped clock: every time stamp wixl writes is the same.
(cd "$work" && TZ=UTC faketime "$stamp" wixl --arch x64 -D Version="$version" \
  -D ProductCode="$product_code" -D Stage=. -o "$output" "$wxs")
"$source_dir/scripts/msi-ui.sh" "$output"
msibuild "$output" -s "Rondelo $version installer" "The Rondelo authors" "x64;1033" \
  "{$package_code}"
echo "Installer: $output (product code {$product_code})"
