#!/usr/bin/env bash
# Builds the Windows, the Linux and the arm64 Linux release programs and packs them:
#   build/packages/vexapage-VERSION-win32.zip
#   build/packages/vexapage-VERSION-linux-x86_64.tar.gz, vexapage_VERSION_amd64.deb
#   build/packages/vexapage-VERSION-linux-aarch64.tar.gz, vexapage_VERSION_arm64.deb
#   build/packages/vexapage-VERSION.html, the page, which every package holds too
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# dpkg-dev's dpkg-shlibdeps works out the Debian packages' dependencies, for
# arm64 from Debian's arm64 libraries installed beside this machine's own;
# CPack needs file to find the programs it looks at.
require_packages cmake g++ g++-mingw-w64-i686-posix g++-aarch64-linux-gnu dpkg-dev file libstb-dev nlohmann-json3-dev \
  libdeflate-dev libdeflate-dev:arm64 libstdc++6:arm64
# Debian has no libdeflate for Windows: built from Debian's source.
unpack_libdeflate build/mingw-libdeflate i686-w64-mingw32-gcc-posix i686-w64-mingw32-ar

scripts/build_page.sh >/dev/null
page=$(pwd)/build/web/vexapage.html

jobs=$(nproc)
for preset in release win32 arm64; do
  cmake --preset "$preset" -DVEXAPAGE_PAGE="$page" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
done

rm -rf build/packages
cpack --preset linux >/dev/null
cpack --preset linux-arm64 >/dev/null
cpack --preset win32 >/dev/null
rm -rf build/packages/_CPack_Packages
version=$(project_version)
cp "$page" "build/packages/vexapage-$version.html"
ls -l build/packages
