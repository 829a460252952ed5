// Reading edited images back (the BMP and PNG variants paint programs and
// ImageMagick write; what is refused) and mapping their colours to indices.
#include "packing/page_packing.h"
#include "format/image_format.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using rgb_image = std::vector<std::uint8_t>; // red, green, blue per pixel, top row first

// 256 x 256 in 256 colours (so palette formats hold it exactly), no two
// neighbours alike, every row different: rows that came out swapped or
// shifted show.
rgb_image colourful_image()
{
    rgb_image image;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const int i = (x * 7 + y * 13) & 255;
            image.insert(image.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 37)});
        }
    return image;
}

void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(value >> shift);
}

// A 24-bit BMP with the 40-byte header; rows bottom-up, or top-down (a
// negative height) when asked.
std::string bmp_file(const rgb_image& image, int width, int height, bool top_down)
{
    const std::uint32_t stride = (3u * width + 3) & ~3u;
    std::string out = "BM";
    put_u32(out, 54 + stride * height);
    put_u32(out, 0);
    put_u32(out, 54);
    put_u32(out, 40);
    put_u32(out, static_cast<std::uint32_t>(width));
    put_u32(out, static_cast<std::uint32_t>(top_down ? -height : height));
    out += std::string("\x01\0\x18\0", 4); // one plane, 24 bits
    for (int i = 0; i < 6; ++i)
        put_u32(out, 0);
    for (int row = 0; row < height; ++row) {
        const int y = top_down ? row : height - 1 - row;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = &image[3 * (y * width + x)];
            out += {char(p[2]), char(p[1]), char(p[0])};
        }
        out.append(stride - 3 * width, '\0');
    }
    return out;
}

class ImageFiles : public ::testing::Test {
protected:
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string& name, const std::string& bytes)
    {
        fs::create_directories(dir);
        test_files::write_bytes(dir / name, bytes);
        return dir / name;
    }
    static decoded_pixels read(const fs::path& path)
    {
        const std::vector<std::uint8_t> bytes = test_files::read_bytes(path);
        std::string fault;
        return decode_image(bytes.data(), bytes.size(), source_format::layout.page_width, source_format::layout.page_height,
                            fault)
            .pixels;
    }
    // Tests run in parallel processes: each has a folder of its own.
    fs::path dir = fs::temp_directory_path() /
        ("vexapage-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + std::to_string(::getpid()));
};

#ifdef IMAGEMAGICK_CONVERT
rgb_image grey_image()
{
    rgb_image image;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t level(x * 3 + y * 5);
            image.insert(image.end(), {level, level, level});
        }
    return image;
}

// `convert <options> <input> <format>:<output>`; the output's path.
fs::path convert(const fs::path& input, const std::string& options, const std::string& format, const fs::path& output)
{
    const std::string command = std::string(IMAGEMAGICK_CONVERT) + " '" + input.string() + "' " + options + " " +
                                format + ":'" + output.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return output;
}

// Every variant, decoded, is the image it was made from, pixel for pixel.
TEST_F(ImageFiles, VariantsImageMagickWritesDecodeToTheSamePixels)
{
    struct variant {
        const char* name;
        bool grey;
        const char* options;
        const char* format;
    } variants[] = {
        {"bmp_32_bit_124_byte_header", false, "-alpha set", "BMP"},
        {"bmp3_24_bit", false, "", "BMP3"},
        {"bmp3_8_bit_colour_table", false, "-type Palette -compress None", "BMP3"},
        {"bmp_8_bit_colour_table_124_byte_header", false, "-type Palette -compress None", "BMP"},
        {"png_rgb", false, "", "PNG24"},
        {"png_rgb_16_bit", false, "", "PNG48"},
        {"png_rgba", false, "-alpha set -channel A -fx 0.5", "PNG32"},
        {"png_palette", false, "", "PNG8"},
        {"png_grey", true, "-type Grayscale", "PNG"},
        {"png_grey_alpha", true, "-type GrayscaleAlpha", "PNG"},
    };
    const rgb_image colourful = colourful_image(), grey = grey_image();
    const fs::path colourful_bmp = write("colourful.bmp", bmp_file(colourful, 256, 256, false));
    const fs::path grey_bmp = write("grey.bmp", bmp_file(grey, 256, 256, false));
    for (const variant& v : variants) {
        const fs::path made = convert(v.grey ? grey_bmp : colourful_bmp, v.options, v.format, dir / v.name);
        const decoded_pixels pixels = read(made);
        ASSERT_NE(pixels, nullptr) << v.name;
        const rgb_image& expected = v.grey ? grey : colourful;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels.get())) << v.name;
    }
}

