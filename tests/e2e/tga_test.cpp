// Every conversion case again with --tga, each TGA exact (as worked out
// here); and TGAs edited as modders edit them, with Pillow and ImageMagick,
// packed back.
#include "format/tga.h"
#include "tests/e2e/conversion_cases.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

namespace {

using test_files::read_bytes;
using test_files::read_text;

// Whether `file` is the TGA a page of a source must become, worked out here
// on its own: the 18-byte header (no image ID, a colour map of 256 entries
// of 24 bits from entry 0, type 1, origin 0, 0, 256 x 256, 8 bits a pixel,
// the top row first), the map of the levels x 4 as blue, green, red, the
// page's indices as the source holds them, then the TGA 2.0 footer: no
// extension area, no developer area, the signature and its NUL.
bool tga_is_exact(const std::vector<std::uint8_t>& file, const std::string& source_bytes, std::size_t page_number)
{
    std::vector<std::uint8_t> expected = {0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0, 0, 1, 0, 1, 8, 0x20};
    for (std::size_t entry = 0; entry < 256; ++entry)
        for (std::size_t c : {2, 1, 0})
            expected.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(source_bytes[4 + 3 * entry + c]) * 4));
    const std::size_t start = source_writer::pages_offset + page_number * source_writer::page_size;
    expected.insert(expected.end(), source_bytes.begin() + start, source_bytes.begin() + start + source_writer::page_size);
    expected.insert(expected.end(), 8, 0);
    const char signature[] = "TRUEVISION-XFILE.";
    expected.insert(expected.end(), signature, signature + sizeof signature);
    return file == expected;
}

// The end-to-end checks of every image find the TGAs' here.
[[maybe_unused]] const bool registered = register_image_oracle(&tga_format, {tga_is_exact});

INSTANTIATE_TEST_SUITE_P(TgaCases, Conversion, ::testing::ValuesIn(in_format(cases(), &tga_format)), case_title);
INSTANTIATE_TEST_SUITE_P(TgaFaults, Conversion, ::testing::ValuesIn(in_format(fault_cases(), &tga_format)), case_title);

// The rectangle every edit paints, columns 10 to 49 of rows 20 to 69, in
// the colour of palette entry 200: well above the middle, so that rows read
// in the wrong order show.
constexpr int left = 10, top = 20, right = 50, bottom = 70, painted_entry = 200;

// Opens the TGA argv[1] with Pillow, pastes the entry's index over the
// rectangle and saves it in place, with the keyword arguments argv[2] gives.
const std::string pillow_edit = "import sys\n"
                                "from PIL import Image\n"
                                "path, options = sys.argv[1:]\n"
                                "im = Image.open(path)\n"
                                "assert im.mode == \"P\", im.mode\n"
                                "im.paste(" + std::to_string(painted_entry) + ", (" + std::to_string(left) + ", " +
                                std::to_string(top) + ", " + std::to_string(right) + ", " + std::to_string(bottom) + "))\n"
                                "im.save(path, **eval(\"dict(\" + options + \")\"))\n";

struct tga_edit {
    std::string title;
    bool pillow;                // edited by Pillow, else by ImageMagick's convert
    std::string options;        // Pillow's save arguments, or convert's options before the file written
    std::array<int, 3> written; // what the tool saved: image type, pixel depth, descriptor
};

void PrintTo(const tga_edit& e, std::ostream* out) { *out << e.title; }

class TgaEdit : public ::testing::TestWithParam<tga_edit> {};

