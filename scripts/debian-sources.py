#!/usr/bin/env python3
"""Fetches Debian source packages that can be vouched for.

    scripts/debian-sources.py OUT_DIR [--fetch SOURCE]... [--installed BINARY]...

The archives are the Debian ones of this machine's apt sources (the entries
whose address ends in /debian or /debian-security), or those that
RONDELO_DEBIAN_ARCHIVES lists ("ADDRESS SUITE", several separated by
commas). For each archive and suite, the signed InRelease file is checked
with gpgv against Debian's archive keyring (debian-archive-keyring; a
keyring of RONDELO_DEBIAN_KEYRING's instead), and only the text gpgv
vouches for is read; an index past its Valid-Until is refused. The source index
(main/source/Sources.xz) must have the SHA-256 and size that InRelease
gives, and every file of a source package the SHA-256 and size that the
index gives. Any file that fails these checks stops with exit status 1.

--fetch SOURCE downloads the newest version of a source package into
OUT_DIR/src and unpacks it there (OUT_DIR/src/SOURCE-UPSTREAM). When a
file of the newest version cannot be downloaded, the version before is
taken, and the record says so (its "warning").

--installed BINARY looks up, without downloading, the source package of an
installed Debian binary package (a library the build takes as it is
installed): its exact source version in the index and the .dsc's SHA-256, and the
binary package's own version.
Its installed files are checked against the package's own checksums
(dpkg --verify). An installed version older than the index's newest is
recorded with a warning.

OUT_DIR/sources.json (or --output NAME) holds one record per package, in the order given:
name, version, upstream version, the archive's suite, the .dsc's name,
SHA-256 and address, the files, the index's newest version and the warning (or null).
"""

import argparse
import functools
import glob
import hashlib
import json
import lzma
import os
import re
import subprocess
import sys
import urllib.error
import urllib.request
from datetime import datetime, timezone
from email.utils import parsedate_to_datetime

KEYRING = os.environ.get("RONDELO_DEBIAN_KEYRING",
                         "/usr/share/keyrings/debian-archive-keyring.gpg")


class Refused(Exception):
    """A file that fails its check: the build must stop."""


class Unavailable(Exception):
    """A file the archive does not serve (404, a network error)."""


def download(url):
    try:
        with urllib.request.urlopen(url, timeout=120) as response:
            return response.read()
    except (urllib.error.URLError, OSError) as error:
        raise Unavailable(f"{url}: {error}") from error


def checked(data, sha256, size, what):
    if len(data) != size or hashlib.sha256(data).hexdigest() != sha256:
        raise Refused(f"{what}: SHA-256 {hashlib.sha256(data).hexdigest()}, {len(data)} bytes; "
                      f"the signed index gives {sha256}, {size} bytes")
    return data


def debian_archives():
    """(uri, suite) of every Debian archive in the apt sources, in order."""
    if os.environ.get("RONDELO_DEBIAN_ARCHIVES"):
        return [tuple(entry.split()) for entry in os.environ["RONDELO_DEBIAN_ARCHIVES"].split(",")]
    found = []
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path, encoding="utf-8") as stream:
            for stanza in stream.read().split("\n\n"):
                fields = dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*)$", stanza, re.M))
                if "deb" not in fields.get("Types", "").split():
                    continue
                for uri in fields.get("URIs", "").split():
                    for suite in fields.get("Suites", "").split():
                        found.append((uri, suite))
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as stream:
            for line in stream:
                words = re.sub(r"\[[^]]*\]", "", line.split("#")[0]).split()
                if len(words) >= 3 and words[0] == "deb":
                    found.append((words[1], words[2]))
    archives = []
    for uri, suite in found:
        uri = uri.rstrip("/")
        if re.search(r"/debian(-security)?$", uri) and (uri, suite) not in archives:
            archives.append((uri, suite))
    if not archives:
        raise Refused("no Debian archive (an address ending in /debian) in /etc/apt")
    return archives


def verified_release(uri, suite):
    """The text of the suite's InRelease that gpgv finds signed by Debian."""
    signed = download(f"{uri}/dists/{suite}/InRelease")
    result = subprocess.run(["gpgv", "--keyring", KEYRING, "--output", "-", "-"],
                            input=signed, capture_output=True, check=False)
    if result.returncode != 0:
        raise Refused(f"{uri} {suite}: InRelease is not signed with a key of {KEYRING}: "
                      + result.stderr.decode(errors="replace").strip())
    text = result.stdout.decode("utf-8")
    valid_until = re.search(r"^Valid-Until: (.*)$", text, re.M)
    if valid_until and parsedate_to_datetime(valid_until.group(1)) < datetime.now(timezone.utc):
        raise Refused(f"{uri} {suite}: InRelease expired on {valid_until.group(1)}")
    return text


def sha256_entries(text):
    """{name: (sha256, size)} from a Checksums-Sha256 or SHA256 field."""
    entries = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 3 and re.fullmatch(r"[0-9a-f]{64}", parts[0]):
            entries[parts[2]] = (parts[0], int(parts[1]))
    return entries


def field(stanza, name):
    """A field of a deb822 stanza, continuation lines included."""
    match = re.search(rf"^{name}:[ \t]*(.*(?:\n[ \t].*)*)", stanza, re.M)
    return match.group(1) if match else None


