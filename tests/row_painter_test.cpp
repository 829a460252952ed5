// Every row painter this processor runs, the portable loop among them,
// paints what each pixel is worked out alone: its blue, green and red
// bytes, for any palette, index and width, and nothing past the row.
#include "format/row_painter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// A painter as a failure names it.
static void PrintTo(const row_painter& painter, std::ostream* out)
{
    *out << painter.name;
}

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t untouched = 0xA5;

std::vector<std::uint32_t> random_palette(std::mt19937& random)
{
    std::vector<std::uint32_t> packed(source_format::palette_entries);
    for (std::uint32_t& colour : packed)
        colour = random() & 0xFFFFFF;
    return packed;
}

// `width` pixels painted `offset` bytes into a buffer of `untouched` bytes
// that reaches 64 bytes past them, with the bytes it should then hold.
void expect_paints(const row_painter& painter, const std::uint8_t* indices, std::size_t width,
                   const std::vector<std::uint32_t>& packed, std::size_t offset, const std::string& what)
{
    bytes expected(offset + 3 * width + 64, untouched);
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t colour = packed[indices[x]];
        expected[offset + 3 * x] = blue_of(colour);
        expected[offset + 3 * x + 1] = green_of(colour);
        expected[offset + 3 * x + 2] = red_of(colour);
    }
    bytes painted(expected.size(), untouched);
    painter.paint(painted.data() + offset, indices, static_cast<int>(width), row_palette(packed.data()));
    EXPECT_EQ(painted, expected) << what;
}

class RowPainter : public ::testing::TestWithParam<row_painter> {};

// Widths about each painter's step (16, 32, 64 pixels) and the NEON
// painter's block (256), so that every kind of tail is left over; rows
// starting off any alignment, in the file and in the indices.
TEST_P(RowPainter, PaintsRandomRowsOfEveryWidth)
{
    const struct {
        int width;
        std::size_t offset;
    } cases[] = {{1, 0},   {3, 1},   {4, 0},   {12, 3},  {15, 0},  {16, 1},   {17, 0},  {31, 2},
                 {32, 0},  {33, 0},  {48, 5},  {63, 1},  {64, 0},  {65, 3},   {96, 0},  {127, 0},
                 {128, 1}, {191, 0}, {255, 2}, {256, 0}, {257, 0}, {260, 1},  {511, 0}, {1000, 7}};
    std::mt19937 random(1);
    for (const auto& c : cases) {
        const std::vector<std::uint32_t> packed = random_palette(random);
        bytes line(c.offset + c.width);
        for (std::uint8_t& index : line)
            index = static_cast<std::uint8_t>(random());
        expect_paints(GetParam(), line.data() + c.offset, c.width, packed, c.offset,
                      "width " + std::to_string(c.width) + ", offset " + std::to_string(c.offset));
    }
}

// A page in which every index stands in every column, over random palettes
// and over the palettes of one colour in every entry, black and white.
TEST_P(RowPainter, PaintsEveryIndexInEveryColumn)
{
    std::mt19937 random(2);
    const std::vector<std::vector<std::uint32_t>> palettes = {
        random_palette(random), random_palette(random), std::vector<std::uint32_t>(256, 0),
        std::vector<std::uint32_t>(256, 0xFFFFFF)};
    for (std::size_t p = 0; p < palettes.size(); ++p)
        for (int row = 0; row < 256; ++row) {
            bytes line(256);
            for (int x = 0; x < 256; ++x)
                line[x] = static_cast<std::uint8_t>(x + row);
            expect_paints(GetParam(), line.data(), line.size(), palettes[p], 0, "palette " + std::to_string(p) + ", row " + std::to_string(row));
        }
}

std::string name_of(const ::testing::TestParamInfo<row_painter>& info)
{
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(ThisProcessor, RowPainter, ::testing::ValuesIn(row_painters()), name_of);

} // namespace
