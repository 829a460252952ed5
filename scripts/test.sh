#!/usr/bin/env bash
# Configures, builds and runs every test: the Linux program, the 32-bit
# Windows program under Wine through the same end-to-end cases, the whole
# suite again with sanitizers, and a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages cmake g++ libgtest-dev imagemagick valgrind clang-14 libclang-rt-14-dev \
  g++-mingw-w64-i686-posix wine wine32:i386

jobs=$(nproc)
root=$(pwd)

# Wine, quietly, in a prefix of its own, made once before the tests start it
# in parallel (its first start takes several seconds).
export WINEDEBUG=-all WINEPREFIX="$root/build/wineprefix"
mkdir -p build
wineboot --init >/dev/null 2>&1 || { echo "Wine does not start (wineboot --init failed)" >&2; exit 1; }

echo "== Windows build"
cmake --preset win32 -DVEXAPAGE_TESTS=ON
cmake --build --preset win32 -j "$jobs"

echo "== Linux build"
cmake --preset release -DVEXAPAGE_TESTS=ON \
  -DVEXAPAGE_WIN32_EXE="$root/build/win32/vexapage.exe" -DWINE_PREFIX_DIR="$WINEPREFIX"
cmake --build --preset release -j "$jobs"

echo "== Tests: Linux program, and the Windows program's end-to-end cases under Wine"
ctest --preset release
echo "== Tests: Windows unit tests under Wine"
ctest --preset win32

echo "== Sanitized build (AddressSanitizer, UndefinedBehaviorSanitizer) and its tests"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan

echo "== Fuzzing for ${VEXAPAGE_FUZZ_SECONDS:-60} seconds"
scripts/fuzz.sh "${VEXAPAGE_FUZZ_SECONDS:-60}"
