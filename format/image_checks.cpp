#include "format/image_checks.h"

#include "format/source_format.h"
#include "format/zlib_stream.h"

#include <cstring>
#include <vector>

namespace {

constexpr int side = source_format::page_side;

std::uint32_t be32(const std::uint8_t* b) { return std::uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3]; }
std::uint32_t le32(const std::uint8_t* b) { return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24; }
std::uint16_t le16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }

std::string wrong_size(long long width, long long height)
{
    return std::to_string(width) + " \u00d7 " + std::to_string(height) + ", not 256 \u00d7 256";
}

// A PNG file: the signature, then chunks of
//   length (4, of the data alone), type (4 letters), data, CRC-32 (4, of type and data),
// all numbers big-endian, IHDR first (13 bytes: width, height, bit depth,
// colour type, compression, filter, interlace) and IEND last. The IDAT
// chunks' data, joined, is one zlib stream ending in the Adler-32 of the
// filtered rows.
constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Far more than any 256 x 256 image inflates to (16-bit RGBA, interlaced).
constexpr std::size_t largest_inflated = std::size_t{1} << 20;

std::string png_fault(const std::uint8_t* bytes, std::size_t size)
{
    std::size_t at = sizeof png_signature;
    std::vector<std::uint8_t> stream;
    bool header_seen = false;
    while (true) {
        if (size - at < 12)
            return "cut short";
        const std::uint32_t length = be32(bytes + at);
        const std::string type(reinterpret_cast<const char*>(bytes + at + 4), 4);
        if (length > size - at - 12)
            return "cut short";
        const std::uint8_t* data = bytes + at + 8;
        if (zlib_stream::crc32(0, bytes + at + 4, length + 4) != be32(data + length))
            return "bad CRC in " + type;
        if (!header_seen) {
            if (type != "IHDR" || length != 13)
                return "not a BMP or PNG image";
            header_seen = true;
            if (be32(data) != side || be32(data + 4) != side)
                return wrong_size(be32(data), be32(data + 4));
        }
        if (type == "IDAT")
            stream.insert(stream.end(), data, data + length);
        at += 12 + length;
        if (type == "IEND")
            break;
    }
    // A zlib stream: 2 header bytes, the deflated rows, their Adler-32.
    if (stream.size() < 6)
        return "cut short";
    std::vector<std::uint8_t> rows(largest_inflated);
    std::size_t inflated = 0;
    if (!zlib_stream::inflate_raw(stream.data() + 2, stream.size() - 6, rows.data(), rows.size(), inflated))
        return "damaged image data in IDAT";
    if (zlib_stream::adler32(1, rows.data(), inflated) != be32(stream.data() + stream.size() - 4))
        return "bad Adler-32 in IDAT";
    return "";
}

// A BMP file: BITMAPFILEHEADER (14 bytes: "BM", file size, two reserved,
// offset of the pixels), then an info header whose first field is its own
// size (12 for the oldest kind, 40 to 124 for the rest):
//   12 bytes: width and height as 16-bit values, planes, bits per pixel;
//   40 on:    width and height as 32-bit values (a negative height: rows
//             stored top-down), planes, bits per pixel, compression
//             (0 none, 1 RLE8, 2 RLE4, 3 bit fields, 4 JPEG, 5 PNG), ...
// Rows are padded to whole 4-byte words.
std::string bmp_fault(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 26)
        return "cut short";
    const std::uint32_t pixels_at = le32(bytes + 10), info_size = le32(bytes + 14);
    long long width, height;
    unsigned bits;
    std::uint32_t compression = 0;
    if (info_size == 12) {
        width = le16(bytes + 18);
        height = le16(bytes + 20);
        bits = le16(bytes + 24);
    } else {
        if (info_size < 40 || size < 14 + 40)
            return info_size < 40 ? "not a BMP or PNG image" : "cut short";
        width = static_cast<std::int32_t>(le32(bytes + 18));
        height = static_cast<std::int32_t>(le32(bytes + 22));
        bits = le16(bytes + 28);
        compression = le32(bytes + 30);
    }
    if (compression == 1 || compression == 2)
        return "RLE-compressed BMP; save it uncompressed";
    if (compression == 4 || compression == 5)
        return "JPEG- or PNG-compressed BMP; save it uncompressed";
    if (width != side || (height != side && height != -side))
        return wrong_size(width, height < 0 ? -height : height);
    const std::uint64_t stride = (std::uint64_t{side} * bits + 31) / 32 * 4;
    if (pixels_at > size || size - pixels_at < stride * side)
        return "cut short";
    return "";
}

} // namespace

std::string image_fault(const std::uint8_t* bytes, std::size_t size)
{
    if (size >= sizeof png_signature && std::memcmp(bytes, png_signature, sizeof png_signature) == 0)
        return png_fault(bytes, size);
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
        return bmp_fault(bytes, size);
    return "not a BMP or PNG image";
}
