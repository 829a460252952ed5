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
    // distance, ties to the lowest index; for a palette colour, its lowest
    // index, the rule's second step. `blocks` is blocks_.data(), which the
    // caller holds in a register: the page's stores might alias the member.
    std::uint8_t nearest(const std::uint16_t* blocks, int red, int green, int blue);
    // The same where the colour's block holds no pair (unmade or crowded):
    // its cell's list searched whole, the cell and its blocks made first
    // if they are not yet.
    std::uint8_t nearest_in_cell(int red, int green, int blue);
    std::uint8_t search_cell(std::size_t start, std::size_t count, int red, int green, int blue) const;
    // Whether a pixel of `colour`, where the page holds `held`, is off the
    // palette; if not, `page_index` gets the index the rule's first two
    // steps give it.
    bool off_palette(std::uint32_t colour, std::uint8_t held, std::uint8_t& page_index);
    // One row of diffusion, in the direction `step` (see the definition).
    template <int step>
    std::uint32_t diffuse_row(const std::uint8_t* row_rgb, int* sums, std::uint8_t* row_page, int width);

    struct entry {
        std::uint8_t red, green, blue, index;
    };
    // Where the list of the cell holding (red, green, blue) starts in the
    // cell_ arrays, and its length; the list is made if it is not yet.
    std::size_t candidates(int red, int green, int blue, std::size_t& count);
    void fill_cell(std::size_t cell);
    void fill_blocks(const int* low, const std::vector<entry>& list);
    static bool beats_everywhere(const entry& rival, const entry& e, const int* low);

    source_layout layout_;

    std::uint32_t colour_[256];
    std::uint8_t red_[256], green_[256], blue_[256];
    std::int32_t lifted_[3][256]; // the components 256 up, as diffusion holds values
    std::int32_t norm_[256];      // the squared distance from black
    // The palette's distinct colours, each with its lowest index, by index.
    std::vector<entry> distinct_;
    // The colour cube in cells of cell_side levels a side, red major. A
    // cell's candidates are the distinct colours that can be nearest to some
    // colour in it: those whose least distance to the cell is at most the
    // smallest, over all colours, of the greatest distance to it (the colour
    // that gives it is at least that near to every point of the cell), less
    // those that one of the candidates nearest the cell's middle beats at
    // every point of the cell (see beats_everywhere). A cell's list is made
    // the first time a colour falls in it, with the cell's blocks (below).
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
    // Each cell is cut in blocks of block_side levels a side, 64 x 64 x 64
    // of them keyed as a palette colour's six-bit levels are (red major):
    // a palette colour is the lowest colour of its block. Nearly every block
    // has at most two colours of its cell's list that can be nearest
    // anywhere in it (each other one is beaten everywhere in the block by
    // one of the list): such a block holds the two indices, lower first,
    // or the same one twice, and the nearest colour to any colour in it is
    // the nearer of them, ties to the first, with no search. A block whose
    // first index is above its second holds no pair: unmade (so is its
    // cell), or crowded (more than two): on the benchmark's palette of
    // sixteen ramps, 4 % of the colours looked up.
    static constexpr int block_bits = 2;
    static constexpr int block_side = 1 << block_bits;
    static constexpr int blocks_per_cell_side = cell_side / block_side;
    static constexpr std::uint16_t unmade_block = 0xFFFE, crowded_block = 0xFFFD;
    std::vector<std::uint16_t> blocks_;
    std::vector<entry> scratch_, list_;          // fill_cell's, kept between cells
    std::vector<std::pair<int, entry>> rivals_; // the same
    std::vector<std::uint64_t> survivors_;      // fill_blocks', per colour of the list: a bit per block
    // Diffusion's scratch memory, kept between pages: two rows of sums of
    // error, side by side (see diffuse_row).
    std::vector<int> sums_;
};
