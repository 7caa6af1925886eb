#!/usr/bin/env bash
# Makes sure the Debian packages of one or more tasks are installed.
#   scripts/deps.sh run|test|test-no-toolkit|fuzz|package|win-build|win-test ...
# (test-no-toolkit: what the scripted backend and its tests need, without
# the desktop toolkit and the desktop tests.)
# As root it installs what is missing (apt-get update first); otherwise it
# prints the exact apt-get line, to be run as root, and fails. A package
# that several tasks need is named once.
set -euo pipefail

core_build_packages=(cmake g++ make libjpeg-dev libpng-dev zlib1g-dev)
build_packages=("${core_build_packages[@]}" pkg-config libgtk-3-dev)
# acl (setfacl, getfacl) and bindfs (a FUSE folder) for the tests of the
# save in shared folders. The tests of names on FAT, exFAT and NTFS disks
# make those file systems on image files (dosfstools, exfatprogs, ntfs-3g's
# mkntfs) and mount them on loop devices (losetup) through their FUSE
# drivers. cjpeg (libjpeg-turbo-progs) writes the large progressive files of
# the JPEG limits' tests.
core_test_packages=(libgtest-dev libgmock-dev e2fsprogs acl bindfs
                    mount dosfstools exfatprogs exfat-fuse fusefat ntfs-3g
                    libjpeg-turbo-progs)
# Two window managers (openbox, metacity) and a terminal (xterm) for the
# desktop tests of the keyboard focus.
test_packages=("${core_test_packages[@]}" xvfb xdotool xclip x11-utils xauth libglib2.0-bin
               desktop-file-utils openbox metacity xterm locales)
fuzz_packages=(clang libclang-rt-14-dev)
# cpack -G DEB and scripts/check-deb.sh: dpkg-shlibdeps for the Depends line
# and dpkg-buildflags, lintian, readelf for the program's hardening, the
# validators of the menu entry and the AppStream metadata, man for the manual
# page, and a virtual X display (xprop for the window class) for a run of the
# packaged program.
package_packages=(dpkg-dev lintian binutils desktop-file-utils appstream file man-db gzip
                  xvfb xdotool x11-utils)
# scripts/build-win.sh --package: wixl and msibuild (msitools) for the
# installer, faketime for its fixed time stamps, osslsigncode for signing;
# python3, gpgv and Debian's archive keyring to fetch the library sources
# checked against the archive's signed index and to write the release's
# zip, bill of materials and winget manifests.
win_build_packages=(cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
                    mingw-w64-x86-64-dev libz-mingw-w64-dev nasm dpkg-dev file
                    wixl msitools faketime osslsigncode openssl
                    python3 gpgv debian-archive-keyring)
# The Windows tests; the release's documents are checked against their JSON
# schemas (python3-jsonschema, python3-yaml for the winget manifests), and
# the source fetcher against archives signed with a key made for the test
# (gnupg); ImageMagick takes the installer window's screenshots; unzip
# opens the release's zip; a window manager (openbox), a terminal (xterm)
# and xprop (x11-utils) for typing elsewhere during a long conversion.
win_test_packages=(wine wine64 xvfb xdotool xclip libjpeg-turbo-progs locales
                   python3-jsonschema python3-yaml gnupg imagemagick unzip
                   openbox xterm x11-utils)

wanted=()
for task in "${@:-test}"; do
  case "$task" in
    run) wanted+=("${build_packages[@]}") ;;
    test) wanted+=("${build_packages[@]}" "${test_packages[@]}") ;;
    test-no-toolkit) wanted+=("${core_build_packages[@]}" "${core_test_packages[@]}") ;;
    fuzz) wanted+=("${build_packages[@]}" "${fuzz_packages[@]}") ;;
    package) wanted+=("${build_packages[@]}" "${package_packages[@]}") ;;
    win-build) wanted+=("${win_build_packages[@]}") ;;
    win-test) wanted+=("${win_test_packages[@]}") ;;
    *) echo "usage: $0 run|test|test-no-toolkit|fuzz|package|win-build|win-test ..." >&2
       exit 2 ;;
  esac
done

missing=()
declare -A named=()
for package in "${wanted[@]}"; do
  [[ -n ${named[$package]:-} ]] && continue
  named[$package]=1
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "Missing Debian packages. Install them as root (for example after su -):" >&2
  echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  echo "(or, where sudo is installed, with sudo in front of each apt-get)" >&2
  exit 1
fi
