#include "format/bmp.h"

#include "format/byte_order.h"

#include <algorithm>

// A BMP file, all numbers little-endian. What we write is the file header
// and the 40-byte info header, then the rows; what we read is every kind of
// info header paint programs write.
//
//   offset size  field             written                      read back
//        0    2  bfType            "BM"                         "BM"
//        2    4  bfSize            54 + biSizeImage             ignored
//        6    4  bfReserved1, 2    0                            ignored
//       10    4  bfOffBits         54                           where the pixel rows start
//       14    4  biSize            40 (BITMAPINFOHEADER)        the kind of info header, below
//
// biSize 12, OS/2 1.x (BITMAPCOREHEADER):
//       18    2  width                                          W, unsigned
//       20    2  height                                         H, unsigned: rows bottom-up
//       22    2  planes                                         1
//       24    2  bits per pixel                                 1, 4, 8 (indices), 24
//
// biSize 40, Windows (BITMAPINFOHEADER), which the later kinds begin with:
//       18    4  biWidth           W                            W
//       22    4  biHeight          H (rows stored bottom-up)    H, or -H: rows stored top-down,
//                                                               which RLE cannot be
//       26    2  biPlanes          1                            1
//       28    2  biBitCount        24                           1, 4, 8 (indices), 16, 24, 32
//       30    4  biCompression     0 (BI_RGB)                   0; 3 or 6 (bit fields) at 16 and 32
//                                                               bits; 1 (RLE8) at 8 bits, 2 (RLE4)
//                                                               at 4, rows bottom-up; 4, 5 (JPEG,
//                                                               PNG) refused
//       34    4  biSizeImage       3 W H, rows padded to 4      ignored
//       38    4  biXPelsPerMeter   pixels_per_metre             ignored
//       42    4  biYPelsPerMeter   pixels_per_metre             ignored
//       46    4  biClrUsed         0                            colour table entries; 0: 2^bits,
//                                                               and at 1, 4, 8 bits never more
//       50    4  biClrImportant    0                            ignored
//   biSize 52 (V2), 56 (V3), 108 (V4), 124 (V5): those 40 bytes, then
//       54   12  red, green, blue masks                         with bit fields, the pixel's bits
//                                                               of each colour; else ignored
//       66    4  alpha mask (from V3 on)                        ignored
//       70   52  V4: colour space, its end points, gammas       ignored
//      122   16  V5: rendering intent, ICC profile              ignored
//   biSize 40 with biCompression 3 or 6: the red, green, blue (6: and alpha)
//   masks follow the header, 4 bytes each, before the colour table.
//
// biSize 16 to 64 but 40, 52 and 56, OS/2 2.x (BITMAPINFOHEADER2): the
// fields of biSize 40 at the same offsets, as far as biSize reaches (16: up
// to the bits per pixel; a field left out is 0), then to 78 units,
// reserved, recording, rendering, two sizes, colour encoding, identifier:
// ignored. Its biCompression is 0 none, 1 RLE8, 2 RLE4 (read as Windows'),
// 4 RLE24, 3 Huffman 1D (both refused); bits per pixel 1, 4, 8, 24.
//
// Any other biSize: below 16 no BMP; 65 to 107 damaged; above 124 a later
// kind, read as V5 (what is read lies in its first 56 bytes).
//
//   then         for 1, 4 and 8 bits, the colour table, up to bfOffBits:
//                after biSize 12, 2^bits entries of 3 bytes (blue, green,
//                red); after the others biClrUsed, or 2^bits when it is 0,
//                entries of 4 bytes (blue, green, red, unused). An entry
//                that would reach past bfOffBits is none.
//   bfOffBits    pixel rows, each padded to a whole 4-byte word: 24 bits are
//                blue, green, red; 16 and 32 bits one little-endian word,
//                each colour the bits of its mask (without bit fields
//                X1R5G5B5 at 16 bits, X8R8G8B8 at 32), a mask of n < 8
//                bits widened to 8 by repeating them, of more cut to its
//                top 8; the masks' bits run together, within the word, and
//                no two share one. Indices are packed high bits first.
//                Never written: colour tables, bit fields, RLE.
//
// RLE8 and RLE4 pixels, from bfOffBits to the file's end: pairs of bytes
// painting the rows bottom-up, each row from its left; at 4 bits a pixel is
// a nibble, the high one first.
//
//   n > 0, c     n pixels: RLE8 all c; RLE4 alternately c's high and low nibble
//   0, 0         end of line: on to the next row's left end
//   0, 1         end of picture
//   0, 2, dx, dy delta: dx pixels right and dy rows up
//   0, n >= 3    n pixels as stored: n bytes (RLE8) or n nibbles (RLE4), then
//                a byte of padding if they took an odd number of bytes
//
// A run never crosses its row's end, a delta never leaves the picture, and
// the pairs end with the end of picture. Pixels a delta or an early end of
// line or of picture skip over are index 0, the table's first entry: every
// pixel needs an index to be packed, and that is the one any table has.

