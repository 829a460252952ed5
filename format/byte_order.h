// Numbers as the file formats store them: little-endian (BMP, the source
// and most others) and big-endian (PNG), read and written byte by byte so
// that every machine, big-endian s390x too, gives the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace byte_order {

constexpr std::uint16_t le16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }
constexpr std::uint32_t le32(const std::uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24; }
constexpr std::uint32_t be32(const std::uint8_t* b) { return std::uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3]; }

inline void put_le16(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_le32(std::uint8_t* out, std::uint32_t value)
{
    put_le16(out, value & 0xFFFF);
    put_le16(out + 2, value >> 16);
}

inline void put_be32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

// The same, appended to a file being built.
inline void append_le16(std::vector<std::uint8_t>& file, std::uint32_t value)
{
    file.resize(file.size() + 2);
    put_le16(file.data() + file.size() - 2, value);
}

inline void append_le32(std::vector<std::uint8_t>& file, std::uint32_t value)
{
    file.resize(file.size() + 4);
    put_le32(file.data() + file.size() - 4, value);
}

inline void append_be32(std::vector<std::uint8_t>& file, std::uint32_t value)
{
    file.resize(file.size() + 4);
    put_be32(file.data() + file.size() - 4, value);
}

} // namespace byte_order
