// Images decoded for packing: the indices and colour table of colour-mapped
// files in every format, whether they keep their indices, whether an image
// shows its page; and the BMP headers and RLE pixels paint programs write,
// built here byte by byte, and made by ImageMagick where it is installed.
#include "format/bmp.h"
#include "format/image_format.h"
#include "format/png.h"
#include "format/tga.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bytes = std::vector<std::uint8_t>;

void put_le(bytes& out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out.push_back(std::uint8_t(value >> 8 * i));
}

void put_be32(bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

bytes joined(std::initializer_list<bytes> pieces)
{
    bytes all;
    for (const bytes& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// ---- palettes and pages -------------------------------------------------------

// Every entry a colour of its own, but entry 140 shows entry 5's, as sources'
// palettes repeat colours. `changed`: entry 200 (used by no page here) one
// level off, as a paint program's own table might be.
palette_tables test_palette(bool changed = false)
{
    std::uint8_t levels[768];
    for (int i = 0; i < 256; ++i) {
        levels[3 * i] = std::uint8_t(i % 64);
        levels[3 * i + 1] = std::uint8_t(i / 64 * 16 + 3);
        levels[3 * i + 2] = std::uint8_t(i * 7 % 64);
    }
    std::copy(levels + 3 * 5, levels + 3 * 5 + 3, levels + 3 * 140);
    if (changed)
        ++levels[3 * 200];
    return expand_palette(levels);
}

constexpr int side = 256;
constexpr std::size_t page_pixels = std::size_t(side) * side;
constexpr std::size_t duplicate_at = 1000; // where the page holds 140, which shows as 5 does

// A page using every index but 200, 140 once only; rows all different.
bytes test_page()
{
    bytes page(page_pixels);
    for (std::size_t i = 0; i < page.size(); ++i) {
        const std::uint8_t index = std::uint8_t(i * 7 + i / 256 * 3);
        page[i] = index == 140 || index == 200 ? 5 : index;
    }
    page[duplicate_at] = 140;
    return page;
}

bytes table_of(const palette_tables& palette, std::size_t entries = 256)
{
    bytes table;
    for (std::size_t i = 0; i < entries; ++i)
        table.insert(table.end(), {palette.red[i], palette.green[i], palette.blue[i]});
    return table;
}

bytes coloured(const bytes& indices, const bytes& table)
{
    bytes rgb;
    for (const std::uint8_t i : indices)
        rgb.insert(rgb.end(), &table[3 * i], &table[3 * i] + 3);
    return rgb;
}

bytes written(image_format format, const bytes& page, const palette_tables& palette)
{
    bytes file;
    format->make_writer({})->write(page.data(), side, side, side, palette, file);
    return file;
}

// ---- BMP files, byte by byte ------------------------------------------------------

// The file header, then the info header, `after` it (masks, colour table)
// and the rows: bfOffBits is where the rows start.
bytes bmp_file(const bytes& info, const bytes& after, const bytes& rows)
{
    bytes file = {'B', 'M'};
    const std::uint32_t pixels_at = std::uint32_t(14 + info.size() + after.size());
    put_le(file, pixels_at + std::uint32_t(rows.size()), 4);
    put_le(file, 0, 4);
    put_le(file, pixels_at, 4);
    return joined({file, info, after, rows});
}

struct masks {
    std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};

// A Windows info header of `size` bytes (40, 52, 56, 108, 124): the masks
// from 52 on, the rest 0.
bytes windows_info(std::uint32_t size, int width, int height, int bits, std::uint32_t compression = 0,
                   std::uint32_t colours_used = 0, masks m = {})
{
    bytes info;
    put_le(info, size, 4);
    put_le(info, std::uint32_t(width), 4);
    put_le(info, std::uint32_t(height), 4);
    put_le(info, 1, 2);
    put_le(info, std::uint32_t(bits), 2);
    for (const std::uint32_t field : {compression, 0u, 11813u, 11813u, colours_used, 0u})
        put_le(info, field, 4);
    if (size >= 52)
        for (const std::uint32_t mask : {m.red, m.green, m.blue})
            put_le(info, mask, 4);
    if (size >= 56)
        put_le(info, m.alpha, 4);
    info.resize(size, 0);
    return info;
}

// OS/2 1.x's 12 bytes.
bytes core_info(int width, int height, int bits)
{
    bytes info;
    put_le(info, 12, 4);
    for (const int field : {width, height, 1, bits})
        put_le(info, std::uint32_t(field), 2);
    return info;
}

// OS/2 2.x's header of `size` bytes (16 to 64): the Windows fields as far
// as it reaches, then its own, all 0.
bytes os2_info(std::uint32_t size, int width, int height, int bits, std::uint32_t compression = 0,
               std::uint32_t colours_used = 0)
{
    bytes info = windows_info(40, width, height, bits, compression, colours_used);
    info[0] = std::uint8_t(size);
    info.resize(size, 0);
    return info;
}

// A colour table of `entry_size`-byte entries (3: OS/2 1.x; 4: the rest).
bytes bmp_table(const bytes& rgb, int entry_size)
{
    bytes table;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        table.insert(table.end(), {rgb[i + 2], rgb[i + 1], rgb[i]});
        if (entry_size == 4)
            table.push_back(0);
    }
    return table;
}

// `indices` (top row first) as stored rows of `bits`-bit indices, packed
// high bits first, each row padded to 4 bytes, bottom row first unless
// `top_down`.
bytes index_rows(const bytes& indices, int width, int height, int bits, bool top_down = false)
{
    const std::size_t row_size = (std::size_t(width) * bits + 31) / 32 * 4;
    bytes rows(row_size * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t stored = std::size_t(top_down ? y : height - 1 - y), at = std::size_t(x) * bits;
            rows[stored * row_size + at / 8] |= std::uint8_t(indices[y * width + x] << (8 - bits - at % 8));
        }
    return rows;
}

// Pixels of `size` bytes each (2: 16 bits, 3: blue, green, red, 4: 32
// bits), top row first, as stored rows bottom row first, padded to 4 bytes.
bytes word_rows(const std::vector<std::uint32_t>& pixels, int width, int height, int size)
{
    const std::size_t row_size = (std::size_t(width) * size + 3) / 4 * 4;
    bytes rows;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x)
            put_le(rows, pixels[std::size_t(y) * width + x], size);
        rows.resize(rows.size() + row_size - std::size_t(width) * size, 0);
    }
    return rows;
}

