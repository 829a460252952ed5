#include "packing/colour_matcher.h"

#include <algorithm>
#include <cstdint>

namespace {

// The key of the block holding (red, green, blue): the six-bit levels of
// its lowest colour, red major.
constexpr std::uint32_t block_key(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return (red & 0xFC) << 10 | (green & 0xFC) << 4 | blue >> 2;
}

constexpr std::uint32_t off_levels = 0x030303; // bits no expanded palette colour has

// A cell's list is searched this many candidates at a time (four floats in
// a 128-bit vector); a level outside 0 to 255 pads it. Its key, at most
// 3 * 1024 * 1024 << 8, still fits in 31 bits.
constexpr std::size_t lanes = 4;
constexpr float outside_level = 1024.0f;

// Which bit is the lowest set in `bits` (not 0), by a de Bruijn sequence.
int lowest_bit(std::uint64_t bits)
{
    static constexpr std::uint8_t position[64] = {
        0,  1,  48, 2,  57, 49, 28, 3,  61, 58, 50, 42, 38, 29, 17, 4,  62, 55, 59, 36, 53, 51, 43, 22, 45, 39, 33, 30, 24, 18, 12, 5,
        63, 47, 56, 27, 60, 41, 37, 16, 54, 35, 52, 21, 44, 32, 23, 11, 46, 26, 40, 15, 34, 20, 31, 10, 25, 14, 19, 9,  13, 8,  7,  6};
    return position[((bits & (~bits + 1)) * 0x03F79D71B4CB0A89u) >> 58];
}

// How many of a cell's candidates, those nearest its middle, are tried
// against each of the others.
constexpr std::size_t most_rivals = 8;

} // namespace

colour_matcher::colour_matcher(const palette_tables& palette, const source_layout& layout)
    : layout_(layout), cells_(cells_per_side * cells_per_side * cells_per_side, unmade),
      blocks_(std::size_t(64) * 64 * 64, unmade_block)
{
    for (int i = 0; i < 256; ++i) {
        colour_[i] = palette.packed[i];
        red_[i] = red_of(colour_[i]);
        green_[i] = green_of(colour_[i]);
        blue_[i] = blue_of(colour_[i]);
        lifted_[0][i] = red_[i] + 256;
        lifted_[1][i] = green_[i] + 256;
        lifted_[2][i] = blue_[i] + 256;
        norm_[i] = red_[i] * red_[i] + green_[i] * green_[i] + blue_[i] * blue_[i];
        if (std::find(colour_, colour_ + i, colour_[i]) == colour_ + i)
            distinct_.push_back({red_[i], green_[i], blue_[i], static_cast<std::uint8_t>(i)});
    }
    // Per axis, per row of cells along it, per distinct colour: the least
    // and the greatest squared distance along that axis from the colour's
    // component to the cells' levels.
    const std::size_t count = distinct_.size();
    axis_least_.resize(3 * cells_per_side * count);
    axis_greatest_.resize(axis_least_.size());
    for (std::size_t axis = 0; axis < 3; ++axis)
        for (int c = 0; c < cells_per_side; ++c)
            for (std::size_t e = 0; e < count; ++e) {
                const int value = axis == 0 ? distinct_[e].red : axis == 1 ? distinct_[e].green : distinct_[e].blue;
                const int low = c * cell_side, high = low + cell_side - 1;
                const int least = value < low ? low - value : value > high ? value - high : 0;
                const int greatest = std::max(value - low, high - value);
                axis_least_[(axis * cells_per_side + c) * count + e] = least * least;
                axis_greatest_[(axis * cells_per_side + c) * count + e] = greatest * greatest;
            }
}

