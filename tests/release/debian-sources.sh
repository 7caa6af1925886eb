#!/usr/bin/env bash
# scripts/debian-sources.py against small archives of its own, served on
# this machine and signed with a key made for the test: a source package
# whose newest version cannot be downloaded is taken at the version before,
# with a warning; a file whose SHA-256 is not the index's, an index that is
# not the one InRelease names, an InRelease signed with another key and an
# expired one each stop it.
#
#   tests/release/debian-sources.sh
#
# Exits non-zero when any check fails; the server is stopped and the
# temporary folder removed on exit.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source_dir=$PWD
fetcher=$source_dir/scripts/debian-sources.py
scripts/deps.sh win-build win-test || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/rondelo-sources.XXXXXX")
server=
trap '[[ -n $server ]] && kill "$server" 2>/dev/null; gpgconf --kill gpg-agent; rm -rf "$work"' EXIT
# shellcheck source=tests/support/checks.sh
source "$source_dir/tests/support/checks.sh"

# Two signing keys: the archive's, in the keyring the fetcher trusts, and
# another one.
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
for who in archive stranger; do
  gpg --batch --quiet --passphrase '' --quick-gen-key "Test $who <$who@example.invalid>" \
    ed25519 sign never 2>/dev/null
done
gpg --batch --export archive@example.invalid >"$work/keyring.gpg"
export RONDELO_DEBIAN_KEYRING=$work/keyring.gpg

# A native source package "hello" of version $1 in pool folder $2.
make_source() {
  local version=$1 pool=$2 tree=$work/tree
  rm -rf "$tree" && mkdir -p "$tree/hello-$version/debian/source" "$pool"
  echo "hello $version" >"$tree/hello-$version/README"
  echo "3.0 (native)" >"$tree/hello-$version/debian/source/format"
  tar -C "$tree" --sort=name --mtime=@0 --owner=0 --group=0 -cJf \
    "$pool/hello_$version.tar.xz" "hello-$version"
  local tarball=$pool/hello_$version.tar.xz sum size
  sum=$(sha256sum "$tarball" | cut -d' ' -f1)
  size=$(stat -c %s "$tarball")
  printf 'Format: 3.0 (native)\nSource: hello\nVersion: %s\nChecksums-Sha256:\n %s %s %s\nFiles:\n %s %s %s\n' \
    "$version" "$sum" "$size" "hello_$version.tar.xz" "$(md5sum "$tarball" | cut -d' ' -f1)" "$size" \
    "hello_$version.tar.xz" >"$pool/hello_$version.dsc"
}
# The index stanza of version $1 of pool folder $2.
stanza() {
  local version=$1 pool=$2 file
  printf 'Package: hello\nVersion: %s\nDirectory: pool/main/h/hello\nChecksums-Sha256:\n' "$version"
  for file in "hello_$version.dsc" "hello_$version.tar.xz"; do
    printf ' %s %s %s\n' "$(sha256sum "$pool/$file" | cut -d' ' -f1)" "$(stat -c %s "$pool/$file")" "$file"
  done
  echo
}
# An archive in $work/archive with hello 1.0 and 1.1 (1.1's tarball
# missing), InRelease signed by $1 and valid until $2 (or no end).
make_archive() {
  local signer=$1 until=${2:-} root=$work/archive/debian
  local pool=$root/pool/main/h/hello dists=$root/dists/test
  rm -rf "$work/archive" && mkdir -p "$dists/main/source"
  make_source 1.0 "$pool" && make_source 1.1 "$pool"
  { stanza 1.0 "$pool"; stanza 1.1 "$pool"; } | xz -c >"$dists/main/source/Sources.xz"
  rm "$pool/hello_1.1.tar.xz"
  {
    echo "Suite: test"
    echo "Date: $(date -u -R)"
    [[ -n $until ]] && echo "Valid-Until: $until"
    echo "SHA256:"
    printf ' %s %s main/source/Sources.xz\n' "$(sha256sum "$dists/main/source/Sources.xz" | cut -d' ' -f1)" \
      "$(stat -c %s "$dists/main/source/Sources.xz")"
  } >"$dists/Release"
  gpg --batch --quiet --yes -u "$signer@example.invalid" --clearsign -o "$dists/InRelease" \
    "$dists/Release"
}

mkdir -p "$work/archive"
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/archive" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do
  port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { echo "FAIL: the test's web server did not start"; exit 1; }
export RONDELO_DEBIAN_ARCHIVES="http://127.0.0.1:$port/debian test"

# fetch OUT: runs the fetcher for hello into $work/OUT; its messages in
# $work/OUT.log.
fetch() { "$fetcher" "$work/$1" --fetch hello >"$work/$1.log" 2>&1; }

make_archive archive
if fetch good && python3 - "$work/good/sources.json" <<'PY'
import json, sys
record = json.load(open(sys.argv[1]))[0]
assert record["version"] == "1.0" and record["newest"] == "1.1", record
assert "hello 1.0 is older than the index's newest, 1.1" in record["warning"], record["warning"]
assert open(record["unpacked"] + "/README").read() == "hello 1.0\n"
PY
then
  pass "the newest version missing: the one before, unpacked, with a warning"
else
  fail "the newest version missing: $(tail -3 "$work/good.log")"
fi

# Each case: what is broken, the change made to a good archive, and a
# piece of the message that must name the fault.
refused() {  # TITLE EXPECTED
  if fetch "$3"; then
    fail "$1: accepted"
  elif grep -q "^Refused: .*$2" "$work/$3.log"; then
    pass "$1: refused ($(grep '^Refused' "$work/$3.log" | cut -c1-100)...)"
  else
    fail "$1: $(tail -2 "$work/$3.log")"
  fi
}
echo "hello 1.0 changed" | xz -c >"$work/archive/debian/pool/main/h/hello/hello_1.0.tar.xz"
refused "a source file that is not the index's" "hello_1.0.tar.xz: SHA-256" tampered

make_archive archive
printf 'Package: hello\nVersion: 9.9\n\n' | xz -c >"$work/archive/debian/dists/test/main/source/Sources.xz"
refused "an index that is not the one InRelease names" "main/source/Sources.xz: SHA-256" index

make_archive stranger
refused "InRelease signed with another key" "InRelease is not signed" stranger

make_archive archive "$(date -u -R -d '-1 day')"
refused "an expired InRelease" "InRelease expired" expired

echo
checks_summary debian-sources
