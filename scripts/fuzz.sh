#!/usr/bin/env bash
# Fuzzes the converter with whole runs on damaged source files.
#   scripts/fuzz.sh [SECONDS]     (default 60; the corpus grows in build/asan/fuzz-corpus)
# Builds the sanitized preset if needed. Fails on any crash, sanitizer report
# or broken promise; the input that caused it is left as build/asan/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages cmake clang-14 libclang-rt-14-dev

seconds=${1:-60}
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)" --target source_fuzzer make_samples >/dev/null

# Seeds: the sample generator's demo set and a one-page source.
seeds=build/asan/fuzz-seeds corpus=build/asan/fuzz-corpus
mkdir -p "$seeds" "$corpus"
build/asan/make_samples "$seeds"
build/asan/make_samples "$seeds" 1 1

cd build/asan
./source_fuzzer -max_total_time="$seconds" -max_len=270000 -timeout=20 -rss_limit_mb=2048 \
  -artifact_prefix=./ -print_final_stats=1 fuzz-corpus fuzz-seeds
