#include "bitmap/canvas.h"

#include "bitmap/image_file.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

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
// Where the pixels start in the canvas's heap block, the header right before
// them: the rows start on a 64-byte boundary of the block. Measured with
// this painting code, starting them right after the header instead (two
// bytes off a word boundary) made no difference beyond the noise: 0.037 to
// 0.054 s of user time per 1000 pages either way.
constexpr std::uint32_t pixels_offset = 64;
constexpr std::uint32_t pixels_per_metre = 11813;

struct canvas {
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::uint32_t image_size = 0; // biSizeImage
    // The heap block holds the whole file as it is written, the header and
    // right after it the pixels, so that a save is a single write.
    std::unique_ptr<std::uint8_t, void (*)(void*)> block{nullptr, std::free};
    std::uint8_t* canvas_bytes = nullptr; // the pixels, inside block
} the_canvas;

std::uint8_t* put_u16(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    return out + 2;
}

std::uint8_t* put_u32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
    return out + 4;
}

void write_bitmap_header(std::uint8_t* out, std::int32_t width, std::int32_t height, std::uint32_t image_size)
{
    *out++ = 'B';
    *out++ = 'M';
    out = put_u32(out, header_size + image_size);
    out = put_u16(out, 0);
    out = put_u16(out, 0);
    out = put_u32(out, header_size);
    out = put_u32(out, 40);
    out = put_u32(out, static_cast<std::uint32_t>(width));
    out = put_u32(out, static_cast<std::uint32_t>(height));
    out = put_u16(out, 1);
    out = put_u16(out, 24);
    out = put_u32(out, 0);
    out = put_u32(out, image_size);
    out = put_u32(out, pixels_per_metre);
    out = put_u32(out, pixels_per_metre);
    out = put_u32(out, 0);
    put_u32(out, 0);
}

// One little-endian word; on our little-endian targets a single store.
void store_u32(std::uint8_t* out, std::uint32_t value)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    put_u32(out, value);
#else
    std::memcpy(out, &value, 4);
#endif
}

} // namespace

void create_canvas(int width, int height)
{
    canvas& c = the_canvas;
    c.width = static_cast<std::int16_t>((width + 3) & ~3);
    c.height = static_cast<std::int16_t>((height + 3) & ~3);
    const std::uint32_t pixel_bytes = 3u * c.width * c.height;
    c.image_size = (pixel_bytes + 3) & ~3u;
    // calloc, not new: a failure here must not depend on being able to throw.
    c.block.reset(static_cast<std::uint8_t*>(std::calloc(pixels_offset + pixel_bytes, 1)));
    if (!c.block)
        out_of_memory();
    c.canvas_bytes = c.block.get() + pixels_offset;
    write_bitmap_header(c.canvas_bytes - header_size, c.width, c.height, c.image_size);
}

void set_pixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    std::uint8_t* pixel = the_canvas.canvas_bytes + 3 * (y * the_canvas.width + x);
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
}

void set_row(int y, const std::uint8_t* indices, const std::uint32_t* colours)
{
    const int width = the_canvas.width;
    std::uint8_t* out = the_canvas.canvas_bytes + 3 * y * width;
    // Four pixels are twelve bytes: three words, stored little-endian. The
    // width is a multiple of 4, so a row is whole groups and nothing spills.
    for (int x = 0; x < width; x += 4, out += 12) {
        const std::uint32_t a = colours[indices[x]], b = colours[indices[x + 1]];
        const std::uint32_t c = colours[indices[x + 2]], d = colours[indices[x + 3]];
        store_u32(out, a | b << 24);
        store_u32(out + 4, b >> 8 | c << 16);
        store_u32(out + 8, c >> 16 | d << 8);
    }
}

void out_of_memory()
{
    std::set_new_handler(nullptr); // should the message itself need memory, no loop
    platform::fail("%s", "Not enough memory for image data !\n");
}

void save_bitmap(const std::string& path, const std::string& shown)
{
    save_image_file(path, shown, bitmap_bytes(), bitmap_size());
}

const std::uint8_t* bitmap_bytes()
{
    return the_canvas.canvas_bytes - header_size;
}

std::size_t bitmap_size()
{
    return header_size + the_canvas.image_size;
}

void free_canvas()
{
    the_canvas.block.reset();
    the_canvas.canvas_bytes = nullptr;
}
