// The TGA format: the file written, byte for byte; a page read back; the
// TGAs ImageMagick and Pillow write, and the rarer variants, decoded; what
// is refused.
#include "format/tga.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<std::uint8_t>;

bytes joined(std::initializer_list<bytes> pieces)
{
    bytes all;
    for (const bytes& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

bytes text(const char* words)
{
    return bytes(words, words + std::string(words).size());
}

// The 18-byte header, fields in the file's order; the origin is 0, 0.
bytes header(int id_length, int map_type, int type, int first, int length, int entry_bits, int width, int height,
             int depth, int descriptor)
{
    const auto le16 = [](int value) { return bytes{std::uint8_t(value), std::uint8_t(value >> 8)}; };
    return joined({{std::uint8_t(id_length), std::uint8_t(map_type), std::uint8_t(type)}, le16(first), le16(length),
                   {std::uint8_t(entry_bits), 0, 0, 0, 0}, le16(width), le16(height),
                   {std::uint8_t(depth), std::uint8_t(descriptor)}});
}

bytes write_tga(const std::uint8_t* indices, int width, int height, std::size_t stride, const palette_tables& palette)
{
    bytes file;
    tga_format.make_writer({})->write(indices, width, height, stride, palette, file);
    return file;
}

decoded_pixels read_tga(const bytes& file, int width, int height, std::string& fault)
{
    return tga_format.read(file.data(), file.size(), width, height, fault).pixels;
}

// The decoded pixels of a width x height image, as a vector to compare.
bytes rgb_of(const decoded_pixels& pixels, int width, int height)
{
    return bytes(pixels.get(), pixels.get() + 3 * width * height);
}

// Entry i: red i, green 255 - i, blue 7i. Every entry different, and each
// component tells which entry it came from.
palette_tables distinct_palette()
{
    palette_tables palette;
    for (int i = 0; i < 256; ++i) {
        palette.red[i] = std::uint8_t(i);
        palette.green[i] = std::uint8_t(255 - i);
        palette.blue[i] = std::uint8_t(7 * i);
        palette.packed[i] = packed_colour(palette.red[i], palette.green[i], palette.blue[i]);
    }
    return palette;
}

// A page's indices: no two neighbours alike, every row different, so that
// rows swapped, mirrored or shifted show.
bytes page_indices()
{
    bytes indices;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            indices.push_back(std::uint8_t(x * 7 + y * 13 + x * y));
    return indices;
}

bytes coloured(const bytes& indices, const palette_tables& palette)
{
    bytes rgb;
    for (const std::uint8_t i : indices)
        rgb.insert(rgb.end(), {palette.red[i], palette.green[i], palette.blue[i]});
    return rgb;
}

// ---- writing ----------------------------------------------------------------

TEST(TgaWriter, WritesHeaderColourMapTopRowFirstAndFooter)
{
    const palette_tables palette = distinct_palette();
    // 4 x 2, each row 6 bytes after the one above: the 99s are not the picture's.
    const std::uint8_t indices[] = {1, 2, 3, 4, 99, 99, 5, 6, 7, 255, 99, 99};
    bytes expected = {
        0,          // no image ID
        1,          // a colour map
        1,          // colour-mapped, uncompressed
        0, 0,       // first entry 0
        0, 1,       // 256 entries
        24,         // of 24 bits
        0, 0, 0, 0, // origin 0, 0
        4, 0, 2, 0, // 4 x 2
        8,          // 8-bit indices
        0x20,       // top row first
    };
    for (int i = 0; i < 256; ++i)
        expected.insert(expected.end(), {palette.blue[i], palette.green[i], palette.red[i]});
    expected.insert(expected.end(), {1, 2, 3, 4, 5, 6, 7, 255});
    expected.insert(expected.end(), 8, 0); // no extension area, no developer directory
    for (const char c : std::string("TRUEVISION-XFILE.") + '\0')
        expected.push_back(std::uint8_t(c));

    EXPECT_EQ(write_tga(indices, 4, 2, 6, palette), expected);
    // A buffer holding a larger file before gets the same bytes.
    bytes reused(5000, 0xEE);
    tga_format.make_writer({})->write(indices, 4, 2, 6, palette, reused);
    EXPECT_EQ(reused, expected);
}

TEST(TgaFormat, WrittenPageReadsBackInItsPaletteColours)
{
    // Each colour four times over (entries i, i + 64, ...), as sources' palettes have them.
    std::uint8_t levels[768];
    for (int i = 0; i < 256; ++i) {
        levels[3 * i] = std::uint8_t(i % 64);
        levels[3 * i + 1] = std::uint8_t(i * 3 % 64);
        levels[3 * i + 2] = std::uint8_t((i * 7 + 1) % 64);
    }
    const palette_tables palette = expand_palette(levels);
    const bytes indices = page_indices();
    const bytes file = write_tga(indices.data(), 256, 256, 256, palette);

    ASSERT_TRUE(tga_format.recognises(file.data(), file.size()));
    std::string fault;
    const decoded_pixels pixels = read_tga(file, 256, 256, fault);
    ASSERT_NE(pixels, nullptr) << fault;
    EXPECT_EQ(rgb_of(pixels, 256, 256), coloured(indices, palette));
}

// ---- reading ----------------------------------------------------------------

// What the tools users have write, made here at test time.
class TgaToolFiles : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    // Tests run in parallel processes: each has a folder of its own.
    const fs::path dir = fs::temp_directory_path() / ("vexapage-tga-" + std::to_string(::getpid()));
};

#ifdef IMAGEMAGICK_CONVERT
const char* const convert_program = IMAGEMAGICK_CONVERT;
#else
const char* const convert_program = nullptr;
#endif
#ifdef PYTHON3_PROGRAM
const char* const python_program = PYTHON3_PROGRAM;
#else
const char* const python_program = nullptr;
#endif

// Pillow's TGA of a 256 x 256 picture: argv is the indices file, the
// palette file, the mode (P, RGB, RGBA; L: the indices as grey levels), the
// save's keyword arguments, the TGA's path.
const char* const pillow_script =
    "import sys\n"
    "from PIL import Image\n"
    "indices, palette, mode, options, out = sys.argv[1:]\n"
    "im = Image.frombytes(\"L\" if mode == \"L\" else \"P\", (256, 256), open(indices, \"rb\").read())\n"
    "if mode != \"L\":\n"
    "    im.putpalette(open(palette, \"rb\").read())\n"
    "if mode not in (\"L\", \"P\"):\n"
    "    im = im.convert(mode)\n"
    "im.save(out, format=\"TGA\", **eval(\"dict(\" + options + \")\"))\n";

// A 24-bit true-colour TGA of a 256 x 256 picture (red, green, blue, top
// row first), its rows stored in the order `descriptor` says.
bytes true_colour_tga(const bytes& picture, int descriptor)
{
    bytes file = header(0, 0, 2, 0, 0, 0, 256, 256, 24, descriptor);
    for (int row = 0; row < 256; ++row)
        for (int column = 0; column < 256; ++column) {
            const int y = descriptor & 0x20 ? row : 255 - row, x = descriptor & 0x10 ? 255 - column : column;
            const std::uint8_t* p = &picture[3 * (256 * y + x)];
            file.insert(file.end(), {p[2], p[1], p[0]});
        }
    return file;
}

// Every file decodes to the picture it was made from: the page's indices in
// the distinct palette's colours, or (grey) as grey levels. Its header is
// checked to be the variant the row says it covers.
//
// ImageMagick 6 takes a TGA's origin for a label on rows it keeps in their
// order: a TGA it makes from another format says "bottom row first" over
// rows stored top row first, and other programs (Pillow, GIMP) show it upside
// down. So its files here come from TGAs, whose origin it keeps, or from
// PPMs with -orient TopLeft, which labels the rows as they are.
TEST_F(TgaToolFiles, ImageMagickAndPillowFilesDecodeToTheirPictures)
{
    struct tool_file {
        const char* name;
        bool pillow;             // made by Pillow, else by ImageMagick's convert
        bool grey;               // made from the grey picture
        const char* source;      // convert: its input in the folder; Pillow: the picture's mode
        const char* options;     // convert's options, or Pillow's save arguments
        std::array<int, 4> made; // what it is: ID length, image type, pixel depth, descriptor
    } files[] = {
        {"convert_palette", false, false, "picture.ppm", "-orient TopLeft -type Palette", {0, 1, 8, 0x20}},
        {"convert_palette_rle", false, false, "picture.ppm", "-orient TopLeft -type Palette -compress RLE",
         {0, 9, 8, 0x20}},
        {"convert_true_colour", false, false, "picture.ppm", "-orient TopLeft -type TrueColor", {0, 2, 24, 0x20}},
        {"convert_true_colour_alpha", false, false, "picture.ppm", "-orient TopLeft -type TrueColorAlpha",
         {0, 2, 32, 0x28}},
        {"convert_grey", false, true, "grey.pgm", "-orient TopLeft -type Grayscale", {0, 3, 8, 0x20}},
        {"convert_grey_rle", false, true, "grey.pgm", "-orient TopLeft -type Grayscale -compress RLE",
         {0, 11, 8, 0x20}},
        {"convert_our_page_rle", false, false, "page.tga", "-compress RLE", {0, 9, 8, 0x20}},
        {"convert_our_page_true_colour", false, false, "page.tga", "-type TrueColor", {0, 2, 24, 0x20}},
        {"convert_bottom_left_rle", false, false, "bottom_left.tga", "-compress RLE", {0, 10, 24, 0x00}},
        {"convert_bottom_right_palette", false, false, "bottom_right.tga", "-type Palette", {0, 1, 8, 0x10}},
        {"pillow_palette", true, false, "P", "", {0, 1, 8, 0x00}},
        {"pillow_palette_rle", true, false, "P", "compression=\"tga_rle\"", {0, 9, 8, 0x00}},
        {"pillow_palette_rle_top_left", true, false, "P", "compression=\"tga_rle\", orientation=1", {0, 9, 8, 0x20}},
        {"pillow_rgb_with_id", true, false, "RGB", "id_section=b\"vexapage\"", {8, 2, 24, 0x00}},
        {"pillow_rgb_rle_top_left", true, false, "RGB", "compression=\"tga_rle\", orientation=1", {0, 10, 24, 0x20}},
        {"pillow_rgba", true, false, "RGBA", "", {0, 2, 32, 0x08}},
        {"pillow_grey_rle", true, true, "L", "compression=\"tga_rle\"", {0, 11, 8, 0x00}},
    };
    if (!convert_program && !python_program)
        GTEST_SKIP() << "built without ImageMagick and Pillow";

    const palette_tables palette = distinct_palette();
    const bytes indices = page_indices(), picture = coloured(indices, palette);
    bytes grey_picture, levels;
    for (const std::uint8_t level : indices)
        grey_picture.insert(grey_picture.end(), {level, level, level});
    for (int i = 0; i < 256; ++i)
        levels.insert(levels.end(), {palette.red[i], palette.green[i], palette.blue[i]});
    const auto netpbm = [](const char* magic, const bytes& samples) { return joined({text(magic), samples}); };
    const std::pair<const char*, bytes> sources[] = {
        {"picture.ppm", netpbm("P6\n256 256\n255\n", picture)},
        {"grey.pgm", netpbm("P5\n256 256\n255\n", indices)},
        {"page.tga", write_tga(indices.data(), 256, 256, 256, palette)},
        {"bottom_left.tga", true_colour_tga(picture, 0x00)},
        {"bottom_right.tga", true_colour_tga(picture, 0x10)},
        {"indices", indices},
        {"palette", levels},
    };
    for (const auto& [name, contents] : sources)
        ASSERT_TRUE(test_files::write_bytes(dir / name, contents)) << name;

    for (const tool_file& f : files) {
        const char* const program = f.pillow ? python_program : convert_program;
        if (!program)
            continue;
        const fs::path made = dir / (std::string(f.name) + ".tga");
        const std::string command =
            f.pillow ? std::string(program) + " -c '" + pillow_script + "' '" + (dir / "indices").string() + "' '" +
                           (dir / "palette").string() + "' " + f.source + " '" + f.options + "' '" + made.string() + "'"
                     : std::string(program) + " '" + (dir / f.source).string() + "' " + f.options + " TGA:'" +
                           made.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;

        const bytes file = test_files::read_bytes(made);
        ASSERT_GE(file.size(), 18u) << f.name;
        EXPECT_EQ((std::array<int, 4>{file[0], file[2], file[16], file[17]}), f.made) << f.name;
        EXPECT_TRUE(tga_format.recognises(file.data(), file.size())) << f.name;
        std::string fault;
        const decoded_pixels pixels = read_tga(file, 256, 256, fault);
        ASSERT_NE(pixels, nullptr) << f.name << ": " << fault;
        // Compared whole, not printed: 196608 bytes would bury the name.
        EXPECT_TRUE(rgb_of(pixels, 256, 256) == (f.grey ? grey_picture : picture)) << f.name;
    }
}

// The variants the tools above do not write, made by hand: one 2 x 2
// picture, whose green pixels meet across the rows.
TEST(TgaFormat, DecodesEveryPixelKindOrderAndMap)
{
    const bytes red = {255, 0, 0}, green = {0, 255, 0}, dusk = {8, 8, 255};
    const bytes picture = joined({red, green, green, dusk}); // top row first
    // 5-5-5 words, little-endian: red, green, green with the ignored top bit set, dusk (1, 1, 31).
    const bytes words = {0x00, 0x7C, 0xE0, 0x03, 0xE0, 0x83, 0x3F, 0x04};
    const bytes red_bgr = {0, 0, 255}, green_bgr = {0, 255, 0}, dusk_bgr = {255, 8, 8};
    const bytes map_24 = joined({red_bgr, green_bgr, dusk_bgr}); // entries 0 to 2
    const struct decoded_case {
        const char* name;
        bytes file;
    } cases[] = {
        {"true colour, 16 bits", joined({header(0, 0, 2, 0, 0, 0, 2, 2, 16, 0x20), words})},
        {"true colour, 15 bits", joined({header(0, 0, 2, 0, 0, 0, 2, 2, 15, 0x20), words})},
        {"true colour, 32 bits, alpha dropped",
         joined({header(0, 0, 2, 0, 0, 0, 2, 2, 32, 0x28), {0, 0, 255, 1, 0, 255, 0, 2, 0, 255, 0, 3, 255, 8, 8, 4}})},
        {"true colour, bottom row first, right to left",
         joined({header(0, 0, 2, 0, 0, 0, 2, 2, 24, 0x10), dusk_bgr, green_bgr, green_bgr, red_bgr})},
        {"true colour with an image ID and an unused map",
         joined({header(3, 1, 2, 0, 2, 24, 2, 2, 24, 0x20), {'i', 'd', '!'}, bytes(6, 77), red_bgr, green_bgr,
                 green_bgr, dusk_bgr})},
        {"true colour RLE, a run across the rows",
         joined({header(0, 0, 10, 0, 0, 0, 2, 2, 24, 0x20), {0x00}, red_bgr, {0x81}, green_bgr, {0x00}, dusk_bgr})},
        {"colour map of 16-bit entries from entry 3",
         joined({header(0, 1, 1, 3, 4, 16, 2, 2, 8, 0x20), words, {3, 4, 5, 6}})},
        {"colour map of 32-bit entries",
         joined({header(0, 1, 1, 0, 3, 32, 2, 2, 8, 0x20), {0, 0, 255, 9, 0, 255, 0, 9, 255, 8, 8, 9}, {0, 1, 1, 2}})},
        {"colour map RLE, bottom row first",
         joined({header(0, 1, 9, 0, 3, 24, 2, 2, 8, 0x00), map_24, {0x01, 1, 2, 0x00, 0, 0x80, 1}})},
    };
    for (const decoded_case& c : cases) {
        std::string fault;
        ASSERT_TRUE(tga_format.recognises(c.file.data(), c.file.size())) << c.name;
        const decoded_pixels pixels = read_tga(c.file, 2, 2, fault);
        ASSERT_NE(pixels, nullptr) << c.name << ": " << fault;
        EXPECT_EQ(rgb_of(pixels, 2, 2), picture) << c.name;
    }
}

// A 2 x 1 TGA of image type `type` and `depth`-bit pixels, with a map of
// `length` 24-bit entries from `first` (none when `length` is 0), then `data`.
bytes small_tga(int type, int depth, int first, int length, const bytes& data, int width = 2, int height = 1)
{
    bytes map;
    for (int i = 0; i < length; ++i)
        map.insert(map.end(), 3, std::uint8_t(i * 40));
    return joined({header(0, length > 0, type, first, length, 24, width, height, depth, 0x20), map, data});
}

bytes cut(bytes file, std::size_t size)
{
    file.resize(size);
    return file;
}

TEST(TgaFormat, RefusesWhatItCannotUse)
{
    const bytes good = small_tga(1, 8, 0, 2, {0, 1}); // header, 6 bytes of map, 2 indices
    bytes long_id = good;
    long_id[0] = 200;
    const struct refusal {
        const char* name;
        bytes file;
        int width, height; // the size asked for
        const char* fault; // nullptr: not recognised as a TGA at all
    } refusals[] = {
        {"an index equal to the map's length", small_tga(1, 8, 0, 2, {0, 2}), 2, 1,
         "index 2 past its 2-colour palette"},
        {"an index below the first entry", small_tga(1, 8, 1, 2, {1, 0}), 2, 1, "index 0 past its 2-colour palette"},
        {"an index at first entry + length", small_tga(1, 8, 1, 2, {2, 3}), 2, 1, "index 3 past its 2-colour palette"},
        {"an index past the map in an RLE run", small_tga(9, 8, 0, 2, {0x81, 2}), 2, 1,
         "index 2 past its 2-colour palette"},
        {"the wrong size", good, 256, 256, "2 \u00d7 1, not 256 \u00d7 256"},
        {"cut short in the image ID", long_id, 2, 1, "cut short"},
        {"cut short in the colour map", cut(good, 18 + 5), 2, 1, "cut short"},
        {"cut short in the indices", cut(good, 18 + 6 + 1), 2, 1, "cut short"},
        {"cut short in a true-colour pixel", small_tga(2, 24, 0, 0, {1, 2, 3, 4, 5}), 2, 1, "cut short"},
        {"cut short before an RLE packet", small_tga(9, 8, 0, 2, {0x80, 0}), 2, 1, "cut short"},
        {"cut short inside an RLE run", small_tga(9, 8, 0, 2, {0x81}), 2, 1, "cut short"},
        {"cut short inside an RLE literal packet", small_tga(9, 8, 0, 2, {0x01, 0}), 2, 1, "cut short"},
        {"cut short inside a true-colour RLE run", small_tga(10, 24, 0, 0, {0x81, 1, 2}), 2, 1, "cut short"},
        {"an RLE run past the image's end", small_tga(9, 8, 0, 2, {0x82, 1}), 2, 1, "RLE packet past the image's end"},
        {"an RLE literal packet past the image's end", small_tga(9, 8, 0, 2, {0x02, 0, 1, 1}), 2, 1,
         "RLE packet past the image's end"},
        {"a last run across the rows and past the end", small_tga(9, 8, 0, 2, {0x80, 0, 0x83, 1}, 2, 2), 2, 2,
         "RLE packet past the image's end"},
        {"a true-colour RLE run past the image's end", small_tga(10, 24, 0, 0, {0x82, 1, 2, 3}), 2, 1,
         "RLE packet past the image's end"},
        {"16-bit indices", small_tga(1, 16, 0, 2, {0, 0, 1, 0}), 2, 1, "unsupported TGA image"},
        {"16-bit grey", small_tga(3, 16, 0, 0, {0, 0, 1, 0}), 2, 1, "unsupported TGA image"},
        {"larger than any page's image", small_tga(2, 24, 0, 0, {}, 4096, 4096), 4096, 4096,
         "larger than any page's image"},
        {"colour-mapped without a map", small_tga(1, 8, 0, 0, {0, 1}), 2, 1, nullptr},
        {"text", text("not an image"), 2, 1, nullptr},
        {"a line of text", text("just text\n"), 2, 1, nullptr},
        {"text as long as a header", text("just some words, long enough to be a header\n"), 2, 1, nullptr},
    };
    for (const refusal& r : refusals) {
        ASSERT_EQ(tga_format.recognises(r.file.data(), r.file.size()), r.fault != nullptr) << r.name;
        if (!r.fault)
            continue;
        std::string fault;
        EXPECT_EQ(read_tga(r.file, r.width, r.height, fault), nullptr) << r.name;
        EXPECT_EQ(fault, r.fault) << r.name;
    }
}

} // namespace
