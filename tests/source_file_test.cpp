// Palette expansion, page painting and image names.
#include "conversion/source_conversion.h"
#include "format/source_format.h"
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

// Stores the same eight levels as red, green and blue in three runs of entries 100 apart. The
// other two levels of each entry stay 0, so a channel that lands in the wrong table or the wrong
// byte of the packed colour shows up.
TEST(PaletteExpansion, LevelsAreShiftedLeftByTwoWithinEightBits)
{
    // 64 is the first level to lose its top bit: 64 × 4 = 256, whose low eight bits are 0.
    // Likewise 65 gives 260, kept as 4, and 255 gives 1020, kept as 252.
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
        // With the other components 0, the whole packed word is this one shifted: red from bit 16,
        // green from bit 8, blue from bit 0.
        EXPECT_EQ(tables.packed[i], c << 16) << "red level " << int(cases[i].level);
        EXPECT_EQ(tables.packed[i + 100], c << 8) << "green level " << int(cases[i].level);
        EXPECT_EQ(tables.packed[i + 200], c) << "blue level " << int(cases[i].level);
    }
}

TEST(ImageName, CountsFromImg000AndGoesOnPastTheHundredth)
{
    // Numbers are padded to three digits and simply grow longer after 999.
    struct { std::uint32_t page; const char* name; } cases[] = {
        {0, "img000.bmp"}, {9, "img009.bmp"}, {10, "img010.bmp"}, {99, "img099.bmp"},
        {100, "img100.bmp"}, {101, "img101.bmp"}, {999, "img999.bmp"}, {1000, "img1000.bmp"},
        {2147483646, "img2147483646.bmp"}};
    for (const auto& c : cases) {
        EXPECT_EQ(image_name(c.page, ".bmp"), c.name);
        std::uint32_t page = 0;
        EXPECT_TRUE(page_of_image(c.name, ".bmp", page) && page == c.page) << c.name;
    }
}

// The inverse takes a page's name in any letter case, and no other name.
TEST(ImageName, IsReadBackOnlyAsTheConversionWritesIt)
{
    // A page of -1 marks a name that must be refused. img0001 is refused because page 1 is written
    // img001, and 2147483647 is the last number taken.
    struct { const char* name; const char* extension; long long page; } cases[] = {
        {"IMG002.PNG", ".png", 2}, {"Img010.Tga", ".tga", 10}, {"img2147483647.bmp", ".bmp", 2147483647},
        {"img0001.bmp", ".bmp", -1}, {"img5.bmp", ".bmp", -1}, {"img.bmp", ".bmp", -1}, {"img000.bmp", ".png", -1},
        {"img000.bmp~", ".bmp", -1}, {"img-01.bmp", ".bmp", -1}, {"img2147483648.bmp", ".bmp", -1},
        {"img99999999999.bmp", ".bmp", -1}, {"castle.bmp", ".bmp", -1}, {"ximg000.bmp", ".bmp", -1}};
    for (const auto& c : cases) {
        // Compared only when the name is taken, so nothing is asked of the value after a refusal.
        std::uint32_t page = 12345;
        const bool named = page_of_image(c.name, c.extension, page);
        EXPECT_EQ(named, c.page >= 0) << c.name;
        if (named) {
            EXPECT_EQ(page, c.page) << c.name;
        }
    }
}

// The one rule of a source cut short: a page counts only when the file holds
// every byte of it, and never past the pages the header says it has.
TEST(WholePages, CountOnlyPagesTheFileHoldsToTheirLastByte)
{
    // Sizes stand one byte either side of a page's end: header + 3 × page - 1 holds two whole
    // pages, one byte more holds three. A count of zero or below gives none, whatever the size.
    const std::uint64_t header = source_format::pages_offset, page = source_format::layout.page_size();
    struct { std::int32_t count; std::uint64_t size; std::uint32_t whole; } cases[] = {
        {3, 0, 0}, {3, header - 1, 0}, {3, header, 0}, {3, header + page - 1, 0}, {3, header + page, 1},
        {3, header + 2 * page + 1, 2}, {3, header + 3 * page - 1, 2}, {3, header + 3 * page, 3},
        {3, header + 9 * page, 3}, {0, header + page, 0}, {-1, header + page, 0},
        {0x7FFFFFFF, header + 5 * page, 5}};
    for (const auto& c : cases) {
        source_header read{};
        read.page_count = c.count;
        EXPECT_EQ(whole_pages(read, c.size), c.whole) << c.count << " pages said, " << c.size << " bytes";
    }
}

// A page painted through a palette comes out top row last in the file
// (BMP rows are bottom-up) and byte 0 of the page is the top-left pixel.
TEST(PaintPage, TopRowOfThePageIsTheLastRowOfTheFile)
{
    const fs::path dir = fs::temp_directory_path() / ("vexapage-paint-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // An 1800-byte header with its palette from byte 4 and its page count at 1796, low byte first,
    // so a single 1 there says one page.
    std::string source(1800, '\0');
    for (int i = 0; i < 256; ++i) {       // entry i: red i/4, green 63 - i/4, blue i%64
        source[4 + 3 * i] = static_cast<char>(i / 4);
        source[5 + 3 * i] = static_cast<char>(63 - i / 4);
        source[6 + 3 * i] = static_cast<char>(i % 64);
    }
    source[1796] = 1;
    std::vector<std::uint8_t> page(65536);
    // i * 7 alone repeats every 256 bytes, which would make all rows alike and hide a wrong row
    // order; adding the row number makes neighbouring rows differ.
    for (std::size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    source.append(page.begin(), page.end());
    const fs::path source_path = dir / "p.tr2";
    test_files::write_bytes(source_path, source);

    page_converter converter(conversion_settings{});
    const fs::path cwd = fs::current_path();
    // The source is given by a relative name, so its folder is the working directory during the
    // call. That directory belongs to the whole process and is put back afterwards.
    fs::current_path(dir);
    const console lines_dropped([](const char*, std::size_t) {}, false);
    const run_settings quiet{true};
    run_context run{lines_dropped, quiet};
    convert_source_file(run, {"p.tr2", dir.string(), dir.string()}, converter);
    fs::current_path(cwd);

    const std::vector<std::uint8_t> file = test_files::read_bytes(dir / "img000.bmp");
    // 54 bytes of headers and 256 × 256 × 3 of pixels; checked first because the loops below index
    // up to the last byte.
    ASSERT_EQ(file.size(), 196662u);
    for (int row = 0; row < 256; ++row) {
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t i = page[row * 256 + x];
            // Row 0 starts at 54 + 3 × 255 × 256 = 195894 and row 255 at 54. Within a pixel the
            // order is blue, green, red.
            const std::size_t at = 54 + 3 * ((255 - row) * 256 + x);
            ASSERT_EQ(file[at], (i % 64) * 4) << "blue at row " << row << " x " << x;
            ASSERT_EQ(file[at + 1], (63 - i / 4) * 4) << "green at row " << row << " x " << x;
            ASSERT_EQ(file[at + 2], (i / 4) * 4) << "red at row " << row << " x " << x;
        }
    }
    fs::remove_all(dir);
}

} // namespace
