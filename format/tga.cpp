#include "format/tga.h"

#include "format/byte_order.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// A TGA file, all numbers little-endian. It has no signature: a file is
// told by its header being one the format allows.
//
//   offset size  field                 written            read back
//        0    1  ID length n           0                  skipped over
//        1    1  colour map type       1 (a map)          0 none, 1 a map
//        2    1  image type            1                  1 colour-mapped, 2 true colour,
//                                                         3 greyscale; 9, 10, 11 the
//                                                         same, RLE-compressed
//        3    2  first entry index f   0                  f: entry k is index f + k's
//        5    2  colour map length m   256                m
//        7    1  colour map entry bits 24                 15, 16, 24, 32
//        8    4  x, y origin           0, 0               ignored
//       12    2  width                 W                  W
//       14    2  height                H                  H
//       16    1  pixel depth           8                  8 (indices, grey);
//                                                         15, 16, 24, 32 (true colour)
//       17    1  image descriptor      0x20               bit 5: top row first, else
//                                                         bottom row first; bit 4:
//                                                         rows right to left; bits
//                                                         0-3 (alpha bits) ignored
//       18    n  image ID              none               skipped over
//     18+n       colour map            m entries: blue,   indices f to f+m-1; below f
//                                      green, red         none; skipped over in true
//                                                         colour and grey
//                pixels                W x H indices,     W x H pixels; RLE packets in
//                                      top row first      types 9 to 11
//   then the TGA 2.0 footer, written, not read:
//   end-26    4  extension area offset 0 (none)
//   end-22    4  developer dir. offset 0 (none)
//   end-18   18  signature             "TRUEVISION-XFILE." and a NUL
//
// A colour (map entry or true-colour pixel) is 2 bytes for 15 and 16 bits:
// a word x RRRRR GGGGG BBBBB, blue in the low bits, the top bit ignored, each
// 5-bit c widened to (c << 3) | (c >> 2); 3 bytes for 24 bits: blue, green,
// red; 4 bytes for 32 bits: blue, green, red, alpha (dropped). An index or
// grey level is 1 byte.
//
// An RLE packet is a header byte h, then: h's top bit set, one pixel that
// stands for (h & 127) + 1 pixels; clear, (h & 127) + 1 pixels as stored.
// Packets run on from row to row, but not past the picture's end: a packet
// that does is damage, and the packets before it were likely misread too.

namespace {

constexpr std::size_t header_size = 18;
constexpr unsigned written_map_bits = 24;
constexpr std::size_t written_map_size = 3 * source_format::palette_entries;
constexpr char footer_signature[] = "TRUEVISION-XFILE."; // its NUL ends the file
constexpr std::size_t footer_size = 8 + sizeof footer_signature;
static_assert(footer_size == 26);

constexpr unsigned colour_mapped = 1, true_colour = 2, greyscale = 3, rle = 8;
constexpr unsigned top_row_first = 0x20, right_to_left = 0x10;

// ---- writing ---------------------------------------------------------------

std::size_t file_size(int width, int height)
{
    return header_size + written_map_size + std::size_t(width) * std::size_t(height) + footer_size;
}

// The header, field by field as the table above lists them. Sides are 16
// bits; a page's are 256.
void write_header(std::uint8_t* out, int width, int height)
{
    using namespace byte_order;
    out[0] = 0; // no image ID
    out[1] = 1; // a colour map
    out[2] = colour_mapped;
    put_le16(out + 3, 0);
    put_le16(out + 5, source_format::palette_entries);
    out[7] = written_map_bits;
    put_le16(out + 8, 0);
    put_le16(out + 10, 0);
    put_le16(out + 12, static_cast<std::uint32_t>(width));
    put_le16(out + 14, static_cast<std::uint32_t>(height));
    out[16] = 8;
    out[17] = top_row_first;
}

void write_colour_map(std::uint8_t* out, const palette_tables& palette)
{
    for (std::size_t i = 0; i < source_format::palette_entries; ++i, out += 3) {
        out[0] = palette.blue[i];
        out[1] = palette.green[i];
        out[2] = palette.red[i];
    }
}

void write_footer(std::uint8_t* out)
{
    byte_order::put_le32(out, 0);     // extension area offset: none
    byte_order::put_le32(out + 4, 0); // developer directory offset: none
    std::memcpy(out + 8, footer_signature, sizeof footer_signature);
}

class tga_writer final : public image_writer {
public:
    void write(const std::uint8_t* indices, int width, int height, std::size_t stride, const palette_tables& palette,
               std::vector<std::uint8_t>& file) override
    {
        // Every byte is written below: no clearing.
        file.resize(file_size(width, height));
        std::uint8_t* out = file.data();
        write_header(out, width, height);
        write_colour_map(out + header_size, palette);
        out += header_size + written_map_size;
        for (int row = 0; row < height; ++row, out += width)
            std::copy(indices + std::size_t(row) * stride, indices + std::size_t(row) * stride + width, out);
        write_footer(out);
    }
};

std::unique_ptr<image_writer> make_tga_writer(const writer_settings&)
{
    return std::make_unique<tga_writer>();
}

// ---- reading ---------------------------------------------------------------

// The header's fields (see the table).
struct tga_header {
    unsigned id_length, map_type, image_type;
    unsigned map_first, map_length, map_entry_bits;
    int width, height;
    unsigned pixel_bits, descriptor;

