#!/usr/bin/env bash
# Checks the release packages as a user would: unpacks each into an empty
# folder, runs the program it holds beside sample sources, and compares the
# images with those of the tested Linux program. The Debian package must
# also pass lintian without errors.
#   scripts/check_packages.sh      (after scripts/release.sh and a build of the tests preset)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages unzip wine wine32:i386 lintian dpkg
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$(pwd)/build/wineprefix}"

version=$(sed -n 's/^project(vexapage VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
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

echo "== vexapage-$version-win32.zip, under Wine"
zip=$packages/vexapage-$version-win32.zip
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
top=$work/zip/vexapage-$version-win32
expect_files "$(cd "$work/zip" && find . -type f | sort)" \
  "./vexapage-$version-win32/vexapage.exe" "./vexapage-$version-win32/LICENSE.txt" "./vexapage-$version-win32/README.txt"
grep -q $'\r$' "$top/README.txt" || { echo "check_packages: README.txt lacks Windows line ends" >&2; exit 1; }
check zip sh -c 'cp "$1" . && wine ./vexapage.exe' sh "$top/vexapage.exe"

echo "== vexapage-$version-linux-$(uname -m).tar.gz, unpacked under a prefix"
tarball=$packages/vexapage-$version-linux-$(uname -m).tar.gz
mkdir "$work/prefix"
tar -xzf "$tarball" -C "$work/prefix"
expect_files "$(cd "$work/prefix" && find . -type f | sort)" \
  ./bin/vexapage ./share/man/man1/vexapage.1.gz ./share/doc/vexapage/LICENSE ./share/doc/vexapage/README.md
check tarball "$work/prefix/bin/vexapage"

echo "== vexapage_${version}_$(dpkg --print-architecture).deb, extracted"
deb=$packages/vexapage_${version}_$(dpkg --print-architecture).deb
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
expect_files "$(cd "$work/deb" && find . -type f | sort)" \
  ./usr/bin/vexapage ./usr/share/man/man1/vexapage.1.gz ./usr/share/doc/vexapage/copyright ./usr/share/doc/vexapage/changelog.gz
check deb "$work/deb/usr/bin/vexapage"
# Run as root, lintian says so first; only its findings are shown.
findings=$(lintian --fail-on error "$deb" 2>&1) || { echo "$findings" >&2; echo "check_packages: lintian reports errors" >&2; exit 1; }
grep -v '^running with root privileges' <<<"$findings" || true
echo "deb: lintian reports no errors"