// ---- PNG files, byte by byte ------------------------------------------------------

void png_chunk(bytes& out, const char* type, const bytes& data)
{
    put_be32(out, std::uint32_t(data.size()));
    const bytes typed = joined({bytes(type, type + 4), data});
    out.insert(out.end(), typed.begin(), typed.end());
    put_be32(out, std::uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

// An indexed PNG of `depth`-bit indices (top row first) and the palette
// `rgb`, compressed by zlib.
bytes indexed_png(const bytes& indices, int width, int height, int depth, const bytes& rgb)
{
    const std::size_t row_size = (std::size_t(width) * depth + 7) / 8;
    bytes rows((1 + row_size) * height, 0); // each row behind filter type 0
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::size_t at = std::size_t(x) * depth;
            rows[y * (1 + row_size) + 1 + at / 8] |= std::uint8_t(indices[y * width + x] << (8 - depth - at % 8));
        }
    uLongf packed_size = compressBound(uLong(rows.size()));
    bytes packed(packed_size);
    compress(packed.data(), &packed_size, rows.data(), uLong(rows.size()));
    packed.resize(packed_size);
    bytes header;
    put_be32(header, std::uint32_t(width));
    put_be32(header, std::uint32_t(height));
    header.insert(header.end(), {std::uint8_t(depth), 3, 0, 0, 0});
    bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    png_chunk(file, "IHDR", header);
    png_chunk(file, "PLTE", rgb);
    png_chunk(file, "IDAT", packed);
    png_chunk(file, "IEND", {});
    return file;
}

// ---- TGA files, byte by byte ------------------------------------------------------

// A colour-mapped TGA, top row first: a map of 24-bit entries `rgb` whose
// first is index `first`'s, then 8-bit indices.
bytes mapped_tga(const bytes& indices, int width, int height, int first, const bytes& rgb)
{
    bytes file = {0, 1, 1};
    put_le(file, std::uint32_t(first), 2);
    put_le(file, std::uint32_t(rgb.size() / 3), 2);
    file.insert(file.end(), {24, 0, 0, 0, 0});
    put_le(file, std::uint32_t(width), 2);
    put_le(file, std::uint32_t(height), 2);
    file.insert(file.end(), {8, 0x20});
    return joined({file, bmp_table(rgb, 3), indices});
}

decoded_image decode(const bytes& file, int width, int height, std::string& fault)
{
    return decode_image(file.data(), file.size(), width, height, fault);
}

bytes pixels_of(const decoded_image& image, int width, int height)
{
    return image.pixels ? bytes(image.pixels.get(), image.pixels.get() + 3 * std::size_t(width) * height) : bytes();
}

// ---- indices and tables -------------------------------------------------------------

// Our own files and a paint program's 8-bit BMP, whose table is the
// palette: the page's indices come back as they are, 140 where it shows
// as 5 does. With one entry of the table changed, the indices are still the
// file's, but not to be kept.
TEST(ImageDecode, ColourMappedFilesGiveTheirIndicesAndTable)
{
    const bytes page = test_page();
    const struct {
        const char* name;
        bytes (*file)(const bytes& page, const palette_tables& palette);
    } formats[] = {
        {"PNG", [](const bytes& p, const palette_tables& t) { return written(&png_format, p, t); }},
        {"TGA", [](const bytes& p, const palette_tables& t) { return written(&tga_format, p, t); }},
        {"8-bit BMP", [](const bytes& p, const palette_tables& t) {
             return bmp_file(windows_info(40, side, side, 8), bmp_table(table_of(t), 4), index_rows(p, side, side, 8));
         }},
    };
    for (const auto& f : formats)
        for (const bool changed : {false, true}) {
            const palette_tables table = test_palette(changed);
            std::string fault;
            const decoded_image image = decode(f.file(page, table), side, side, fault);
            ASSERT_NE(image.pixels, nullptr) << f.name << ": " << fault;
            EXPECT_TRUE(image.indices == page) << f.name;
            EXPECT_EQ(image.indices[duplicate_at], 140) << f.name;
            EXPECT_EQ(image.colours, table_of(table)) << f.name;
            EXPECT_TRUE(pixels_of(image, side, side) == coloured(page, table_of(table))) << f.name;
            EXPECT_EQ(keeps_indices(image, test_palette()), !changed) << f.name << (changed ? ", changed" : "");
        }
}

// A table may be shorter than the palette and still be it; one longer than
// 256 entries, or a file without a table, never keeps its indices.
TEST(ImageDecode, TablesShorterThanThePaletteCanKeepTheirIndices)
{
    const palette_tables palette = test_palette();
    const bytes indices = {0, 1, 15, 7};
    bytes long_map = table_of(palette);
    long_map.insert(long_map.end(), 3 * 44, 0);
    const struct {
        const char* name;
        bytes file;
        bool colour_mapped, kept;
    } cases[] = {
        {"4-bit PNG of 16 entries", indexed_png(indices, 2, 2, 4, table_of(palette, 16)), true, true},
        {"4-bit BMP of biClrUsed 16", bmp_file(windows_info(40, 2, 2, 4, 0, 16), bmp_table(table_of(palette, 16), 4),
                                               index_rows(indices, 2, 2, 4)), true, true},
        {"TGA of a 300-entry map", mapped_tga(indices, 2, 2, 0, long_map), true, false},
        {"24-bit BMP", bmp_file(windows_info(40, 2, 2, 24), {}, word_rows({0, 0, 0, 0}, 2, 2, 3)), false, false},
    };
    for (const auto& c : cases) {
        std::string fault;
        const decoded_image image = decode(c.file, 2, 2, fault);
        ASSERT_NE(image.pixels, nullptr) << c.name << ": " << fault;
        EXPECT_EQ(image.indices.empty(), !c.colour_mapped) << c.name;
        EXPECT_EQ(image.colours.empty(), !c.colour_mapped) << c.name;
        EXPECT_EQ(keeps_indices(image, palette), c.kept) << c.name;
    }
}

// Indices packed below 8 bits, rows padded (BMP) or not (PNG), in either
// row order, come out the same: one per pixel, top row first, beside the
// table as the file counts it.
TEST(ImageDecode, IndicesAtEveryDepthAndRowOrder)
{
    constexpr int width = 5, height = 3; // rows of 5 indices need padding at every depth
    const bytes rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};
    const auto entries = [&](std::size_t count) {
        bytes table;
        for (std::size_t i = 0; i < count; ++i)
            table.insert(table.end(), &rgb[3 * (i % 6)], &rgb[3 * (i % 6)] + 3);
        return table;
    };
    // A BMP of `table` entries (biClrUsed `used`), rows in either order.
    const auto bmp = [&](int bits, std::size_t table, std::uint32_t used, const bytes& indices, bool top_down) {
        return bmp_file(windows_info(40, width, top_down ? -height : height, bits, 0, used),
                        bmp_table(entries(table), 4), index_rows(indices, width, height, bits, top_down));
    };
    const bytes two = {1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0};
    const bytes four = {3, 0, 2, 1, 3, 2, 2, 0, 1, 1, 0, 3, 3, 1, 2};
    const bytes six = {5, 0, 4, 1, 3, 2, 2, 4, 1, 5, 0, 3, 3, 5, 4};
    const struct {
        const char* name;
        bytes file, indices;
        std::size_t table_entries;
    } cases[] = {
        {"1-bit PNG", indexed_png(two, width, height, 1, entries(2)), two, 2},
        {"2-bit PNG", indexed_png(four, width, height, 2, entries(4)), four, 4},
        {"4-bit PNG", indexed_png(six, width, height, 4, entries(6)), six, 6},
        {"8-bit PNG", indexed_png(six, width, height, 8, entries(6)), six, 6},
        {"1-bit BMP", bmp(1, 2, 0, two, false), two, 2},
        {"1-bit BMP, top-down", bmp(1, 2, 0, two, true), two, 2},
        {"4-bit BMP, 2^4 entries", bmp(4, 16, 0, six, false), six, 16},
        {"4-bit BMP, top-down, biClrUsed 6", bmp(4, 6, 6, six, true), six, 6},
        {"8-bit BMP, biClrUsed 6", bmp(8, 6, 6, six, false), six, 6},
        {"8-bit BMP, top-down, biClrUsed 6", bmp(8, 6, 6, six, true), six, 6},
    };
    for (const auto& c : cases) {
        std::string fault;
        const decoded_image image = decode(c.file, width, height, fault);
        ASSERT_NE(image.pixels, nullptr) << c.name << ": " << fault;
        EXPECT_EQ(image.indices, c.indices) << c.name;
        EXPECT_EQ(image.colours, entries(c.table_entries)) << c.name;
        EXPECT_EQ(pixels_of(image, width, height), coloured(c.indices, image.colours)) << c.name;
    }
}