    unsigned kind() const { return image_type & ~rle; } // colour_mapped, true_colour or greyscale
    bool compressed() const { return (image_type & rle) != 0; }
};

tga_header read_header(const std::uint8_t* b)
{
    using namespace byte_order;
    return {b[0], b[1], b[2], le16(b + 3), le16(b + 5), b[7], le16(b + 12), le16(b + 14), b[16], b[17]};
}

bool is_colour_bits(unsigned bits)
{
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Whether the header is one the format allows. A true-colour or greyscale
// image may carry a map it does not use; a colour-mapped one must have one.
bool plausible(const tga_header& h)
{
    const bool known_type = h.kind() >= colour_mapped && h.kind() <= greyscale; // types 1 to 3, 9 to 11
    const bool map_ok = h.kind() == colour_mapped ? h.map_type == 1 : h.map_type <= 1;
    return known_type && map_ok && (h.pixel_bits == 8 || is_colour_bits(h.pixel_bits)) &&
           (h.map_type == 0 || is_colour_bits(h.map_entry_bits));
}

// Whether it is one we decode: 8-bit indices and grey levels, true colour of
// 15 to 32 bits.
bool supported(const tga_header& h)
{
    return plausible(h) && (h.kind() == true_colour ? is_colour_bits(h.pixel_bits) : h.pixel_bits == 8);
}

std::size_t bytes_of(unsigned bits)
{
    return (bits + 7) / 8;
}

// The red, green, blue of a colour of `bytes` bytes (2, 3 or 4) into `rgb`.
void put_colour(const std::uint8_t* p, std::size_t bytes, std::uint8_t* rgb)
{
    if (bytes == 2) {
        const unsigned word = byte_order::le16(p);
        const auto widened = [](unsigned c) { return static_cast<std::uint8_t>(c << 3 | c >> 2); };
        rgb[0] = widened(word >> 10 & 31);
        rgb[1] = widened(word >> 5 & 31);
        rgb[2] = widened(word & 31);
    } else {
        rgb[0] = p[2];
        rgb[1] = p[1];
        rgb[2] = p[0];
    }
}

// A colour map by index: the file's entry k is index first + k's; an index
// below first, or at first + length and on, has none.
struct colour_map {
    unsigned first = 0, length = 0;
    std::vector<std::uint8_t> colours; // red, green, blue of indices 0 to first + length - 1; black below first
};

// The map of `h`, whose entries start at `entries` and are all in the file.
colour_map read_colour_map(const tga_header& h, const std::uint8_t* entries)
{
    colour_map map;
    map.first = h.map_first;
    map.length = h.map_length;
    map.colours.assign(3 * (std::size_t(map.first) + map.length), 0);
    const std::size_t bytes = bytes_of(h.map_entry_bits);
    for (unsigned k = 0; k < map.length; ++k)
        put_colour(entries + k * bytes, bytes, &map.colours[3 * (std::size_t(map.first) + k)]);
    return map;
}

// The stored pixels one after the other, RLE packets undone; never past `end`.
class pixel_stream {
public:
    pixel_stream(const std::uint8_t* at, const std::uint8_t* end, std::size_t bytes, bool compressed)
        : at_(at), end_(end), bytes_(bytes), compressed_(compressed) {}

    // The next pixel's bytes; nullptr when the file ends first.
    const std::uint8_t* next()
    {
        if (!compressed_)
            return take();
        if (left_ == 0 && !start_packet())
            return nullptr;
        --left_;
        return run_ ? run_pixel_ : take();
    }

    // Whether the last packet begun has pixels left.
    bool inside_packet() const { return left_ != 0; }

private:
    const std::uint8_t* take()
    {
        if (std::size_t(end_ - at_) < bytes_)
            return nullptr;
        const std::uint8_t* pixel = at_;
        at_ += bytes_;
        return pixel;
    }

    bool start_packet()
    {
        if (at_ == end_)
            return false;
        const unsigned packet = *at_++;
        run_ = (packet & 0x80) != 0;
        left_ = (packet & 127) + 1;
        return !run_ || (run_pixel_ = take()) != nullptr;
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
    std::size_t bytes_;
    bool compressed_;
    unsigned left_ = 0;              // pixels still to come from the packet
    bool run_ = false;               // the packet repeats run_pixel_
    const std::uint8_t* run_pixel_ = nullptr;
};

// What the header alone rules out; "" when it does not.
std::string header_fault(const tga_header& h, int width, int height)
{
    if (!supported(h))
        return "unsupported TGA image";
    if (h.width != width || h.height != height)
        return wrong_size_fault(h.width, h.height, width, height);
    return "";
}

// The pixels from `stream` into `pixels` (and a colour-mapped image's
// indices into `indices`), placed as the descriptor says; false, `fault`
// said, when they run out or an index has no entry.
bool decode(pixel_stream& stream, const tga_header& h, const colour_map& map, std::uint8_t* pixels,
            std::uint8_t* indices, std::string& fault)
{
    // Held in locals: every byte stored through the pixels could, as far as
    // the compiler knows, change the header or the map.
    const unsigned kind = h.kind();
    const std::size_t width = std::size_t(h.width), bytes = bytes_of(h.pixel_bits);
    const std::uint8_t* const colours = map.colours.data();
    const unsigned first = map.first, length = map.length;
    const bool top_first = (h.descriptor & top_row_first) != 0, mirrored = (h.descriptor & right_to_left) != 0;
    for (int row = 0; row < h.height; ++row) {
        const std::size_t y = std::size_t(top_first ? row : h.height - 1 - row);
        for (std::size_t column = 0; column < width; ++column) {
            const std::uint8_t* p = stream.next();
            if (!p) {
                fault = "cut short";
                return false;
            }
            const std::size_t at = y * width + (mirrored ? width - 1 - column : column);
            std::uint8_t* rgb = pixels + 3 * at;
            const std::uint8_t value = *p;
            if (kind == true_colour) {
                put_colour(p, bytes, rgb);
            } else if (kind == greyscale) {
                rgb[0] = rgb[1] = rgb[2] = value;
            } else if (value >= first && value - first < length) {
                const std::uint8_t* entry = colours + 3 * value;
                rgb[0] = entry[0];
                rgb[1] = entry[1];
                rgb[2] = entry[2];
                indices[at] = value;
            } else {
                fault = past_palette_fault(value, static_cast<int>(length));
                return false;
            }
        }
    }
    return true;
}

bool recognises_tga(const std::uint8_t* bytes, std::size_t size)
{
    return size >= header_size && plausible(read_header(bytes));
}

decoded_image read_tga(const std::uint8_t* bytes, std::size_t size, int width, int height, std::string& fault)
{
    if (size < header_size) {
        fault = "cut short";
        return {};
    }
    const tga_header h = read_header(bytes);
    fault = header_fault(h, width, height);
    if (!fault.empty())
        return {};
    const std::size_t count = std::size_t(width) * std::size_t(height);
    decoded_pixels pixels = allocate_pixels(3 * count);
    if (!pixels) { // too large, or memory ran short, which the other formats call damage too
        fault = 3 * count > largest_image_file ? "larger than any page's image" : "damaged image data";
        return {};
    }
    const std::size_t map_at = header_size + h.id_length;
    const std::size_t map_size = h.map_type == 1 ? h.map_length * bytes_of(h.map_entry_bits) : 0;
    if (size < map_at || size - map_at < map_size) {
        fault = "cut short";
        return {};
    }
    colour_map map;
    std::vector<std::uint8_t> indices;
    if (h.kind() == colour_mapped) {
        map = read_colour_map(h, bytes + map_at);
        indices.resize(count);
    }
    pixel_stream stream(bytes + map_at + map_size, bytes + size, bytes_of(h.pixel_bits), h.compressed());
    if (!decode(stream, h, map, pixels.get(), indices.data(), fault))
        return {};
    if (stream.inside_packet()) {
        fault = "RLE packet past the image's end";
        return {};
    }
    fault.clear();
    decoded_image image;
    image.pixels = std::move(pixels);
    image.indices = std::move(indices);
    image.colours = std::move(map.colours);
    return image;
}

} // namespace

const image_format_row tga_format = {
    "TGA",
    ".tga",
    "colour-mapped TGA images",
    "--tga",
    "write TGA images, img000.tga, ..., which keep the\n"
    "source's palette and indices (with --pack: read them)",
    false,
    make_tga_writer,
    recognises_tga,
    read_tga,
};
