#!/usr/bin/env python3
"""Checks the documents of a Windows release that scripts/build-win.sh
--package wrote: the SPDX 2.3 bill of materials and the winget manifests.

    release_documents.py RELEASE_DIR --version V --homepage URL --stamp FILE
                         --product-code CODE --release-url URL --epoch SECONDS

Each document must pass its JSON schema (data/schemas) and say what the
release is: the version, the installer's SHA-256 and product code, the
user scope, the release address, the licence and the release notes
published with it; the program linking each of its libraries statically
(in SPDX's direction), each library with its exact Debian version (that
of built.stamp where built here), a purl of the same version, its
upstream version, a licence, and the Debian source it was generated from
with that source's SHA-256; each licence named by LicenseRef with its
full text, as THIRD-PARTY-NOTICES.txt gives it. THIRD-PARTY-NOTICES.txt
speaks of the Windows release alone and carries the GCC runtime's
licence texts; every entry of the zip is dated SECONDS, in its DOS time
and its extended time field. Then the same checks run on copies broken
in one place each, and every break must be found. Prints each problem;
exits 1 when any.
"""

import argparse
import copy
import hashlib
import json
import os
import re
import sys
import zipfile
from datetime import datetime, timezone
from urllib.parse import unquote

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
MANIFEST_VERSION = "1.28.0"
# The program's libraries in the bill of materials, with the Debian source
# package whose version built.stamp names (None: not built here).
LIBRARIES = {"libjpeg-turbo": "libjpeg-turbo", "libpng": "libpng1.6", "zlib": None,
             "mingw-w64-runtime": None, "winpthreads": None, "gcc-runtime": None}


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
    # By name, the program and its libraries (a Debian source package may
    # have the name of the library generated from it).
    packages = {package.get("name"): package for package in sbom.get("packages", [])
                if package.get("primaryPackagePurpose") != "SOURCE"}
    ids = [package.get("SPDXID") for package in sbom.get("packages", [])]
    if len(set(ids)) != len(ids):
        problems.append("SPDX: two packages share an SPDXID")
    program = packages.get("rondelo", {})
    if program.get("versionInfo") != facts["version"]:
        problems.append(f"SPDX: rondelo's version is {program.get('versionInfo')}")
    if [c.get("checksumValue") for c in program.get("checksums", [])] != [facts["exe_sha256"]]:
        problems.append("SPDX: rondelo's checksum is not that of the released rondelo.exe")
    declared = {info.get("licenseId") for info in sbom.get("hasExtractedLicensingInfos", [])}
    for name, stamped in LIBRARIES.items():
        library = packages.get(name)
        if library is None:
            problems.append(f"SPDX: no package {name}")
            continue
        version = library.get("versionInfo", "")
        if not re.fullmatch(r"([0-9]+:)?[0-9][A-Za-z0-9.+~-]*", version):
            problems.append(f"SPDX: {name}'s version [{version}] is not an exact Debian version")
        if stamped and version != facts["stamp"].get(stamped):
            problems.append(f"SPDX: {name} {version}, built.stamp: {facts['stamp'].get(stamped)}")
        problems += version_problems(name, library)
        source = generated_from(sbom, library.get("SPDXID"))
        sums = [c for c in source.get("checksums", []) if c.get("algorithm") == "SHA256"]
        if not sums or not re.fullmatch(r"[0-9a-f]{64}", sums[0].get("checksumValue", "")):
            problems.append(f"SPDX: {name} is generated from no source with a SHA-256")
        elif purl_of(source) != (source.get("name"), source.get("versionInfo"), "source"):
            problems.append(f"SPDX: {name}'s source {source.get('name')} "
                            f"{source.get('versionInfo')} has the purl {purl_of(source)}")
        licence = library.get("licenseConcluded", "NOASSERTION")
        if licence in ("NOASSERTION", "NONE", ""):
            problems.append(f"SPDX: {name} names no licence")
        for reference in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", licence):
            if reference not in declared:
                problems.append(f"SPDX: {name}'s {reference} is not declared")
        # SPDX 2.3: "A STATIC_LINK B" is "A statically links to B".
        linked = {"spdxElementId": program.get("SPDXID"), "relationshipType": "STATIC_LINK",
                  "relatedSpdxElement": library.get("SPDXID")}
        if linked not in sbom.get("relationships", []):
            problems.append(f"SPDX: no relationship says rondelo statically links {name}")
    for relationship in sbom.get("relationships", []):
        if relationship.get("relationshipType") == "STATIC_LINK" and \
                relationship.get("spdxElementId") != program.get("SPDXID"):
            problems.append(f"SPDX: {relationship.get('spdxElementId')} statically links "
                            f"{relationship.get('relatedSpdxElement')}")
    for info in sbom.get("hasExtractedLicensingInfos", []):
        text = info.get("extractedText", "")
        if len(text.splitlines()) < 3 or text.strip() not in facts["notices"]:
            problems.append(f"SPDX: {info.get('licenseId')}'s text is not its full text in "
                            "THIRD-PARTY-NOTICES.txt")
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


