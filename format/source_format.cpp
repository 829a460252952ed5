#include "format/source_format.h"

#include "format/ascii.h"
#include "format/byte_order.h"

#include <algorithm>
#include <iterator>

palette_tables expand_palette(const std::uint8_t* levels)
{
    // An 8-bit shift: levels above 63 lose their high bits (64 becomes 0).
    const auto component = [](std::uint8_t level) { return static_cast<std::uint8_t>(level << 2); };
    palette_tables tables;
    for (std::size_t i = 0; i < source_format::palette_entries; ++i) {
        tables.red[i] = component(levels[3 * i]);
        tables.green[i] = component(levels[3 * i + 1]);
        tables.blue[i] = component(levels[3 * i + 2]);
        tables.packed[i] = packed_colour(tables.red[i], tables.green[i], tables.blue[i]);
    }
    return tables;
}

bool same_colours(const palette_tables& a, const palette_tables& b)
{
    return std::equal(std::begin(a.packed), std::end(a.packed), std::begin(b.packed));
}

bool read_source_header(const std::uint8_t* bytes, std::size_t size, source_header& header)
{
    if (size < source_format::pages_offset)
        return false;
    std::copy_n(bytes + source_format::palette_offset, source_format::palette_size, header.levels);
    header.palette = expand_palette(header.levels);
    header.page_count = static_cast<std::int32_t>(byte_order::le32(bytes + source_format::page_count_offset));
    header.layout = source_format::layout; // the header holds no sides
    return true;
}

void put_head(std::uint8_t* before_pages, const source_head& head)
{
    std::copy_n(head.levels, source_format::palette_size, before_pages + source_format::palette_offset);
    byte_order::put_le32(before_pages + source_format::page_count_offset, static_cast<std::uint32_t>(head.page_count));
}

std::uint32_t whole_pages(const source_header& header, std::uint64_t file_size)
{
    if (file_size < source_format::pages_offset)
        return 0;
    const std::uint64_t whole = (file_size - source_format::pages_offset) / header.layout.page_size();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, header.pages()));
}

std::string image_name(std::uint32_t page, const char* extension)
{
    std::string digits = std::to_string(page);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    return "img" + digits + extension;
}

bool page_of_image(const std::string& name, const char* extension, std::uint32_t& page)
{
    const std::string lower = ascii_lower(name), ending = extension;
    if (lower.size() <= 3 + ending.size() || lower.compare(0, 3, "img") != 0 ||
        lower.compare(lower.size() - ending.size(), ending.size(), ending) != 0)
        return false;
    const std::string digits = lower.substr(3, lower.size() - 3 - ending.size());
    if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long long number = std::stoull(digits);
    if (number > 0x7FFFFFFF || image_name(static_cast<std::uint32_t>(number), extension) != lower)
        return false; // "img0001.bmp" is not how any page is named
    page = static_cast<std::uint32_t>(number);
    return true;
}
