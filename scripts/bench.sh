#!/usr/bin/env bash
# Builds an optimised vexapage and times it against the I/O floor of its job.
#   scripts/bench.sh [RUNS]      (default 15 runs of each, alternating)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages cmake g++ libstb-dev zlib1g-dev python3-pil

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vexapage conversion_bench >/dev/null
build/release/conversion_bench build/release/vexapage "${1:-15}"
