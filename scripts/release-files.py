#!/usr/bin/env python3
"""The documents of a Windows release, written by scripts/build-win.sh.

    release-files.py notices SOURCES.json... --in FILE --out FILE --version V
                     --gpl FILE --gcc-copyright FILE
        THIRD-PARTY-NOTICES as the Windows release carries it: about the
        Windows program alone, naming the release's own files, with the
        exact Debian source versions the program was built from after the
        list of what it contains, and the texts of the GCC runtime's
        licence (the GPL from FILE, the runtime exception from Debian's
        copyright file of the GCC build) at the end.
    release-files.py sbom SOURCES.json... --out FILE --version V --homepage URL
                     --exe FILE --name NAME --epoch SECONDS --notices FILE
        The bill of materials, SPDX 2.3 JSON: the program, each library it
        links statically with its exact version and licence, and each
        Debian source package a library was generated from with its
        checksum; the full texts of the licences it names by LicenseRef
        come from the notices FILE.
    release-files.py winget --out DIR --version V --homepage URL --msi FILE
                     --product-code CODE --upgrade-code CODE --release-url URL
        The winget manifests (schema 1.28.0) of the installer: version,
        installer, en-US default locale and sv-SE locale.
    release-files.py zip --out FILE --epoch SECONDS --base DIR FILE...
        A zip of the FILEs (paths under DIR), each entry dated SECONDS (UTC)
        in its DOS time and in its extended time field, nothing else of
        the machine's in it.

SOURCES.json are the records of scripts/debian-sources.py. The same inputs
give the same bytes.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import zipfile
from datetime import datetime, timezone

PUBLISHER = "The Rondelo authors"

# What each Debian source package gives the program, and its licence as an
# SPDX expression (THIRD-PARTY-NOTICES has the texts).
COMPONENTS = {
    "libjpeg-turbo": [("libjpeg-turbo", "IJG AND BSD-3-Clause AND Zlib")],
    "libpng1.6": [("libpng", "libpng-2.0")],
    "libz-mingw-w64": [("zlib", "Zlib")],
    "mingw-w64": [("mingw-w64-runtime",
                   "ZPL-2.1 AND LicenseRef-mingw-w64-public-domain AND LicenseRef-gdtoa"),
                  ("winpthreads", "MIT AND BSD-3-Clause")],
    "gcc-mingw-w64": [("gcc-runtime", "GPL-3.0-or-later WITH GCC-exception-3.1")],
}
# The licences named by LicenseRef, with the first and the last line of
# their full text in THIRD-PARTY-NOTICES (None: to the end of its section).
EXTRACTED_LICENCES = [
    ("LicenseRef-mingw-w64-public-domain", "mingw-w64 public domain notice",
     "This file has no copyright assigned and is placed in the Public Domain.",
     "No warranty is given; refer to the file DISCLAIMER.PD within this package."),
    ("LicenseRef-gdtoa", "Lucent and David M. Gay notices",
     "Copyright (C) 1997-2001 Lucent Technologies", None),
]
MANIFEST_VERSION = "1.28.0"


def read_records(paths):
    records = []
    for path in paths:
        with open(path, encoding="utf-8") as stream:
            records += json.load(stream)
    return records


def source_line(record):
    how = "built from it"
    if "binary" in record:
        how = f"Debian's build {record['binary']} {record['binary_version']}"
    return (f"  {record['name']} {record['version']} ({record['suite']}; {how}),\n"
            f"    {record['dsc']} SHA-256 {record['dsc_sha256']}\n")


# What the shared THIRD-PARTY-NOTICES says of the Linux program or of
# places on a Debian system, and what the Windows release's copy says
# instead: each passage must be there, so that a change to the file is met
# here.
WINDOWS_PASSAGES = [
    ("""Rondelo's own code is under the MIT licence (see LICENSE). This file lists
the software of others that a build of Rondelo contains, with the licence
texts that come with it.""",
     """Rondelo's own code is under the MIT licence (see LICENSE.txt). This file
