#!/usr/bin/env bash
# Fuzzes the converter with whole runs on damaged source files, and the image
# reader that packing uses with damaged BMP and PNG files.
#   scripts/fuzz.sh [SECONDS]     (default 60 for each target; the corpora
#                                  grow in build/asan/fuzz-corpus and build/asan/image-corpus)
# Builds the sanitized preset if needed. Fails on any crash, sanitizer report
# or broken promise; the input that caused it is left as build/asan/crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

require_packages cmake clang-14 libclang-rt-14-dev libstb-dev nlohmann-json3-dev imagemagick libdeflate-dev zlib1g-dev

seconds=${1:-60}
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$(nproc)" --target source_fuzzer image_reader_fuzzer make_samples >/dev/null

# Seeds: the sample generator's demo set and a one-page source.
seeds=build/asan/fuzz-seeds corpus=build/asan/fuzz-corpus
rm -rf "$seeds" # made anew each time: make_samples writes over no file
mkdir -p "$seeds" "$corpus"
build/asan/make_samples "$seeds"
build/asan/make_samples "$seeds" 1 1

# Image seeds: one page in the BMP, PNG and TGA variants paint programs
# write; the BMP header kinds ImageMagick does not write, and RLE4, are in
# the dictionary.
image_seeds=build/asan/image-seeds image_corpus=build/asan/image-corpus
mkdir -p "$image_seeds" "$image_corpus"
page="$image_seeds/page.bmp"
convert -seed 1 -size 256x256 plasma:fractal BMP3:"$page"
convert "$page" -alpha set BMP:"$image_seeds/32-bit.bmp"
convert "$page" -type Palette -compress None BMP3:"$image_seeds/8-bit.bmp"
convert "$page" -colors 16 -type Palette -compress None BMP3:"$image_seeds/4-bit.bmp"
convert "$page" -type Palette -compress RLE BMP3:"$image_seeds/rle8.bmp"
convert "$page" -type Palette BMP2:"$image_seeds/os2-8-bit.bmp"
convert "$page" -monochrome BMP2:"$image_seeds/os2-1-bit.bmp"
convert "$page" -type Palette -compress RLE TGA:"$image_seeds/mapped-rle.tga"
for format in PNG24 PNG32 PNG48 PNG8; do
  convert "$page" "$format:$image_seeds/$format.png"
done
convert "$page" -type Grayscale PNG:"$image_seeds/grey.png"
convert "$page" -resize 16x16 PNG:"$image_seeds/small.png"

cd build/asan
./source_fuzzer -max_total_time="$seconds" -max_len=270000 -timeout=20 -rss_limit_mb=2048 \
  -artifact_prefix=./ -print_final_stats=1 fuzz-corpus fuzz-seeds
./image_reader_fuzzer -max_total_time="$seconds" -max_len=270000 -timeout=20 -rss_limit_mb=2048 \
  -dict=../../tests/fuzz/image_reader.dict -artifact_prefix=./ -print_final_stats=1 image-corpus image-seeds
