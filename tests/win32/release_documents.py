#!/usr/bin/env python3
"""Checks the documents of a Windows release that scripts/build-win.sh
--package wrote: the SPDX 2.3 bill of materials and the winget manifests.

    release_documents.py RELEASE_DIR --version V --homepage URL --stamp FILE
                         --product-code CODE --release-url URL

Each document must pass its JSON schema (data/schemas) and say what the
release is: the version, the installer's SHA-256 and product code, the
user scope, the release address; each library of the program with the
exact Debian source version of built.stamp, a licence and the source's
SHA-256. Then the same checks run on copies broken in one place each, and
every break must be found. Prints each problem; exits 1 when any.
"""

import argparse
import copy
import hashlib
import json
import os
import re
import sys

import jsonschema
import yaml

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCHEMAS = os.path.join(SOURCE_DIR, "data", "schemas")
IDENTIFIER = "Rondelo.Rondelo"
WINGET_FILES = {
    "version": f"{IDENTIFIER}.yaml",
    "installer": f"{IDENTIFIER}.installer.yaml",
    "defaultLocale": f"{IDENTIFIER}.locale.en-US.yaml",
    "locale": f"{IDENTIFIER}.locale.sv-SE.yaml",
}
# The program's libraries in the bill of materials, with the Debian source
# package whose version built.stamp names (None: not built here).
LIBRARIES = {"libjpeg-turbo": "libjpeg-turbo", "libpng": "libpng1.6", "zlib": None}


def schema_problems(document, schema_file, what):
    with open(os.path.join(SCHEMAS, schema_file), encoding="utf-8") as stream:
        schema = json.load(stream)
    validator = jsonschema.Draft7Validator(schema)
    return [f"{what}: {'/'.join(map(str, error.absolute_path))}: {error.message}"
            for error in validator.iter_errors(document)]


def sbom_problems(sbom, facts):
    problems = schema_problems(sbom, "spdx-2.3/spdx-schema.json", "SPDX")
    if sbom.get("spdxVersion") != "SPDX-2.3":
        problems.append(f"SPDX: spdxVersion is {sbom.get('spdxVersion')}")
    packages = {package.get("name"): package for package in sbom.get("packages", [])}
    ids = [package.get("SPDXID") for package in sbom.get("packages", [])]
    if len(set(ids)) != len(ids):
        problems.append("SPDX: two packages share an SPDXID")
    program = packages.get("rondelo", {})
    if program.get("versionInfo") != facts["version"]:
        problems.append(f"SPDX: rondelo's version is {program.get('versionInfo')}")
    if [c.get("checksumValue") for c in program.get("checksums", [])] != [facts["exe_sha256"]]:
        problems.append("SPDX: rondelo's checksum is not that of the released rondelo.exe")
    declared = {info.get("licenseId") for info in sbom.get("hasExtractedLicensingInfos", [])}
    for name, source in LIBRARIES.items():
        library = packages.get(name)
        if library is None:
            problems.append(f"SPDX: no package {name}")
            continue
        version = library.get("versionInfo", "")
        if not re.fullmatch(r"([0-9]+:)?[0-9][A-Za-z0-9.+~-]*", version):
            problems.append(f"SPDX: {name}'s version [{version}] is not an exact Debian version")
        if source and version != facts["stamp"].get(source):
            problems.append(f"SPDX: {name} {version}, built.stamp: {facts['stamp'].get(source)}")
        sums = [c for c in library.get("checksums", []) if c.get("algorithm") == "SHA256"]
        if not sums or not re.fullmatch(r"[0-9a-f]{64}", sums[0].get("checksumValue", "")):
            problems.append(f"SPDX: {name} has no source SHA-256")
        licence = library.get("licenseConcluded", "NOASSERTION")
        if licence in ("NOASSERTION", "NONE", ""):
            problems.append(f"SPDX: {name} names no licence")
        for reference in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", licence):
            if reference not in declared:
                problems.append(f"SPDX: {name}'s {reference} is not declared")
        linked = {"spdxElementId": library.get("SPDXID"), "relationshipType": "STATIC_LINK",
                  "relatedSpdxElement": program.get("SPDXID")}
        if linked not in sbom.get("relationships", []):
            problems.append(f"SPDX: no relationship says {name} is linked into rondelo")
    described = [r.get("relatedSpdxElement") for r in sbom.get("relationships", [])
                 if r.get("spdxElementId") == "SPDXRef-DOCUMENT"
                 and r.get("relationshipType") == "DESCRIBES"]
    if described != [program.get("SPDXID")]:
        problems.append(f"SPDX: the document describes {described}, not rondelo")
    known = set(ids) | {"SPDXRef-DOCUMENT"}
    for relationship in sbom.get("relationships", []):
        for end in (relationship.get("spdxElementId"), relationship.get("relatedSpdxElement")):
            if end not in known:
                problems.append(f"SPDX: a relationship names the unknown {end}")
    return problems


