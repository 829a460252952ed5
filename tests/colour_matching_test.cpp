// The nearest colour through the grid of candidates, against a plain search,
// over palettes from one colour to 256 spread over the whole cube; and error
// diffusion of colours painted off the palette: the colour rule still holds
// where it applies, the error stays among the off-palette pixels, its
// average comes out right, colours far outside the palette's range stay
// within it, and a page comes out as a plain pixel-by-pixel diffusion gives it.
#include "packing/page_packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using rgb_image = std::vector<std::uint8_t>; // red, green, blue per pixel, top row first

constexpr std::size_t pixels = 65536;

// Greys of the given 6-bit levels at entries 0, 1, ...; the rest black.
palette_tables grey_palette(const std::vector<std::uint8_t>& levels)
{
    std::uint8_t bytes[768] = {};
    for (std::size_t i = 0; i < levels.size(); ++i)
        bytes[3 * i] = bytes[3 * i + 1] = bytes[3 * i + 2] = levels[i];
    return expand_palette(bytes);
}

rgb_image flat_image(std::uint8_t grey) { return rgb_image(3 * pixels, grey); }

void paint(rgb_image& image, std::size_t i, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    image[3 * i] = red;
    image[3 * i + 1] = green;
    image[3 * i + 2] = blue;
}

double mean_grey(const std::vector<std::uint8_t>& page, const palette_tables& palette)
{
    double sum = 0;
    for (const std::uint8_t index : page)
        sum += palette.red[index];
    return sum / static_cast<double>(page.size());
}

// Every colour of the cube's corners, edges and a random spread, each
// against every entry: least squared distance, ties to the lowest index.
TEST(GridOfCandidates, NearestIsExactForPalettesOfAnySpread)
{
    std::mt19937 random(29);
    std::vector<std::vector<std::uint8_t>> palettes;
    palettes.emplace_back(768, 0);                           // one colour
    palettes.emplace_back(768, 63);                          // one colour, the brightest
    std::vector<std::uint8_t> spread(768), corners(768), clustered(768), lattice(768);
    for (std::size_t i = 0; i < 768; ++i) {
        spread[i] = static_cast<std::uint8_t>(random());     // whole bytes: levels above 63 wrap
        corners[i] = (i / 3) % 8 & (1 << i % 3) ? 63 : 0;    // the cube's eight corners, repeated
        clustered[i] = static_cast<std::uint8_t>(30 + random() % 4); // all near the middle
        // an even lattice, 8 x 8 x 4, where many colours are as near as each other
        const std::size_t entry = i / 3, axis = i % 3;
        lattice[i] = static_cast<std::uint8_t>(axis == 0 ? entry % 8 * 9 : axis == 1 ? entry / 8 % 8 * 9 : entry / 64 * 21);
    }
    palettes.insert(palettes.end(), {spread, corners, clustered, lattice});
    rgb_image image(3 * pixels);
    for (auto& component : image)
        component = static_cast<std::uint8_t>(random());
    for (std::size_t i = 0; i < 64; ++i) // corners and edges of the cube
        paint(image, i, std::uint8_t(i & 1 ? 255 : (i & 8 ? 1 : 0)), std::uint8_t(i & 2 ? 255 : 0),
              std::uint8_t(i & 4 ? 255 : (i & 16 ? 128 : 0)));
    for (const auto& levels : palettes) {
        const palette_tables palette = expand_palette(levels.data());
        std::vector<std::uint8_t> expected(pixels), page(pixels, 0);
        std::uint32_t off = 0;
        for (std::size_t i = 0; i < pixels; ++i) {
            int best = 1 << 30;
            for (int e = 0; e < 256; ++e) {
                const int dr = palette.red[e] - image[3 * i], dg = palette.green[e] - image[3 * i + 1],
                          db = palette.blue[e] - image[3 * i + 2];
                if (dr * dr + dg * dg + db * db < best) {
                    best = dr * dr + dg * dg + db * db;
                    expected[i] = static_cast<std::uint8_t>(e);
                }
            }
            off += best != 0;
            if (packed_colour(image[3 * i], image[3 * i + 1], image[3 * i + 2]) == palette.packed[0])
                expected[i] = 0; // the held index, where its colour is shown
        }
        colour_matcher matcher(palette);
        EXPECT_EQ(matcher.map_page(image.data(), page.data()), off);
        EXPECT_EQ(page, expected);
    }
}

