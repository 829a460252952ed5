// Painting a row of BMP pixels from palette indices: the portable loop, and
// painters in the processor's vector instructions, one chosen at run time.
// Every painter writes the same bytes: each pixel blue, green, red, exactly
// 3 * width bytes, nothing past them.
#pragma once

#include "format/source_format.h"

#include <cstdint>
#include <vector>

// A palette as the painters take it: the packed colours, and the same
// colours split into one 256-byte table per component, in a BMP pixel's
// order (blue, green, red), for the painters that look components up with
// byte permutes. Made once per page: 768 bytes.
struct row_palette {
    explicit row_palette(const std::uint32_t* packed_colours);

    const std::uint32_t* packed; // source_format::palette_entries words, 0x00RRGGBB
    alignas(64) std::uint8_t planes[3][source_format::palette_entries];
};

using paint_row_function = void (*)(std::uint8_t* out, const std::uint8_t* indices, int width,
                                    const row_palette& palette);

struct row_painter {
    const char* name;
    paint_row_function paint;
};

// The painters this processor runs, the fastest first; the last is the
// portable loop, which every machine runs.
const std::vector<row_painter>& row_painters();

// Paints `width` pixels at `out` from `width` indices with the first of
// row_painters(), chosen once.
void paint_row(std::uint8_t* out, const std::uint8_t* indices, int width, const row_palette& palette);