// A colour-mapped TGA's indices are its stored values: its map's entry k is
// index first + k's, and the entries below first, which it leaves out, are
// black, so that the table still lines up with the palette.
TEST(ImageDecode, TgaMapFromAFirstEntryLinesUpWithThePalette)
{
    std::uint8_t levels[768] = {}; // entries 0 to 2 black, as the map leaves them
    for (int i = 3; i < 256; ++i)
        levels[3 * i] = levels[3 * i + 1] = levels[3 * i + 2] = std::uint8_t(i % 64);
    palette_tables palette = expand_palette(levels);
    const bytes indices = {3, 4, 5, 3};
    const bytes all = table_of(palette), entries_3_to_5(all.begin() + 9, all.begin() + 18);
    std::string fault;
    const decoded_image image = decode(mapped_tga(indices, 2, 2, 3, entries_3_to_5), 2, 2, fault);
    ASSERT_NE(image.pixels, nullptr) << fault;
    EXPECT_EQ(image.indices, indices);
    EXPECT_EQ(image.colours, table_of(palette, 6));
    EXPECT_TRUE(keeps_indices(image, palette));
    palette.red[1] = 9; // an entry below the map's first, not black
    EXPECT_FALSE(keeps_indices(image, palette));
}

// ---- whether an image shows its page ---------------------------------------------------

bytes rgb_bmp(const bytes& rgb, int width, int height, bool top_down)
{
    std::vector<std::uint32_t> pixels;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        pixels.push_back(rgb[i + 2] | rgb[i + 1] << 8 | std::uint32_t(rgb[i]) << 16);
    bytes rows = word_rows(pixels, width, height, 3);
    if (top_down) { // the rows the other way up
        const std::size_t row_size = rows.size() / height;
        bytes flipped;
        for (int r = height - 1; r >= 0; --r)
            flipped.insert(flipped.end(), rows.begin() + r * row_size, rows.begin() + (r + 1) * row_size);
        rows = flipped;
    }
    return bmp_file(windows_info(40, width, top_down ? -height : height, 24), {}, rows);
}