// Pixels off the palette with no off-palette neighbour get no error, so
// they take the plain nearest colour; the held, the duplicated and the exact
// colours around them keep what the rule gives.
TEST(Diffusion, IsolatedPixelsTakeThePlainNearestAndTheRuleHoldsElsewhere)
{
    const palette_tables palette = grey_palette({0, 10, 20, 20, 30, 40, 63});
    std::mt19937 random(3);
    rgb_image image = flat_image(80); // entry 2's colour, which entry 3 has too
    std::vector<std::uint8_t> page(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        page[i] = static_cast<std::uint8_t>(random() % 7);
        const int x = int(i % 256), y = int(i / 256);
        if (x % 3 == 0 && y % 3 == 0) // off the palette, two pixels apart
            paint(image, i, std::uint8_t(random() | 1), std::uint8_t(random()), std::uint8_t(random()));
    }
    std::vector<std::uint8_t> nearest = page, diffused = page;
    colour_matcher plain(palette), with_diffusion(palette);
    const std::uint32_t off = plain.map_page(image.data(), nearest.data());
    EXPECT_EQ(off, 86u * 86u);
    EXPECT_EQ(with_diffusion.diffuse_page(image.data(), diffused.data()), off);
    EXPECT_EQ(diffused, nearest);
}

// A flat grey a quarter of the way from one palette grey to the next: the
// nearest colour is the darker everywhere, diffusion mixes the two so that
// the page's average is the painted grey; and the same image always gives
// the same indices.
TEST(Diffusion, AverageComesOutAsPaintedAndRunsRepeat)
{
    const palette_tables palette = grey_palette({0, 8}); // 0 and 32
    const rgb_image image = flat_image(8);
    std::vector<std::uint8_t> nearest(pixels, 0), diffused(pixels, 0), again(pixels, 0);
    colour_matcher matcher(palette);
    EXPECT_EQ(matcher.map_page(image.data(), nearest.data()), pixels);
    EXPECT_EQ(mean_grey(nearest, palette), 0.0);
    EXPECT_EQ(matcher.diffuse_page(image.data(), diffused.data()), pixels);
    EXPECT_NEAR(mean_grey(diffused, palette), 8.0, 0.25);
    colour_matcher fresh(palette);
    fresh.diffuse_page(image.data(), again.data());
    EXPECT_EQ(again, diffused);
    matcher.diffuse_page(image.data(), again.data()); // scratch memory of the page before
    EXPECT_EQ(again, diffused);
}

// Error that only grows (every colour brighter than the brightest entry)
// is held to the component range: the pixels keep taking the brightest
// entry, and no lookup leaves the colour cube.
TEST(Diffusion, ColoursBeyondThePalettesRangeStayInIt)
{
    const palette_tables palette = grey_palette({0, 32}); // 0 and 128
    for (const std::uint8_t grey : {std::uint8_t(250), std::uint8_t(255)}) {
        const rgb_image image = flat_image(grey);
        std::vector<std::uint8_t> page(pixels, 0);
        colour_matcher matcher(palette);
        EXPECT_EQ(matcher.diffuse_page(image.data(), page.data()), pixels);
        EXPECT_EQ(page, std::vector<std::uint8_t>(pixels, 1)) << int(grey);
    }
    std::vector<std::uint8_t> bright_levels(256, 40); // 160 everywhere but entry 0's 252
    bright_levels[0] = 63;
    const palette_tables bright = grey_palette(bright_levels);
    const rgb_image dark = flat_image(1);
    std::vector<std::uint8_t> page(pixels, 0);
    colour_matcher matcher(bright);
    matcher.diffuse_page(dark.data(), page.data());
    EXPECT_EQ(page, std::vector<std::uint8_t>(pixels, 1));
}

