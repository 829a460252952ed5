// The canvas and its BMP file: header bytes, pixel placement, byte order.
#include "bitmap/canvas.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override { create_canvas(256, 256); }
    void TearDown() override
    {
        free_canvas();
        fs::remove(path);
    }
    std::vector<std::uint8_t> saved()
    {
        testing::internal::CaptureStdout();
        save_bitmap(path.string(), path.string());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saving : " + path.string() + "\n");
        return read_bytes(path);
    }
    // Tests run in parallel processes: each writes a file of its own.
    fs::path path = fs::temp_directory_path() /
        ("vexapage-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(::getpid()) + ".bmp");
};

TEST_F(CanvasTest, HeaderIsTheFixed54BytesOfA256x256Image)
{
    const std::vector<std::uint8_t> expected_header = {
        'B', 'M', 0x36, 0x00, 0x03, 0x00, 0, 0, 0, 0, 54, 0, 0, 0,   // bfType, bfSize 196662, reserved, bfOffBits
        40, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 24, 0,            // biSize, 256, 256, planes, 24 bits
        0, 0, 0, 0, 0x00, 0x00, 0x03, 0x00,                          // BI_RGB, biSizeImage 196608
        0x25, 0x2E, 0, 0, 0x25, 0x2E, 0, 0,                          // 11813 pixels per metre, twice
        0, 0, 0, 0, 0, 0, 0, 0};                                     // colours used, important
    const std::vector<std::uint8_t> file = saved();
    ASSERT_EQ(file.size(), 196662u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 54), expected_header);
}

TEST_F(CanvasTest, FreshCanvasSavesAllBlack)
{
    const std::vector<std::uint8_t> file = saved();
    ASSERT_EQ(file.size(), 196662u);
    for (std::size_t i = 54; i < file.size(); ++i)
        ASSERT_EQ(file[i], 0) << "at byte " << i;
}

TEST_F(CanvasTest, PixelsLandBottomUpInBlueGreenRedOrder)
{
    set_pixel(0, 0, 252, 0, 4);       // bottom-left: the first pixel bytes of the file
    set_pixel(255, 255, 1, 2, 3);     // top-right: the last
    set_pixel(1, 0, 10, 20, 30);      // next to the first
    set_pixel(0, 1, 40, 50, 60);      // one row up: a whole row of 768 bytes later
    const std::vector<std::uint8_t> file = saved();
    ASSERT_EQ(file.size(), 196662u);
    EXPECT_EQ((std::vector<std::uint8_t>{file[54], file[55], file[56]}), (std::vector<std::uint8_t>{4, 0, 252}));
    EXPECT_EQ((std::vector<std::uint8_t>{file[57], file[58], file[59]}), (std::vector<std::uint8_t>{30, 20, 10}));
    EXPECT_EQ((std::vector<std::uint8_t>{file[54 + 768], file[55 + 768], file[56 + 768]}), (std::vector<std::uint8_t>{60, 50, 40}));
    EXPECT_EQ((std::vector<std::uint8_t>(file.end() - 3, file.end())), (std::vector<std::uint8_t>{3, 2, 1}));
}

TEST_F(CanvasTest, PixelsSurviveFromOneSaveToTheNext)
{
    set_pixel(7, 9, 1, 2, 3);
    const std::vector<std::uint8_t> first = saved();
    EXPECT_EQ(saved(), first);
}

TEST(CanvasSize, SidesAreRoundedUpToAMultipleOfFour)
{
    const fs::path path = fs::temp_directory_path() / ("vexapage-canvas-size-" + std::to_string(::getpid()) + ".bmp");
    struct { int side; std::uint32_t rounded; } cases[] = {{1, 4}, {4, 4}, {5, 8}, {256, 256}};
    for (const auto& c : cases) {
        create_canvas(c.side, c.side);
        testing::internal::CaptureStdout();
        save_bitmap(path.string(), path.string());
        testing::internal::GetCapturedStdout();
        const std::vector<std::uint8_t> file = read_bytes(path);
        const std::uint32_t image_size = 3 * c.rounded * c.rounded;
        ASSERT_EQ(file.size(), 54 + image_size) << c.side;
        EXPECT_EQ(u32_at(file, 2), 54 + image_size) << "bfSize for " << c.side;
        EXPECT_EQ(u32_at(file, 18), c.rounded) << "biWidth for " << c.side;
        EXPECT_EQ(u32_at(file, 22), c.rounded) << "biHeight for " << c.side;
        EXPECT_EQ(u32_at(file, 34), image_size) << "biSizeImage for " << c.side;
        free_canvas();
    }
    fs::remove(path);
}

} // namespace
