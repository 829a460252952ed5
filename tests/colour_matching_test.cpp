// The colour rule and error diffusion, each against the rule written out
// plainly (every pixel searched over all 256 entries, the diffusion pixel by
// pixel) over random pages and palettes of every kind: from one colour to
// 256 over the whole cube, equal colours, the cube's far ends, many ties.
// Then what diffusion must do: the colour rule still holds where it
// applies, the error stays among the off-palette pixels, its average comes
// out right, colours far outside the palette's range stay within it.
#include "packing/page_packing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <utility>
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

// The colour rule written out plainly for one pixel: the held index where
// the pixel shows its colour, else the lowest index of exactly its colour,
// else the least squared distance over all 256 entries, ties to the lowest.
// Whether it was off the palette goes to `off`.
int plainly_matched(const palette_tables& palette, const std::array<int, 3>& colour, int held, bool& off)
{
    const auto distance = [&](int e) {
        const int dr = palette.red[e] - colour[0], dg = palette.green[e] - colour[1], db = palette.blue[e] - colour[2];
        return dr * dr + dg * dg + db * db;
    };
    off = false;
    if (distance(held) == 0)
        return held;
    int best = 0;
    for (int e = 1; e < 256; ++e)
        if (distance(e) < distance(best))
            best = e;
    off = distance(best) != 0;
    return best;
}

std::array<int, 3> colour_at(const rgb_image& image, std::size_t i) { return {image[3 * i], image[3 * i + 1], image[3 * i + 2]}; }

std::uint32_t plainly_mapped(const rgb_image& image, std::vector<std::uint8_t>& page, const palette_tables& palette)
{
    std::uint32_t off_count = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        bool off = false;
        page[i] = static_cast<std::uint8_t>(plainly_matched(palette, colour_at(image, i), page[i], off));
        off_count += off;
    }
    return off_count;
}

// The diffusion of colour_matcher.h written out plainly: the rule's first
// two steps first, then each pixel off the palette in serpentine order, its
// colour plus its error held to the range and matched, and its error handed
// on in sixteenths to the off-palette pixels around it, gathered in a page
// of its own. Returns the pixels off the palette.
std::uint32_t plainly_diffused(const rgb_image& image, std::vector<std::uint8_t>& page, const palette_tables& palette,
                               const source_layout& layout)
{
    const int width = layout.page_width, height = layout.page_height;
    std::vector<bool> off(page.size(), false);
    std::uint32_t off_count = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        bool is_off = false;
        const int index = plainly_matched(palette, colour_at(image, i), page[i], is_off);
        off[i] = is_off;
        if (!is_off)
            page[i] = static_cast<std::uint8_t>(index);
        off_count += is_off;
    }
    std::vector<int> error(3 * page.size(), 0);
    for (int y = 0; y < height; ++y) {
        const int step = y % 2 == 0 ? 1 : -1;
        for (int n = 0; n < width; ++n) {
            const int x = step > 0 ? n : width - 1 - n;
            const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
            if (!off[i])
                continue;
            std::array<int, 3> value;
            for (int c = 0; c < 3; ++c) // the sixteenths to the nearest whole, halves up
                value[c] = std::clamp(image[3 * i + c] + static_cast<int>(std::floor((error[3 * i + c] + 8) / 16.0)), 0, 255);
            bool unused = false;
            const int best = plainly_matched(palette, value, 0, unused);
            page[i] = static_cast<std::uint8_t>(best);
            const std::array<int, 3> shown = {palette.red[best], palette.green[best], palette.blue[best]};
            const int shares[4][3] = {{x + step, y, 7}, {x - step, y + 1, 3}, {x, y + 1, 5}, {x + step, y + 1, 1}};
            for (const auto& share : shares) {
                if (share[0] < 0 || share[0] >= width || share[1] >= height)
                    continue;
                const std::size_t to = std::size_t(share[1]) * std::size_t(width) + std::size_t(share[0]);
                if (off[to])
                    for (int c = 0; c < 3; ++c)
                        error[3 * to + c] += share[2] * (value[c] - shown[c]);
            }
        }
    }
    return off_count;
}

// A page's indices at random and an image over them, each pixel one of:
// the colour of the index the page holds there, a palette colour, one a
// few levels from a palette colour (the edges of the blocks and cells the
// matcher cuts the cube in), one at the cube's far ends, any colour.
void random_page(std::mt19937& random, const palette_tables& palette, std::size_t pixels, rgb_image& image,
                 std::vector<std::uint8_t>& page)
{
    image.assign(3 * pixels, 0);
    page.resize(pixels);
    const auto near = [&random](int level) { return std::uint8_t(std::clamp(level + int(random() % 9) - 4, 0, 255)); };
    const auto far_end = [&random] { return std::uint8_t(random() % 2 ? random() % 4 : 252 + random() % 4); };
    for (std::size_t i = 0; i < pixels; ++i) {
        page[i] = static_cast<std::uint8_t>(random());
        const int e = static_cast<int>(random() % 256);
        switch (random() % 6) {
        case 0: paint(image, i, palette.red[page[i]], palette.green[page[i]], palette.blue[page[i]]); break;
        case 1: paint(image, i, palette.red[e], palette.green[e], palette.blue[e]); break;
        case 2: paint(image, i, near(palette.red[e]), near(palette.green[e]), near(palette.blue[e])); break;
        case 3: paint(image, i, far_end(), far_end(), far_end()); break;
        default: paint(image, i, std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random()));
        }
    }
}