def source_index(uri, suite, cache):
    """The stanzas of the suite's verified main/source/Sources.xz."""
    release = verified_release(uri, suite)
    sums = sha256_entries(field(release, "SHA256") or "")
    if "main/source/Sources.xz" not in sums:
        raise Refused(f"{uri} {suite}: InRelease lists no main/source/Sources.xz")
    sha256, size = sums["main/source/Sources.xz"]
    name = re.sub(r"[^A-Za-z0-9.-]", "_", f"{uri}_{suite}") + "_Sources.xz"
    path = os.path.join(cache, name)
    data = None
    if os.path.exists(path):
        with open(path, "rb") as stream:
            data = stream.read()
        if hashlib.sha256(data).hexdigest() != sha256:
            data = None
    if data is None:
        data = checked(download(f"{uri}/dists/{suite}/main/source/Sources.xz"), sha256, size,
                       f"{uri} {suite} main/source/Sources.xz")
        with open(path, "wb") as stream:
            stream.write(data)
    return lzma.decompress(data).decode("utf-8").split("\n\n")


def compare_versions(a, b):
    if a == b:
        return 0
    less = subprocess.run(["dpkg", "--compare-versions", a, "lt", b], check=False)
    return -1 if less.returncode == 0 else 1


def candidates(indexes, package):
    """Every (version, uri, suite, stanza) of a source package, newest first."""
    found = []
    for (uri, suite), stanzas in indexes.items():
        for stanza in stanzas:
            if field(stanza, "Package") == package:
                found.append((field(stanza, "Version"), uri, suite, stanza))
    if not found:
        raise Refused(f"no source package {package} in the Debian indexes")
    found.sort(key=functools.cmp_to_key(lambda x, y: compare_versions(y[0], x[0])))
    return found


def upstream_of(version):
    return version.split(":", 1)[-1].rsplit("-", 1)[0]


def record(package, version, uri, suite, stanza, newest, warning):
    files = sha256_entries(field(stanza, "Checksums-Sha256"))
    dsc = next(name for name in files if name.endswith(".dsc"))
    return {
        "name": package, "version": version, "upstream_version": upstream_of(version),
        "suite": suite, "dsc": dsc, "dsc_sha256": files[dsc][0],
        "dsc_url": f"{uri}/{field(stanza, 'Directory')}/{dsc}",
        "files": {name: sha for name, (sha, _) in sorted(files.items())},
        "newest": newest, "warning": warning,
    }


def fetch(indexes, package, out_dir):
    versions = candidates(indexes, package)
    newest = versions[0][0]
    skipped = []
    for version, uri, suite, stanza in versions:
        if version in [v for v, _ in skipped]:
            continue
        directory = field(stanza, "Directory")
        files = sha256_entries(field(stanza, "Checksums-Sha256"))
        folder = os.path.join(out_dir, "download", package, version)
        os.makedirs(folder, exist_ok=True)
        try:
            for name, (sha256, size) in sorted(files.items()):
                path = os.path.join(folder, name)
                data = checked(download(f"{uri}/{directory}/{name}"), sha256, size,
                               f"{package} {version}: {name}")
                with open(path, "wb") as stream:
                    stream.write(data)
        except Unavailable as error:
            print(f"Source {package} {version} could not be fetched ({error}).", file=sys.stderr)
            skipped.append((version, str(error)))
            continue
        dsc = next(name for name in files if name.endswith(".dsc"))
        target = os.path.join(out_dir, "src", f"{package}-{upstream_of(version)}")
        os.makedirs(os.path.dirname(target), exist_ok=True)
        # Every file was checked against the signed index above; the .dsc's
        # own signature (a maintainer's key, in a keyring not installed here)
        # adds nothing to that.
        subprocess.run(["dpkg-source", "--no-check", "-x", os.path.join(folder, dsc), target],
                       check=True, stdout=sys.stderr)
        warning = None
        if version != newest:
            warning = (f"{package} {version} is older than the index's newest, {newest}, "
                       f"which could not be fetched: {skipped[0][1]}")
        return record(package, version, uri, suite, stanza, newest, warning) | {"unpacked": target}
    raise Refused(f"no version of the source package {package} could be fetched")


def installed(indexes, binary):
    query = subprocess.run(["dpkg-query", "-W", "-f=${source:Package} ${source:Version} ${Version}", binary],
                           capture_output=True, text=True, check=True)
    package, version, binary_version = query.stdout.split()
    verify = subprocess.run(["dpkg", "--verify", binary], capture_output=True, text=True,
                            check=False)
    if verify.returncode != 0 or verify.stdout.strip():
        raise Refused(f"the installed files of {binary} differ from the package's: "
                      + (verify.stdout + verify.stderr).strip())
    versions = candidates(indexes, package)
    newest = versions[0][0]
    for candidate, uri, suite, stanza in versions:
        if candidate == version:
            warning = None
            if version != newest:
                warning = (f"{binary} is installed from {package} {version}, "
                           f"older than the index's newest, {newest}")
            return record(package, version, uri, suite, stanza, newest, warning) | {"binary": binary,
                                                                         "binary_version": binary_version}
    raise Refused(f"{binary}: its source {package} {version} is not in the Debian indexes")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out_dir")
    parser.add_argument("--fetch", action="append", default=[])
    parser.add_argument("--installed", action="append", default=[])
    parser.add_argument("--output", default="sources.json")
    arguments = parser.parse_args()
    cache = os.path.join(arguments.out_dir, "index")
    os.makedirs(cache, exist_ok=True)
    try:
        indexes = {archive: source_index(*archive, cache) for archive in debian_archives()}
        records = [fetch(indexes, package, arguments.out_dir) for package in arguments.fetch]
        records += [installed(indexes, binary) for binary in arguments.installed]
    except (Refused, Unavailable) as error:
        print(f"Refused: {error}", file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as error:
        print(f"Failed: {' '.join(error.cmd)} (exit status {error.returncode})", file=sys.stderr)
        return 1
    with open(os.path.join(arguments.out_dir, arguments.output), "w", encoding="utf-8") as stream:
        json.dump(records, stream, indent=2)
        stream.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
