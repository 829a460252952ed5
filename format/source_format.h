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

namespace source_format {

constexpr std::size_t header_field_size = 4;
constexpr std::size_t palette_offset = 4;
constexpr std::size_t palette_entries = 256;
constexpr std::size_t palette_size = 3 * palette_entries;
constexpr std::size_t further_data_offset = palette_offset + palette_size; // 772
constexpr std::size_t page_count_offset = 1796;
constexpr std::size_t pages_offset = 1800; // also the size of everything before the pages
constexpr int page_side = 256;
constexpr std::size_t page_size = std::size_t{page_side} * page_side;

static_assert(further_data_offset == 772 && page_count_offset + 4 == pages_offset);

// Where page `k` starts, in 64 bits: a large source passes 4 GiB.
constexpr std::uint64_t page_offset(std::uint64_t k)
{
    return pages_offset + k * page_size;
}

} // namespace source_format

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

// How a source's pages lie: their sides, and so their size and where each
// starts. Every .tr2 source has 256 x 256 pages; the value is read from the
// header all the same, so that what handles pages asks it, not a constant.
struct source_layout {
    int page_width = source_format::page_side;
    int page_height = source_format::page_side;

    std::size_t page_size() const { return std::size_t(page_width) * std::size_t(page_height); }
    // Where page `k` starts, in 64 bits: a large source passes 4 GiB.
    std::uint64_t page_offset(std::uint64_t k) const { return source_format::pages_offset + k * page_size(); }
};

// What the part of a source before its pages says.
struct source_header {
    palette_tables palette;
    std::int32_t page_count; // as stored: 0 or less means no page
    source_layout layout;

    // The pages it says it has.
    std::uint32_t pages() const { return page_count > 0 ? static_cast<std::uint32_t>(page_count) : 0; }
};

// Reads the header from the first `size` bytes of a source; false when they
// are too few to hold it (the source is cut short).
bool read_source_header(const std::uint8_t* bytes, std::size_t size, source_header& header);

// How many of the pages the header says a source of `file_size` bytes holds
// whole; fewer than header.pages() means the source is cut short.
std::uint32_t whole_pages(const source_header& header, std::uint64_t file_size);
