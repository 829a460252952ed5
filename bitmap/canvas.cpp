#include "bitmap/canvas.h"

#include "platform/platform.h"

#include <cstdio>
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
constexpr std::uint32_t pixels_per_metre = 11813;

struct canvas {
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::uint32_t image_size = 0; // biSizeImage
    // The whole file as it is written: header, then the pixel bytes, so that
    // a save is a single write.
    std::unique_ptr<std::uint8_t[]> file_bytes;
    std::uint8_t* canvas_bytes = nullptr; // the pixels, inside file_bytes
} the_canvas;

std::uint8_t* put_u16(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    return out + 2;
}

std::uint8_t* put_u32(std::uint8_t* out, std::uint32_t value)
{
    return put_u16(put_u16(out, value & 0xFFFF), value >> 16);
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

[[noreturn]] void fail(const char* format, const std::string& path)
{
    platform::report(format, path.c_str());
    platform::end_process(1);
}

} // namespace

void create_canvas(int width, int height)
{
    canvas& c = the_canvas;
    c.width = static_cast<std::int16_t>((width + 3) & ~3);
    c.height = static_cast<std::int16_t>((height + 3) & ~3);
    const std::uint32_t pixel_bytes = 3u * c.width * c.height;
    c.image_size = (pixel_bytes + 3) & ~3u;
    c.file_bytes.reset(new (std::nothrow) std::uint8_t[header_size + pixel_bytes]());
    if (!c.file_bytes) {
        platform::report("%s", "Not enough memory for image data !\n");
        platform::end_process(1);
    }
    c.canvas_bytes = c.file_bytes.get() + header_size;
    write_bitmap_header(c.file_bytes.get(), c.width, c.height, c.image_size);
}

void set_pixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    std::uint8_t* pixel = the_canvas.canvas_bytes + 3 * (y * the_canvas.width + x);
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
}

void save_bitmap(const std::string& path)
{
    platform::report("Saving : %s\n", path.c_str());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        fail("Unable to create %s\n", path);
    std::setvbuf(file, nullptr, _IONBF, 0); // one write straight from the canvas
    const std::size_t size = header_size + the_canvas.image_size;
    const bool written = std::fwrite(the_canvas.file_bytes.get(), 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        std::remove(path.c_str()); // leave no truncated image that looks valid
        fail("Unable to write %s\n", path);
    }
}

void free_canvas()
{
    the_canvas.file_bytes.reset();
    the_canvas.canvas_bytes = nullptr;
}
