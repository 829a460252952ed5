#!/usr/bin/env bash
# Builds the Windows, the Linux and the arm64 Linux release programs and packs them:
#   build/packages/vexapage-VERSION-win32.zip
#   build/packages/vexapage-VERSION-linux-x86_64.tar.gz, vexapage_VERSION_amd64.deb
#   build/packages/vexapage-VERSION-linux-aarch64.tar.gz, vexapage_VERSION_arm64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# dpkg-dev's dpkg-shlibdeps works out the Debian packages' dependencies, for
# arm64 from Debian's arm64 libraries installed beside this machine's own;
# CPack needs file to find the programs it looks at.
require_packages cmake g++ g++-mingw-w64-i686-posix g++-aarch64-linux-gnu dpkg-dev file libstb-dev \
  zlib1g-dev libz-mingw-w64-dev zlib1g-dev:arm64 libstdc++6:arm64

jobs=$(nproc)
for preset in release win32 arm64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
done

rm -rf build/packages
cpack --preset linux >/dev/null
cpack --preset linux-arm64 >/dev/null
cpack --preset win32 >/dev/null
rm -rf build/packages/_CPack_Packages
ls -l build/packages