// Converted with --tga, edited and saved by the tool, packed with --pack
// --tga: the painted pixels take the entry's index (from a colour-mapped
// TGA in the source's colours) or the lowest of its colour (from a
// truecolour one), every other index stays, and the original is kept.
TEST_P(TgaEdit, PackedBackByTheRule)
{
    const tga_edit& e = GetParam();
    TempFolder dir;
    const std::string original = source(1, 120);
    make_entries(dir.path(), {{"a.tr2", original}});
    run_options tga;
    tga.arguments = {"--tga"};
    ASSERT_EQ(run_in(dir.path(), tga).status, 0);

    std::array<int, 3> colour;
    for (std::size_t c = 0; c < 3; ++c)
        colour[c] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(original[4 + 3 * painted_entry + c]) * 4);
    rgb_pixels pixels = page_pixels(original, 0);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            std::copy(colour.begin(), colour.end(), &pixels[3 * (256 * y + x)]);
    int nearest = 0;
    std::string expected = packed_source(original, 0, pixels, nearest);
    ASSERT_EQ(nearest, 0);
    // Pillow keeps the colour map, so the painted index itself is packed,
    // even where a lower entry shows its colour.
    if (e.pillow)
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                expected[source_writer::pages_offset + 256 * y + x] = static_cast<char>(painted_entry);

    const fs::path image = dir.path() / "a" / "img000.tga";
    const auto number = [](int n) { return std::to_string(n); };
    const std::string command =
        e.pillow ? std::string(PYTHON3_PROGRAM) + " -c '" + pillow_edit + "' '" + image.string() + "' '" + e.options + "'"
                 : std::string(IMAGEMAGICK_CONVERT) + " '" + image.string() + "' +antialias -fill 'rgb(" + number(colour[0]) + "," +
                       number(colour[1]) + "," + number(colour[2]) + ")' -draw 'rectangle " + number(left) + "," + number(top) +
                       " " + number(right - 1) + "," + number(bottom - 1) + "' " + e.options + " TGA:'" + image.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<std::uint8_t> saved = read_bytes(image);
    ASSERT_GE(saved.size(), 18u);
    EXPECT_EQ((std::array<int, 3>{saved[2], saved[16], saved[17]}), e.written) << "not the variant the row is for";

    run_options pack;
    pack.arguments = {"--tga"};
    const run_result result = pack_in(dir.path(), pack);
    // Pixels painted with the entry where the page held a lower one of its
    // colour are said to have moved to the image's index.
    const auto shown = [&original](char index, std::size_t c) {
        return static_cast<std::uint8_t>(original[4 + 3 * static_cast<std::uint8_t>(index) + c] * 4);
    };
    int same_colour = 0;
    for (std::size_t i = source_writer::pages_offset; i < source_writer::pages_offset + source_writer::page_size; ++i)
        same_colour += original[i] != expected[i] && shown(original[i], 0) == shown(expected[i], 0) &&
                       shown(original[i], 1) == shown(expected[i], 1) && shown(original[i], 2) == shown(expected[i], 2);
    std::vector<std::string> lines = {"Reading : {dir}/a/img000.tga"};
    if (same_colour != 0)
        lines.push_back("Same colour : " + std::to_string(same_colour) +
                        " pixels in {dir}/a/img000.tga moved to the image's index");
    lines.push_back("Changed : " + std::to_string(changed_indices(original, expected, 0)) + " pixels in {dir}/a/img000.tga");
    lines.push_back("Writing : a.tr2");
    EXPECT_EQ(result.lines, expected_pack_output(lines, dir.path()));
    EXPECT_EQ(same_colour != 0, e.pillow) << "the rectangle covers pixels of a lower entry of its colour";
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(read_text(dir.path() / "a.tr2") == expected) << "the page holds other indices";
    EXPECT_TRUE(read_text(dir.path() / "a.tr2.orig") == original);
}

INSTANTIATE_TEST_SUITE_P(Modder, TgaEdit,
                         ::testing::Values(tga_edit{"pillow_palette", true, "", {1, 8, 0x20}},
                                           tga_edit{"pillow_palette_rle", true, "compression=\"tga_rle\"", {9, 8, 0x20}},
                                           // The bottom row first, as many paint programs save a TGA.
                                           tga_edit{"pillow_bottom_row_first", true, "orientation=-1", {1, 8, 0x00}},
                                           tga_edit{"imagemagick_rle", false, "-compress RLE", {10, 32, 0x28}},
                                           tga_edit{"imagemagick_true_colour", false, "-type TrueColor", {2, 24, 0x20}}),
                         [](const ::testing::TestParamInfo<tga_edit>& info) { return info.param.title; });

} // namespace
} // namespace e2e
