#!/usr/bin/env bash
# Configures, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages cmake g++ libgtest-dev imagemagick

cmake --preset release -DVEXAPAGE_TESTS=ON
cmake --build --preset release -j "$(nproc)"
ctest --preset release