TEST(ImageShowsPage, IndexForIndexWhereKeptElseColourForColour)
{
    const palette_tables palette = test_palette(), other_table = test_palette(true);
    const bytes page = test_page(), colours = coloured(page, table_of(palette));
    bytes swapped = page; // one pixel's index for another of the same colour
    swapped[duplicate_at] = 5;
    bytes repainted = page;
    repainted[77] = std::uint8_t(page[77] + 1);
    const bytes ours = written(&bmp_format, page, palette);
    bytes repainted_colours = colours;
    repainted_colours[3 * 77 + 1] ^= 4;
    const struct {
        const char* name;
        bytes file;
        bool shows;
    } cases[] = {
        {"our BMP", ours, true},
        {"our PNG", written(&png_format, page, palette), true},
        {"our TGA", written(&tga_format, page, palette), true},
        {"a top-down 24-bit BMP of its colours", rgb_bmp(colours, side, side, true), true},
        {"a PNG with another table, same colours", written(&png_format, page, other_table), true},
        {"a BMP with a duplicate's index swapped", written(&bmp_format, swapped, palette), true},
        {"a PNG with another table and a duplicate's index swapped", written(&png_format, swapped, other_table), true},
        {"a PNG with a duplicate's index swapped", written(&png_format, swapped, palette), false},
        {"a TGA with a duplicate's index swapped", written(&tga_format, swapped, palette), false},
        {"a PNG with one pixel repainted", written(&png_format, repainted, palette), false},
        {"a 24-bit BMP with one pixel off by a level", rgb_bmp(repainted_colours, side, side, false), false},
        {"an image of another size", rgb_bmp(bytes(3 * 4 * 4, 0), 4, 4, false), false},
        {"a BMP cut short", bytes(ours.begin(), ours.end() - 1), false},
        {"no image", {'t', 'e', 'x', 't'}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_shows_page(c.file.data(), c.file.size(), page.data(), source_layout{}, palette), c.shows) << c.name;
}

// ---- BMP headers ----------------------------------------------------------------

// A 3 x 2 picture, top row first: rows of 3 pixels need padding at every depth.
constexpr int picture_width = 3, picture_height = 2;

const bytes red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255}, white = {255, 255, 255}, black = {0, 0, 0};

// The words of the 3 x 2 picture red, green, blue / white, black, `mid`
// under 16- or 32-bit `m`; its colours as decoded, `mid` given as 5 and 6
// bits widen (16 of 31: 132, 32 of 63: 130).
struct word_picture {
    std::vector<std::uint32_t> words;
    bytes rgb;
};

word_picture primaries(const masks& m, std::uint32_t mid_word, const bytes& mid)
{
    return {{m.red, m.green, m.blue, m.red | m.green | m.blue, 0, mid_word}, joined({red, green, blue, white, black, mid})};
}

const masks r5g6b5 = {0xF800, 0x07E0, 0x001F}, x1r5g5b5 = {0x7C00, 0x03E0, 0x001F},
            a1r5g5b5 = {0x7C00, 0x03E0, 0x001F, 0x8000}, x8r8g8b8 = {0xFF0000, 0xFF00, 0xFF},
            a8r8g8b8 = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, b8g8r8x8 = {0xFF00, 0xFF0000, 0xFF000000};

const word_picture picture_565 = primaries(r5g6b5, 16 << 11 | 32 << 5 | 16, {132, 130, 132});
const word_picture picture_555 = primaries(x1r5g5b5, 16 << 10 | 16 << 5 | 16, {132, 132, 132});
const word_picture picture_8888 = primaries(x8r8g8b8, 0x00336699, {0x33, 0x66, 0x99});
const word_picture picture_b8g8r8x8 = primaries(b8g8r8x8, 0x99663300, {0x33, 0x66, 0x99});

// With alpha set in every word, which is dropped.
word_picture with_alpha(word_picture p, std::uint32_t alpha)
{
    for (std::uint32_t& word : p.words)
        word |= alpha;
    return p;
}

bytes masks_after(const masks& m, bool with_alpha_mask = false)
{
    bytes out;
    for (const std::uint32_t mask : {m.red, m.green, m.blue})
        put_le(out, mask, 4);
    if (with_alpha_mask)
        put_le(out, m.alpha, 4);
    return out;
}

struct header_case {
    const char* name;
    bytes file;
    bytes rgb;     // the picture decoded
    bytes indices; // and its indices; empty unless indexed
};

header_case words_case(const char* name, const bytes& info, const bytes& after, const word_picture& p, int size)
{
    return {name, bmp_file(info, after, word_rows(p.words, picture_width, picture_height, size)), p.rgb, {}};
}

// An indexed picture: `indices` (top row first) in a table of six colours,
// the table cut to `entries`.
header_case indexed_case(const char* name, const bytes& info, int bits, int entry_size, std::size_t entries)
{
    const bytes six = joined({red, green, blue, white, black, {132, 130, 132}});
    const bytes indices = bits == 1 ? bytes{1, 0, 0, 1, 1, 0} : bytes{0, 1, 2, 3, 4, 5};
    bytes table = six;
    table.resize(3 * entries, 7); // entries past the six: grey 7, used by no pixel
    return {name, bmp_file(info, bmp_table(table, entry_size), index_rows(indices, picture_width, picture_height, bits)),
            coloured(indices, table), indices};
}

header_case rgb_case(const char* name, const bytes& info)
{
    const bytes rgb = joined({red, green, blue, white, black, {132, 130, 132}});
    std::vector<std::uint32_t> pixels;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        pixels.push_back(rgb[i + 2] | rgb[i + 1] << 8 | std::uint32_t(rgb[i]) << 16);
    return {name, bmp_file(info, {}, word_rows(pixels, picture_width, picture_height, 3)), rgb, {}};
}