namespace {

constexpr std::uint32_t header_size = 54;
constexpr std::uint32_t info_header_size = 40;

// ---- writing ---------------------------------------------------------------

std::size_t row_size(int width)
{
    return (3 * static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
}

std::uint32_t image_size(int width, int height)
{
    return static_cast<std::uint32_t>(row_size(width) * static_cast<std::size_t>(height));
}

// The header, field by field as the table above lists them.
void write_bitmap_header(std::uint8_t* out, int width, int height)
{
    using namespace byte_order;
    const std::uint32_t pixels = image_size(width, height);
    out[0] = 'B';
    out[1] = 'M';
    put_le32(out + 2, header_size + pixels);
    put_le32(out + 6, 0);
    put_le32(out + 10, header_size);
    put_le32(out + 14, info_header_size);
    put_le32(out + 18, static_cast<std::uint32_t>(width));
    put_le32(out + 22, static_cast<std::uint32_t>(height));
    put_le16(out + 26, 1);  // planes
    put_le16(out + 28, 24); // bits per pixel
    put_le32(out + 30, 0);  // BI_RGB
    put_le32(out + 34, pixels);
    put_le32(out + 38, pixels_per_metre);
    put_le32(out + 42, pixels_per_metre);
    put_le32(out + 46, 0);
    put_le32(out + 50, 0);
}

// A side as create_canvas takes it: rounded up to a multiple of 4, as a 16-bit signed value.
int rounded_side(int side)
{
    return static_cast<std::int16_t>((side + 3) & ~3);
}

std::unique_ptr<image_writer> make_bmp_writer(const writer_settings&)
{
    return std::make_unique<bmp_writer>();
}

} // namespace

canvas::canvas(std::uint8_t* canvas_bytes, int width, int height)
    : canvas_bytes_(canvas_bytes), width_(width), height_(height), row_bytes_(row_size(width))
{
}

void canvas::set_pixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    std::uint8_t* pixel = canvas_bytes_ + std::size_t(y) * row_bytes_ + 3 * std::size_t(x);
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
}

void canvas::set_row(int y, const std::uint8_t* indices, const row_palette& palette)
{
    paint_row(canvas_bytes_ + std::size_t(y) * row_bytes_, indices, width_, palette);
}

std::size_t bitmap_file_size(int width, int height)
{
    return header_size + image_size(width, height);
}

canvas create_canvas(int width, int height, std::vector<std::uint8_t>& file)
{
    width = rounded_side(width);
    height = rounded_side(height);
    file.assign(bitmap_file_size(width, height), 0);
    write_bitmap_header(file.data(), width, height);
    return canvas(file.data() + header_size, width, height);
}

