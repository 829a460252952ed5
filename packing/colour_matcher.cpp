#include "packing/colour_matcher.h"

#include <algorithm>
#include <cstdint>

namespace {

// The six-bit key of a colour whose components are all multiples of 4.
constexpr std::uint32_t level_key(std::uint32_t packed)
{
    return (red_of(packed) >> 2) << 12 | (green_of(packed) >> 2) << 6 | blue_of(packed) >> 2;
}

constexpr std::uint32_t off_levels = 0x030303; // bits no expanded palette colour has

// A cell's list is searched this many candidates at a time (four floats in
// a 128-bit vector); a level outside 0 to 255 pads it. Its key, at most
// 3 * 1024 * 1024 << 8, still fits in 31 bits.
constexpr std::size_t lanes = 4;
constexpr float outside_level = 1024.0f;

// How many of a cell's candidates, those nearest its middle, are tried
// against each of the others.
constexpr std::size_t most_rivals = 8;

} // namespace

colour_matcher::colour_matcher(const palette_tables& palette, const source_layout& layout)
    : layout_(layout), exact_(64 * 64 * 64, no_index), cells_(cells_per_side * cells_per_side * cells_per_side, unmade)
{
    for (int i = 255; i >= 0; --i) { // lowest index last, so it stays
        colour_[i] = palette.packed[i];
        exact_[level_key(colour_[i])] = static_cast<std::uint16_t>(i);
    }
    for (int i = 0; i < 256; ++i)
        if (exact_[level_key(colour_[i])] == i)
            distinct_.push_back({red_of(colour_[i]), green_of(colour_[i]), blue_of(colour_[i]), static_cast<std::uint8_t>(i)});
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
    for (const entry& e : kept) {
        bool beaten = false;
        for (std::size_t r = 0; r < rival_count && !beaten; ++r)
            beaten = beats_everywhere(rivals[r].second, e, low);
        if (beaten)
            continue;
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

inline std::uint8_t colour_matcher::nearest(int red, int green, int blue)
{
    std::size_t count = 0;
    const std::size_t start = candidates(red, green, blue, count);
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

inline std::uint16_t colour_matcher::exact_index(std::uint32_t colour, std::uint8_t held) const
{
    if (colour == colour_[held])
        return held;
    return (colour & off_levels) == 0 ? exact_[level_key(colour)] : no_index;
}

std::uint32_t colour_matcher::map_page(const std::uint8_t* rgb, std::uint8_t* page)
{
    std::uint32_t nearest_count = 0;
    const std::size_t pixels = layout_.page_size(); // once: the page's stores might alias it
    for (std::size_t i = 0; i < pixels; ++i, rgb += 3) {
        const std::uint16_t exact = exact_index(packed_colour(rgb[0], rgb[1], rgb[2]), page[i]);
        if (exact != no_index) {
            page[i] = static_cast<std::uint8_t>(exact);
            continue;
        }
        page[i] = nearest(rgb[0], rgb[1], rgb[2]);
        ++nearest_count;
    }
    return nearest_count;
}

namespace {

// `sum` sixteenths, to the nearest whole (halves up), the same on every machine.
int sixteenths(int sum)
{
    return sum >= 0 ? (sum + 8) / 16 : -((-sum + 7) / 16);
}

} // namespace

std::uint32_t colour_matcher::diffuse_page(const std::uint8_t* rgb, std::uint8_t* page)
{
    const int width = layout_.page_width, height = layout_.page_height;
    const std::size_t row_length = 3 * std::size_t(width + 2);
    const std::size_t pixels = layout_.page_size();
    off_.resize(pixels);
    error_rows_.assign(2 * row_length, 0);
    std::uint32_t off_count = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint16_t exact = exact_index(packed_colour(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]), page[i]);
        off_[i] = exact == no_index;
        if (exact != no_index)
            page[i] = static_cast<std::uint8_t>(exact);
        off_count += off_[i];
    }
    for (int y = 0; y < height; ++y) {
        int* const row = &error_rows_[std::size_t(y % 2) * row_length + 3];      // this row's, pixel 0 first
        int* const below = &error_rows_[std::size_t(1 - y % 2) * row_length + 3]; // the next row's
        std::fill(below - 3, below - 3 + row_length, 0);
        const int step = y % 2 == 0 ? 1 : -1;
        const std::uint8_t* const off = &off_[std::size_t(y) * std::size_t(width)];
        const std::uint8_t* const off_below = y + 1 < height ? off + width : nullptr;
        // Whether pixel `x` of a row is off the palette; nothing beyond the edges is.
        const auto takes = [width](const std::uint8_t* flags, int x) { return flags && x >= 0 && x < width && flags[x]; };
        for (int n = 0, x = step > 0 ? 0 : width - 1; n < width; ++n, x += step) {
            if (!off[x])
                continue;
            const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
            int value[3];
            for (int c = 0; c < 3; ++c)
                value[c] = std::clamp(rgb[3 * i + c] + sixteenths(row[3 * x + c]), 0, 255);
            const std::uint8_t index = nearest(value[0], value[1], value[2]);
            page[i] = index;
            const int error[3] = {value[0] - red_of(colour_[index]), value[1] - green_of(colour_[index]),
                                  value[2] - blue_of(colour_[index])};
            const struct {
                int* to;
                bool takes;
                int weight;
            } shares[] = {{row + 3 * (x + step), takes(off, x + step), 7},
                          {below + 3 * (x - step), takes(off_below, x - step), 3},
                          {below + 3 * x, takes(off_below, x), 5},
                          {below + 3 * (x + step), takes(off_below, x + step), 1}};
            for (const auto& share : shares)
                if (share.takes)
                    for (int c = 0; c < 3; ++c)
                        share.to[c] += share.weight * error[c];
        }
    }
    return off_count;
}
