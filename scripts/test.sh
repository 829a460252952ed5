#!/usr/bin/env bash
# Configures, builds and runs every test: the Linux program, the 32-bit
# Windows program under Wine and the arm64 and big-endian s390x programs
# under QEMU through the same end-to-end cases, the whole suite again with
# sanitizers, a bounded fuzz run, and the release packages unpacked and run
# as a user would.
#   scripts/test.sh             every stage, in the order below
#   scripts/test.sh STAGE...    only those stages, still in that order
#   scripts/test.sh --help      the stages
#
# The tests build in trees of their own (build/tests, build/win32-tests,
# build/arm64-tests, build/s390x-tests, build/asan); the programs users get
# build in build/release, build/win32 and build/arm64 (and build/s390x).
set -euo pipefail
cd "$(dirname "$0")/.."

# The stages, in the order they run.
all_stages=(win32 arm64 s390x linux page asan fuzz packages)

usage() {
  cat <<'USAGE'
Usage: scripts/test.sh [STAGE]...
Runs every stage, or only the STAGEs named, in this order whatever the
order they are named in:

  win32     the Windows program, and its unit tests under Wine
  arm64     the arm64 program, and its unit tests under QEMU
  s390x     the big-endian s390x program, and its unit tests under QEMU
  linux     the Linux build with every test and the end-to-end cases; also
            those of the Windows, arm64 and s390x programs when their
            stages run too
  page      the page, in headless Chromium and Firefox, against the
            linux stage's program (build/tests)
  asan      the sanitized build (AddressSanitizer, UndefinedBehaviorSanitizer)
            and its tests
  fuzz      fuzzing, VEXAPAGE_FUZZ_SECONDS seconds for each target (60)
  packages  the release packages, unpacked and run as a user would,
            against the linux stage's program (build/tests)
USAGE
}

declare -A selected=()
for word in "$@"; do
  case "$word" in
    -h | --help)
      usage
      exit 0
      ;;
  esac
  known=false
  for stage in "${all_stages[@]}"; do
    [ "$word" = "$stage" ] && known=true
  done
  if ! $known; then
    echo "scripts/test.sh: unknown stage '$word'" >&2
    echo "Try 'scripts/test.sh --help' for the stages." >&2
    exit 2
  fi
  selected[$word]=1
