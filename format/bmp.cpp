#include "format/bmp.h"

#include "format/byte_order.h"
#include "format/image_decoder.h"

#include <algorithm>
#include <cstring>

// A BMP file, all numbers little-endian:
//
//   offset size  field             written                      read back
//        0    2  bfType            "BM"                         "BM"
//        2    4  bfSize            54 + biSizeImage             ignored
//        6    4  bfReserved1, 2    0                            ignored
//       10    4  bfOffBits         54                           where the pixels start
//       14    4  biSize            40 (BITMAPINFOHEADER)        12 (the oldest kind), or 40 to 124
//   biSize 12:
//       18    2  width, 20 2 height, 22 2 planes, 24 2 bits per pixel
//   biSize 40 on:
//       18    4  biWidth           W                            W
//       22    4  biHeight          H (rows stored bottom-up)    H, or -H: rows stored top-down
//       26    2  biPlanes          1
//       28    2  biBitCount        24                           1, 4, 8 (indices), 16, 24, 32
//       30    4  biCompression     0 (BI_RGB)                   0, 3 (bit fields); 1, 2 RLE,
//                                                               4 JPEG, 5 PNG refused
//       34    4  biSizeImage       3 W H, rows padded to 4
//       38    4  biXPelsPerMeter   pixels_per_metre
//       42    4  biYPelsPerMeter   pixels_per_metre
//       46    8  biClrUsed, biClrImportant  0
//   14+biSize    colour table up to bfOffBits, 4 bytes an entry (3 when biSize
//                is 12), for 1, 4 and 8 bits; none written. The decoder counts
//                its entries from these sizes, whatever biClrUsed says.
//   bfOffBits    pixel rows, each padded to a whole 4-byte word: 24 bits are
//                blue, green, red; indices are packed high bits first.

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

// One little-endian word: a single store on a little-endian machine, byte by
// byte on a big-endian one (s390x).
void store_le32(std::uint8_t* out, std::uint32_t value)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    byte_order::put_le32(out, value);
#else
    std::memcpy(out, &value, 4);
#endif
}

std::unique_ptr<image_writer> make_bmp_writer()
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

void canvas::set_row(int y, const std::uint8_t* indices, const std::uint32_t* packed)
{
    std::uint8_t* out = canvas_bytes_ + std::size_t(y) * row_bytes_;
    // Four pixels are twelve bytes: three words, stored little-endian.
    int x = 0;
    for (; x + 4 <= width_; x += 4, out += 12) {
        const std::uint32_t a = packed[indices[x]], b = packed[indices[x + 1]];
        const std::uint32_t c = packed[indices[x + 2]], d = packed[indices[x + 3]];
        store_le32(out, a | b << 24);
        store_le32(out + 4, b >> 8 | c << 16);
        store_le32(out + 8, c >> 16 | d << 8);
    }
    for (; x < width_; ++x, out += 3) {
        const std::uint32_t colour = packed[indices[x]];
        out[0] = blue_of(colour);
        out[1] = green_of(colour);
        out[2] = red_of(colour);
    }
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
    // The top row first in the indices, last in the file.
    for (int row = 0; row < height; ++row)
        target.set_row(height - 1 - row, indices + std::size_t(row) * stride, palette.packed);
}

// ---- reading ---------------------------------------------------------------