def winget_problems(manifests, facts):
    problems = []
    for kind, document in manifests.items():
        problems += schema_problems(document, f"winget-1.6.0/manifest.{kind}.1.6.0.json",
                                    f"winget {kind}")
        for key, value in (("PackageIdentifier", IDENTIFIER), ("ManifestVersion", "1.6.0"),
                           ("PackageVersion", facts["version"]), ("ManifestType", kind)):
            if document.get(key) != value:
                problems.append(f"winget {kind}: {key} is {document.get(key)}, not {value}")
    installer = manifests["installer"]
    entries = installer.get("Installers") or [{}]
    expected = {
        "InstallerType": ("msi", installer.get("InstallerType")),
        "Scope": ("user", installer.get("Scope", entries[0].get("Scope"))),
        "ProductCode": (facts["product_code"], installer.get("ProductCode")),
        "InstallerSha256": (facts["msi_sha256"], entries[0].get("InstallerSha256", "").upper()),
        "InstallerUrl": (f"{facts['release_url'].rstrip('/')}/{facts['msi_name']}",
                         entries[0].get("InstallerUrl")),
    }
    for key, (want, have) in expected.items():
        if want != have:
            problems.append(f"winget installer: {key} is {have}, not {want}")
    if len(entries) != 1:
        problems.append(f"winget installer: {len(entries)} installers, not the one .msi")
    default = manifests["defaultLocale"]
    if manifests["version"].get("DefaultLocale") != default.get("PackageLocale"):
        problems.append("winget: the default locale's file is not the version file's DefaultLocale")
    for key in ("PackageUrl", "PublisherUrl"):
        if default.get(key) != facts["homepage"]:
            problems.append(f"winget defaultLocale: {key} is {default.get(key)}")
    if manifests["locale"].get("PackageLocale") != "sv-SE":
        problems.append("winget: the second locale is not sv-SE")
    return problems


def problems_of(documents, facts):
    return sbom_problems(documents["sbom"], facts) + winget_problems(documents["winget"], facts)


def broken(documents, where, change):
    """A copy of the documents with one change at WHERE (a path of keys)."""
    documents = copy.deepcopy(documents)
    target = documents
    for key in where[:-1]:
        target = target[key]
    change(target, where[-1])
    return documents


def packages_at(documents, name):
    return next(i for i, p in enumerate(documents["sbom"]["packages"]) if p["name"] == name)


def breaks(documents):
    """(what, broken documents): each must give a problem."""
    def set_to(value):
        return lambda target, key: target.__setitem__(key, value)

    def drop(target, key):
        del target[key]

    libpng = ["sbom", "packages", packages_at(documents, "libpng")]
    zlib = ["sbom", "packages", packages_at(documents, "zlib")]
    return [
        ("libpng at another version", broken(documents, libpng + ["versionInfo"], set_to("1.6.39"))),
        ("zlib without its checksum", broken(documents, zlib + ["checksums"], set_to([]))),
        ("libpng without a licence", broken(documents, libpng + ["licenseConcluded"],
                                            set_to("NOASSERTION"))),
        ("no zlib at all", broken(documents, ["sbom", "packages", zlib[2]], drop)),
        ("an SPDX field of the wrong type", broken(documents, ["sbom", "creationInfo"],
                                                   set_to("today"))),
        ("another installer checksum", broken(documents, ["winget", "installer", "Installers", 0,
                                                          "InstallerSha256"], set_to("0" * 64))),
        ("a machine-wide scope", broken(documents, ["winget", "installer", "Scope"],
                                        set_to("machine"))),
        ("another product code", broken(documents, ["winget", "installer", "ProductCode"],
                                        set_to("{00000000-0000-0000-0000-000000000000}"))),
        ("a locale without its PackageLocale", broken(documents, ["winget", "locale",
                                                                  "PackageLocale"], drop)),
        ("a winget version out of the schema", broken(documents, ["winget", "version",
                                                                  "ManifestVersion"],
                                                      set_to("1.6"))),
        ("another release address", broken(documents, ["winget", "installer", "Installers", 0,
                                                       "InstallerUrl"],
                                           set_to("https://example.invalid/x.msi"))),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("release_dir")
    for option in ("--version", "--homepage", "--stamp", "--product-code", "--release-url"):
        parser.add_argument(option, required=True)
    arguments = parser.parse_args()
    name = f"rondelo-{arguments.version}-windows-x86_64"
    release = arguments.release_dir
    with open(arguments.stamp, encoding="utf-8") as stream:
        stamp = dict(part.strip().split(" ", 1) for part in stream.read().strip().split(","))
    with open(os.path.join(release, f"{name}.msi"), "rb") as stream:
        msi_sha256 = hashlib.sha256(stream.read()).hexdigest().upper()
    with open(os.path.join(release, "package", name, "rondelo.exe"), "rb") as stream:
        exe_sha256 = hashlib.sha256(stream.read()).hexdigest()
    facts = {"version": arguments.version, "homepage": arguments.homepage, "stamp": stamp,
             "product_code": arguments.product_code, "release_url": arguments.release_url,
             "msi_sha256": msi_sha256, "msi_name": f"{name}.msi", "exe_sha256": exe_sha256}
    with open(os.path.join(release, f"{name}.spdx.json"), encoding="utf-8") as stream:
        documents = {"sbom": json.load(stream), "winget": {}}
    folder = os.path.join(release, "winget", "manifests", "r", "Rondelo", "Rondelo",
                          arguments.version)
    for kind, file_name in WINGET_FILES.items():
        with open(os.path.join(folder, file_name), encoding="utf-8") as stream:
            documents["winget"][kind] = yaml.safe_load(stream)

    problems = problems_of(documents, facts)
    for what, documents_broken in breaks(documents):
        if not problems_of(documents_broken, facts):
            problems.append(f"the check does not notice {what}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