void colour_matcher::fill_cell(std::size_t cell)
{
    const std::size_t count = distinct_.size();
    const std::size_t red = cell / (cells_per_side * cells_per_side), green = cell / cells_per_side % cells_per_side,
                      blue = cell % cells_per_side;
    const std::int32_t* const least[3] = {&axis_least_[red * count], &axis_least_[(cells_per_side + green) * count],
                                          &axis_least_[(2 * cells_per_side + blue) * count]};
    const std::int32_t* const greatest[3] = {&axis_greatest_[red * count], &axis_greatest_[(cells_per_side + green) * count],
                                             &axis_greatest_[(2 * cells_per_side + blue) * count]};
    std::int32_t bound = 1 << 30;
    for (std::size_t e = 0; e < count; ++e)
        bound = std::min(bound, greatest[0][e] + greatest[1][e] + greatest[2][e]);
    std::vector<entry>& kept = scratch_;
    kept.clear();
    for (std::size_t e = 0; e < count; ++e)
        if (least[0][e] + least[1][e] + least[2][e] <= bound)
            kept.push_back(distinct_[e]);
    // Of those, the ones nearest the cell's middle are the likeliest to be
    // nearer than another everywhere in the cell: such another can never be
    // the answer there, and is left out.
    const int low[3] = {static_cast<int>(red) * cell_side, static_cast<int>(green) * cell_side, static_cast<int>(blue) * cell_side};
    const auto from_middle = [&](const entry& e) { // squared, in half levels
        const int d[3] = {2 * e.red - 2 * low[0] - (cell_side - 1), 2 * e.green - 2 * low[1] - (cell_side - 1),
                          2 * e.blue - 2 * low[2] - (cell_side - 1)};
        return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    };
    std::vector<std::pair<int, entry>>& rivals = rivals_;
    rivals.clear();
    for (const entry& e : kept)
        rivals.push_back({from_middle(e), e});
    const std::size_t rival_count = std::min<std::size_t>(rivals.size(), most_rivals);
    std::partial_sort(rivals.begin(), rivals.begin() + static_cast<std::ptrdiff_t>(rival_count), rivals.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::size_t start = cell_index_.size();
    std::vector<entry>& list = list_;
    list.clear();
    for (const entry& e : kept) {
        bool beaten = false;
        for (std::size_t r = 0; r < rival_count && !beaten; ++r)
            beaten = beats_everywhere(rivals[r].second, e, low);
        if (beaten)
            continue;
        list.push_back(e);
        cell_red_.push_back(e.red);
        cell_green_.push_back(e.green);
        cell_blue_.push_back(e.blue);
        cell_index_.push_back(e.index);
    }
    // Filled up to a whole number of vector lanes with a colour outside the
    // cube, farther from every colour than any palette colour, so that the
    // search needs no scalar tail.
    while ((cell_index_.size() - start) % lanes != 0) {
        cell_red_.push_back(outside_level);
        cell_green_.push_back(outside_level);
        cell_blue_.push_back(outside_level);
        cell_index_.push_back(0);
    }
    cells_[cell] = static_cast<std::uint32_t>(start << count_bits | (cell_index_.size() - start));
    fill_blocks(low, list);
}

// Each block of the cell whose lowest levels are `low`, from the cell's
// list: a colour of it can be nearest somewhere in a block unless another
// of the list beats it at every point of the block. As in beats_everywhere,
// the difference of their squared distances is least at a corner of the
// block, here the sum of one term per axis, each taken from the block's
// row along that axis; so each pair of colours is weighed over all the
// cell's blocks at once, a bit per block.
void colour_matcher::fill_blocks(const int* low, const std::vector<entry>& list)
{
    constexpr int per_side = blocks_per_cell_side;
    static_assert(per_side * per_side * per_side == 64, "a bit per block of a cell");
    const std::size_t count = list.size();
    std::vector<std::uint64_t>& survivors = survivors_;
    survivors.assign(count, ~std::uint64_t{0});
    for (std::size_t e = 0; e < count && count > 1; ++e)
        for (std::size_t r = 0; r < count && survivors[e] != 0; ++r) {
            if (r == e)
                continue;
            const int rival[3] = {list[r].red, list[r].green, list[r].blue}, v[3] = {list[e].red, list[e].green, list[e].blue};
            int term[3][per_side]; // of |p - e|^2 - |p - rival|^2, least over each row of blocks along an axis
            for (int axis = 0; axis < 3; ++axis) {
                const int slope = 2 * (rival[axis] - v[axis]);
                for (int b = 0; b < per_side; ++b) {
                    const int p = low[axis] + b * block_side + (slope > 0 ? 0 : block_side - 1);
                    term[axis][b] = slope * p + v[axis] * v[axis] - rival[axis] * rival[axis];
                }
            }
            // Beaten where the least difference is above 0, or 0 and the rival's index is lower.
            const int beaten_from = list[r].index < list[e].index ? 0 : 1;
            std::uint64_t beaten = 0;
            for (int i = 0; i < per_side; ++i)
                for (int j = 0; j < per_side; ++j)
                    for (int k = 0; k < per_side; ++k)
                        beaten |= std::uint64_t{term[0][i] + term[1][j] + term[2][k] >= beaten_from}
                                  << ((i * per_side + j) * per_side + k);
            survivors[e] &= ~beaten;
        }
    // Per block, how many colours survive (counted up to 3) and the first two.
    std::uint8_t survived[64] = {}, first[64] = {}, second[64] = {};
    for (std::size_t e = 0; e < count; ++e)
        for (std::uint64_t left = survivors[e]; left != 0; left &= left - 1) {
            const int bit = lowest_bit(left);
            (survived[bit] == 0 ? first : second)[bit] = list[e].index;
            survived[bit] = static_cast<std::uint8_t>(std::min(survived[bit] + 1, 3));
        }
    for (int i = 0; i < per_side; ++i)
        for (int j = 0; j < per_side; ++j)
            for (int k = 0; k < per_side; ++k) {
                const int bit = (i * per_side + j) * per_side + k;
                // The winner at any colour survives, so no block is left
                // empty; were one, its cell's search would still answer.
                std::uint16_t block = crowded_block;
                if (survived[bit] == 1)
                    block = static_cast<std::uint16_t>(first[bit] << 8 | first[bit]);
                else if (survived[bit] == 2)
                    block = static_cast<std::uint16_t>(std::min(first[bit], second[bit]) << 8 | std::max(first[bit], second[bit]));
                blocks_[block_key(std::uint32_t(low[0] + i * block_side), std::uint32_t(low[1] + j * block_side),
                                  std::uint32_t(low[2] + k * block_side))] = block;
            }
}

// Whether `rival` is nearer than `e` (or as near, with a lower index) to
// every colour of the cell whose lowest levels are `low`: the difference of
// the two squared distances is linear in the colour, so it is least at a
// corner of the cell, the corner each axis's slope points away from.
bool colour_matcher::beats_everywhere(const entry& rival, const entry& e, const int* low)
{
    if (rival.index == e.index)
        return false;
    const int r[3] = {rival.red, rival.green, rival.blue}, v[3] = {e.red, e.green, e.blue};
    int least = 0; // of |p - e|^2 - |p - rival|^2 = sum of 2 p (rival - e) + e^2 - rival^2
    for (int axis = 0; axis < 3; ++axis) {
        const int slope = 2 * (r[axis] - v[axis]);
        const int p = slope > 0 ? low[axis] : low[axis] + cell_side - 1;
        least += slope * p + v[axis] * v[axis] - r[axis] * r[axis];
    }
    return least > 0 || (least == 0 && rival.index < e.index);
}

inline std::size_t colour_matcher::candidates(int red, int green, int blue, std::size_t& count)
{
    const std::size_t cell =
        (std::size_t(red >> cell_bits) * cells_per_side + std::size_t(green >> cell_bits)) * cells_per_side + std::size_t(blue >> cell_bits);
    if (cells_[cell] == unmade)
        fill_cell(cell);
    count = cells_[cell] & ((1u << count_bits) - 1);
    return cells_[cell] >> count_bits;
}

std::uint8_t colour_matcher::search_cell(std::size_t start, std::size_t count, int red, int green, int blue) const
{
    const float* const reds = &cell_red_[start];
    const float* const greens = &cell_green_[start];
    const float* const blues = &cell_blue_[start];
    const std::int32_t* const indices = &cell_index_[start];
    const float r = static_cast<float>(red), g = static_cast<float>(green), b = static_cast<float>(blue);
    // Distance and index as one key, distance above the index's 8 bits: the
    // least key is the nearest colour's, ties to the lowest index, with no
    // branch, so that the compiler searches several candidates at once. The
    // distance, at most 3 * 255 * 255, is exact in a float.
    std::int32_t best = INT32_MAX;
    for (std::size_t k = 0; k < count; ++k) {
        const float dr = reds[k] - r, dg = greens[k] - g, db = blues[k] - b;
        best = std::min(best, static_cast<std::int32_t>(dr * dr + dg * dg + db * db) << 8 | indices[k]);
    }
    return static_cast<std::uint8_t>(best);
}

// Out of line: the loops that call nearest() keep their registers.
[[gnu::noinline]] std::uint8_t colour_matcher::nearest_in_cell(int red, int green, int blue)
{
    std::size_t count = 0;
    const std::size_t start = candidates(red, green, blue, count);
    return search_cell(start, count, red, green, blue);
}

inline std::uint8_t colour_matcher::nearest(const std::uint16_t* blocks, int red, int green, int blue)
{
    const std::uint16_t block = blocks[block_key(std::uint32_t(red), std::uint32_t(green), std::uint32_t(blue))];
    const int first = block >> 8, second = block & 0xFF;
    if (first > second)
        return nearest_in_cell(red, green, blue);
    // |p - first|^2 <= |p - second|^2, as 2 p . (second - first) <=
    // |second|^2 - |first|^2: three products, not six. As a mask, not a
    // branch: which one it is can be told no better than a coin toss.
    const int toward = red * (red_[second] - red_[first]) + green * (green_[second] - green_[first]) +
                       blue * (blue_[second] - blue_[first]);
    const int first_nearer = -int(2 * toward <= norm_[second] - norm_[first]);
    return static_cast<std::uint8_t>(second ^ ((first ^ second) & first_nearer));
}

inline bool colour_matcher::off_palette(std::uint32_t colour, std::uint8_t held, std::uint8_t& page_index)
{
    if (colour == colour_[held]) {
        page_index = held;
        return false;
    }
    if ((colour & off_levels) != 0)
        return true;
    const std::uint8_t index = nearest(blocks_.data(), red_of(colour), green_of(colour), blue_of(colour));
    if (colour_[index] != colour)
        return true;
    page_index = index;
    return false;
}

std::uint32_t colour_matcher::map_page(const std::uint8_t* rgb, std::uint8_t* page)
{
    std::uint32_t nearest_count = 0;
    const std::size_t pixels = layout_.page_size(); // once: the page's stores might alias it
    const std::uint16_t* const blocks = blocks_.data(); // the same
    for (std::size_t i = 0; i < pixels; ++i, rgb += 3) {
        const std::uint32_t colour = packed_colour(rgb[0], rgb[1], rgb[2]);
        if (colour == colour_[page[i]])
            continue;
        const std::uint8_t index = nearest(blocks, rgb[0], rgb[1], rgb[2]);
        page[i] = index;
        nearest_count += colour_[index] != colour;
    }
    return nearest_count;
}

namespace {

// Diffusion works on each component's sum in sixteenths: the pixel's own
// component times 16, the shares of error it is given, 8 to round to the
// nearest whole (halves up), and 256 wholes more. A pixel is given at most
// 16 sixteenths of the greatest difference of two components, so every sum
// stays positive, and its wholes, a plain shift the same on every machine,
// are the component 256 up, held to 256 to 511.
constexpr int sixteenths_base = 8 + 16 * 256;
static_assert(sixteenths_base - 16 * 255 > 0, "the sums stay positive");

} // namespace

// A row of diffusion, in the direction `step`: its pixels' rule first
// (which are off the palette), then its diffusion; returns how many were
// off. `sums` holds, for each pixel from the one before the row's first to
// the one after its last, two sums of three components: this row's and the
// next's, the row of an even direction in the first and the other in the
// second, so that one pointer walks both.
//
// A pixel waits for the one before it in the row, for the share of error
// that pixel leaves it, and every pixel of a page is in that one chain, so
// the chain is kept short: that share goes straight into the next pixel's
// sums, not through `sums`; the second of the block's two colours is taken
// only when it is nearer, a branch the processor runs ahead of, seldom
// taken; and the shares below, which no pixel of this row waits for, are
// gathered as the row goes and each pixel below written once, when the
// last pixel above to give it a share has. Every pixel below gets them,
// the unused pixel at each end too: the next row reads only those of pixels
// off the palette.
template <int step>
std::uint32_t colour_matcher::diffuse_row(const std::uint8_t* row_rgb, int* sums, std::uint8_t* row_page, int width)
{
    constexpr int here = step > 0 ? 0 : 3, below = 3 - here;
    constexpr int on_palette = -1; // in place of a sum, which is never below 0
    std::uint32_t off_count = 0;
    for (int x = 0; x < width; ++x) {
        int* const sum = sums + 6 * x + here;
        const std::uint8_t* const own = row_rgb + 3 * x;
        if (!off_palette(packed_colour(own[0], own[1], own[2]), row_page[x], row_page[x])) {
            sum[0] = on_palette;
            continue;
        }
        ++off_count;
        for (int c = 0; c < 3; ++c) // the shares from above, and the pixel's own
            sum[c] += 16 * own[c] + sixteenths_base;
    }
    const std::uint16_t* const blocks = blocks_.data();
    int before[3] = {0, 0, 0}; // the error of the pixel before, 0 for one on the palette
    int behind[3] = {0, 0, 0}; // the shares of the two pixels before to the pixel below behind
    int* sum = sums + (step > 0 ? 0 : 6 * (width - 1));
    std::uint8_t* to_page = row_page + (step > 0 ? 0 : width - 1);
    for (int n = 0; n < width; ++n, sum += 6 * step, to_page += step) {
        int error[3] = {0, 0, 0};
        if (sum[here] != on_palette) {
            // The components 256 up (see sixteenths_base), and their block.
            const int value[3] = {std::clamp((sum[here] + 7 * before[0]) >> 4, 256, 511),
                                  std::clamp((sum[here + 1] + 7 * before[1]) >> 4, 256, 511),
                                  std::clamp((sum[here + 2] + 7 * before[2]) >> 4, 256, 511)};
            const std::uint32_t key = block_key(std::uint32_t(value[0]), std::uint32_t(value[1]), std::uint32_t(value[2]) & 0xFF);
            const std::uint32_t block = blocks[key];
            std::uint32_t first = block >> 8, second = block & 0xFF;
            if (first > second)
                first = second = nearest_in_cell(value[0] - 256, value[1] - 256, value[2] - 256);
            *to_page = static_cast<std::uint8_t>(first);
            error[0] = value[0] - lifted_[0][first];
            error[1] = value[1] - lifted_[1][first];
            error[2] = value[2] - lifted_[2][first];
            // As nearest() weighs them, ties to the first, the lower index.
            const int toward = (value[0] - 256) * (red_[second] - red_[first]) +
                               (value[1] - 256) * (green_[second] - green_[first]) +
                               (value[2] - 256) * (blue_[second] - blue_[first]);
            if (2 * toward > norm_[second] - norm_[first]) {
                *to_page = static_cast<std::uint8_t>(second);
                error[0] = value[0] - lifted_[0][second];
                error[1] = value[1] - lifted_[1][second];
                error[2] = value[2] - lifted_[2][second];
            }
        }
        int* const to = sum - 6 * step + below;
        for (int c = 0; c < 3; ++c) {
            to[c] = behind[c] + 3 * error[c];
            behind[c] = before[c] + 5 * error[c];
            before[c] = error[c];
        }
    }
    for (int c = 0; c < 3; ++c) { // the last pixel below, and the unused one beyond
        sum[-6 * step + below + c] = behind[c];
        sum[below + c] = before[c];
    }
    return off_count;
}

std::uint32_t colour_matcher::diffuse_page(const std::uint8_t* rgb, std::uint8_t* page)
{
    const int width = layout_.page_width, height = layout_.page_height;
    sums_.assign(6 * std::size_t(width + 2), 0);
    int* const sums = &sums_[6]; // pixel 0's
    std::uint32_t off_count = 0;
    for (int y = 0; y < height; ++y) {
        const std::size_t first = std::size_t(y) * std::size_t(width);
        off_count += y % 2 == 0 ? diffuse_row<1>(rgb + 3 * first, sums, page + first, width)
                                : diffuse_row<-1>(rgb + 3 * first, sums, page + first, width);
    }
    return off_count;
}
