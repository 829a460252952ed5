// The palette files paint programs read, over memory: their exact bytes for
// a small palette, and a name that would break GIMP's one-line field.
#include "format/palette_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Entry 0 black, 1 a level above 63 (wrapped), 2 white as levels show it,
// 255 a mixed colour; every other entry black.
palette_tables small_palette()
{
    std::uint8_t levels[768] = {};
    const std::uint8_t entry1[] = {65, 10, 63}, entry2[] = {63, 63, 63}, entry255[] = {1, 32, 50};
    for (int c = 0; c < 3; ++c) {
        levels[3 + c] = entry1[c];
        levels[6 + c] = entry2[c];
        levels[765 + c] = entry255[c];
    }
    return expand_palette(levels);
}

// The lines of `text` from `first`, `count` of them, each with its end.
std::string lines(const std::string& text, std::size_t first, std::size_t count, const std::string& end)
{
    std::size_t from = 0;
    for (std::size_t i = 0; i < first; ++i)
        from = text.find(end, from) + end.size();
    std::size_t to = from;
    for (std::size_t i = 0; i < count; ++i)
        to = text.find(end, to) + end.size();
    return text.substr(from, to - from);
}

TEST(PaletteFiles, GimpPaletteHeaderThenAlignedEntriesNamedByIndex)
{
    const std::string text = gimp_palette(small_palette(), "castle.tr2");
    EXPECT_EQ(lines(text, 0, 7, "\n"), "GIMP Palette\n"
                                       "Name: castle.tr2\n"
                                       "Columns: 16\n"
                                       "#\n"
                                       "  0   0   0\t0\n"
                                       "  4  40 252\t1\n"
                                       "252 252 252\t2\n");
    EXPECT_EQ(lines(text, 259, 1, "\n"), "  4 128 200\t255\n");
    EXPECT_EQ(text.size(), lines(text, 0, 260, "\n").size()) << "nothing after the last entry";
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(PaletteFiles, GimpPaletteNameStaysOneLine)
{
    const std::string text = gimp_palette(small_palette(), std::string("a\nb\r\tc\x7f\0d.tr2", 13));
    EXPECT_EQ(lines(text, 1, 2, "\n"), "Name: a b  c  d.tr2\nColumns: 16\n");
}

TEST(PaletteFiles, JascPaletteWithCrLfLines)
{
    const std::string text = jasc_palette(small_palette());
    EXPECT_EQ(lines(text, 0, 6, "\r\n"), "JASC-PAL\r\n0100\r\n256\r\n0 0 0\r\n4 40 252\r\n252 252 252\r\n");
    EXPECT_EQ(lines(text, 258, 1, "\r\n"), "4 128 200\r\n");
    EXPECT_EQ(text.size(), lines(text, 0, 259, "\r\n").size());
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "no bare LF";
}

TEST(PaletteFiles, ColourTableIsTheBytesInOrder)
{
    const std::string bytes = colour_table(small_palette());
    ASSERT_EQ(bytes.size(), 768u);
    EXPECT_EQ(bytes.substr(0, 9), std::string("\0\0\0\x04\x28\xfc\xfc\xfc\xfc", 9));
    EXPECT_EQ(bytes.substr(765), "\x04\x80\xc8");
    EXPECT_EQ(bytes.substr(9, 756), std::string(756, '\0'));
}

} // namespace