def purl_of(package):
    """(name, version, arch) of a package's purl, or None."""
    for reference in package.get("externalRefs", []):
        found = re.fullmatch(r"pkg:deb/debian/([^@]+)@([^?]+)\?arch=([a-z0-9]+)",
                             reference.get("referenceLocator", ""))
        if reference.get("referenceType") == "purl" and found:
            return unquote(found[1]), unquote(found[2]), found[3]
    return None


def upstream_of(version):
    version = version.split(":", 1)[-1]
    return version.rsplit("-", 1)[0] if "-" in version else version


def version_problems(name, library):
    """A library's version, its purl's and the upstream version its
    sourceInfo names must be the same package's."""
    version = library.get("versionInfo", "")
    found = purl_of(library)
    if found is None or found[1] != version:
        return [f"SPDX: {name} {version} has the purl {found}"]
    upstream = re.search(r"upstream version (\S+)$", library.get("sourceInfo", ""))
    if not upstream or upstream[1] != upstream_of(version):
        return [f"SPDX: {name} {version} names the upstream version "
                f"{upstream[1] if upstream else None}"]
    return []


def generated_from(sbom, spdx_id):
    sources = [r.get("relatedSpdxElement") for r in sbom.get("relationships", [])
               if r.get("spdxElementId") == spdx_id and r.get("relationshipType") == "GENERATED_FROM"]
    return next((p for p in sbom.get("packages", []) if sources and p.get("SPDXID") == sources[0]),
                {})


def notices_problems(notices):
    problems = []
    for unwanted in ("/usr/share", "Linux", "LICENSE)", "LICENSE."):
        if unwanted in notices.replace("LICENSE.txt", ""):
            problems.append(f"THIRD-PARTY-NOTICES.txt speaks of {unwanted}")
    for wanted in ("(see LICENSE.txt)", "GCC RUNTIME LIBRARY EXCEPTION\n\nVersion 3.1",
                   "GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007",
                   "END OF TERMS AND CONDITIONS"):
        if wanted not in notices:
            problems.append(f"THIRD-PARTY-NOTICES.txt lacks {wanted.splitlines()[0]}")
    return problems


