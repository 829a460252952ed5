#!/usr/bin/env bash
# Builds an optimised vexapage and times it against the I/O floor of its job;
# then the page, in headless Chromium, against vexapage --png on a 200-page source.
#   scripts/bench.sh [RUNS]      (default 15 runs of each, alternating)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages cmake g++ libstb-dev libdeflate-dev nlohmann-json3-dev python3-pil chromium

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vexapage conversion_bench >/dev/null
build/release/conversion_bench build/release/vexapage "${1:-15}"

scripts/build_page.sh >/dev/null
cmake --build --preset release -j "$(nproc)" --target make_samples >/dev/null
node web/bench.mjs "${1:-15}"