TEST_F(ImageFiles, PngsNotOfPageSizeOrCutShortAreRefused)
{
    const fs::path bmp = write("in.bmp", bmp_file(colourful_image(), 256, 256, false));
    EXPECT_EQ(read(convert(bmp, "-crop 256x255+0+0", "PNG24", dir / "short.png")), nullptr);
    EXPECT_EQ(read(convert(bmp, "-extent 257x256", "PNG24", dir / "wide.png")), nullptr);
    const std::string whole = test_files::read_text(convert(bmp, "", "PNG24", dir / "whole.png"));
    EXPECT_NE(read(dir / "whole.png"), nullptr);
    EXPECT_EQ(read(write("cut.png", whole.substr(0, whole.size() / 2))), nullptr);
}

// The format allows a data chunk with nothing in it, anywhere among the
// data chunks. One ahead of the data would have the decoder copy zero bytes
// into a buffer it has not yet made (the sanitized build stops there).
TEST_F(ImageFiles, PngWithEmptyDataChunksDecodesToTheSamePixels)
{
    const rgb_image image = colourful_image();
    const std::string whole =
        test_files::read_text(convert(write("in.bmp", bmp_file(image, 256, 256, false)), "", "PNG24", dir / "whole.png"));
    const std::string empty_chunk("\0\0\0\0IDAT\x35\xAF\x06\x1E", 12); // length 0, type, CRC-32 of the type
    const std::string::size_type data = whole.find("IDAT"), end = whole.find("IEND");
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    for (const std::string::size_type at : {data - 4, end - 4}) {
        std::string png = whole;
        png.insert(at, empty_chunk);
        if (at == data - 4)
            png.insert(at, empty_chunk); // two in a row
        const decoded_pixels pixels = read(write("empty-chunks.png", png));
        ASSERT_NE(pixels, nullptr) << at;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), pixels.get())) << at;
    }
}
#endif

TEST_F(ImageFiles, TopDownBmpDecodesToTheSamePixels)
{
    const rgb_image image = colourful_image();
    const decoded_pixels pixels = read(write("top-down.bmp", bmp_file(image, 256, 256, true)));
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), pixels.get()));
}

// Anything but a whole 256 x 256 image is refused, the file left where it was.
TEST_F(ImageFiles, OtherSizesCutFilesAndTextAreRefused)
{
    const rgb_image wide(3 * 257 * 256, 0x40);
    const std::string page = bmp_file(colourful_image(), 256, 256, false);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"255x256.bmp", bmp_file(wide, 255, 256, false)},
        {"256x257.bmp", bmp_file(wide, 256, 257, false)},
        {"257x256-top-down.bmp", bmp_file(wide, 257, 256, true)},
        {"cut-in-the-pixels.bmp", page.substr(0, page.size() - 1)},
        {"header-only.bmp", page.substr(0, 54)},
        {"text.bmp", "These are not the pixels you are looking for.\n"},
        {"empty.bmp", ""},
    };
    for (const auto& c : cases) {
        const fs::path path = write(c.name, c.bytes);
        EXPECT_EQ(read(path), nullptr) << c.name;
    }
}