void bmp_writer::write(const std::uint8_t* indices, int width, int height, std::size_t stride,
                       const palette_tables& palette, std::vector<std::uint8_t>& file)
{
    // Every pixel is painted; only a row's padding needs clearing.
    file.resize(bitmap_file_size(width, height));
    if (row_size(width) != 3 * std::size_t(width))
        std::fill(file.begin() + header_size, file.end(), 0);
    write_bitmap_header(file.data(), width, height);
    canvas target(file.data() + header_size, width, height);
    const row_palette colours(palette.packed);
    // The top row first in the indices, last in the file.
    for (int row = 0; row < height; ++row)
        target.set_row(height - 1 - row, indices + std::size_t(row) * stride, colours);
}

// ---- reading ---------------------------------------------------------------

namespace {

enum class info_kind { os2_core, os2_v2, windows };

// How the pixel rows are stored, biCompression read for the header's kind.
enum class storage { plain, bit_fields, rle8, rle4, rle24, huffman, jpeg_or_png, unknown };

// One colour's bits in a 16- or 32-bit pixel.
struct channel {
    std::uint32_t mask = 0;
    int shift = 0, bits = 0; // the mask's lowest bit and how many it has

    // Its level in `pixel`, widened or narrowed to 8 bits.
    std::uint8_t of(std::uint32_t pixel) const
    {
        if (bits == 0)
            return 0;
        const std::uint32_t value = (pixel & mask) >> shift;
        if (bits >= 8)
            return static_cast<std::uint8_t>(value >> (bits - 8));
        std::uint32_t widened = value;
        int have = bits;
        for (; have < 8; have += bits)
            widened = widened << bits | value;
        return static_cast<std::uint8_t>(widened >> (have - 8));
    }
};

// The fields of a BMP's headers that reading looks at (see the table).
struct bmp_header {
    std::uint32_t pixels_at = 0, info_size = 0;
    info_kind kind = info_kind::windows;
    long long width = 0, height = 0; // height negative: rows stored top-down
    unsigned planes = 0, bits = 0;
    storage stored = storage::plain;
    std::uint32_t colours_used = 0;
    std::uint32_t masks[3] = {}; // red, green, blue, from the header (bit fields only)
    std::uint64_t headers_end = 0; // where the colour table would start: 64 bits, as biSize may be anything
};

info_kind kind_of(std::uint32_t info_size)
{
    if (info_size == 12)
        return info_kind::os2_core;
    if (info_size >= 16 && info_size <= 64 && info_size != 40 && info_size != 52 && info_size != 56)
        return info_kind::os2_v2;
    return info_kind::windows;
}

storage storage_of(info_kind kind, std::uint32_t compression)
{
    if (compression == 0)
        return storage::plain;
    if (compression == 1)
        return storage::rle8;
    if (compression == 2)
        return storage::rle4;
    if (kind == info_kind::os2_v2)
        return compression == 3 ? storage::huffman : compression == 4 ? storage::rle24 : storage::unknown;
    if (compression == 3 || compression == 6)
        return storage::bit_fields;
    return compression == 4 || compression == 5 ? storage::jpeg_or_png : storage::unknown;
}

// A field of the info header, 0 where a short OS/2 2.x header leaves it out.
std::uint32_t info_field(const std::uint8_t* bytes, const bmp_header& h, std::size_t at, std::size_t size)
{
    if (at + size > 14 + std::uint64_t(h.info_size))
        return 0;
    return size == 2 ? byte_order::le16(bytes + at) : byte_order::le32(bytes + at);
}

// The headers of `size` bytes starting "BM", or why they are none to use.
std::string read_header(const std::uint8_t* bytes, std::size_t size, bmp_header& h)
{
    using namespace byte_order;
    if (size < 18)
        return "cut short";
    h.pixels_at = le32(bytes + 10);
    h.info_size = le32(bytes + 14);
    if (h.info_size < 12 || (h.info_size > 12 && h.info_size < 16))
        return not_an_image_fault();
    h.kind = kind_of(h.info_size);
    if (h.kind == info_kind::windows && h.info_size > 56 && h.info_size < 108)
        return "damaged image data";
    const std::size_t read_size = std::min<std::size_t>(h.info_size, 56);
    if (size < 14 + read_size)
        return "cut short";
    if (size < 14 + std::uint64_t(h.info_size)) // a header longer than the file is no header
        return h.info_size > 124 ? "damaged image data" : "cut short";
    if (h.kind == info_kind::os2_core) {
        h.width = le16(bytes + 18);
        h.height = le16(bytes + 20);
        h.planes = le16(bytes + 22);
        h.bits = le16(bytes + 24);
        h.headers_end = 14 + 12;
        return "";
    }
    h.width = static_cast<std::int32_t>(le32(bytes + 18));
    h.height = static_cast<std::int32_t>(le32(bytes + 22));
    h.planes = le16(bytes + 26);
    h.bits = le16(bytes + 28);
    const std::uint32_t compression = info_field(bytes, h, 30, 4);
    h.stored = storage_of(h.kind, compression);
    h.colours_used = info_field(bytes, h, 46, 4);
    h.headers_end = 14 + std::uint64_t(h.info_size);
    if (h.stored == storage::bit_fields) {
        // At 54 either way: the header's from V2 on, after the 40-byte one,
        // which they lengthen.
        if (h.info_size == 40)
            h.headers_end += compression == 6 ? 16 : 12;
        if (size < 54 + 12)
            return "cut short";
        for (int i = 0; i < 3; ++i)
            h.masks[i] = le32(bytes + 54 + 4 * i);
    }
    return "";
}

std::uint64_t stored_row_size(const bmp_header& h)
{
    return (std::uint64_t(h.width < 0 ? 0 : h.width) * h.bits + 31) / 32 * 4;
}

bool is_rle(const bmp_header& h)
{
    return h.stored == storage::rle8 || h.stored == storage::rle4;
}

// Whether the file ends before the rows the picture needs; RLE rows only
// tell as they are read.
bool rows_cut_short(const bmp_header& h, std::size_t size, int height)
{
    if (h.pixels_at > size)
        return true;
    return !is_rle(h) && size - h.pixels_at < stored_row_size(h) * std::uint64_t(height);
}

// What a file's headers rule out before its pixels are looked at:
// compression we do not read, the size, and rows cut short.
std::string container_fault(const bmp_header& h, std::size_t size, int width, int height)
{
    if (h.stored == storage::rle24)
        return "RLE24-compressed BMP; save it uncompressed";
    if (h.stored == storage::jpeg_or_png)
        return "JPEG- or PNG-compressed BMP; save it uncompressed";
    if (h.stored == storage::huffman)
        return "Huffman-compressed BMP; save it uncompressed";
    if (h.width != width || (h.height != height && h.height != -height))
        return wrong_size_fault(h.width, h.height < 0 ? -h.height : h.height, width, height);
    if (rows_cut_short(h, size, height))
        return "cut short";
    return "";
}

bool is_indexed(const bmp_header& h)
{
    return h.bits == 1 || h.bits == 4 || h.bits == 8;
}

// Whether the headers describe rows we decode: one plane, a known depth for
// the kind of header, bit fields only on words and each RLE at its depth,
// pixels after the headers.
bool decodable(const bmp_header& h)
{
    const bool depth_ok = h.kind == info_kind::windows ? is_indexed(h) || h.bits == 16 || h.bits == 24 || h.bits == 32
                                                       : is_indexed(h) || h.bits == 24;
    const bool storage_ok = h.stored == storage::plain ||
                            (h.stored == storage::bit_fields && (h.bits == 16 || h.bits == 32)) ||
                            (h.stored == storage::rle8 && h.bits == 8) || (h.stored == storage::rle4 && h.bits == 4);
    return h.planes == 1 && depth_ok && storage_ok && h.pixels_at >= h.headers_end;
}

// What the headers of a decodable file still get wrong: a colour table
// longer than its indices can reach, RLE rows stored top-down.
std::string layout_fault(const bmp_header& h)
{
    if (is_indexed(h) && h.colours_used > 1u << h.bits)
        return "palette of " + std::to_string(h.colours_used) + " colours for " + std::to_string(h.bits) +
               "-bit indices";
    if (is_rle(h) && h.height < 0)
        return "RLE-compressed BMP stored top-down";
    return "";
}

// The colour table of an indexed file as red, green, blue per entry: as
// many entries as the header counts that lie before the pixels.
std::vector<std::uint8_t> read_colour_table(const std::uint8_t* bytes, const bmp_header& h)
{
    const std::size_t entry_size = h.kind == info_kind::os2_core ? 3 : 4;
    const std::uint64_t counted = h.kind != info_kind::os2_core && h.colours_used != 0 ? h.colours_used : 1u << h.bits;
    const std::uint64_t room = (h.pixels_at - h.headers_end) / entry_size;
    const std::size_t entries = static_cast<std::size_t>(std::min(counted, room));
    std::vector<std::uint8_t> colours(3 * entries);
    const std::uint8_t* entry = bytes + static_cast<std::size_t>(h.headers_end);
    for (std::size_t i = 0; i < entries; ++i, entry += entry_size) {
        colours[3 * i] = entry[2];
        colours[3 * i + 1] = entry[1];
        colours[3 * i + 2] = entry[0];
    }
    return colours;
}

// Whether the bits set in `mask` run together (with none set, they do).
bool contiguous(std::uint32_t mask)
{
    const std::uint32_t run = mask == 0 ? 0 : mask / (mask & (0u - mask)); // divided by its lowest bit: from bit 0 on
    return (run & (run + 1)) == 0;
}

// Why the header's bit fields are none to decode by, or "": every mask
// empty, a mask's bits apart or past a 16-bit word, two masks sharing bits.
std::string masks_fault(const bmp_header& h)
{
    const std::uint32_t(&m)[3] = h.masks;
    if (h.stored != storage::bit_fields)
        return "";
    if ((m[0] | m[1] | m[2]) == 0)
        return "damaged image data"; // no colour at all: a black image no one saved
    if (!contiguous(m[0]) || !contiguous(m[1]) || !contiguous(m[2]))
        return "colour mask with gaps";
    if (h.bits == 16 && ((m[0] | m[1] | m[2]) >> 16) != 0)
        return "colour mask past the pixel's 16 bits";
    if ((m[0] & m[1]) != 0 || (m[0] & m[2]) != 0 || (m[1] & m[2]) != 0)
        return "overlapping colour masks";
    return "";
}

// The red, green and blue of 16- and 32-bit words: the header's bit fields,
// which masks_fault has passed, or the defaults.
void read_channels(const bmp_header& h, channel (&channels)[3])
{
    static constexpr std::uint32_t default_16[3] = {0x7C00, 0x03E0, 0x001F};
    static constexpr std::uint32_t default_32[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (int i = 0; i < 3; ++i) {
        channel& c = channels[i];
        c.mask = h.stored == storage::bit_fields ? h.masks[i] : h.bits == 16 ? default_16[i] : default_32[i];
        if (c.mask == 0)
            continue;
        while ((c.mask >> c.shift & 1) == 0)
            ++c.shift;
        while (c.bits < 32 && (c.mask >> c.shift >> c.bits & 1) != 0)
            ++c.bits;
    }
}

// The colours of `width` indices into `rgb`; the first index past the
// table, or -1.
int colour_row(const std::uint8_t* indices, int width, const std::vector<std::uint8_t>& colours, std::uint8_t* rgb)
{
    const std::size_t entries = colours.size() / 3;
    for (int x = 0; x < width; ++x, rgb += 3) {
        if (indices[x] >= entries)
            return indices[x];
        const std::uint8_t* entry = colours.data() + 3 * indices[x];
        rgb[0] = entry[0];
        rgb[1] = entry[1];
        rgb[2] = entry[2];
    }
    return -1;
}

// One stored row of `width` pixels into `rgb` (and, indexed, `indices`);
// the first index past the table, or -1.
int decode_row(const std::uint8_t* row, const bmp_header& h, int width, const std::vector<std::uint8_t>& colours,
               const channel (&channels)[3], std::uint8_t* rgb, std::uint8_t* indices)
{
    if (h.bits == 24) {
        for (int x = 0; x < width; ++x, rgb += 3, row += 3) {
            rgb[0] = row[2];
            rgb[1] = row[1];
            rgb[2] = row[0];
        }
    } else if (h.bits == 16 || h.bits == 32) {
        const std::size_t step = h.bits / 8;
        for (int x = 0; x < width; ++x, rgb += 3, row += step) {
            const std::uint32_t word = step == 2 ? byte_order::le16(row) : byte_order::le32(row);
            rgb[0] = channels[0].of(word);
            rgb[1] = channels[1].of(word);
            rgb[2] = channels[2].of(word);
        }
    } else {
        const int bits = static_cast<int>(h.bits);
        for (int x = 0; x < width; ++x) {
            const int at = x * bits;
            indices[x] = static_cast<std::uint8_t>(row[at / 8] >> (8 - bits - at % 8) & ((1 << bits) - 1));
        }
        return colour_row(indices, width, colours, rgb);
    }
    return -1;
}

// Index i of those packed at `bits` (8, or 4 with the high nibble first) from `p`.
std::uint8_t packed_index(const std::uint8_t* p, unsigned i, unsigned bits)
{
    if (bits == 8)
        return p[i];
    return static_cast<std::uint8_t>(i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2] & 15);
}

// RLE8 or RLE4 pixels (see the table) undone into one index a pixel, top
// row first, into indices the caller has set to 0.
class rle_rows {
public:
    rle_rows(const std::uint8_t* data, std::size_t size, unsigned bits, int width, int height, std::uint8_t* indices)
        : data_(data), size_(size), bits_(bits), width_(unsigned(width)), height_(unsigned(height)), indices_(indices)
    {
    }

