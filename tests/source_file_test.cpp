// Palette expansion, page painting and image names.
#include "conversion/source_conversion.h"
#include "format/image_format.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each component is tested in entries of its own, with the other two left at zero, so a packed
// value shows one component alone: red in bits 16 to 23, green in 8 to 15, blue lowest.
TEST(PaletteExpansion, LevelsAreShiftedLeftByTwoWithinEightBits)
{
    // From 64 on the top bits are lost: 65 × 4 is 260, which leaves 4, and 255 × 4 is 1020, which
    // leaves 252.
    struct { std::uint8_t level, component; } cases[] = {{0, 0}, {1, 4}, {31, 124}, {63, 252}, {64, 0}, {65, 4}, {127, 252}, {255, 252}};
    std::uint8_t levels[768] = {};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        levels[3 * i] = cases[i].level;          // red of entry i
        levels[3 * (i + 100) + 1] = cases[i].level; // green of entry i + 100
        levels[3 * (i + 200) + 2] = cases[i].level; // blue of entry i + 200
    }
    const palette_tables tables = expand_palette(levels);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::uint32_t c = cases[i].component;
        EXPECT_EQ(tables.red[i], c) << "red level " << int(cases[i].level);
        EXPECT_EQ(tables.green[i + 100], c) << "green level " << int(cases[i].level);
        EXPECT_EQ(tables.blue[i + 200], c) << "blue level " << int(cases[i].level);
        EXPECT_EQ(tables.packed[i], c << 16) << "red level " << int(cases[i].level);
        EXPECT_EQ(tables.packed[i + 100], c << 8) << "green level " << int(cases[i].level);
        EXPECT_EQ(tables.packed[i + 200], c) << "blue level " << int(cases[i].level);
    }
}

TEST(ImageName, CountsFromImg000AndGoesOnPastTheHundredth)
{
    // Three digits are a minimum, so 1000 takes four. The last case is the highest index when a
    // signed 32-bit count is at its limit.
    struct { std::uint32_t page; const char* name; } cases[] = {
        {0, "img000.bmp"}, {9, "img009.bmp"}, {10, "img010.bmp"}, {99, "img099.bmp"},
        {100, "img100.bmp"}, {101, "img101.bmp"}, {999, "img999.bmp"}, {1000, "img1000.bmp"},
        {2147483646, "img2147483646.bmp"}};
    for (const auto& c : cases)
        EXPECT_EQ(image_name(c.page, ".bmp"), c.name);
}

// A page painted through a palette comes out top row last in the file
// (BMP rows are bottom-up) and byte 0 of the page is the top-left pixel.
TEST(PaintPage, TopRowOfThePageIsTheLastRowOfTheFile)
{
    const fs::path dir = fs::temp_directory_path() / ("vexapage-paint-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string source(1800, '\0');
    // Red and blue together tell all 256 entries apart. Entry 200 has levels 50, 13 and 8, so its
    // pixels must show 200, 52 and 32.
    for (int i = 0; i < 256; ++i) {       // entry i: red i/4, green 63 - i/4, blue i%64
        source[4 + 3 * i] = static_cast<char>(i / 4);
        source[5 + 3 * i] = static_cast<char>(63 - i / 4);
        source[6 + 3 * i] = static_cast<char>(i % 64);
    }
    source[1796] = 1;
    std::vector<std::uint8_t> page(65536);
    // The byte at row r, column x is 7x + r modulo 256, since 7 × 256 drops out. Neighbouring rows
    // differ everywhere, so a flipped or shifted page fails.
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    source.append(page.begin(), page.end());
    const fs::path source_path = dir / "p.tr2";
    test_files::write_bytes(source_path, source);

    page_converter converter(default_image_format(), 1);
    const fs::path cwd = fs::current_path();
    // The source goes by its bare name, relative to the working directory. That directory belongs
    // to the whole process, so it is put back before the first ASSERT, which can end the test
    // early.
    fs::current_path(dir);
    const console lines_dropped([](const char*, std::size_t) {}, false);
    convert_source_file({lines_dropped, true}, {"p.tr2", dir.string(), dir.string()}, converter);
    fs::current_path(cwd);

    const std::vector<std::uint8_t> file = test_files::read_bytes(dir / "img000.bmp");
    // 54 header bytes and 65536 pixels of 3 bytes; rows of 768 bytes need no padding to a multiple
    // of 4. Checked before the loops index the file.
    ASSERT_EQ(file.size(), 196662u);
    for (int row = 0; row < 256; ++row) {
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t i = page[row * 256 + x];
            // Row 0 starts at 54 + 3 × 255 × 256 = 195894, row 255 at 54.
            const std::size_t at = 54 + 3 * ((255 - row) * 256 + x);
            ASSERT_EQ(file[at], (i % 64) * 4) << "blue at row " << row << " x " << x;
            ASSERT_EQ(file[at + 1], (63 - i / 4) * 4) << "green at row " << row << " x " << x;
            ASSERT_EQ(file[at + 2], (i / 4) * 4) << "red at row " << row << " x " << x;
        }
    }
    fs::remove_all(dir);
}

} // namespace
