#include "format/source_format.h"

#include "format/byte_order.h"

#include <algorithm>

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

bool read_source_header(const std::uint8_t* bytes, std::size_t size, source_header& header)
{
    if (size < source_format::pages_offset)
        return false;
    header.palette = expand_palette(bytes + source_format::palette_offset);
    header.page_count = static_cast<std::int32_t>(byte_order::le32(bytes + source_format::page_count_offset));
    header.layout = source_layout{};
    return true;
}

std::uint32_t whole_pages(const source_header& header, std::uint64_t file_size)
{
    if (file_size < source_format::pages_offset)
        return 0;
    const std::uint64_t whole = (file_size - source_format::pages_offset) / header.layout.page_size();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, header.pages()));
}
