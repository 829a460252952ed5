// Builds source files for the sample generator, the tests and the benchmark,
// in the layout format/source_format.h states.
#pragma once

#include "format/source_format.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace source_writer {

constexpr std::size_t page_size = source_format::layout.page_size();
using source_format::pages_offset;

using palette = std::array<std::uint8_t, source_format::palette_size>;
using page = std::vector<std::uint8_t>;

// The bytes of a source file holding `pages`, whose page count field says `page_count`.
inline std::string make_source(const palette& levels, const std::vector<page>& pages, std::int32_t page_count)
{
    using namespace source_format;
    std::string bytes(pages_offset, '\0');
    bytes.replace(0, header_field_size, "TR2\x1a", header_field_size); // header field: any value does
    bytes.replace(palette_offset, levels.size(), reinterpret_cast<const char*>(levels.data()), levels.size());
    for (std::size_t i = further_data_offset; i < page_count_offset; ++i)
        bytes[i] = static_cast<char>(0xA5); // further data that must not be read as pixels
    const auto count = static_cast<std::uint32_t>(page_count);
    for (int shift = 0; shift < 32; shift += 8)
        bytes[page_count_offset + shift / 8] = static_cast<char>(count >> shift);
    for (const page& p : pages)
        bytes.append(reinterpret_cast<const char*>(p.data()), p.size());
    return bytes;
}

inline std::string make_source(const palette& levels, const std::vector<page>& pages)
{
    return make_source(levels, pages, static_cast<std::int32_t>(pages.size()));
}

inline bool write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

} // namespace source_writer
