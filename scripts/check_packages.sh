#!/usr/bin/env bash
# Checks the release packages as a user would: unpacks each into an empty
# folder, runs the program it holds beside sample sources, and compares the
# images with those of the tested Linux program. The arm64 programs run
# under QEMU's user-mode emulator on Debian's own arm64 libraries, as an
# arm64 machine has them. The Debian packages must also pass lintian
# without errors.
#   scripts/check_packages.sh      (after scripts/release.sh and a build of the tests preset)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages unzip wine wine32:i386 binutils-mingw-w64-i686 lintian dpkg qemu-user libstdc++6:arm64
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$(pwd)/build/wineprefix}"

version=$(project_version)
packages=$(pwd)/build/packages
tested=$(pwd)/build/tests/vexapage
make_samples=$(pwd)/build/tests/make_samples
for file in "$tested" "$make_samples"; do
  [ -x "$file" ] || { echo "check_packages: $file is missing; build the tests preset first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/samples" "$work/expected"
"$make_samples" "$work/samples"
cp "$work"/samples/*.tr2 "$work/expected/"
(cd "$work/expected" && "$tested" >/dev/null)

# check NAME COMMAND...: runs COMMAND in a fresh copy of the samples, where
# it must leave exactly the images the tested program leaves.
check() {
  local name=$1 run="$work/run-$1"
  shift
  mkdir "$run"
  cp "$work"/samples/*.tr2 "$run/"
  (cd "$run" && "$@" >/dev/null) || { echo "check_packages: $name: the program failed" >&2; exit 1; }
  rm -f "$run/vexapage.exe"
  diff -r "$work/expected" "$run" >/dev/null || { echo "check_packages: $name: the images differ" >&2; exit 1; }
  echo "$name: right images"
}

# expect_files ARCHIVE-LISTING FILE...: each file must be in the listing.
expect_files() {
  local listing=$1
  shift
  for file in "$@"; do
    grep -qx -- "$file" <<<"$listing" || { echo "check_packages: $file is not in the package" >&2; exit 1; }
  done
}

# same_page FILE: the page a package holds is the one released beside it.
page=$packages/vexapage-$version.html
[ -f "$page" ] || { echo "check_packages: $page is missing" >&2; exit 1; }
same_page() {
  cmp -s "$page" "$1" || { echo "check_packages: $1 is not vexapage-$version.html" >&2; exit 1; }
}

echo "== vexapage-$version-win32.zip, under Wine"
zip=$packages/vexapage-$version-win32.zip
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
top=$work/zip/vexapage-$version-win32
expect_files "$(cd "$work/zip" && find . -type f | sort)" \
  "./vexapage-$version-win32/vexapage.exe" "./vexapage-$version-win32/LICENSE.txt" \
  "./vexapage-$version-win32/LICENSE-libdeflate.txt" "./vexapage-$version-win32/README.txt" \
  "./vexapage-$version-win32/vexapage.html"
same_page "$top/vexapage.html"
# README.txt must show right in every Notepad: ASCII only, every line ending
# in CR LF, none longer than 78 characters.
readme=$top/README.txt
! LC_ALL=C grep -n $'[^ -~\r]' "$readme" >&2 ||
  { echo "check_packages: README.txt holds more than printable ASCII (lines above)" >&2; exit 1; }
[ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" ] && [ -z "$(tail -c 1 "$readme" | tr -d '\n')" ] ||
  { echo "check_packages: README.txt has lines without Windows line ends" >&2; exit 1; }
awk '{ sub(/\r$/, "") } length > 78 { print FILENAME ":" FNR ": " length " characters"; bad = 1 } END { exit bad }' "$readme" >&2 ||
  { echo "check_packages: README.txt has lines over 78 characters" >&2; exit 1; }
# One file to copy: the exe imports no DLL beyond KERNEL32 and msvcrt.
imports=$(i686-w64-mingw32-objdump -p "$top/vexapage.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] ||
  { echo "check_packages: vexapage.exe imports $imports; only KERNEL32.dll and msvcrt.dll may be" >&2; exit 1; }
check zip sh -c 'cp "$1" . && wine ./vexapage.exe' sh "$top/vexapage.exe"

# check_tarball MACHINE [EMULATOR...]: the tarball for MACHINE (as uname -m
# names it), unpacked under a prefix, its program run with EMULATOR if given.
check_tarball() {
  local machine=$1 prefix="$work/prefix-$1"
  shift
  echo "== vexapage-$version-linux-$machine.tar.gz, unpacked under a prefix${1:+, under $1}"
  mkdir "$prefix"
  tar -xzf "$packages/vexapage-$version-linux-$machine.tar.gz" -C "$prefix"
  expect_files "$(cd "$prefix" && find . -type f | sort)" \
    ./bin/vexapage ./share/man/man1/vexapage.1.gz ./share/doc/vexapage/LICENSE ./share/doc/vexapage/LICENSE.libdeflate \
    ./share/doc/vexapage/README.md ./share/vexapage/vexapage.html
  same_page "$prefix/share/vexapage/vexapage.html"
  check "tarball-$machine" "$@" "$prefix/bin/vexapage"
}

# check_deb ARCH [EMULATOR...]: the Debian package for ARCH (as Debian names
# it), extracted, its program run with EMULATOR if given; then lintian.
check_deb() {
  local arch=$1 deb="$packages/vexapage_${version}_$1.deb" root="$work/deb-$1"
  shift
  echo "== vexapage_${version}_$arch.deb, extracted${1:+, under $1}"
  mkdir "$root"
  dpkg-deb -x "$deb" "$root"
  expect_files "$(cd "$root" && find . -type f | sort)" \
    ./usr/bin/vexapage ./usr/share/man/man1/vexapage.1.gz ./usr/share/doc/vexapage/copyright ./usr/share/doc/vexapage/changelog.gz \
    ./usr/share/vexapage/vexapage.html
  same_page "$root/usr/share/vexapage/vexapage.html"
  check "deb-$arch" "$@" "$root/usr/bin/vexapage"
  # Run as root, lintian says so first; only its findings are shown.
  local findings
  findings=$(lintian --fail-on error "$deb" 2>&1) || { echo "$findings" >&2; echo "check_packages: lintian reports errors" >&2; exit 1; }
  grep -v '^running with root privileges' <<<"$findings" || true
  echo "deb-$arch: lintian reports no errors"
}

check_tarball "$(uname -m)"
check_deb "$(dpkg --print-architecture)"
check_tarball aarch64 qemu-aarch64
check_deb arm64 qemu-aarch64
