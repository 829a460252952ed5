#!/usr/bin/env bash
# Builds an optimised vexapage and times it against the I/O floor of its job;
# then the page, in headless Chromium, against vexapage --png on a 200-page
# source; then the 32-bit Windows program under Wine: packing repainted
# pages against the Linux program, and runs in a console window of their own
# on a virtual screen (Xvfb) against the same run typed into cmd.
#   scripts/bench.sh [RUNS]      (default 15 runs of each, alternating)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages cmake g++ libstb-dev libdeflate-dev nlohmann-json3-dev python3-pil chromium \
  g++-mingw-w64-i686-posix wine wine32:i386 xvfb xdotool
# Windows has no Debian libdeflate: built from Debian's source.
unpack_libdeflate build/mingw-libdeflate i686-w64-mingw32-gcc-posix i686-w64-mingw32-ar

root=$(pwd)
runs=${1:-15}

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vexapage conversion_bench windows_bench >/dev/null
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)" --target vexapage new_console >/dev/null

build/release/conversion_bench build/release/vexapage "$runs"

scripts/build_page.sh >/dev/null
cmake --build --preset release -j "$(nproc)" --target make_samples >/dev/null
node web/bench.mjs "$runs"

# Wine with one server for every run (starting it again would be timed), and
# a second prefix whose desktop shows on a virtual screen, for the runs that
# open a console window.
# Prefixes of the benchmark's own: starting them ends their Wine servers,
# which must not be those of a test run in the same tree.
start_wine "$root/build/bench-wineprefix"
start_wine_desktop "$root/build/bench-wine-desktop"

build/release/windows_bench build/release/vexapage build/win32/vexapage.exe "$runs"