// Every kind of info header, each depth it takes: the BMPs image editors
// write with and without colour space information, and OS/2's.
TEST(BmpHeaders, EveryKindDecodesToItsPicture)
{
    constexpr int w = picture_width, h = picture_height;
    constexpr std::uint32_t bit_fields = 3, alpha_bit_fields = 6;
    const header_case cases[] = {
        words_case("V2, 16-bit R5G6B5", windows_info(52, w, h, 16, bit_fields, 0, r5g6b5), {}, picture_565, 2),
        words_case("V2, 16-bit X1R5G5B5", windows_info(52, w, h, 16, bit_fields, 0, x1r5g5b5), {}, picture_555, 2),
        words_case("V2, 32-bit X8R8G8B8", windows_info(52, w, h, 32, bit_fields, 0, x8r8g8b8), {}, picture_8888, 4),
        words_case("V2, 32-bit B8G8R8X8", windows_info(52, w, h, 32, bit_fields, 0, b8g8r8x8), {}, picture_b8g8r8x8, 4),
        words_case("V3, 16-bit R5G6B5", windows_info(56, w, h, 16, bit_fields, 0, r5g6b5), {}, picture_565, 2),
        words_case("V3, 16-bit X1R5G5B5", windows_info(56, w, h, 16, bit_fields, 0, x1r5g5b5), {}, picture_555, 2),
        words_case("V3, 16-bit A1R5G5B5", windows_info(56, w, h, 16, bit_fields, 0, a1r5g5b5), {},
                   with_alpha(picture_555, 0x8000), 2),
        words_case("V3, 32-bit X8R8G8B8", windows_info(56, w, h, 32, bit_fields, 0, x8r8g8b8), {}, picture_8888, 4),
        words_case("V3, 32-bit A8R8G8B8", windows_info(56, w, h, 32, bit_fields, 0, a8r8g8b8), {},
                   with_alpha(picture_8888, 0x80000000), 4),
        words_case("40 bytes and masks, 16-bit R5G6B5", windows_info(40, w, h, 16, bit_fields), masks_after(r5g6b5),
                   picture_565, 2),
        words_case("40 bytes and masks with alpha, 32-bit A8R8G8B8", windows_info(40, w, h, 32, alpha_bit_fields),
                   masks_after(a8r8g8b8, true), with_alpha(picture_8888, 0xFF000000), 4),
        words_case("40 bytes, 16 bits without masks: X1R5G5B5", windows_info(40, w, h, 16), {}, picture_555, 2),
        words_case("40 bytes, 32 bits without masks: X8R8G8B8", windows_info(40, w, h, 32), {}, picture_8888, 4),
        words_case("V4, 16-bit R5G6B5", windows_info(108, w, h, 16, bit_fields, 0, r5g6b5), {}, picture_565, 2),
        words_case("V5, 32-bit A8R8G8B8", windows_info(124, w, h, 32, bit_fields, 0, a8r8g8b8), {},
                   with_alpha(picture_8888, 0xFF000000), 4),
        words_case("V5, 16 bits without bit fields: its masks ignored", windows_info(124, w, h, 16, 0, 0, r5g6b5), {},
                   picture_555, 2),
        indexed_case("40 bytes, 1-bit", windows_info(40, w, h, 1), 1, 4, 2),
        indexed_case("V5, 8-bit, biClrUsed 6", windows_info(124, w, h, 8, 0, 6), 8, 4, 6),
        indexed_case("OS/2 1.x, 1-bit, as ImageMagick's BMP2: writes", core_info(w, h, 1), 1, 3, 2),
        indexed_case("OS/2 1.x, 4-bit", core_info(w, h, 4), 4, 3, 16),
        indexed_case("OS/2 1.x, 8-bit", core_info(w, h, 8), 8, 3, 256),
        rgb_case("OS/2 1.x, 24-bit", core_info(w, h, 24)),
        indexed_case("OS/2 2.x of 16 bytes, 1-bit", os2_info(16, w, h, 1), 1, 4, 2),
        indexed_case("OS/2 2.x of 16 bytes, 4-bit", os2_info(16, w, h, 4), 4, 4, 16),
        indexed_case("OS/2 2.x of 16 bytes, 8-bit", os2_info(16, w, h, 8), 8, 4, 256),
        rgb_case("OS/2 2.x of 16 bytes, 24-bit", os2_info(16, w, h, 24)),
        indexed_case("OS/2 2.x of 64 bytes, 4-bit, 6 colours used", os2_info(64, w, h, 4, 0, 6), 4, 4, 6),
        indexed_case("OS/2 2.x of 64 bytes, 8-bit", os2_info(64, w, h, 8), 8, 4, 256),
        rgb_case("OS/2 2.x of 64 bytes, 24-bit", os2_info(64, w, h, 24)),
    };
    for (const header_case& c : cases) {
        ASSERT_TRUE(bmp_format.recognises(c.file.data(), c.file.size())) << c.name;
        std::string fault;
        const decoded_image image = decode(c.file, w, h, fault);
        ASSERT_NE(image.pixels, nullptr) << c.name << ": " << fault;
        EXPECT_EQ(pixels_of(image, w, h), c.rgb) << c.name;
        EXPECT_EQ(image.indices, c.indices) << c.name;
    }
}