lists the software of others that rondelo.exe contains, with the licence
texts that come with it."""),
    ("What each build contains\n------------------------", "What it contains\n----------------"),
    ("""Linux program (bin/rondelo, the Debian package): links dynamically against
the system's GTK 3 (with GLib, GDK-Pixbuf, Pango, Cairo and their
dependencies), libjpeg-turbo (libjpeg62-turbo), libpng (libpng16-16) and
zlib (zlib1g). None of their code is copied into the program; each library
is installed separately by the system with its own licence, on Debian under
/usr/share/doc/<package>/copyright. The JPEG decoding uses libjpeg-turbo,
hence the statement above.

Windows program (rondelo.exe): one""",
     "rondelo.exe is one"),
    ("""The THIRD-PARTY-NOTICES.txt of a Windows release names their exact Debian
source versions after this list.
""", ""),
    ("Rondelo's are those of LICENSE.", "Rondelo's are those of LICENSE.txt."),
    ("""The texts of both are in
the GCC sources (COPYING3, COPYING.RUNTIME), and on Debian in
/usr/share/doc/gcc-mingw-w64-base/copyright.""",
     """The texts of both
follow: 6a. the GCC Runtime Library Exception, 6b. the GNU General Public
License version 3."""),
]


def windows_notices(text):
    for passage, replacement in WINDOWS_PASSAGES:
        if passage not in text:
            sys.exit(f"THIRD-PARTY-NOTICES: no passage \"{passage.splitlines()[0]}\"")
        text = text.replace(passage, replacement, 1)
    return text


def runtime_exception(copyright_text):
    """The GCC Runtime Library Exception as Debian's copyright file of the
    GCC build gives it: from its title to the end of its section 2."""
    start = copyright_text.find("GCC RUNTIME LIBRARY EXCEPTION\n")
    end_heading = copyright_text.find("2. No Weakening of GCC Copyleft.", start)
    end = copyright_text.find("\n\n", end_heading + 40)
    if start < 0 or end_heading < 0 or end < 0:
        sys.exit("the GCC copyright file holds no GCC Runtime Library Exception")
    return copyright_text[start:end + 1]


def write_notices(arguments):
    with open(arguments.input, encoding="utf-8") as stream:
        text = windows_notices(stream.read())
    marker = "Their notices and licences follow"
    if marker not in text:
        sys.exit(f"{arguments.input}: no line \"{marker}\"")
    block = (f"Rondelo {arguments.version} for Windows was built from these Debian source\n"
             "packages, each file checked against the Debian archive's signed index:\n\n")
    block += "".join(source_line(record) for record in read_records(arguments.sources))
    warnings = [record["warning"] for record in read_records(arguments.sources) if record["warning"]]
    if warnings:
        block += "\nNot the newest versions:\n" + "".join(f"  {w}\n" for w in warnings)
    text = text.replace(marker, block + "\n" + marker, 1)
    with open(arguments.gcc_copyright, encoding="utf-8") as stream:
        exception = runtime_exception(stream.read())
    with open(arguments.gpl, encoding="utf-8") as stream:
        gpl = stream.read()
    text = (text.rstrip("\n") + "\n\n6a. The GCC Runtime Library Exception\n\n" + exception +
            "\n6b. The GNU General Public License version 3\n\n" + gpl)
    with open(arguments.out, "w", encoding="utf-8") as stream:
        stream.write(text)


def spdx_id(name):
    return "SPDXRef-Package-" + "".join(c if c.isalnum() or c in ".-" else "-" for c in name)


def upstream_of(version):
    """A Debian version without its epoch and Debian revision."""
    version = version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def purl(name, version, arch):
    quoted = {":": "%3A", "+": "%2B"}
    return (f"pkg:deb/debian/{''.join(quoted.get(c, c) for c in name)}@"
            f"{''.join(quoted.get(c, c) for c in version)}?arch={arch}")


def binary_architecture(binary):
    return subprocess.run(["dpkg-query", "-W", "-f=${Architecture}", binary], check=True,
                          capture_output=True, text=True).stdout.strip()


def source_package(record):
    """The Debian source package as the archive's signed index gives it."""
    package = {
        "SPDXID": spdx_id("source-" + record["name"]),
        "name": record["name"],
        "versionInfo": record["version"],
        "supplier": "Organization: Debian",
        "downloadLocation": record["dsc_url"],
        "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": record["dsc_sha256"]}],
        "sourceInfo": f"Debian source package {record['name']} {record['version']} "
                      f"({record['suite']}); the checksum is that of {record['dsc']}, as the "
                      "archive's signed index gives it",
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "SOURCE",
        "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                          "referenceLocator": purl(record["name"], record["version"], "source")}],
    }
    if record["warning"]:
        package["comment"] = "Not the newest version: " + record["warning"]
    return package


