#include "format/bmp_writer.h"

namespace {

// The BMP file we write: BITMAPFILEHEADER, BITMAPINFOHEADER, pixels.
// All values little-endian; no colour table.
//
//   offset size  field             value
//        0    2  bfType            "BM"
//        2    4  bfSize            54 + biSizeImage (196662 for 256 x 256)
//        6    2  bfReserved1       0
//        8    2  bfReserved2       0
//       10    4  bfOffBits         54
//       14    4  biSize            40
//       18    4  biWidth           W
//       22    4  biHeight          H, positive: rows stored bottom-up
//       26    2  biPlanes          1
//       28    2  biBitCount        24
//       30    4  biCompression     0 (BI_RGB)
//       34    4  biSizeImage       3 * W * H rounded up to a multiple of 4
//       38    4  biXPelsPerMeter   11813
//       42    4  biYPelsPerMeter   11813
//       46    4  biClrUsed         0
//       50    4  biClrImportant    0
//       54       pixel data        biSizeImage bytes, bottom row first, B G R
constexpr std::uint32_t header_size = 54;
constexpr std::uint32_t info_header_size = 40;
constexpr std::uint32_t pixels_per_metre = 11813;

std::uint32_t image_size(int width, int height)
{
    return (3u * static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(height) + 3) & ~3u;
}

// The header, field by field as the table above lists them.
void write_bitmap_header(std::uint8_t* out, int width, int height)
{
    const auto le16 = [&out](std::uint32_t value) {
        *out++ = static_cast<std::uint8_t>(value);
        *out++ = static_cast<std::uint8_t>(value >> 8);
    };
    const auto le32 = [&le16](std::uint32_t value) {
        le16(value & 0xFFFF);
        le16(value >> 16);
    };
    const std::uint32_t pixels = image_size(width, height);
    *out++ = 'B';
    *out++ = 'M';
    le32(header_size + pixels); // bfSize
    le16(0);                    // bfReserved1
    le16(0);                    // bfReserved2
    le32(header_size);          // bfOffBits
    le32(info_header_size);     // biSize
    le32(static_cast<std::uint32_t>(width));
    le32(static_cast<std::uint32_t>(height));
    le16(1);                    // biPlanes
    le16(24);                   // biBitCount
    le32(0);                    // biCompression: BI_RGB
    le32(pixels);               // biSizeImage
    le32(pixels_per_metre);     // biXPelsPerMeter
    le32(pixels_per_metre);     // biYPelsPerMeter
    le32(0);                    // biClrUsed
    le32(0);                    // biClrImportant
}

// A side as the canvas takes it: rounded up to a multiple of 4, as a 16-bit signed value.
int rounded_side(int side)
{
    return static_cast<std::int16_t>((side + 3) & ~3);
}

} // namespace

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

void bmp_writer::write(const std::uint8_t* page, const palette_tables& palette, std::vector<std::uint8_t>& file)
{
    constexpr int side = source_format::page_side;
    file.resize(bitmap_file_size(side, side)); // every pixel is painted: no need to clear
    write_bitmap_header(file.data(), side, side);
    canvas target(file.data() + header_size, side, side);
    paint_page(page, palette, target);
}