namespace {

// The fields of a BMP's headers that reading looks at (see the table).
struct bmp_header {
    std::uint32_t pixels_at = 0, info_size = 0;
    long long width = 0, height = 0; // height negative: rows stored top-down
    unsigned planes = 0, bits = 0;
    std::uint32_t compression = 0;
};

// The headers of `size` bytes starting "BM", or why they are none to use.
std::string read_header(const std::uint8_t* bytes, std::size_t size, bmp_header& h)
{
    using namespace byte_order;
    if (size < 26)
        return "cut short";
    h.pixels_at = le32(bytes + 10);
    h.info_size = le32(bytes + 14);
    if (h.info_size == 12) {
        h.width = le16(bytes + 18);
        h.height = le16(bytes + 20);
        h.planes = le16(bytes + 22);
        h.bits = le16(bytes + 24);
        return "";
    }
    if (h.info_size < 40)
        return not_an_image_fault();
    if (size < 14 + 40)
        return "cut short";
    h.width = static_cast<std::int32_t>(le32(bytes + 18));
    h.height = static_cast<std::int32_t>(le32(bytes + 22));
    h.planes = le16(bytes + 26);
    h.bits = le16(bytes + 28);
    h.compression = le32(bytes + 30);
    return "";
}

// What the decoder takes on trust, checked first: compression it does not
// read, the size, and rows cut short (it would decode those black).
std::string container_fault(const bmp_header& h, std::size_t size, int width, int height)
{
    if (h.compression == 1 || h.compression == 2)
        return "RLE-compressed BMP; save it uncompressed";
    if (h.compression == 4 || h.compression == 5)
        return "JPEG- or PNG-compressed BMP; save it uncompressed";
    if (h.width != width || (h.height != height && h.height != -height))
        return wrong_size_fault(h.width, h.height < 0 ? -h.height : h.height, width, height);
    const std::uint64_t stride = (std::uint64_t(width) * h.bits + 31) / 32 * 4;
    if (h.pixels_at > size || size - h.pixels_at < stride * std::uint64_t(height))
        return "cut short";
    return "";
}

// The BMP the conversion writes, and most paint programs too, read
// straight: BITMAPINFOHEADER, one plane, 24 bits, no compression, rows of
// (blue, green, red). Anything else is left to the decoder, which reads it
// the same way, more slowly.
bool is_plain(const bmp_header& h)
{
    return h.info_size == 40 && h.planes == 1 && h.bits == 24 && h.compression == 0 && h.pixels_at >= header_size;
}

decoded_pixels read_plain(const std::uint8_t* bytes, const bmp_header& h, int width, int height)
{
    const std::size_t row = 3 * std::size_t(width), stored_row = row_size(width);
    decoded_pixels pixels = allocate_pixels(row * std::size_t(height));
    if (!pixels)
        return nullptr;
    const bool top_down = h.height < 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = bytes + h.pixels_at + std::size_t(top_down ? y : height - 1 - y) * stored_row;
        std::uint8_t* to = pixels.get() + std::size_t(y) * row;
        for (std::size_t x = 0; x < row; x += 3) {
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
        }
    }
    return pixels;
}

// Indices that no entry of the colour table answers would have the decoder
// read colours it never set. The first index past the table, or -1 when
// there is none; `colours` gets the table's size, counted as the decoder
// counts it. A row of `width` indices needs no padding at the widths pages
// have, so the pixels are indices packed high bits first from bfOffBits on.
int index_past_table(const std::uint8_t* bytes, std::size_t size, const bmp_header& h, std::size_t pixel_count,
                     int& colours)
{
    const long long offset = h.pixels_at;
    const long long entries = h.info_size == 12 ? (offset - 14 - 24) / 3 : (offset - 14 - h.info_size) / 4;
    colours = static_cast<int>(std::max(0LL, std::min(entries, 256LL)));
    const int bits = static_cast<int>(h.bits);
    if ((bits != 1 && bits != 4 && bits != 8) || h.compression != 0 || entries > 256 ||
        static_cast<unsigned long long>(offset) >= size)
        return -1;
    const std::uint8_t* pixels = bytes + offset;
    const std::size_t got = std::min<std::size_t>(pixel_count * std::size_t(bits) / 8, size - std::size_t(offset));
    for (std::size_t i = 0; i < got * 8 / std::size_t(bits); ++i) {
        const int index = pixels[i * bits / 8] >> (8 - bits - static_cast<int>(i * bits % 8)) & ((1 << bits) - 1);
        if (index >= colours)
            return index;
    }
    return -1;
}

bool recognises_bmp(const std::uint8_t* bytes, std::size_t size)
{
    return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

decoded_pixels read_bmp(const std::uint8_t* bytes, std::size_t size, int width, int height, std::string& fault)
{
    bmp_header h;
    fault = read_header(bytes, size, h);
    if (fault.empty())
        fault = container_fault(h, size, width, height);
    if (!fault.empty())
        return nullptr;
    fault = "damaged image data";
    if (is_plain(h)) {
        decoded_pixels pixels = read_plain(bytes, h, width, height);
        if (pixels)
            fault.clear();
        return pixels;
    }
    int stored_width = 0, stored_height = 0;
    if (!image_decoder::size_of(bytes, size, stored_width, stored_height) || stored_width != width ||
        (stored_height != height && stored_height != -height))
        return nullptr;
    int colours = 0;
    const int past = index_past_table(bytes, size, h, std::size_t(width) * std::size_t(height), colours);
    if (past >= 0) {
        fault = past_palette_fault(past, colours);
        return nullptr;
    }
    decoded_pixels pixels = image_decoder::decode(bytes, size, 3, width, height);
    if (pixels)
        fault.clear();
    return pixels;
}

} // namespace

const image_format_row bmp_format = {
    "BMP", ".bmp", "24-bit BMP images", nullptr, nullptr, false, make_bmp_writer, recognises_bmp, read_bmp,
};