// The palette as a source holds it: six-bit levels, expanded by the conversion.
struct palette_fixture {
    std::uint8_t levels[768] = {};
    void set(int index, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
    {
        levels[3 * index] = red;
        levels[3 * index + 1] = green;
        levels[3 * index + 2] = blue;
    }
    palette_tables tables() const { return expand_palette(levels); }
};

// Each case: the index the page held, the colour the image shows, the index
// expected back, and whether it took a nearest colour.
TEST(ColourMatcher, KeepsExactOrNearestIndexAsTheTableSays)
{
    palette_fixture p; // every entry not set below is black, levels 0
    p.set(1, 10, 20, 30);
    p.set(5, 40, 40, 40); // 5, 9 and 12 are one colour
    p.set(9, 40, 40, 40);
    p.set(12, 40, 40, 40);
    p.set(20, 65, 66, 67); // levels above 63 wrap: shown as 4, 8, 12
    p.set(21, 1, 2, 3);    // the same colour again
    p.set(30, 0, 0, 10);   // (0, 0, 40) and (0, 0, 48): (0, 0, 44) lies as near to both
    p.set(31, 0, 0, 12);
    p.set(40, 64, 128, 192); // wraps to black, like entry 0
    p.set(255, 63, 63, 63);
    const struct {
        const char* what;
        std::uint8_t held;
        std::uint8_t red, green, blue;
        std::uint8_t expected;
        bool nearest;
    } cases[] = {
        {"untouched pixel", 1, 40, 80, 120, 1, false},
        {"untouched, the held duplicate kept", 9, 160, 160, 160, 9, false},
        {"untouched, the highest duplicate kept", 12, 160, 160, 160, 12, false},
        {"untouched, a wrapped duplicate kept", 21, 4, 8, 12, 21, false},
        {"untouched black of a wrapped entry", 40, 0, 0, 0, 40, false},
        {"repainted in a duplicated colour: the lowest", 1, 160, 160, 160, 5, false},
        {"repainted in a wrapped colour: the lowest", 1, 4, 8, 12, 20, false},
        {"repainted black: entry 0", 255, 0, 0, 0, 0, false},
        {"repainted white: nearest is entry 255", 0, 255, 255, 255, 255, true},
        {"off by one level: nearest", 0, 41, 80, 120, 1, true},
        {"between two entries: the lower", 0, 0, 0, 44, 30, true},
        {"near a duplicated colour: the lowest", 0, 161, 159, 160, 5, true},
        {"near a wrapped colour: the lowest", 0, 5, 8, 12, 20, true},
        {"just off black: entry 0", 255, 1, 1, 1, 0, true},
    };
    colour_matcher matcher(p.tables());
    std::vector<std::uint8_t> page(65536, 1);
    rgb_image image;
    for (int y = 0; y < 256; ++y) // untouched everywhere but the cases
        for (int x = 0; x < 256; ++x)
            image.insert(image.end(), {40, 80, 120});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::size_t at = 1000 * i + 3; // spread over rows and columns
        page[at] = cases[i].held;
        image[3 * at] = cases[i].red;
        image[3 * at + 1] = cases[i].green;
        image[3 * at + 2] = cases[i].blue;
    }
    std::uint32_t expected_nearest = 0;
    for (const auto& c : cases)
        expected_nearest += c.nearest;
    EXPECT_EQ(matcher.map_page(image.data(), page.data()), expected_nearest);
    std::vector<std::uint8_t> expected(65536, 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        expected[1000 * i + 3] = cases[i].expected;
        EXPECT_EQ(page[1000 * i + 3], cases[i].expected) << cases[i].what;
    }
    EXPECT_EQ(page, expected); // nothing else moved
}

// Against a plain search over all 256 entries: random palettes with
// duplicates, random colours, each image mapped twice (the second time
// through the cache of recent answers).
TEST(ColourMatcher, NearestIsTheLowestIndexOfLeastSquaredDistance)
{
    std::mt19937 random(17);
    for (int round = 0; round < 4; ++round) {
        palette_fixture p;
        for (int i = 0; i < 256; ++i) // few levels, so many duplicates and ties
            p.set(i, random() % (round + 2) * 21, random() % 4 * 21, random() % 65);
        const palette_tables tables = p.tables();
        rgb_image image(3 * 65536);
        for (auto& component : image)
            component = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> expected(65536, 255); // the held index, where its colour is shown
        for (std::size_t i = 0; i < 65536; ++i) {
            if (packed_colour(image[3 * i], image[3 * i + 1], image[3 * i + 2]) == tables.packed[255])
                continue;
            int best = 1 << 30;
            for (int e = 0; e < 256; ++e) {
                const std::uint32_t c = tables.packed[e];
                const int dr = int(c >> 16 & 255) - image[3 * i], dg = int(c >> 8 & 255) - image[3 * i + 1],
                          db = int(c & 255) - image[3 * i + 2];
                if (dr * dr + dg * dg + db * db < best) {
                    best = dr * dr + dg * dg + db * db;
                    expected[i] = static_cast<std::uint8_t>(e);
                }
            }
        }
        colour_matcher matcher(tables);
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::uint8_t> page(65536, 255);
            matcher.map_page(image.data(), page.data());
            ASSERT_EQ(page, expected) << "round " << round << " pass " << pass;
        }
    }
}

} // namespace