TEST(BmpHeaders, RefusesWhatItCannotUse)
{
    constexpr int w = picture_width, h = picture_height;
    const bytes two_rows = index_rows({0, 1, 2, 3, 4, 5}, w, h, 8);
    const bytes fives = index_rows({5, 5, 5, 5, 5, 5}, w, h, 4);
    const bytes words = word_rows({1, 2, 3, 4, 5, 6}, w, h, 2);
    const bytes rows_24 = word_rows({1, 2, 3, 4, 5, 6}, w, h, 3), rows_32 = word_rows({1, 2, 3, 4, 5, 6}, w, h, 4);
    bytes planes = windows_info(40, w, h, 24);
    planes[12] = 2;
    const bytes good = bmp_file(windows_info(40, w, h, 24), {}, rows_24);
    bytes inside_headers = good;
    inside_headers[10] = 40; // bfOffBits inside the info header
    const bytes v5 = bmp_file(windows_info(124, w, h, 24), {}, {});
    const bytes masks_cut = bmp_file(windows_info(40, w, h, 16, 3), {0xFF, 0xFF}, {});
    bytes huge_header = good;
    huge_header[14] = 0xF0, huge_header[15] = huge_header[16] = huge_header[17] = 0xFF; // biSize 0xFFFFFFF0
    const struct {
        const char* name;
        bytes file;
        std::string fault;
    } refusals[] = {
        {"OS/2 2.x RLE24", bmp_file(os2_info(64, w, h, 24, 4), {}, two_rows), "RLE24-compressed BMP; save it uncompressed"},
        {"OS/2 2.x Huffman 1D", bmp_file(os2_info(64, w, h, 1, 3), bmp_table(bytes(6, 1), 4), two_rows),
         "Huffman-compressed BMP; save it uncompressed"},
        {"Windows RLE4 over uncompressed rows", bmp_file(windows_info(40, w, h, 4, 2), {}, fives),
         "RLE run past the end of its row"},
        {"bit fields at 8 bits", bmp_file(windows_info(52, w, h, 8, 3, 0, r5g6b5), {}, two_rows), "damaged image data"},
        {"bit fields at 24 bits", bmp_file(windows_info(52, w, h, 24, 3, 0, r5g6b5), {}, rows_24), "damaged image data"},
        {"a mask whose bits are apart", bmp_file(windows_info(52, w, h, 16, 3, 0, {0xF00F, 0x0F00, 0x00F0}), {}, words),
         "colour mask with gaps"},
        {"a 32-bit mask whose bits are apart",
         bmp_file(windows_info(40, w, h, 32, 3), masks_after({0xFF0000, 0xF0F0, 0xFF}), rows_32), "colour mask with gaps"},
        {"32-bit masks that overlap", bmp_file(windows_info(56, w, h, 32, 3, 0, {0xFF0000, 0xFFFF00, 0xFF}), {}, rows_32),
         "overlapping colour masks"},
        {"16-bit masks that overlap", bmp_file(windows_info(52, w, h, 16, 3, 0, {0xF800, 0x0FE0, 0x001F}), {}, words),
         "overlapping colour masks"},
        {"a 16-bit mask past the word", bmp_file(windows_info(52, w, h, 16, 3, 0, {0x1F0000, 0x07E0, 0x001F}), {}, words),
         "colour mask past the pixel's 16 bits"},
        {"biClrUsed 0xFFFFFF00 at 8 bits", bmp_file(windows_info(40, w, h, 8, 0, 0xFFFFFF00), bmp_table(bytes(18, 1), 4), two_rows),
         "palette of 4294967040 colours for 8-bit indices"},
        {"biClrUsed 17 at 4 bits", bmp_file(windows_info(40, w, h, 4, 0, 17), bmp_table(bytes(51, 1), 4), fives),
         "palette of 17 colours for 4-bit indices"},
        {"OS/2 2.x, 3 colours used at 1 bit", bmp_file(os2_info(64, w, h, 1, 0, 3), bmp_table(bytes(9, 1), 4),
                                                       index_rows({0, 1, 1, 0, 1, 0}, w, h, 1)),
         "palette of 3 colours for 1-bit indices"},
        {"every mask empty", bmp_file(windows_info(52, w, h, 16, 3, 0, {0, 0, 0}), {}, words), "damaged image data"},
        {"a header far longer than the file", huge_header, "damaged image data"},
        {"OS/2 1.x at 16 bits", bmp_file(core_info(w, h, 16), {}, words), "damaged image data"},
        {"OS/2 2.x at 32 bits", bmp_file(os2_info(16, w, h, 32), {}, rows_32), "damaged image data"},
        {"two planes", bmp_file(planes, {}, rows_24), "damaged image data"},
        {"pixels inside the headers", inside_headers, "damaged image data"},
        {"a header of 100 bytes", bmp_file(windows_info(100, w, h, 24), {}, two_rows), "damaged image data"},
        {"a header of 8 bytes", bmp_file(bytes{8, 0, 0, 0, 3, 0, 0, 0}, {}, two_rows), not_an_image_fault()},
        {"an index past biClrUsed", bmp_file(windows_info(40, w, h, 4, 0, 5), bmp_table(bytes(15, 1), 4), fives),
         "index 5 past its 5-colour palette"},
        {"an index past the OS/2 1.x table bfOffBits leaves room for",
         bmp_file(core_info(w, h, 4), bmp_table(bytes(15, 1), 3), fives), "index 5 past its 5-colour palette"},
        {"a V5 header cut short", bytes(v5.begin(), v5.end() - 60), "cut short"},
        {"cut short in the masks", masks_cut, "cut short"},
        {"rows cut short", bytes(good.begin(), good.end() - 1), "cut short"},
    };
    for (const auto& r : refusals) {
        std::string fault;
        EXPECT_EQ(decode(r.file, w, h, fault).pixels, nullptr) << r.name;
        EXPECT_EQ(fault, r.fault) << r.name;
    }
}

// ---- RLE-compressed BMPs ----------------------------------------------------------

// A 5 x 3 picture: rows of an odd width, so that RLE4 literals end inside a
// byte. Its table's entry 0, dark grey, shows the pixels RLE skips over.
constexpr int rle_width = 5, rle_height = 3;

const bytes rle_table = joined({{10, 10, 10}, red, green, blue, white});

// RLE8 (`bits` 8) or RLE4 (4) pairs as a file of the five colours, `height`
// rows high (negative: top-down).
bytes rle_bmp(int bits, const bytes& pairs, int height = rle_height)
{
    return bmp_file(windows_info(40, rle_width, height, bits, bits == 8 ? 1 : 2, 5), bmp_table(rle_table, 4), pairs);
}

struct rle_case {
    const char* name;
    bytes file;
    bytes indices;          // the picture, top row first, though the pairs paint the bottom row first
    bool imagemagick_reads; // as we do; it refuses a file whose top row ends early, misreads OS/2 2.x's header
};

