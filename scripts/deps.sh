#!/usr/bin/env bash
# Makes sure the Debian packages of one or more tasks are installed.
#   scripts/deps.sh run|test|fuzz|package|win-build|win-test ...
# As root it installs what is missing (apt-get update first); otherwise it
# prints the exact apt-get line and fails.
set -euo pipefail

build_packages=(cmake g++ make pkg-config libjpeg-dev libpng-dev zlib1g-dev libgtk-3-dev)
test_packages=(libgtest-dev libgmock-dev xvfb xdotool xauth e2fsprogs libglib2.0-bin
               desktop-file-utils)
fuzz_packages=(clang libclang-rt-14-dev)
# cpack -G DEB and scripts/check-deb.sh: dpkg-shlibdeps for the Depends line,
# the validators of the menu entry and the AppStream metadata, man for the
# manual page.
package_packages=(dpkg-dev desktop-file-utils appstream file man-db gzip)
# scripts/build-win.sh --package: wixl and msibuild (msitools) for the
# installer, faketime for its fixed time stamps, osslsigncode for signing.
win_build_packages=(cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
                    mingw-w64-x86-64-dev libz-mingw-w64-dev nasm dpkg-dev file zip
                    wixl msitools faketime osslsigncode openssl)
win_test_packages=(wine wine64 xvfb xdotool libjpeg-turbo-progs locales)

wanted=()
for task in "${@:-test}"; do
  case "$task" in
    run) wanted+=("${build_packages[@]}") ;;
    test) wanted+=("${build_packages[@]}" "${test_packages[@]}") ;;
    fuzz) wanted+=("${build_packages[@]}" "${fuzz_packages[@]}") ;;
    package) wanted+=("${build_packages[@]}" "${package_packages[@]}") ;;
    win-build) wanted+=("${win_build_packages[@]}") ;;
    win-test) wanted+=("${win_test_packages[@]}") ;;
    *) echo "usage: $0 run|test|fuzz|package|win-build|win-test ..." >&2; exit 2 ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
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
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
