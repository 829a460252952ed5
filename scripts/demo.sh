#!/usr/bin/env bash
# Builds vexapage, writes a few sample sources and converts them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages cmake g++ libstb-dev libdeflate-dev nlohmann-json3-dev

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vexapage make_samples >/dev/null
demo=build/release/demo
rm -rf "$demo"
mkdir -p "$demo"
build/release/make_samples "$demo"
(cd "$demo" && ../vexapage)
echo
echo "The images are in $(cd "$demo" && pwd)/ (one folder per source file)."
