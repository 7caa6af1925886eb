#!/usr/bin/env bash
# Makes the Windows installer from data/windows/rondelo.wxs with wixl
# (msitools).
#   scripts/make-msi.sh STAGE OUTPUT.msi VERSION ADDRESS
# STAGE holds rondelo.exe, LICENSE.txt, THIRD-PARTY-NOTICES.txt and
# README.txt, as they are installed; the shortcuts' and the installed-programs
# entry's icon is data/icons/org.rondelo.Rondelo.ico. ADDRESS is the
# project's web address, the installed-programs entry's "about" and help
# link.
#
# What wixl cannot write is added to its database afterwards with msibuild:
# the version of rondelo.exe in the File table (read from the program's own
# version resource; a versioned file has no MsiFileHash row), and the
# custom action that sets ARPINSTALLLOCATION, the entry's InstallLocation,
# to the installation folder once it is known (after CostFinalize).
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
[[ $# -eq 4 ]] || { echo "usage: $0 STAGE OUTPUT.msi VERSION ADDRESS" >&2; exit 2; }
stage=$1 output=$2 version=$3 address=$4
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

# The file version of a Windows program: the four numbers of its
# VS_FIXEDFILEINFO (found by its signature 0xFEEF04BD).
file_version() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit(f"{sys.argv[1]} has no version resource")
high, low = struct.unpack_from("<II", data, at + 8)
print(f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}")
PY
}
exe_version=$(file_version "$stage/rondelo.exe")
# The installed files' size in KiB, for the installed-programs entry.
size_bytes=0
for file in rondelo.exe LICENSE.txt THIRD-PARTY-NOTICES.txt README.txt; do
  size_bytes=$((size_bytes + $(stat -c %s "$stage/$file")))
done
size_kib=$(((size_bytes + 1023) / 1024))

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
  -D ProductCode="$product_code" -D Address="$address" -D SizeKiB="$size_kib" -D Stage=. \
  -o "$output" "$wxs")
msibuild "$output" \
  -q "UPDATE \`File\` SET \`Version\` = '$exe_version', \`Language\` = '1033' WHERE \`File\` = 'rondelo.exe'" \
  -q "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = 'rondelo.exe'" \
  -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('SetInstallLocation', 1001)"
"$source_dir/scripts/msi-ui.sh" "$output"
msibuild "$output" -s "Rondelo $version installer" "The Rondelo authors" "x64;1033" \
  "{$package_code}"
echo "Installer: $output (product code {$product_code})"