// Palettes of every kind, as the 768 levels a source stores.
std::vector<std::pair<const char*, std::vector<std::uint8_t>>> palettes_of_every_kind()
{
    std::mt19937 random(29);
    const auto by_entry = [](const auto& level_of) { // level_of(entry, axis)
        std::vector<std::uint8_t> levels(768);
        for (std::size_t i = 0; i < 768; ++i)
            levels[i] = static_cast<std::uint8_t>(level_of(i / 3, i % 3));
        return levels;
    };
    std::vector<std::uint8_t> few(3 * 24);
    for (auto& level : few)
        level = static_cast<std::uint8_t>(random() % 64);
    return {
        {"one colour", std::vector<std::uint8_t>(768, 0)},
        {"one colour, the brightest", std::vector<std::uint8_t>(768, 63)},
        {"whole bytes, levels above 63 wrapping", by_entry([&](std::size_t, std::size_t) { return random() % 256; })},
        {"the cube's eight corners, repeated", by_entry([](std::size_t e, std::size_t axis) { return e % 8 & (1u << axis) ? 63 : 0; })},
        {"the far ends only", by_entry([&](std::size_t, std::size_t) { return random() % 2 ? random() % 2 : 62 + random() % 2; })},
        {"clustered near the middle", by_entry([&](std::size_t, std::size_t) { return 30 + random() % 4; })},
        {"an even lattice, many colours as near as each other",
         by_entry([](std::size_t e, std::size_t axis) { return axis == 0 ? e % 8 * 9 : axis == 1 ? e / 8 % 8 * 9 : e / 64 * 21; })},
        {"24 colours, each many times over", by_entry([&](std::size_t, std::size_t axis) { return few[3 * (random() % 24) + axis]; })},
        {"entries equal in pairs, the higher first",
         by_entry([](std::size_t e, std::size_t axis) { return (std::min(e, 255 - e) * 7 + axis * 19) % 64; })},
        {"sixteen ramps, dark to light", by_entry([](std::size_t e, std::size_t axis) {
             const std::size_t hue = e / 16, shade = e % 16 + 1;
             return (hue * 13 + axis * 29) % 64 * shade / 16;
         })},
    };
}

// Each palette, on a page and on a small one (every pixel near an edge),
// with one matcher for several images in turn, plain and diffused, so that
// what an earlier image made is used by a later one.
TEST(ColourMatcher, GivesWhatThePlainRuleGivesForEveryKindOfPalette)
{
    std::mt19937 random(41);
    for (const auto& [name, levels] : palettes_of_every_kind()) {
        const palette_tables palette = expand_palette(levels.data());
        for (const source_layout layout : {source_layout{}, source_layout{7, 5}}) {
            colour_matcher matcher(palette, layout);
            for (int round = 0; round < 2; ++round) {
                rgb_image image;
                std::vector<std::uint8_t> page;
                random_page(random, palette, layout.page_size(), image, page);
                std::vector<std::uint8_t> expected = page, mapped = page;
                EXPECT_EQ(matcher.map_page(image.data(), mapped.data()), plainly_mapped(image, expected, palette)) << name;
                EXPECT_EQ(mapped, expected) << name << ", " << layout.page_width << " wide, mapped";
                expected = page;
                std::vector<std::uint8_t> diffused = page;
                EXPECT_EQ(matcher.diffuse_page(image.data(), diffused.data()), plainly_diffused(image, expected, palette, layout))
                    << name;
                EXPECT_EQ(diffused, expected) << name << ", " << layout.page_width << " wide, diffused";
            }
        }
    }
}

// Every colour of whole cells of the cube (16 levels a side, as the
// matcher cuts it) against each palette, plain: the cube's eight corner
// cells and others at random, each block of them whole.
TEST(ColourMatcher, GivesWhatThePlainRuleGivesForEveryColourOfACell)
{
    std::mt19937 random(7);
    for (const auto& [name, levels] : palettes_of_every_kind()) {
        const palette_tables palette = expand_palette(levels.data());
        colour_matcher matcher(palette);
        for (int image_number = 0; image_number < 3; ++image_number) {
            rgb_image image(3 * pixels);
            for (std::size_t cell = 0; cell < pixels / 4096; ++cell) {
                const bool corner = image_number == 0 && cell < 8;
                const int low[3] = {corner ? int(cell & 1) * 240 : int(random() % 16) * 16,
                                    corner ? int(cell >> 1 & 1) * 240 : int(random() % 16) * 16,
                                    corner ? int(cell >> 2 & 1) * 240 : int(random() % 16) * 16};
                for (std::size_t k = 0; k < 4096; ++k)
                    paint(image, cell * 4096 + k, std::uint8_t(low[0] + k / 256), std::uint8_t(low[1] + k / 16 % 16),
                          std::uint8_t(low[2] + k % 16));
            }
            std::vector<std::uint8_t> page(pixels, 0), expected(pixels, 0);
            EXPECT_EQ(matcher.map_page(image.data(), page.data()), plainly_mapped(image, expected, palette)) << name;
            EXPECT_EQ(page, expected) << name;
        }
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

} // namespace