def zip_problems(entries, epoch):
    """ENTRIES: (name, DOS date_time, extra bytes) of the zip."""
    problems = []
    when = datetime.fromtimestamp(epoch, timezone.utc)
    dos_time = when.replace(second=when.second // 2 * 2).timetuple()[:6]
    for name, date_time, extra in entries:
        if tuple(date_time) != dos_time:
            problems.append(f"zip: {name} is dated {date_time}, not {dos_time}")
        at = extra.find(b"UT")
        if at < 0 or extra[at + 4] & 1 == 0 or \
                int.from_bytes(extra[at + 5:at + 9], "little") != epoch:
            problems.append(f"zip: {name}'s extended time field is not {epoch}")
    return problems


def winget_problems(manifests, facts):
    problems = []
    for kind, document in manifests.items():
        problems += schema_problems(
            document, f"winget-{MANIFEST_VERSION}/manifest.{kind}.{MANIFEST_VERSION}.json",
            f"winget {kind}")
        for key, value in (("PackageIdentifier", IDENTIFIER), ("ManifestVersion", MANIFEST_VERSION),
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
    published = facts["release_url"].rstrip("/")
    for key, want in (("PackageUrl", facts["homepage"]), ("PublisherUrl", facts["homepage"]),
                      ("PublisherSupportUrl", facts["homepage"]),
                      ("LicenseUrl", f"{published}/LICENSE.txt"),
                      ("ReleaseNotesUrl", f"{published}/CHANGELOG.txt"),
                      ("Copyright", facts["copyright"]), ("Moniker", "rondelo")):
        if default.get(key) != want:
            problems.append(f"winget defaultLocale: {key} is {default.get(key)}, not {want}")
    if manifests["locale"].get("PackageLocale") != "sv-SE":
        problems.append("winget: the second locale is not sv-SE")
    return problems


def problems_of(documents, facts):
    return (sbom_problems(documents["sbom"], facts) + winget_problems(documents["winget"], facts) +
            notices_problems(documents["notices"]) + zip_problems(documents["zip"], facts["epoch"]))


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
    gcc = ["sbom", "packages", packages_at(documents, "gcc-runtime")]
    zlib_source = ["sbom", "packages", packages_at(documents, "libz-mingw-w64")]
    links = [i for i, r in enumerate(documents["sbom"]["relationships"])
             if r["relationshipType"] == "STATIC_LINK"]

    def reversed_link(target, key):
        link = target[key]
        link["spdxElementId"], link["relatedSpdxElement"] = (link["relatedSpdxElement"],
                                                             link["spdxElementId"])

    def source_purl(target, key):
        target[key][0]["referenceLocator"] = "pkg:deb/debian/gcc-mingw-w64@25.2?arch=source"

    def entry_dated_1980(target, key):
        target[key] = (target[key][0], (1980, 1, 1, 0, 0, 0), target[key][2])

    return [
        ("a library linking the program (the reversed direction)",
         broken(documents, ["sbom", "relationships", links[0]], reversed_link)),
        ("a LicenseRef whose text points elsewhere",
         broken(documents, ["sbom", "hasExtractedLicensingInfos", -1, "extractedText"],
                set_to("The notices, as given in full in section 4 of THIRD-PARTY-NOTICES.txt."))),
        ("the GCC runtime with its source package's purl",
         broken(documents, gcc + ["externalRefs"], source_purl)),
        ("the GCC runtime's packaging version as its upstream version",
         broken(documents, gcc + ["sourceInfo"],
                lambda target, key: target.__setitem__(
                    key, re.sub(r"upstream version \S+$", "upstream version 25.2", target[key])))),
        ("a library generated from no source", broken(
            documents, ["sbom", "relationships"],
            lambda target, key: target.__setitem__(
                key, [r for r in target[key] if r["relationshipType"] != "GENERATED_FROM"]))),
        ("notices that point to /usr/share/doc", broken(
            documents, ["notices"], lambda target, key: target.__setitem__(
                key, target[key] + "\non Debian in /usr/share/doc/gcc-mingw-w64-base/copyright"))),
        ("notices without the GPL", broken(
            documents, ["notices"], lambda target, key: target.__setitem__(
                key, target[key].replace("END OF TERMS AND CONDITIONS", "")))),
        ("a zip entry dated 1980", broken(documents, ["zip", 0], entry_dated_1980)),
        ("a zip entry without its extended time field", broken(
            documents, ["zip", 1], lambda target, key: target.__setitem__(
                key, (target[key][0], target[key][1], b"")))),
        ("no LicenseUrl", broken(documents, ["winget", "defaultLocale", "LicenseUrl"], drop)),
        ("no ReleaseNotesUrl", broken(documents, ["winget", "defaultLocale", "ReleaseNotesUrl"],
                                      drop)),
        ("libpng at another version", broken(documents, libpng + ["versionInfo"], set_to("1.6.39"))),
        ("zlib's source without its checksum", broken(documents, zlib_source + ["checksums"],
                                                      set_to([]))),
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
                                                      set_to("1.6.0"))),
        ("another release address", broken(documents, ["winget", "installer", "Installers", 0,
                                                       "InstallerUrl"],
                                           set_to("https://example.invalid/x.msi"))),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("release_dir")
    for option in ("--version", "--homepage", "--stamp", "--product-code", "--release-url",
                   "--epoch"):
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
             "msi_sha256": msi_sha256, "msi_name": f"{name}.msi", "exe_sha256": exe_sha256,
             "epoch": int(arguments.epoch)}
    with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as stream:
        facts["copyright"] = next(line.strip() for line in stream if line.startswith("Copyright"))
    with zipfile.ZipFile(os.path.join(release, f"{name}.zip")) as archive:
        entries = [(entry.filename, entry.date_time, entry.extra) for entry in archive.infolist()]
        notices = archive.read(f"{name}/THIRD-PARTY-NOTICES.txt").decode("utf-8")
    facts["notices"] = notices.replace("\r\n", "\n")
    with open(os.path.join(release, f"{name}.spdx.json"), encoding="utf-8") as stream:
        documents = {"sbom": json.load(stream), "winget": {}, "notices": facts["notices"],
                     "zip": entries}
    folder = os.path.join(release, "winget", "manifests", "r", "Rondelo", "Rondelo",
                          arguments.version)
    for kind, file_name in WINGET_FILES.items():
        with open(os.path.join(folder, file_name), encoding="utf-8") as stream:
            documents["winget"][kind] = yaml.safe_load(stream)

    for published in ("LICENSE.txt", "CHANGELOG.txt"):
        if not os.path.isfile(os.path.join(release, published)):
            print(f"the release publishes no {published}")
            return 1
    problems = problems_of(documents, facts)
    for what, documents_broken in breaks(documents):
        if not problems_of(documents_broken, facts):
            problems.append(f"the check does not notice {what}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
