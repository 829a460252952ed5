// The PNG writer: every byte of its chunks checked here, the image data
// inflated back to the page; the smallest files (--best) the same but for
// their image data, which unfilters to the page; then, where the image tools
// are installed, the files of both read back by Pillow, ImageMagick and pngcheck.
#include "bench/texture_pages.h"
#include "format/png.h"
#include "tests/test_files.h"
#include "tools/source_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

namespace {

struct page_case {
    const char* name;
    source_writer::palette levels;
    source_writer::page indices;
};

void PrintTo(const page_case& c, std::ostream* out) { *out << c.name; }

template <typename Level>
source_writer::palette make_levels(Level level)
{
    source_writer::palette levels{};
    for (int i = 0; i < 768; ++i)
        levels[i] = static_cast<std::uint8_t>(level(i / 3, i % 3));
    return levels;
}

template <typename Index>
source_writer::page make_page(Index index)
{
    source_writer::page page(source_writer::page_size);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            page[y * 256 + x] = static_cast<std::uint8_t>(index(x, y));
    return page;
}

std::vector<page_case> page_cases()
{
    const auto wheel = make_levels([](int i, int c) { return (i * (c + 1) * 7 + c * 20) % 64; });
    std::uint32_t noise = 12345;
    return {
        {"one_colour", wheel, make_page([](int, int) { return 77; })},
        {"all_indices", wheel, make_page([](int x, int y) { return (x + y * 131) & 255; })},
        {"gradient", make_levels([](int i, int) { return i / 4; }), make_page([](int x, int y) { return (x + y) / 2; })},
        {"noise", wheel, make_page([&noise](int, int) { return (noise = noise * 1103515245 + 12345) >> 16 & 255; })},
        // Entries i and i + 128 alike; levels past 63 wrap when multiplied by 4.
        {"duplicates_and_levels_above_63", make_levels([](int i, int c) { return (i % 128) * 2 + c; }),
         make_page([](int x, int y) { return x ^ y; })},
        // Texture pages in ramps of shades, as the benchmark's are made.
        {"texture", texture_pages::ramp_palette(), texture_pages::make_page(0)},
        {"texture_2", texture_pages::ramp_palette(), texture_pages::make_page(2)},
    };
}

// Red, green, blue of each entry, as the BMPs show them: level × 4, wrapping.
bytes expanded_palette(const source_writer::palette& levels)
{
    bytes rgb;
    for (const std::uint8_t level : levels)
        rgb.push_back(static_cast<std::uint8_t>(level * 4 % 256));
    return rgb;
}

void encode_into(const page_case& c, bytes& file, png_writer& writer)
{
    writer.write_page(c.indices.data(), source_layout{}, expand_palette(c.levels.data()), file);
}

bytes encode(const page_case& c, const writer_settings& settings = {})
{
    bytes file;
    png_writer writer(settings);
    encode_into(c, file, writer);
    return file;
}

const writer_settings smallest{true};

// CRC-32 as the PNG format defines it, bit by bit: a check apart from zlib's.
std::uint32_t png_crc(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t be32(const bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

struct chunk {
    std::string type;
    bytes data;
};

// The chunks after the signature; a bad length or CRC fails the test.
std::vector<chunk> chunks_of(const bytes& file)
{
    std::vector<chunk> chunks;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::uint32_t length = be32(file, at);
        if (at + 12 + length > file.size())
            break;
        chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                          bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
        EXPECT_EQ(be32(file, at + 8 + length), png_crc(file.data() + at + 4, 4 + length)) << chunks.back().type;
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size()) << "bytes beyond the last whole chunk";
    return chunks;
}

bytes inflated(const bytes& stream)
{
    bytes out(2 * source_writer::page_size);
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(size);
    return out;
}

// The indices of 256 rows of 256, each behind its filter type (0 to 4, as
// the PNG format defines them), and the types, top row first.
std::pair<bytes, bytes> unfiltered(const bytes& rows)
{
    constexpr std::size_t width = 256;
    bytes indices, types;
    for (std::size_t y = 0; y * (width + 1) < rows.size(); ++y) {
        const std::uint8_t type = rows[y * (width + 1)];
        types.push_back(type);
        for (std::size_t x = 0; x < width; ++x) {
            const int a = x > 0 ? indices[y * width + x - 1] : 0, b = y > 0 ? indices[(y - 1) * width + x] : 0,
                      c = x > 0 && y > 0 ? indices[(y - 1) * width + x - 1] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            EXPECT_LE(type, 4) << "row " << y;
            indices.push_back(static_cast<std::uint8_t>(rows[y * (width + 1) + 1 + x] + predicted[type % 5]));
        }
    }
    return {indices, types};
}

class PngPages : public ::testing::TestWithParam<page_case> {};

TEST_P(PngPages, FileIsTheFiveChunksWithThePagesIndicesAndPalette)
{
    const page_case& c = GetParam();
    const bytes file = encode(c);
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(bytes(file.begin(), file.begin() + 8), (bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    const std::vector<chunk> chunks = chunks_of(file);
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[0].data, (bytes{0, 0, 1, 0, 0, 0, 1, 0, 8, 3, 0, 0, 0})); // 256 × 256, 8 bits, indexed
    EXPECT_EQ(chunks[1].type, "PLTE");
    EXPECT_EQ(chunks[1].data, expanded_palette(c.levels));
    EXPECT_EQ(chunks[2].type, "pHYs");
    EXPECT_EQ(chunks[2].data, (bytes{0, 0, 0x2E, 0x25, 0, 0, 0x2E, 0x25, 1})); // 11813 per metre
    EXPECT_EQ(chunks[3].type, "IDAT");
    EXPECT_EQ(chunks[4].type, "IEND");
    EXPECT_TRUE(chunks[4].data.empty());

    bytes expected_rows; // each row behind filter type 0, top row first
    for (std::size_t row = 0; row < 256; ++row) {
        expected_rows.push_back(0);
        expected_rows.insert(expected_rows.end(), c.indices.begin() + row * 256, c.indices.begin() + row * 256 + 256);
    }
    EXPECT_EQ(inflated(chunks[3].data), expected_rows);
}

// The smallest file holds the default one's chunks but for IDAT, whose rows,
// all behind one filter type, unfilter to the page; it is never larger, and
// smaller for a page that compresses.
TEST_P(PngPages, SmallestFileHoldsTheSameIndicesAndPaletteInNoMoreBytes)
{
    const page_case& c = GetParam();
    const bytes file = encode(c, smallest), usual = encode(c);
    EXPECT_EQ(bytes(file.begin(), file.begin() + 8), bytes(usual.begin(), usual.begin() + 8));
    const std::vector<chunk> chunks = chunks_of(file), usual_chunks = chunks_of(usual);
    ASSERT_EQ(chunks.size(), 5u);
    for (std::size_t i : {0, 1, 2, 4}) {
        EXPECT_EQ(chunks[i].type, usual_chunks[i].type);
        EXPECT_EQ(chunks[i].data, usual_chunks[i].data) << chunks[i].type;
    }
    ASSERT_EQ(chunks[3].type, "IDAT");
    const auto [indices, types] = unfiltered(inflated(chunks[3].data));
    EXPECT_EQ(indices, c.indices);
    EXPECT_EQ(types, bytes(256, types.at(0))) << "rows behind different filter types";
    EXPECT_LE(file.size(), usual.size());
    if (usual.size() < source_writer::page_size / 2) {
        EXPECT_LT(file.size(), usual.size());
    }
}

// The choice of filter falls to each of those tried on some page: the ramp
// palette's smooth shading to sub or Paeth, noise to 0.
TEST(PngWriter, SmallestFilesTakeEachFilterWhereItIsSmallest)
{
    std::set<int> chosen;
    for (const page_case& c : page_cases())
        chosen.insert(inflated(chunks_of(encode(c, smallest)).at(3).data).at(0));
    EXPECT_EQ(chosen, (std::set<int>{0, 1, 4}));
}

// ---- read back by the usual tools, where they are installed ----------------

#if defined(PYTHON3_PROGRAM)

void write_bytes(const fs::path& path, const bytes& data)
{
    ASSERT_TRUE(test_files::write_bytes(path, data)) << path;
}

// What `command` printed on either stream, and its exit status.
std::pair<std::string, int> run(const std::string& command, const fs::path& output)
{
    const int status = std::system((command + " >" + output.string() + " 2>&1").c_str());
    return {test_files::read_text(output), status};
}

// Tests run in parallel processes: each its own files.
struct temporary_files {
    explicit temporary_files(const char* name)
        : base(fs::temp_directory_path() / ("vexapage-png-" + std::string(name) + "-" + std::to_string(::getpid()))) {}
    fs::path base;
    fs::path with(const char* extension) const { return base.string() + extension; }
    ~temporary_files()
    {
        for (const char* extension : {".png", ".raw", ".pal", ".ppm", ".out"})
            fs::remove(with(extension));
    }
};

TEST_P(PngPages, PillowImageMagickAndPngcheckReadItBack)
{
    const page_case& c = GetParam();
    const temporary_files files(c.name);
    const fs::path png = files.with(".png"), raw = files.with(".raw"), pal = files.with(".pal"), ppm = files.with(".ppm");
    const bytes palette = expanded_palette(c.levels);
    write_bytes(raw, c.indices);
    write_bytes(pal, palette);
    // The picture as it must look, made here from the page and its palette.
    bytes picture = {'P', '6', '\n', '2', '5', '6', ' ', '2', '5', '6', '\n', '2', '5', '5', '\n'};
    for (const std::uint8_t index : c.indices)
        picture.insert(picture.end(), palette.begin() + 3 * index, palette.begin() + 3 * index + 3);
    write_bytes(ppm, picture);
    const fs::path out = files.with(".out");
    for (const bool smallest_file : {false, true}) {
        SCOPED_TRACE(smallest_file ? "smallest" : "as usual");
        write_bytes(png, encode(c, writer_settings{smallest_file}));

        const std::string pillow_script =
            "import sys\n"
            "from PIL import Image\n"
            "im = Image.open(sys.argv[1])\n"
            "print(im.mode, im.size, im.tobytes() == open(sys.argv[2], \"rb\").read(),"
            " bytes(im.getpalette()) == open(sys.argv[3], \"rb\").read())\n";
        EXPECT_EQ(run(std::string(PYTHON3_PROGRAM) + " -c '" + pillow_script + "' " + png.string() + " " + raw.string() + " " + pal.string(), out),
                  (std::pair<std::string, int>{"P (256, 256) True True\n", 0}));

        const auto [identified, identify_status] = run(std::string(IMAGEMAGICK_IDENTIFY) + " -format '%w %h %z %r' " + png.string(), out);
        EXPECT_EQ(identify_status, 0);
        EXPECT_EQ(identified.rfind("256 256 8 PseudoClass ", 0), 0u) << identified;
        // The number of pixels that differ from the expected picture.
        EXPECT_EQ(run(std::string(IMAGEMAGICK_COMPARE) + " -metric AE " + png.string() + " " + ppm.string() + " null:", out),
                  (std::pair<std::string, int>{"0", 0}));

        const auto [checked, check_status] = run(std::string(PNGCHECK_PROGRAM) + " -v " + png.string(), out);
        EXPECT_EQ(check_status, 0) << checked;
        EXPECT_NE(checked.find("No errors detected"), std::string::npos) << checked;
    }
}

#endif

INSTANTIATE_TEST_SUITE_P(Cases, PngPages, ::testing::ValuesIn(page_cases()),
                         [](const ::testing::TestParamInfo<page_case>& info) { return std::string(info.param.name); });

// One writer serves every page: pages encoded in any order, into a buffer
// holding anything, give the same files as fresh writers do, as usual and
// smallest.
TEST(PngWriter, SamePageGivesTheSameFileWhateverCameBefore)
{
    const std::vector<page_case> cases = page_cases();
    for (const writer_settings settings : {writer_settings{}, smallest}) {
        std::vector<bytes> first;
        for (const page_case& c : cases)
            first.push_back(encode(c, settings));
        bytes file(100000, 0xEE);
        png_writer writer(settings);
        for (std::size_t i = cases.size(); i-- > 0;) {
            encode_into(cases[i], file, writer);
            EXPECT_EQ(file, first[i]) << cases[i].name << (settings.smallest ? ", smallest" : "");
        }
    }
}

} // namespace