def library_package(record, name, licence):
    """A library the program contains. Built here, it is the Debian source
    package's version; taken as installed, it is the Debian binary
    package's, whose purl it carries. The upstream version is that of the
    files the program took (for GCC's runtime, the binary package's
    version carries GCC's, the source package's its packaging's)."""
    package = {
        "SPDXID": spdx_id(name),
        "name": name,
        "supplier": "Organization: Debian",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": licence,
        "licenseDeclared": licence,
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "LIBRARY",
    }
    if "binary" in record:
        version = record["binary_version"]
        package["sourceInfo"] = (f"Debian's binary package {record['binary']} {version} as "
                                 f"installed, built from the Debian source package "
                                 f"{record['name']} {record['version']} ({record['suite']}); "
                                 f"upstream version {upstream_of(version)}")
        package["externalRefs"] = [{
            "referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
            "referenceLocator": purl(record["binary"], version,
                                     binary_architecture(record["binary"]))}]
    else:
        version = record["version"]
        package["sourceInfo"] = (f"built for this program from the Debian source package "
                                 f"{record['name']} {version} ({record['suite']}); upstream "
                                 f"version {upstream_of(version)}")
        package["externalRefs"] = [{"referenceCategory": "PACKAGE-MANAGER",
                                    "referenceType": "purl",
                                    "referenceLocator": purl(record["name"], version, "source")}]
    package["versionInfo"] = version
    return package


def passage(text, first, last):
    """The lines of TEXT from FIRST to LAST, or without LAST to the end of
    FIRST's numbered section."""
    lines = text.split("\n")
    start = lines.index(first)
    for end in range(start, len(lines)):
        if last is None and end + 1 < len(lines) and lines[end + 1].startswith("---") and \
                lines[end][:1].isdigit():
            return "\n".join(lines[start:end]).strip("\n") + "\n"
        if lines[end] == last:
            return "\n".join(lines[start:end + 1]) + "\n"
    sys.exit(f"THIRD-PARTY-NOTICES: no end of the passage \"{first}\"")


