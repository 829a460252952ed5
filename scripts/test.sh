#!/usr/bin/env bash
# Configures, builds and runs every test: the Linux program, the 32-bit
# Windows program under Wine and the arm64 and big-endian s390x programs
# under QEMU through the same end-to-end cases, the whole suite again with
# sanitizers, a bounded fuzz run, and the release packages unpacked and run
# as a user would.
#
# The tests build in trees of their own (build/tests, build/win32-tests,
# build/arm64-tests, build/s390x-tests, build/asan); the programs users get
# build in build/release, build/win32 and build/arm64 (and build/s390x).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages cmake g++ libgtest-dev imagemagick valgrind clang-14 libclang-rt-14-dev \
  g++-mingw-w64-i686-posix wine wine32:i386 dpkg-dev file lintian unzip man-db libstb-dev nlohmann-json3-dev \
  libdeflate-dev zlib1g-dev libz-mingw-w64-dev pngcheck python3-pil strace \
  g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user libdeflate-dev:arm64 zlib1g-dev:arm64 libstdc++6:arm64 \
  emscripten nodejs chromium firefox-esr
# s390x's libraries cannot be installed beside this machine's own: unpacked
# instead; Windows has no Debian libdeflate: built from Debian's source.
# (zlib only inflates the PNGs in the tests; the programs use libdeflate.)
unpack_packages build/s390x-libraries libdeflate-dev:s390x zlib1g-dev:s390x
unpack_libdeflate build/mingw-libdeflate i686-w64-mingw32-gcc-posix i686-w64-mingw32-ar

jobs=$(nproc)
root=$(pwd)

# Wine, quietly, in a prefix of its own, made once before the tests start it
# in parallel (its first start takes several seconds).
export WINEDEBUG=-all WINEPREFIX="$root/build/wineprefix"
mkdir -p "$WINEPREFIX"
# One Wine server for the whole run, so that no test's start meets one that is
# starting or shutting down (Debian's wineserver ends as soon as its last
# program does); it goes when the script ends, however it ends.
wineserver --kill 2>/dev/null || true
wineserver --wait 2>/dev/null || true
wineserver --persistent
trap 'wineserver --kill 2>/dev/null || true' EXIT
wineboot --init >/dev/null 2>&1 || { echo "Wine does not start (wineboot --init failed)" >&2; exit 1; }

echo "== Windows program"
cmake --preset win32
cmake --build --preset win32 -j "$jobs"

echo "== Windows unit tests, under Wine"
cmake --preset win32-tests
cmake --build --preset win32-tests -j "$jobs"
ctest --preset win32-tests

for arch in arm64 s390x; do
  echo "== $arch program, and its unit tests under QEMU"
  cmake --preset "$arch"
  cmake --build --preset "$arch" -j "$jobs"
  cmake --preset "$arch-tests"
  cmake --build --preset "$arch-tests" -j "$jobs"
  ctest --preset "$arch-tests"
done

echo "== Linux build with tests; the Windows program's end-to-end cases under Wine, the arm64 and s390x programs' under QEMU"
cmake --preset tests -DVEXAPAGE_WIN32_EXE="$root/build/win32/vexapage.exe" \
  -DVEXAPAGE_ARM64_PROGRAM="$root/build/arm64/vexapage" -DVEXAPAGE_S390X_PROGRAM="$root/build/s390x/vexapage"
cmake --build --preset tests -j "$jobs"
ctest --preset tests

echo "== The page, in headless Chromium and Firefox"
# Against the program just tested: the end-to-end tables' sources converted
# and packed in both, compared byte for byte.
scripts/build_page.sh
rm -rf build/web/e2e-sources
build/tests/tests/e2e_sources build/web/e2e-sources
VEXAPAGE_E2E_SOURCES=build/web/e2e-sources VEXAPAGE_PROGRAM=build/tests/vexapage \
  VEXAPAGE_MAKE_SAMPLES=build/tests/make_samples node --test web/tests/

echo "== Sanitized build (AddressSanitizer, UndefinedBehaviorSanitizer) and its tests"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan

echo "== Fuzzing for ${VEXAPAGE_FUZZ_SECONDS:-60} seconds"
scripts/fuzz.sh "${VEXAPAGE_FUZZ_SECONDS:-60}"

echo "== Release packages, unpacked and run as a user would"
scripts/release.sh
scripts/check_packages.sh
