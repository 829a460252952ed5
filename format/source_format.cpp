#include "format/source_format.h"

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

source_header read_source_header(const std::uint8_t* bytes)
{
    const std::uint8_t* count = bytes + source_format::page_count_offset;
    return {expand_palette(bytes + source_format::palette_offset),
            static_cast<std::int32_t>(count[0] | count[1] << 8 | count[2] << 16 | std::uint32_t{count[3]} << 24)};
}