def write_sbom(arguments):
    with open(arguments.exe, "rb") as stream:
        exe_sha256 = hashlib.sha256(stream.read()).hexdigest()
    with open(arguments.notices, encoding="utf-8") as stream:
        notices = stream.read()
    created = datetime.fromtimestamp(int(arguments.epoch), timezone.utc)
    program = {
        "SPDXID": spdx_id("rondelo"),
        "name": "rondelo",
        "versionInfo": arguments.version,
        "supplier": f"Organization: {PUBLISHER}",
        "originator": f"Organization: {PUBLISHER}",
        "homepage": arguments.homepage,
        "downloadLocation": "NOASSERTION",
        "packageFileName": "rondelo.exe",
        "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": exe_sha256}],
        "licenseConcluded": "MIT",
        "licenseDeclared": "MIT",
        "copyrightText": f"Copyright (c) 2026 {PUBLISHER}",
        "primaryPackagePurpose": "APPLICATION",
    }
    libraries, sources, generated = [], [], []
    for record in read_records(arguments.sources):
        source = source_package(record)
        sources.append(source)
        for name, licence in COMPONENTS[record["name"]]:
            libraries.append(library_package(record, name, licence))
            generated.append((libraries[-1]["SPDXID"], source["SPDXID"]))
    # SPDX 2.3: "A STATIC_LINK B" when A statically links to B, and
    # "A GENERATED_FROM B" when A was generated from B.
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": program["SPDXID"]}]
    relationships += [{"spdxElementId": program["SPDXID"], "relationshipType": "STATIC_LINK",
                       "relatedSpdxElement": library["SPDXID"]} for library in libraries]
    relationships += [{"spdxElementId": library, "relationshipType": "GENERATED_FROM",
                       "relatedSpdxElement": source} for library, source in generated]
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": arguments.name,
        "documentNamespace": f"{arguments.homepage.rstrip('/')}/spdx/{arguments.name}-{exe_sha256}",
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": [f"Organization: {PUBLISHER}", "Tool: rondelo-release-files"],
        },
        "packages": [program] + libraries + sources,
        "relationships": relationships,
        "hasExtractedLicensingInfos": [
            {"licenseId": licence, "name": name, "extractedText": passage(notices, first, last)}
            for licence, name, first, last in EXTRACTED_LICENCES],
    }
    with open(arguments.out, "w", encoding="utf-8") as stream:
        json.dump(document, stream, indent=2, ensure_ascii=False)
        stream.write("\n")


def yaml_file(path, schema, fields):
    """A YAML document of plain fields; JSON strings are YAML scalars too."""
    lines = [f"# yaml-language-server: $schema=https://aka.ms/{schema}.schema.json", ""]
    for key, value in fields.items():
        if isinstance(value, list):
            lines.append(f"{key}:")
            for item in value:
                if isinstance(item, dict):
                    first = True
                    for item_key, item_value in item.items():
                        lines.append(f"{'- ' if first else '  '}{item_key}: "
                                     f"{json.dumps(item_value, ensure_ascii=False)}")
                        first = False
                else:
                    lines.append(f"- {json.dumps(item, ensure_ascii=False)}")
        else:
            lines.append(f"{key}: {json.dumps(value, ensure_ascii=False)}")
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("\n".join(lines) + "\n")