    // Paints the rows up to the end of picture: "", or why they cannot be.
    std::string paint()
    {
        for (;;) {
            std::uint8_t count, code;
            if (!take(count) || !take(code))
                return "cut short";
            if (count == 0 && code == 1)
                return "";
            const std::string fault = count != 0 ? encoded(count, code) : escape(code);
            if (!fault.empty())
                return fault;
        }
    }

private:
    bool take(std::uint8_t& byte)
    {
        if (at_ == size_)
            return false;
        byte = data_[at_++];
        return true;
    }

    // What follows a 0 but the end of picture.
    std::string escape(std::uint8_t code)
    {
        if (code == 0) { // end of line; past the last row it leads nowhere, and paints nothing
            x_ = 0;
            y_ = std::min(y_ + 1, height_);
            return "";
        }
        if (code != 2)
            return absolute(code);
        std::uint8_t dx, dy;
        if (!take(dx) || !take(dy))
            return "cut short";
        if (y_ + dy >= height_ || dx > width_ - x_)
            return "RLE delta out of the image";
        x_ += dx;
        y_ += dy;
        return "";
    }

    std::string encoded(unsigned count, std::uint8_t pixels)
    {
        const std::string fault = room_for(count);
        if (!fault.empty())
            return fault;
        const unsigned per_byte = 8 / bits_;
        for (unsigned i = 0; i < count; ++i)
            put(packed_index(&pixels, i % per_byte, bits_));
        return "";
    }

