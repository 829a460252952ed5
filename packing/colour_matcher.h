// Colours back to palette indices: the nearest-colour rule packing follows,
// plain or with error diffusion, over one page in memory.
#pragma once

#include "format/source_format.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Turns decoded colours back into palette indices, against one source's
// palette as the conversion expands it. For each pixel, in this order:
//   - the index the page holds there, when the pixel still shows its colour
//     (so untouched pixels keep their bytes, duplicates in the palette or not);
//   - the lowest index of exactly the pixel's colour;
//   - the nearest palette colour by squared distance in red, green and blue,
//     ties to the lowest index.
class colour_matcher {
public:
    // Over pages laid out as `layout`.
    explicit colour_matcher(const palette_tables& palette, const source_layout& layout = {});

    // `rgb` holds a page's pixels as (red, green, blue), top row first, and
    // `page` the page's indices in the same order; the indices become
    // the image's. Returns how many pixels took a nearest colour.
    std::uint32_t map_page(const std::uint8_t* rgb, std::uint8_t* page);

    // The same with Floyd-Steinberg error diffusion for the pixels that take
    // a nearest colour (those "off the palette"): in serpentine order (even
    // rows left to right, odd rows right to left), each such pixel's colour
    // plus the error it has been given, each component held to 0 to 255,
    // takes the nearest colour, and the difference is handed on in
    // sixteenths, 7 to the next pixel in the row's direction and 3, 5 and 1
    // to the pixels below behind, below and below ahead. Only pixels off the
    // palette receive error (the shares of others, and beyond the page's
    // edge, are dropped), so untouched pixels and exact colours keep the
    // indices the rule above gives them. Whole numbers throughout (the
    // distances, held in floats, are exact): the same image gives the same
    // indices on every machine. Returns how many pixels were off the palette.
    std::uint32_t diffuse_page(const std::uint8_t* rgb, std::uint8_t* page);

private:
    // The nearest palette colour to (red, green, blue): least squared
    // distance, ties to the lowest index.
    std::uint8_t nearest(int red, int green, int blue);
    // The index the rule's first two steps give the pixel, or no_index for
    // a colour that is off the palette.
    std::uint16_t exact_index(std::uint32_t colour, std::uint8_t held) const;

    struct entry {
        std::uint8_t red, green, blue, index;
    };
    // Where the list of the cell holding (red, green, blue) starts in the
    // cell_ arrays, and its length; the list is made if it is not yet.
    std::size_t candidates(int red, int green, int blue, std::size_t& count);
    void fill_cell(std::size_t cell);
    static bool beats_everywhere(const entry& rival, const entry& e, const int* low);

    static constexpr std::uint16_t no_index = 256;

    source_layout layout_;

    std::uint32_t colour_[256];
    // Every colour of the palette has components that are multiples of 4, so
    // exact matches are looked up by six-bit levels: 64 x 64 x 64 entries,
    // red major, each the lowest index of that colour or no_index.
    std::vector<std::uint16_t> exact_;
    // The palette's distinct colours, each with its lowest index, by index.
    std::vector<entry> distinct_;
    // The colour cube in cells of cell_side levels a side, red major. A
    // cell's candidates are the distinct colours that can be nearest to some
    // colour in it: those whose least distance to the cell is at most the
    // smallest, over all colours, of the greatest distance to it (the colour
    // that gives it is at least that near to every point of the cell), less
    // those that one of the candidates nearest the cell's middle beats at
    // every point of the cell (see beats_everywhere). A cell's list is made
    // the first time a colour falls in it, and searched whole for the least
    // key of distance and index (see nearest).
    static constexpr int cell_bits = 4;
    static constexpr int cell_side = 1 << cell_bits;
    static constexpr int cells_per_side = 256 / cell_side;
    // Each cell as one word: where its list starts in the cell_ arrays, shifted
    // above the count_bits of its length (at most 256); or unmade. The lists
    // hold at most 256 entries for each of 4096 cells: 20 bits of start.
    static constexpr int count_bits = 9;
    static constexpr std::uint32_t unmade = 0xFFFFFFFF;
    static_assert(cells_per_side * cells_per_side * cells_per_side * 256 <= (1u << (32 - count_bits)));
    std::vector<std::int32_t> axis_least_, axis_greatest_; // see the constructor
    std::vector<std::uint32_t> cells_;
    // The lists, one after another, component by component so that a list
    // is searched several candidates at a time; the levels as floats, which
    // hold every sum of three squared differences of them exactly.
    std::vector<float> cell_red_, cell_green_, cell_blue_;
    std::vector<std::int32_t> cell_index_;
    std::vector<entry> scratch_;                  // fill_cell's, kept between cells
    std::vector<std::pair<int, entry>> rivals_; // the same
    // Diffusion's scratch memory, kept between pages: which pixels are off
    // the palette, and two rows of error, a pixel's three components side by
    // side, with one unused pixel at each end.
    std::vector<std::uint8_t> off_;
    std::vector<int> error_rows_;
};