def write_winget(arguments):
    identifier = "Rondelo.Rondelo"
    with open(arguments.msi, "rb") as stream:
        msi_sha256 = hashlib.sha256(stream.read()).hexdigest().upper()
    common = {"PackageIdentifier": identifier, "PackageVersion": arguments.version}
    tail = {"ManifestVersion": MANIFEST_VERSION}
    with open(arguments.license, encoding="utf-8") as stream:
        copyright_line = next(line.strip() for line in stream if line.startswith("Copyright"))
    published = arguments.release_url.rstrip("/")
    folder = os.path.join(arguments.out, "manifests", "r", "Rondelo", "Rondelo", arguments.version)
    os.makedirs(folder, exist_ok=True)
    product_code = "{" + arguments.product_code.strip("{}") + "}"
    yaml_file(os.path.join(folder, f"{identifier}.yaml"), f"winget-manifest.version.{MANIFEST_VERSION}",
              common | {"DefaultLocale": "en-US", "ManifestType": "version"} | tail)
    yaml_file(os.path.join(folder, f"{identifier}.installer.yaml"), f"winget-manifest.installer.{MANIFEST_VERSION}",
              common | {
                  "InstallerType": "msi",
                  "Scope": "user",
                  "InstallModes": ["interactive", "silent", "silentWithProgress"],
                  "UpgradeBehavior": "install",
                  "FileExtensions": ["jpeg", "jpg"],
                  "ProductCode": product_code,
                  "AppsAndFeaturesEntries": [{
                      "DisplayName": "Rondelo", "Publisher": PUBLISHER,
                      "DisplayVersion": arguments.version, "ProductCode": product_code,
                      "UpgradeCode": "{" + arguments.upgrade_code.strip("{}") + "}"}],
                  "Installers": [{
                      "Architecture": "x64",
                      "InstallerUrl": f"{published}/{os.path.basename(arguments.msi)}",
                      "InstallerSha256": msi_sha256}],
                  "ManifestType": "installer"} | tail)
    yaml_file(os.path.join(folder, f"{identifier}.locale.en-US.yaml"),
              f"winget-manifest.defaultLocale.{MANIFEST_VERSION}", common | {
                  "PackageLocale": "en-US",
                  "Publisher": PUBLISHER,
                  "PublisherUrl": arguments.homepage,
                  "PublisherSupportUrl": arguments.homepage,
                  "PackageName": "Rondelo",
                  "PackageUrl": arguments.homepage,
                  "License": "MIT",
                  "LicenseUrl": f"{published}/LICENSE.txt",
                  "Copyright": copyright_line,
                  "ShortDescription": "Turn a photo into a round cut-out PNG",
                  "Description": "Rondelo turns a JPEG photograph into a round cut-out for avatars "
                                 "and profile pictures: a PNG of the same size, transparent outside "
                                 "a centred circle, with a smooth anti-aliased rim.",
                  "Moniker": "rondelo",
                  "Tags": ["avatar", "jpeg", "png", "profile-picture"],
                  "ReleaseNotesUrl": f"{published}/CHANGELOG.txt",
                  "ManifestType": "defaultLocale"} | tail)
    yaml_file(os.path.join(folder, f"{identifier}.locale.sv-SE.yaml"),
              f"winget-manifest.locale.{MANIFEST_VERSION}", common | {
                  "PackageLocale": "sv-SE",
                  "ShortDescription": "Gör en rund utskärning av ett foto som PNG",
                  "Description": "Rondelo gör en rund utskärning av ett JPEG-foto, för avatarer och "
                                 "profilbilder: en PNG av samma storlek, genomskinlig utanför en "
                                 "centrerad cirkel, med en mjuk, kantutjämnad rand.",
                  "ManifestType": "locale"} | tail)


def write_zip(arguments):
    """Entries in the order given, each dated the epoch: the DOS date and
    time in UTC, and the extended time field (0x5455) with the modification
    time alone, in the local and the central header. The permissions are
    those of the Unix files (-rw-r--r--, -rwxr-xr-x for a program); no
    owner, no other time."""
    epoch = int(arguments.epoch)
    when = datetime.fromtimestamp(epoch, timezone.utc)
    extended_time = b"UT" + (5).to_bytes(2, "little") + b"\x01" + epoch.to_bytes(4, "little")
    with zipfile.ZipFile(arguments.out, "w") as archive:
        for name in arguments.files:
            entry = zipfile.ZipInfo(name, date_time=when.timetuple()[:6])
            entry.create_system = 3
            mode = 0o755 if name.endswith(".exe") else 0o644
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.extra = extended_time
            with open(os.path.join(arguments.base, name), "rb") as stream:
                archive.writestr(entry, stream.read(), compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    notices = commands.add_parser("notices")
    notices.add_argument("sources", nargs="+")
    notices.add_argument("--in", dest="input", required=True)
    for option in ("--out", "--version", "--gpl", "--gcc-copyright"):
        notices.add_argument(option, required=True)
    sbom = commands.add_parser("sbom")
    sbom.add_argument("sources", nargs="+")
    for option in ("--out", "--version", "--homepage", "--exe", "--name", "--epoch", "--notices"):
        sbom.add_argument(option, required=True)
    winget = commands.add_parser("winget")
    for option in ("--out", "--version", "--homepage", "--msi", "--product-code",
                   "--upgrade-code", "--release-url", "--license"):
        winget.add_argument(option, required=True)
    archive = commands.add_parser("zip")
    archive.add_argument("files", nargs="+")
    for option in ("--out", "--epoch", "--base"):
        archive.add_argument(option, required=True)
    arguments = parser.parse_args()
    {"notices": write_notices, "sbom": write_sbom, "winget": write_winget,
     "zip": write_zip}[arguments.command](arguments)


if __name__ == "__main__":
    main()
