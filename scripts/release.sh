#!/usr/bin/env bash
# Builds the Windows and the Linux release programs and packs them:
#   build/packages/vexapage-VERSION-win32.zip
#   build/packages/vexapage-VERSION-linux-ARCH.tar.gz
#   build/packages/vexapage_VERSION_ARCH.deb
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# dpkg-dev's dpkg-shlibdeps works out the Debian package's dependencies; CPack
# needs file to find the programs it looks at.
require_packages cmake g++ g++-mingw-w64-i686-posix dpkg-dev file

jobs=$(nproc)
for preset in release win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" >/dev/null
done

rm -rf build/packages
cpack --preset linux >/dev/null
cpack --preset win32 >/dev/null
rm -rf build/packages/_CPack_Packages
ls -l build/packages
