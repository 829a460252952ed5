// The canvas and its BMP file: header bytes, pixel placement, byte order.
#include "format/bmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

class CanvasTest : public ::testing::Test {
protected:
    std::vector<std::uint8_t> file;
    canvas target = create_canvas(256, 256, file);
};

TEST_F(CanvasTest, HeaderIsTheFixed54BytesOfA256x256Image)
{
    const std::vector<std::uint8_t> expected_header = {
        'B', 'M', 0x36, 0x00, 0x03, 0x00, 0, 0, 0, 0, 54, 0, 0, 0,   // bfType, bfSize 196662, reserved, bfOffBits
        40, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 24, 0,            // biSize, 256, 256, planes, 24 bits
        0, 0, 0, 0, 0x00, 0x00, 0x03, 0x00,                          // BI_RGB, biSizeImage 196608
        0x25, 0x2E, 0, 0, 0x25, 0x2E, 0, 0,                          // 11813 pixels per metre, twice
        0, 0, 0, 0, 0, 0, 0, 0};                                     // colours used, important
    ASSERT_EQ(file.size(), 196662u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 54), expected_header);
}

TEST_F(CanvasTest, FreshCanvasIsAllBlack)
{
    ASSERT_EQ(file.size(), 196662u);
    for (std::size_t i = 54; i < file.size(); ++i)
        ASSERT_EQ(file[i], 0) << "at byte " << i;
}

TEST_F(CanvasTest, PixelsLandBottomUpInBlueGreenRedOrder)
{
    target.set_pixel(0, 0, 252, 0, 4);       // bottom-left: the first pixel bytes of the file
    target.set_pixel(255, 255, 1, 2, 3);     // top-right: the last
    target.set_pixel(1, 0, 10, 20, 30);      // next to the first
    target.set_pixel(0, 1, 40, 50, 60);      // one row up: a whole row of 768 bytes later
    EXPECT_EQ((std::vector<std::uint8_t>{file[54], file[55], file[56]}), (std::vector<std::uint8_t>{4, 0, 252}));
    EXPECT_EQ((std::vector<std::uint8_t>{file[57], file[58], file[59]}), (std::vector<std::uint8_t>{30, 20, 10}));
    EXPECT_EQ((std::vector<std::uint8_t>{file[54 + 768], file[55 + 768], file[56 + 768]}), (std::vector<std::uint8_t>{60, 50, 40}));
    EXPECT_EQ((std::vector<std::uint8_t>(file.end() - 3, file.end())), (std::vector<std::uint8_t>{3, 2, 1}));
}

// The writer's fast row painting gives what set_pixel gives, pixel by pixel,
// and the writer's file is the canvas's header and pixels.
TEST_F(CanvasTest, WriterPaintsWhatSetPixelPaints)
{
    std::uint8_t levels[768];
    for (int i = 0; i < 768; ++i)
        levels[i] = static_cast<std::uint8_t>(i * 11 % 67);
    const palette_tables palette = expand_palette(levels);
    std::vector<std::uint8_t> page(source_format::layout.page_size());
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    for (int row = 0; row < 256; ++row)
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t i = page[row * 256 + x];
            target.set_pixel(x, 255 - row, palette.red[i], palette.green[i], palette.blue[i]);
        }
    bmp_writer writer;
    std::vector<std::uint8_t> written = {1, 2, 3}; // replaced, not appended to
    writer.write_page(page.data(), source_layout{}, palette, written);
    EXPECT_EQ(written, file);
}

TEST(CanvasSize, SidesAreRoundedUpToAMultipleOfFour)
{
    struct { int side; std::uint32_t rounded; } cases[] = {{1, 4}, {4, 4}, {5, 8}, {256, 256}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> file;
        const canvas made = create_canvas(c.side, c.side, file);
        const std::uint32_t image_size = 3 * c.rounded * c.rounded;
        EXPECT_EQ(made.width(), int(c.rounded));
        ASSERT_EQ(file.size(), 54 + image_size) << c.side;
        EXPECT_EQ(u32_at(file, 2), 54 + image_size) << "bfSize for " << c.side;
        EXPECT_EQ(u32_at(file, 18), c.rounded) << "biWidth for " << c.side;
        EXPECT_EQ(u32_at(file, 22), c.rounded) << "biHeight for " << c.side;
        EXPECT_EQ(u32_at(file, 34), image_size) << "biSizeImage for " << c.side;
    }
}

} // namespace
