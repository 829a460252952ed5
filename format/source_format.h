// The .tr2 source format: every fact about its layout, in one place.
//
// Values little-endian; offsets from the start of the file.
//
//   offset  size                content
//        0  4                   header field, ignored
//        4  768                 palette: 256 x (red, green, blue), 6-bit levels
//      772  1024                further data, kept but never read
//     1796  4                   page count, signed 32-bit; 0 or less: no page
//     1800  page count x 65536  texture pages, one after the other
//   after the pages, any        further data, kept but never read
//
// A texture page is 256 rows of 256 palette indices, the top row first, each
// row left to right. A level becomes an 8-bit component by an 8-bit shift
// left by two: 63 gives 252, and levels above 63 lose their high bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a source's pages lie: their sides, and so their size and where each
// starts. A .tr2 header holds no sides: every source's pages are 256 x 256,
// the values here (source_format::layout), which read_source_header gives
// every header. What handles pages takes the layout from the header it was
// given, and what must have room for pages before any source is read (the
// conversion's buffers, a writer's scratch memory) from
// source_format::layout; no other code that reads or writes pages states
// the sides.
struct source_layout {
    int page_width = 256;
    int page_height = 256;

    constexpr std::size_t page_size() const { return std::size_t(page_width) * std::size_t(page_height); }
    // Where page `k` starts, in 64 bits: a large source passes 4 GiB.
    constexpr std::uint64_t page_offset(std::uint64_t k) const;
};

namespace source_format {

constexpr std::size_t header_field_size = 4;
constexpr std::size_t palette_offset = 4;
constexpr std::size_t palette_entries = 256;
constexpr std::size_t palette_size = 3 * palette_entries;
constexpr std::size_t further_data_offset = palette_offset + palette_size; // 772
constexpr std::size_t page_count_offset = 1796;
constexpr std::size_t pages_offset = 1800; // also the size of everything before the pages
constexpr source_layout layout{}; // every source's pages

static_assert(further_data_offset == 772 && page_count_offset + 4 == pages_offset);

} // namespace source_format

constexpr std::uint64_t source_layout::page_offset(std::uint64_t k) const
{
    return source_format::pages_offset + k * page_size();
}

// A colour as one word: red in bits 16 to 23, green 8 to 15, blue 0 to 7.
// Stored little-endian, its first three bytes are a BMP pixel (blue, green, red).
constexpr std::uint32_t packed_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return blue | green << 8 | static_cast<std::uint32_t>(red) << 16;
}
constexpr std::uint8_t red_of(std::uint32_t packed) { return static_cast<std::uint8_t>(packed >> 16); }
constexpr std::uint8_t green_of(std::uint32_t packed) { return static_cast<std::uint8_t>(packed >> 8); }
constexpr std::uint8_t blue_of(std::uint32_t packed) { return static_cast<std::uint8_t>(packed); }

// A source's palette as the images show it: the red, green and blue tables
// of 8-bit components, by palette index, and the same colours packed.
struct palette_tables {
    std::uint8_t red[source_format::palette_entries];
    std::uint8_t green[source_format::palette_entries];
    std::uint8_t blue[source_format::palette_entries];
    std::uint32_t packed[source_format::palette_entries];
};

// The tables of the 768 palette bytes (red, green, blue levels per entry).
palette_tables expand_palette(const std::uint8_t* levels);

// Whether two palettes show every entry alike.
bool same_colours(const palette_tables& a, const palette_tables& b);

// What the part of a source before its pages says.
struct source_header {
    std::uint8_t levels[source_format::palette_size]; // the palette as stored: red, green, blue levels per entry
    palette_tables palette;
    std::int32_t page_count; // as stored: 0 or less means no page
    source_layout layout;

    // The pages it says it has.
    std::uint32_t pages() const { return page_count > 0 ? static_cast<std::uint32_t>(page_count) : 0; }
};

// What a pack may change in the part of a source before its pages: the
// palette's levels and the page count. Every other byte stays.
struct source_head {
    const std::uint8_t* levels; // the palette as it is to be stored, 768 bytes
    std::int32_t page_count;
};

// Gives `before_pages`, the first pages_offset bytes of a source, the fields of `head`.
void put_head(std::uint8_t* before_pages, const source_head& head);

// Reads the header from the first `size` bytes of a source; false when they
// are too few to hold it (the source is cut short).
bool read_source_header(const std::uint8_t* bytes, std::size_t size, source_header& header);

// How many of the pages the header says a source of `file_size` bytes holds
// whole; fewer than header.pages() means the source is cut short, and
// everything that reads pages stops there, saying "Unable to read".
std::uint32_t whole_pages(const source_header& header, std::uint64_t file_size);

// The pages' images: "img000" on, at least three digits, then the
// extension of their format (".bmp"). Packing finds a page's image by this
// name in any letter case; no other name is a page's ("img0001.bmp",
// "img5.bmp").

// The image file name of page `page`, in the format of `extension`.
std::string image_name(std::uint32_t page, const char* extension);

// The page whose image `name` is in the format of `extension`, in any letter
// case ("IMG002.PNG" is page 2's); false when it is no page's.
bool page_of_image(const std::string& name, const char* extension, std::uint32_t& page);