done
if [ $# -eq 0 ]; then
  for stage in "${all_stages[@]}"; do
    selected[$stage]=1
  done
fi

# runs STAGE: whether this run includes STAGE.
runs() {
  [ -n "${selected[$1]:-}" ]
}

# The page's and the packages' checks compare against the linux stage's
# program: without that stage, its build must be there already.
if { runs page || runs packages; } && ! runs linux; then
  for file in build/tests/vexapage build/tests/make_samples build/tests/tests/e2e_sources; do
    [ -x "$file" ] || { echo "scripts/test.sh: $file is missing; run the linux stage first" >&2; exit 1; }
  done
fi

. scripts/lib.sh

require_packages cmake g++ libgtest-dev imagemagick valgrind clang-14 libclang-rt-14-dev \
  g++-mingw-w64-i686-posix wine wine32:i386 dpkg-dev file lintian unzip man-db libstb-dev nlohmann-json3-dev \
  libdeflate-dev zlib1g-dev libz-mingw-w64-dev pngcheck python3-pil strace parallel \
  g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user libdeflate-dev:arm64 zlib1g-dev:arm64 libstdc++6:arm64 \
  emscripten nodejs chromium firefox-esr xvfb xdotool
# s390x's libraries cannot be installed beside this machine's own: unpacked
# instead; Windows has no Debian libdeflate: built from Debian's source.
# (zlib only inflates the PNGs in the tests; the programs use libdeflate.)
# Each only for the stage that builds with it (the packages' script builds
# its own).
if runs s390x; then
  unpack_packages build/s390x-libraries libdeflate-dev:s390x zlib1g-dev:s390x
fi
if runs win32; then
  unpack_libdeflate build/mingw-libdeflate i686-w64-mingw32-gcc-posix i686-w64-mingw32-ar
fi

jobs=$(nproc)
root=$(pwd)

# Wine, made once before the tests start it in parallel (its first start
# takes several seconds), with one Wine server for the whole run. Only the
# stages that run the Windows program need it: win32, then linux's Windows
# rows, and packages; the Windows rows of runs in a console window of their
# own also a virtual screen, and a prefix of its own whose desktop shows there.
start_test_wine() {
  start_wine "$root/build/wineprefix"
  if runs win32 && runs linux; then
    start_wine_desktop "$root/build/wine-desktop"
  fi
}

stage_win32() {
  echo "== Windows program"
  cmake --preset win32
  cmake --build --preset win32 -j "$jobs"

  echo "== Windows unit tests, under Wine"
  cmake --preset win32-tests
  cmake --build --preset win32-tests -j "$jobs"
  ctest --preset win32-tests
}

# emulated_stage ARCH: the ARCH program, and its unit tests under QEMU.
emulated_stage() {
  local arch=$1
  echo "== $arch program, and its unit tests under QEMU"
  cmake --preset "$arch"
  cmake --build --preset "$arch" -j "$jobs"
  cmake --preset "$arch-tests"
  cmake --build --preset "$arch-tests" -j "$jobs"
  ctest --preset "$arch-tests"
}

stage_arm64() {
  emulated_stage arm64
}

stage_s390x() {
  emulated_stage s390x
}

# The other programs' end-to-end cases run only for those this run built:
# an empty value leaves a program's cases out, also when an earlier run of
# the tests preset named it.
stage_linux() {
  local win32_exe="" arm64_program="" s390x_program="" others=()
  runs win32 && win32_exe=$root/build/win32/vexapage.exe && others+=(win32)
  runs arm64 && arm64_program=$root/build/arm64/vexapage && others+=(arm64)
  runs s390x && s390x_program=$root/build/s390x/vexapage && others+=(s390x)
  if [ ${#others[@]} -eq 3 ]; then
    echo "== Linux build with tests; the Windows program's end-to-end cases under Wine, the arm64 and s390x programs' under QEMU"
  else
    echo "== Linux build with tests; the other programs' end-to-end cases only for those this run built: ${others[*]:-none}"
  fi
  cmake --preset tests -DVEXAPAGE_WIN32_EXE="$win32_exe" \
    -DVEXAPAGE_ARM64_PROGRAM="$arm64_program" -DVEXAPAGE_S390X_PROGRAM="$s390x_program"
  cmake --build --preset tests -j "$jobs"
  ctest --preset tests
}

stage_page() {
  echo "== The page, in headless Chromium and Firefox"
  # Against the program just tested: the end-to-end tables' sources converted
  # and packed in both, compared byte for byte.
  scripts/build_page.sh
  rm -rf build/web/e2e-sources
  build/tests/tests/e2e_sources build/web/e2e-sources
  VEXAPAGE_E2E_SOURCES=build/web/e2e-sources VEXAPAGE_PROGRAM=build/tests/vexapage \
    VEXAPAGE_MAKE_SAMPLES=build/tests/make_samples node --test web/tests/
}

stage_asan() {
  echo "== Sanitized build (AddressSanitizer, UndefinedBehaviorSanitizer) and its tests"
  cmake --preset asan
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan
}

stage_fuzz() {
  echo "== Fuzzing for ${VEXAPAGE_FUZZ_SECONDS:-60} seconds"
  scripts/fuzz.sh "${VEXAPAGE_FUZZ_SECONDS:-60}"
}

stage_packages() {
  echo "== Release packages, unpacked and run as a user would"
  scripts/release.sh
  scripts/check_packages.sh
}

if runs win32 || runs packages; then
  start_test_wine
fi
for stage in "${all_stages[@]}"; do
  if runs "$stage"; then
    "stage_$stage"
  fi
done
