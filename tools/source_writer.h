// Builds source files for the sample generator, the tests and the benchmark.
// Layout: 4-byte header field, 768 palette bytes (red, green, blue levels),
// 1024 bytes of further data, the signed 32-bit page count at offset 1796,
// then the pages of 65536 palette indices, top row first. Little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace source_writer {

constexpr std::size_t page_size = 256 * 256;
constexpr std::size_t pages_offset = 1800;

using palette = std::array<std::uint8_t, 768>;
using page = std::vector<std::uint8_t>;

// The bytes of a source file holding `pages`, whose page count field says `page_count`.
inline std::string make_source(const palette& levels, const std::vector<page>& pages, std::int32_t page_count)
{
    std::string bytes(pages_offset, '\0');
    bytes.replace(0, 4, "TR2\x1a", 4); // header field: any value does
    bytes.replace(4, levels.size(), reinterpret_cast<const char*>(levels.data()), levels.size());
    for (std::size_t i = 772; i < 1796; ++i)
        bytes[i] = static_cast<char>(0xA5); // further data that must not be read as pixels
    const auto count = static_cast<std::uint32_t>(page_count);
    for (int shift = 0; shift < 32; shift += 8)
        bytes[1796 + shift / 8] = static_cast<char>(count >> shift);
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