// Every kind of pair, at both depths; the escapes (0, then 0 end of line,
// 1 end of picture, 2 delta, 3 and on a literal) are spelled out.
std::vector<rle_case> rle_cases()
{
    return {
        {"RLE8 runs, every row ended", rle_bmp(8, {5, 1, 0, 0, 5, 2, 0, 0, 5, 3, 0, 0, 0, 1}),
         {3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1}, true},
        {"RLE8 runs of every length, the last row ended by the end of picture",
         rle_bmp(8, {2, 4, 3, 1, 0, 0, 1, 0, 4, 2, 0, 0, 5, 3, 0, 1}), {3, 3, 3, 3, 3, 0, 2, 2, 2, 2, 4, 4, 1, 1, 1}, true},
        {"RLE8 literals of odd and even length, odd ones padded",
         rle_bmp(8, {0, 3, 1, 2, 3, 0, 2, 4, 0, 0, 0, 4, 4, 3, 2, 1, 1, 0, 0, 0, 0, 5, 1, 1, 2, 2, 3, 0, 0, 1}),
         {1, 1, 2, 2, 3, 4, 3, 2, 1, 0, 1, 2, 3, 4, 4}, true},
        {"RLE8 delta up a row and on: the pixels passed over are index 0",
         rle_bmp(8, {2, 1, 0, 2, 2, 1, 1, 3, 0, 0, 5, 2, 0, 1}), {2, 2, 2, 2, 2, 0, 0, 0, 0, 3, 1, 1, 0, 0, 0}, true},
        {"RLE8 rows ended early: their pixels left are index 0",
         rle_bmp(8, {2, 3, 0, 0, 1, 4, 0, 0, 4, 1, 0, 1}), {1, 1, 1, 1, 0, 4, 0, 0, 0, 0, 3, 3, 0, 0, 0}, false},
        {"RLE8 lower rows ended early", rle_bmp(8, {2, 3, 0, 0, 1, 4, 0, 0, 5, 1, 0, 1}),
         {1, 1, 1, 1, 1, 4, 0, 0, 0, 0, 3, 3, 0, 0, 0}, true},
        {"RLE8 picture ended early: its rows left are index 0", rle_bmp(8, {2, 3, 0, 0, 1, 4, 0, 1}),
         {0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 3, 3, 0, 0, 0}, false},
        {"RLE8 end of line after the last row", rle_bmp(8, {5, 1, 0, 0, 5, 2, 0, 0, 5, 3, 0, 0, 0, 0, 0, 1}),
         {3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1}, true},
        {"RLE4 runs of two nibbles, odd and even length",
         rle_bmp(4, {5, 0x12, 0, 0, 4, 0x34, 1, 0x40, 0, 0, 3, 0x44, 2, 0x11, 0, 1}),
         {4, 4, 4, 1, 1, 3, 4, 3, 4, 4, 1, 2, 1, 2, 1}, true},
        {"RLE4 literals: 5 nibbles padded, 3 and 4 not",
         rle_bmp(4, {0, 5, 0x34, 0x12, 0x30, 0, 0, 0, 0, 3, 0x21, 0x40, 2, 0x00, 0, 0, 0, 4, 0x12, 0x34, 1, 0x40, 0, 1}),
         {1, 2, 3, 4, 4, 2, 1, 4, 0, 0, 3, 4, 1, 2, 3}, true},
        {"RLE4 delta to the top row, then the end of picture",
         rle_bmp(4, {1, 0x30, 0, 2, 3, 2, 1, 0x10, 0, 1}), {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0}, false},
        {"RLE8 of an OS/2 2.x header",
         bmp_file(os2_info(64, rle_width, rle_height, 8, 1, 5), bmp_table(rle_table, 4),
                  {5, 1, 0, 0, 5, 2, 0, 0, 5, 3, 0, 1}),
         {3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1}, false},
    };
}

TEST(BmpRle, DecodesEveryKindOfPair)
{
    for (const rle_case& c : rle_cases()) {
        std::string fault;
        const decoded_image image = decode(c.file, rle_width, rle_height, fault);
        ASSERT_NE(image.pixels, nullptr) << c.name << ": " << fault;
        EXPECT_EQ(image.indices, c.indices) << c.name;
        EXPECT_EQ(image.colours, rle_table) << c.name;
        EXPECT_EQ(pixels_of(image, rle_width, rle_height), coloured(c.indices, rle_table)) << c.name;
    }
}

TEST(BmpRle, RefusesDamagedPairs)
{
    const std::string past_row = "RLE run past the end of its row", delta_out = "RLE delta out of the image";
    const struct {
        const char* name;
        bytes file;
        std::string fault;
    } refusals[] = {
        {"RLE8 run past the end of its row", rle_bmp(8, {6, 1, 0, 1}), past_row},
        {"RLE8 runs together past the end of their row", rle_bmp(8, {3, 1, 3, 1, 0, 1}), past_row},
        {"RLE8 literal past the end of its row", rle_bmp(8, {0, 6, 1, 1, 1, 1, 1, 1, 0, 1}), past_row},
        {"RLE4 run past the end of its row", rle_bmp(4, {6, 0x12, 0, 1}), past_row},
        {"RLE4 literal past the end of its row", rle_bmp(4, {2, 0x11, 0, 4, 0x11, 0x11, 0, 1}), past_row},
        {"a run after the last row's end of line", rle_bmp(8, {5, 1, 0, 0, 5, 1, 0, 0, 5, 1, 0, 0, 1, 1, 0, 1}),
         "RLE run past the image's end"},
        {"a delta past the right edge", rle_bmp(8, {3, 1, 0, 2, 3, 0, 0, 1}), delta_out},
        {"a delta above the top row", rle_bmp(4, {0, 2, 0, 3, 0, 1}), delta_out},
        {"a delta after the last row's end of line", rle_bmp(8, {5, 1, 0, 0, 5, 1, 0, 0, 5, 1, 0, 0, 0, 2, 0, 0, 0, 1}),
         delta_out},
        {"every row, but no end of picture", rle_bmp(8, {5, 1, 0, 0, 5, 1, 0, 0, 5, 1, 0, 0}), "cut short"},
        {"ending after its first row", rle_bmp(4, {5, 0x11, 0, 0}), "cut short"},
        {"ending inside a pair", rle_bmp(8, {5, 1, 0}), "cut short"},
        {"ending inside a literal", rle_bmp(8, {0, 5, 1, 2}), "cut short"},
        {"ending inside a literal's padding", rle_bmp(4, {0, 5, 0x11, 0x11, 0x10}), "cut short"},
        {"ending inside a delta", rle_bmp(8, {0, 2, 1}), "cut short"},
        {"no pairs at all", rle_bmp(8, {}), "cut short"},
        {"an index past the table in a run", rle_bmp(8, {1, 5, 0, 1}), "index 5 past its 5-colour palette"},
        {"an index past the table in a literal", rle_bmp(4, {0, 3, 0x12, 0x70, 0, 1}), "index 7 past its 5-colour palette"},
        {"stored top-down", rle_bmp(8, {5, 1, 0, 0, 5, 2, 0, 0, 5, 3, 0, 1}, -rle_height),
         "RLE-compressed BMP stored top-down"},
        {"RLE8 at 4 bits", bmp_file(windows_info(40, rle_width, rle_height, 4, 1), bmp_table(rle_table, 4), {0, 1}),
         "damaged image data"},
        {"RLE4 at 8 bits", bmp_file(windows_info(40, rle_width, rle_height, 8, 2), bmp_table(rle_table, 4), {0, 1}),
         "damaged image data"},
    };
    for (const auto& r : refusals) {
        std::string fault;
        const decoded_image image = decode(r.file, rle_width, rle_height, fault);
        EXPECT_EQ(image.pixels, nullptr) << r.name;
        EXPECT_TRUE(image.indices.empty() && image.colours.empty()) << r.name;
        EXPECT_EQ(fault, r.fault) << r.name;
    }
}

