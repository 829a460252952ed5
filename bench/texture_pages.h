// Pages that look like real texture pages, for timing the image writers and
// choosing the PNG's compression: a 4 × 4 grid of 64 × 64 tiles made of
// dithered smooth shading, bricks with mortar edges, planks, gravel noise,
// sprites on a flat background, and a few tiles repeated. The palette is
// sixteen ramps of sixteen shades, so that neighbouring shades are
// neighbouring indices, as in hand-made palettes. Deterministic: the same
// page number always gives the same page.
#pragma once

#include "tools/source_writer.h"

#include <cstdint>

namespace texture_pages {

constexpr int tile = 64;
constexpr int tiles_per_side = 256 / tile;

// Sixteen ramps (hues) of sixteen shades, dark to light, in 6-bit levels.
inline source_writer::palette ramp_palette()
{
    static constexpr std::uint8_t hues[16][3] = {
        {63, 63, 63}, {63, 20, 16}, {60, 40, 20}, {50, 45, 30}, {30, 50, 20}, {20, 60, 30}, {16, 40, 63}, {40, 30, 63},
        {63, 50, 10}, {45, 35, 25}, {35, 35, 40}, {55, 25, 45}, {25, 55, 55}, {63, 30, 30}, {40, 50, 40}, {30, 25, 20}};
    source_writer::palette levels{};
    for (int ramp = 0; ramp < 16; ++ramp)
        for (int shade = 0; shade < 16; ++shade)
            for (int c = 0; c < 3; ++c)
                levels[3 * (ramp * 16 + shade) + c] = static_cast<std::uint8_t>(hues[ramp][c] * (shade + 1) / 16);
    return levels;
}

// A small fast generator (splitmix64): the same seed, the same numbers everywhere.
class random_bits {
public:
    explicit random_bits(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 16);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint64_t state_;
};

// The 4 × 4 ordered-dither threshold, in sixteenths.
inline int bayer(int x, int y)
{
    static constexpr int matrix[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return matrix[y & 3][x & 3];
}

inline std::uint8_t shade_of(int ramp, int shade)
{
    return static_cast<std::uint8_t>(ramp * 16 + (shade < 0 ? 0 : shade > 15 ? 15 : shade));
}

// Writes one tile at (left, top) of `page`.
using tile_painter = void (*)(source_writer::page& page, int left, int top, random_bits& random);

inline void put(source_writer::page& page, int left, int top, int x, int y, std::uint8_t index)
{
    page[static_cast<std::size_t>((top + y) * 256 + left + x)] = index;
}

// Smooth shading from a coarse grid of values, interpolated and ordered-dithered
// down to the ramp's sixteen shades.
inline void smooth(source_writer::page& page, int left, int top, random_bits& random)
{
    const int ramp = random.below(16);
    int grid[5][5];
    for (auto& row : grid)
        for (int& value : row)
            value = random.below(15 * 16);
    for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x) {
            const int gx = x / 16, gy = y / 16, fx = x % 16, fy = y % 16;
            const int top_value = grid[gy][gx] * (16 - fx) + grid[gy][gx + 1] * fx;
            const int bottom_value = grid[gy + 1][gx] * (16 - fx) + grid[gy + 1][gx + 1] * fx;
            const int value = (top_value * (16 - fy) + bottom_value * fy) / 256; // sixteenths of a shade
            put(page, left, top, x, y, shade_of(ramp, (value + bayer(x, y)) / 16));
        }
}

// Bricks 32 × 16 in staggered courses, two-pixel mortar, each brick its own
// shade with a little noise.
inline void bricks(source_writer::page& page, int left, int top, random_bits& random)
{
    const int ramp = 1 + random.below(3), mortar = shade_of(10, 9);
    int brick_shade[5][3];
    for (auto& course : brick_shade)
        for (int& shade : course)
            shade = 5 + random.below(6);
    for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x) {
            const int course = y / 16, shifted = x + (course % 2) * 16;
            if (y % 16 < 2 || shifted % 32 < 2) {
                put(page, left, top, x, y, static_cast<std::uint8_t>(mortar));
                continue;
            }
            const int noise = random.below(8) == 0 ? random.below(3) - 1 : 0;
            put(page, left, top, x, y, shade_of(ramp, brick_shade[course][shifted / 32 % 3] + noise));
        }
}

// Horizontal planks with a wavy grain and dark seams.
inline void planks(source_writer::page& page, int left, int top, random_bits& random)
{
    const int phase = random.below(64);
    for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x) {
            if (y % 16 == 15) {
                put(page, left, top, x, y, shade_of(9, 2));
                continue;
            }
            const int grain = ((x + phase + (y % 16) * 3 + (y / 16) * 17) % 23) < 4 ? -3 : 0;
            put(page, left, top, x, y, shade_of(9, 9 + grain + (bayer(x, y) > 11)));
        }
}

// Gravel or grass: every pixel its own shade around a base.
inline void gravel(source_writer::page& page, int left, int top, random_bits& random)
{
    const int ramp = 3 + random.below(3) * 2, base = 5 + random.below(5);
    for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x)
            put(page, left, top, x, y, shade_of(ramp, base + random.below(5) - 2));
}

// A round shaded shape with a dark outline on a flat background (index 0).
inline void sprite(source_writer::page& page, int left, int top, random_bits& random)
{
    const int ramp = random.below(16), radius = 16 + random.below(14);
    for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x) {
            const int dx = x - 32, dy = y - 32, d2 = dx * dx + dy * dy;
            std::uint8_t index = 0;
            if (d2 <= radius * radius) {
                const int light = 15 - (d2 * 12 / (radius * radius)) - (dx + dy > 0 ? 2 : 0);
                index = d2 >= (radius - 2) * (radius - 2) ? shade_of(ramp, 1) : shade_of(ramp, light);
            }
            put(page, left, top, x, y, index);
        }
}

inline void copy_tile(source_writer::page& page, int from_left, int from_top, int left, int top)
{
    for (int y = 0; y < tile; ++y)
        for (int x = 0; x < tile; ++x)
            put(page, left, top, x, y, page[static_cast<std::size_t>((from_top + y) * 256 + from_left + x)]);
}

// Page `number` of an endless series.
inline source_writer::page make_page(std::uint64_t number)
{
    static constexpr tile_painter painters[] = {smooth, smooth, bricks, planks, gravel, sprite, sprite};
    random_bits random(number * 7919 + 1);
    source_writer::page page(source_writer::page_size);
    for (int t = 0; t < tiles_per_side * tiles_per_side; ++t) {
        const int left = t % tiles_per_side * tile, top = t / tiles_per_side * tile;
        if (t > 0 && random.below(6) == 0) { // a few tiles repeat an earlier one
            const int from = random.below(t);
            copy_tile(page, from % tiles_per_side * tile, from / tiles_per_side * tile, left, top);
            continue;
        }
        painters[random.below(static_cast<int>(sizeof painters / sizeof painters[0]))](page, left, top, random);
    }
    return page;
}

} // namespace texture_pages