    std::string absolute(unsigned count)
    {
        const std::string fault = room_for(count);
        if (!fault.empty())
            return fault;
        const std::size_t bytes = bits_ == 8 ? count : (count + 1) / 2, padded = bytes + bytes % 2;
        if (size_ - at_ < padded)
            return "cut short";
        for (unsigned i = 0; i < count; ++i)
            put(packed_index(data_ + at_, i, bits_));
        at_ += padded;
        return "";
    }

    std::string room_for(unsigned count) const
    {
        if (y_ == height_)
            return "RLE run past the image's end";
        return count > width_ - x_ ? "RLE run past the end of its row" : "";
    }

    void put(std::uint8_t index) { indices_[std::size_t(height_ - 1 - y_) * width_ + x_++] = index; }

    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
    unsigned bits_, width_, height_;
    unsigned x_ = 0, y_ = 0; // where the next pixel goes: y_ rows up from the bottom one
    std::uint8_t* indices_;
};

// The rows of a file whose headers passed the checks above into `image`'s
// pixels (and indices), taken in the file's order, so that the index a
// fault names is the first stored. An RLE file's indices are already in
// place. false, `fault` said, at an index past the table.
bool paint_rows(const std::uint8_t* bytes, const bmp_header& h, int width, int height, decoded_image& image,
                std::string& fault)
{
    channel channels[3];
    read_channels(h, channels);
    const std::size_t row_size = static_cast<std::size_t>(stored_row_size(h));
    const bool top_down = h.height < 0;
    for (int r = 0; r < height; ++r) {
        const std::size_t y = std::size_t(top_down ? r : height - 1 - r);
        std::uint8_t* const rgb = image.pixels.get() + 3 * y * std::size_t(width);
        std::uint8_t* const indices = image.indices.empty() ? nullptr : image.indices.data() + y * std::size_t(width);
        const int past = is_rle(h) ? colour_row(indices, width, image.colours, rgb)
                                   : decode_row(bytes + h.pixels_at + std::size_t(r) * row_size, h, width,
                                                image.colours, channels, rgb, indices);
        if (past >= 0) {
            fault = past_palette_fault(past, static_cast<int>(image.colours.size() / 3));
            return false;
        }
    }
    return true;
}

// The pixels of a file of `size` bytes whose headers passed the checks above.
decoded_image decode_rows(const std::uint8_t* bytes, std::size_t size, const bmp_header& h, int width, int height,
                          std::string& fault)
{
    decoded_image image;
    const std::size_t count = std::size_t(width) * std::size_t(height);
    image.pixels = allocate_pixels(3 * count);
    if (!image.pixels) { // too large, or memory ran short
        fault = 3 * count > largest_image_file ? "larger than any page's image" : "damaged image data";
        return image;
    }
    if (is_indexed(h)) {
        image.colours = read_colour_table(bytes, h);
        image.indices.resize(count); // all 0: what pixels RLE skips over are
    }
    if (is_rle(h))
        fault = rle_rows(bytes + h.pixels_at, size - h.pixels_at, h.bits, width, height, image.indices.data()).paint();
    if (!fault.empty() || !paint_rows(bytes, h, width, height, image, fault))
        return {};
    return image;
}

bool recognises_bmp(const std::uint8_t* bytes, std::size_t size)
{
    return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

decoded_image read_bmp(const std::uint8_t* bytes, std::size_t size, int width, int height, std::string& fault)
{
    bmp_header h;
    fault = read_header(bytes, size, h);
    if (fault.empty())
        fault = container_fault(h, size, width, height);
    if (!fault.empty())
        return {};
    fault = decodable(h) ? layout_fault(h) : "damaged image data";
    if (fault.empty())
        fault = masks_fault(h);
    if (!fault.empty())
        return {};
    return decode_rows(bytes, size, h, width, height, fault);
}

} // namespace

const image_format_row bmp_format = {
    "BMP", ".bmp", "24-bit BMP images", nullptr, nullptr, false, make_bmp_writer, recognises_bmp, read_bmp,
};
