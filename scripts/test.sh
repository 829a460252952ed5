#!/usr/bin/env bash
# Configures, builds and runs every test: the Linux program, the 32-bit
# Windows program under Wine through the same end-to-end cases, the whole
# suite again with sanitizers, a bounded fuzz run, and the release packages
# unpacked and run as a user would.
#
# The tests build in trees of their own (build/tests, build/win32-tests,
# build/asan); the programs users get build in build/release and build/win32.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages cmake g++ libgtest-dev imagemagick valgrind clang-14 libclang-rt-14-dev \
  g++-mingw-w64-i686-posix wine wine32:i386 dpkg-dev file lintian unzip man-db

jobs=$(nproc)
root=$(pwd)

# Wine, quietly, in a prefix of its own, made once before the tests start it
# in parallel (its first start takes several seconds).
export WINEDEBUG=-all WINEPREFIX="$root/build/wineprefix"
mkdir -p build
wineboot --init >/dev/null 2>&1 || { echo "Wine does not start (wineboot --init failed)" >&2; exit 1; }

echo "== Windows program"
cmake --preset win32
cmake --build --preset win32 -j "$jobs"

echo "== Windows unit tests, under Wine"
cmake --preset win32-tests
cmake --build --preset win32-tests -j "$jobs"
ctest --preset win32-tests

echo "== Linux build with tests; the Windows program's end-to-end cases under Wine"
cmake --preset tests -DVEXAPAGE_WIN32_EXE="$root/build/win32/vexapage.exe"
cmake --build --preset tests -j "$jobs"
ctest --preset tests

echo "== Sanitized build (AddressSanitizer, UndefinedBehaviorSanitizer) and its tests"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan

echo "== Fuzzing for ${VEXAPAGE_FUZZ_SECONDS:-60} seconds"
scripts/fuzz.sh "${VEXAPAGE_FUZZ_SECONDS:-60}"

echo "== Release packages, unpacked and run as a user would"
scripts/release.sh
scripts/check_packages.sh
