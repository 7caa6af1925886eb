#!/usr/bin/env python3
"""The documents of a Windows release, written by scripts/build-win.sh.

    release-files.py notices SOURCES.json... --in FILE --out FILE --version V
        THIRD-PARTY-NOTICES with the exact Debian source versions the
        program was built from, after the list of what it contains.
    release-files.py sbom SOURCES.json... --out FILE --version V --homepage URL
                     --exe FILE --name NAME --epoch SECONDS
        The bill of materials, SPDX 2.3 JSON: the program and each library
        in it with its exact version, licence and source checksum.
    release-files.py winget --out DIR --version V --homepage URL --msi FILE
                     --product-code CODE --upgrade-code CODE --release-url URL
        The winget manifests (schema 1.6.0) of the installer: version,
        installer, en-US default locale and sv-SE locale.

SOURCES.json are the records of scripts/debian-sources.py. The same inputs
give the same bytes.
"""

import argparse
import hashlib
import json
import os
import sys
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
EXTRACTED_LICENCES = [
    {"licenseId": "LicenseRef-mingw-w64-public-domain", "name": "mingw-w64 public domain notice",
     "extractedText": "This file has no copyright assigned and is placed in the Public Domain."},
    {"licenseId": "LicenseRef-gdtoa", "name": "Lucent and David M. Gay notices",
     "extractedText": "The Lucent and David M. Gay notices of the mingw-w64 runtime's gdtoa and "
                      "mingw_pformat.c, as given in full in section 4 of THIRD-PARTY-NOTICES.txt."},
]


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


def write_notices(arguments):
    with open(arguments.input, encoding="utf-8") as stream:
        text = stream.read()
    marker = "Their notices and licences follow"
    if marker not in text:
        sys.exit(f"{arguments.input}: no line \"{marker}\"")
    block = (f"Rondelo {arguments.version} for Windows was built from these Debian source\n"
             "packages, each file checked against the Debian archive's signed index:\n\n")
    block += "".join(source_line(record) for record in read_records(arguments.sources))
    warnings = [record["warning"] for record in read_records(arguments.sources) if record["warning"]]
    if warnings:
        block += "\nNot the newest versions:\n" + "".join(f"  {w}\n" for w in warnings)
    with open(arguments.out, "w", encoding="utf-8") as stream:
        stream.write(text.replace(marker, block + "\n" + marker, 1))


def spdx_id(name):
    return "SPDXRef-Package-" + "".join(c if c.isalnum() or c in ".-" else "-" for c in name)


def library_packages(records):
    packages = []
    for record in records:
        for name, licence in COMPONENTS[record["name"]]:
            package = {
                "SPDXID": spdx_id(name),
                "name": name,
                "versionInfo": record.get("binary_version", record["version"]),
                "supplier": "Organization: Debian",
                "downloadLocation": record["dsc_url"],
                "filesAnalyzed": False,
                "checksums": [{"algorithm": "SHA256", "checksumValue": record["dsc_sha256"]}],
                "sourceInfo": f"Debian source package {record['name']} {record['version']} "
                              f"({record['suite']}), upstream version {record['upstream_version']}; "
                              f"the checksum is that of {record['dsc']}, as the archive's signed "
                              "index gives it",
                "licenseConcluded": licence,
                "licenseDeclared": licence,
                "copyrightText": "NOASSERTION",
                "externalRefs": [{
                    "referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                    "referenceLocator": f"pkg:deb/debian/{record['name']}@"
                                        f"{record['version'].replace(':', '%3A').replace('+', '%2B')}"
                                        "?arch=source"}],
            }
            if record["warning"]:
                package["comment"] = "Not the newest version: " + record["warning"]
            packages.append(package)
    return packages


def write_sbom(arguments):
    with open(arguments.exe, "rb") as stream:
        exe_sha256 = hashlib.sha256(stream.read()).hexdigest()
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
    libraries = library_packages(read_records(arguments.sources))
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
        "packages": [program] + libraries,
        "relationships": [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                           "relatedSpdxElement": program["SPDXID"]}] +
                         [{"spdxElementId": library["SPDXID"], "relationshipType": "STATIC_LINK",
                           "relatedSpdxElement": program["SPDXID"]} for library in libraries],
        "hasExtractedLicensingInfos": EXTRACTED_LICENCES,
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
    tail = {"ManifestVersion": "1.6.0"}
    folder = os.path.join(arguments.out, "manifests", "r", "Rondelo", "Rondelo", arguments.version)
    os.makedirs(folder, exist_ok=True)
    product_code = "{" + arguments.product_code.strip("{}") + "}"
    yaml_file(os.path.join(folder, f"{identifier}.yaml"), "winget-manifest.version.1.6.0",
              common | {"DefaultLocale": "en-US", "ManifestType": "version"} | tail)
    yaml_file(os.path.join(folder, f"{identifier}.installer.yaml"), "winget-manifest.installer.1.6.0",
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
                      "InstallerUrl": f"{arguments.release_url.rstrip('/')}/{os.path.basename(arguments.msi)}",
                      "InstallerSha256": msi_sha256}],
                  "ManifestType": "installer"} | tail)
    yaml_file(os.path.join(folder, f"{identifier}.locale.en-US.yaml"),
              "winget-manifest.defaultLocale.1.6.0", common | {
                  "PackageLocale": "en-US",
                  "Publisher": PUBLISHER,
                  "PublisherUrl": arguments.homepage,
                  "PackageName": "Rondelo",
                  "PackageUrl": arguments.homepage,
                  "License": "MIT",
                  "ShortDescription": "Turn a photo into a round cut-out PNG",
                  "Description": "Rondelo turns a JPEG photograph into a round cut-out for avatars "
                                 "and profile pictures: a PNG of the same size, transparent outside "
                                 "a centred circle, with a smooth anti-aliased rim.",
                  "Tags": ["avatar", "jpeg", "png", "profile-picture"],
                  "ManifestType": "defaultLocale"} | tail)
    yaml_file(os.path.join(folder, f"{identifier}.locale.sv-SE.yaml"),
              "winget-manifest.locale.1.6.0", common | {
                  "PackageLocale": "sv-SE",
                  "ShortDescription": "Gör en rund utskärning av ett foto som PNG",
                  "Description": "Rondelo gör en rund utskärning av ett JPEG-foto, för avatarer och "
                                 "profilbilder: en PNG av samma storlek, genomskinlig utanför en "
                                 "centrerad cirkel, med en mjuk, kantutjämnad rand.",
                  "ManifestType": "locale"} | tail)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    notices = commands.add_parser("notices")
    notices.add_argument("sources", nargs="+")
    notices.add_argument("--in", dest="input", required=True)
    for option in ("--out", "--version"):
        notices.add_argument(option, required=True)
    sbom = commands.add_parser("sbom")
    sbom.add_argument("sources", nargs="+")
    for option in ("--out", "--version", "--homepage", "--exe", "--name", "--epoch"):
        sbom.add_argument(option, required=True)
    winget = commands.add_parser("winget")
    for option in ("--out", "--version", "--homepage", "--msi", "--product-code",
                   "--upgrade-code", "--release-url"):
        winget.add_argument(option, required=True)
    arguments = parser.parse_args()
    {"notices": write_notices, "sbom": write_sbom, "winget": write_winget}[arguments.command](arguments)


if __name__ == "__main__":
    main()
