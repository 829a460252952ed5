// Packing: edited page images written back into their source file.
//
// For page k of a source, the image named as the conversion names it, in
// the source's image folder, is read if it is there; its colours become the
// page's indices again. Everything else in the source (header field,
// palette, further data, page count, any bytes after the last page) and
// every page without an image are kept byte for byte.
#pragma once

#include "batch/source_file.h"

#include <cstdint>
#include <memory>
#include <vector>

// Packs the job's folder into its source. When some page changed, the new
// source is written whole to "<source>.new" beside it, flushed to disk, and
// renamed over the source; the first time, the original is first kept as
// "<source>.orig". A source whose pages are all unchanged is left alone.
// Prints "Reading : <image>" per image, "Nearest colours : <count> pixels in
// <image>" for one with colours off the palette, "Writing : <source>" when
// the source is replaced. Any failure ends the process with status 1 and one
// line, the source as it was and no new file left; so does a stop (the
// rename itself is never cut: a stop then waits for it).
void pack_source_file(const source_job& job);

// Turns decoded colours back into palette indices, against one source's
// palette as the conversion expands it. For each pixel, in this order:
//   - the index the page holds there, when the pixel still shows its colour
//     (so untouched pixels keep their bytes, duplicates in the palette or not);
//   - the lowest index of exactly the pixel's colour;
//   - the nearest palette colour by squared distance in red, green and blue,
//     ties to the lowest index.
class colour_matcher {
public:
    explicit colour_matcher(const palette_tables& palette);

    // `rgb` holds 65536 pixels as (red, green, blue), top row first, and
    // `page` the page's 65536 indices in the same order; the indices become
    // the image's. Returns how many pixels took a nearest colour.
    std::uint32_t map_page(const std::uint8_t* rgb, std::uint8_t* page);

private:
    std::uint8_t nearest(std::uint32_t colour);
    std::uint8_t search_nearest(std::uint32_t colour) const;

    static constexpr std::uint16_t no_index = 256;
    static constexpr std::size_t cache_size = 4096;

    std::uint32_t colour_[256];
    // Every colour of the palette has components that are multiples of 4, so
    // exact matches are looked up by six-bit levels: 64 x 64 x 64 entries,
    // red major, each the lowest index of that colour or no_index.
    std::vector<std::uint16_t> exact_;
    // The palette's distinct colours, each with its lowest index, sorted by
    // red; start_[r] is the first entry whose red is at least r.
    struct entry {
        int red, green, blue, index;
    };
    std::vector<entry> by_red_;
    std::uint16_t start_[257];
    // Recent nearest answers, direct-mapped by colour; an empty slot holds a
    // key no packed colour has.
    struct cached {
        std::uint32_t colour;
        std::uint8_t index;
    };
    std::unique_ptr<cached[]> cache_;
};