// The diffusion rule of page_packing.h written out plainly: the held and the
// exact colours first, then every pixel in serpentine order, its nearest
// colour searched over all 256 entries, and each pixel's error gathered in
// sixteenths in a page of its own. Returns the pixels off the palette.
std::uint32_t plainly_diffused(const rgb_image& image, std::vector<std::uint8_t>& page, const palette_tables& palette)
{
    constexpr int side = 256;
    const auto colour_of = [&palette](int e) { return std::array<int, 3>{palette.red[e], palette.green[e], palette.blue[e]}; };
    std::vector<bool> off(pixels, false);
    std::uint32_t off_count = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::array<int, 3> shown = {image[3 * i], image[3 * i + 1], image[3 * i + 2]};
        if (colour_of(page[i]) == shown)
            continue;
        int exact = -1;
        for (int e = 255; e >= 0; --e)
            if (colour_of(e) == shown)
                exact = e;
        if (exact >= 0)
            page[i] = static_cast<std::uint8_t>(exact);
        else
            off[i] = true;
        off_count += off[i];
    }
    std::vector<int> error(3 * pixels, 0);
    for (int y = 0; y < side; ++y) {
        const int step = y % 2 == 0 ? 1 : -1;
        for (int n = 0; n < side; ++n) {
            const int x = step > 0 ? n : side - 1 - n;
            const std::size_t i = std::size_t(y) * side + std::size_t(x);
            if (!off[i])
                continue;
            std::array<int, 3> value;
            for (int c = 0; c < 3; ++c) // the sixteenths to the nearest whole, halves up
                value[c] = std::clamp(image[3 * i + c] + static_cast<int>(std::floor((error[3 * i + c] + 8) / 16.0)), 0, 255);
            int best = 0, best_distance = 3 * 256 * 256;
            for (int e = 0; e < 256; ++e) {
                int distance = 0;
                for (int c = 0; c < 3; ++c)
                    distance += (value[c] - colour_of(e)[c]) * (value[c] - colour_of(e)[c]);
                if (distance < best_distance) {
                    best = e;
                    best_distance = distance;
                }
            }
            page[i] = static_cast<std::uint8_t>(best);
            const int shares[4][3] = {{x + step, y, 7}, {x - step, y + 1, 3}, {x, y + 1, 5}, {x + step, y + 1, 1}};
            for (const auto& share : shares) {
                if (share[0] < 0 || share[0] >= side || share[1] >= side)
                    continue;
                const std::size_t to = std::size_t(share[1]) * side + std::size_t(share[0]);
                if (off[to])
                    for (int c = 0; c < 3; ++c)
                        error[3 * to + c] += share[2] * (value[c] - colour_of(best)[c]);
            }
        }
    }
    return off_count;
}

// A page of held colours, exact colours and colours off the palette, mixed
// at random, against a palette of few colours, each several times over and
// none at the cube's far ends: the page as the plain diffusion gives it.
TEST(Diffusion, PageComesOutAsAPlainSerpentineDiffusionGivesIt)
{
    std::mt19937 random(41);
    std::vector<std::uint8_t> distinct(3 * 24), levels(768);
    for (auto& level : distinct)
        level = static_cast<std::uint8_t>(4 + random() % 52);
    for (std::size_t e = 0; e < 256; ++e)
        std::copy_n(&distinct[3 * (random() % 24)], 3, &levels[3 * e]);
    const palette_tables palette = expand_palette(levels.data());
    rgb_image image(3 * pixels);
    std::vector<std::uint8_t> page(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        page[i] = static_cast<std::uint8_t>(random());
        const unsigned kind = random() % 10;
        const int e = kind < 1 ? page[i] : static_cast<int>(random() % 256);
        if (kind < 4)
            paint(image, i, palette.red[e], palette.green[e], palette.blue[e]);
        else
            paint(image, i, std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()));
    }
    std::vector<std::uint8_t> expected = page, diffused = page;
    const std::uint32_t off = plainly_diffused(image, expected, palette);
    colour_matcher matcher(palette);
    EXPECT_EQ(matcher.diffuse_page(image.data(), diffused.data()), off);
    EXPECT_EQ(diffused, expected);
}

} // namespace