// What ImageMagick writes as BMP2 (OS/2 1.x's header) and BMP3 (40 bytes),
// at each depth it chooses by the picture's colours, uncompressed and RLE.
// It writes RLE8 whatever the colours, so RLE4 is built by hand above, and
// those files are read as ImageMagick reads them.
#ifdef IMAGEMAGICK_CONVERT
class ImageMagickBmps : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    // Tests run in parallel processes: each has a folder of its own.
    const fs::path dir = fs::temp_directory_path() / ("vexapage-decode-" + std::to_string(::getpid()));
};

TEST_F(ImageMagickBmps, Bmp2AndBmp3DecodeToTheirPictures)
{
    const struct {
        const char* format;
        int colours;       // in the picture
        const char* options;
        const char* compression;
        int info_size, bits; // what ImageMagick wrote
    } variants[] = {
        {"BMP2", 2, "-type Palette", "None", 12, 1},   {"BMP2", 16, "-type Palette", "None", 12, 4},
        {"BMP2", 256, "-type Palette", "None", 12, 8}, {"BMP2", 256, "-type TrueColor", "None", 12, 24},
        {"BMP3", 2, "-type Palette", "None", 40, 1},   {"BMP3", 16, "-type Palette", "None", 40, 4},
        {"BMP3", 2, "-type Palette", "RLE", 40, 8},    {"BMP3", 16, "-type Palette", "RLE", 40, 8},
        {"BMP3", 256, "-type Palette", "RLE", 40, 8},
    };
    for (const auto& v : variants) {
        bytes picture, ppm;
        for (std::size_t i = 0; i < page_pixels; ++i) {
            // Odd rows one colour, as is the right half of even rows: runs
            // longer than RLE8's longest (255 pixels), and shorter.
            const std::size_t x = i % 256, y = i / 256;
            const std::size_t n = x < 128 && y % 2 == 0 ? i * 7 + y * 13 : y * 5;
            const int c = int(n % std::size_t(v.colours));
            picture.insert(picture.end(), {std::uint8_t(c), std::uint8_t(255 - c), std::uint8_t(c * 37)});
        }
        const std::string magic = "P6\n256 256\n255\n";
        ppm = joined({bytes(magic.begin(), magic.end()), picture});
        ASSERT_TRUE(test_files::write_bytes(dir / "picture.ppm", ppm));
        const fs::path made = dir / "made.bmp";
        const std::string command = std::string(IMAGEMAGICK_CONVERT) + " '" + (dir / "picture.ppm").string() + "' " +
                                    v.options + " -compress " + v.compression + " " + v.format + ":'" + made.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const bytes file = test_files::read_bytes(made);
        const std::string name = std::string(v.format) + " of " + std::to_string(v.colours) + " colours, " + v.options +
                                 ", " + v.compression;
        ASSERT_GE(file.size(), 34u) << name;
        EXPECT_EQ(file[14], v.info_size) << name;
        EXPECT_EQ(file[v.info_size == 12 ? 24 : 28], v.bits) << name;
        if (v.info_size == 40) {
            EXPECT_EQ(file[30], std::string(v.compression) == "RLE" ? 1 : 0) << name << ": biCompression";
        }
        std::string fault;
        const decoded_image image = decode(file, side, side, fault);
        ASSERT_NE(image.pixels, nullptr) << name << ": " << fault;
        EXPECT_TRUE(pixels_of(image, side, side) == picture) << name;
        EXPECT_EQ(image.indices.empty(), v.bits == 24) << name;
        if (!image.indices.empty()) {
            EXPECT_TRUE(coloured(image.indices, image.colours) == picture) << name;
        }
    }
}

TEST_F(ImageMagickBmps, HandBuiltRleReadsAsImageMagickReadsIt)
{
    for (const rle_case& c : rle_cases()) {
        if (!c.imagemagick_reads)
            continue;
        const fs::path file = dir / "rle.bmp", rgb = dir / "rle.rgb";
        ASSERT_TRUE(test_files::write_bytes(file, c.file));
        const std::string command = std::string(IMAGEMAGICK_CONVERT) + " '" + file.string() + "' -depth 8 rgb:'" + rgb.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << c.name << ": " << command;
        std::string fault;
        const decoded_image image = decode(c.file, rle_width, rle_height, fault);
        EXPECT_EQ(pixels_of(image, rle_width, rle_height), test_files::read_bytes(rgb)) << c.name << ": " << fault;
    }
}
#endif

} // namespace
