#include "format/canvas.h"

#include <cstring>

namespace {

// One little-endian word: a single store on a little-endian machine, byte by
// byte on a big-endian one (s390x).
void store_le32(std::uint8_t* out, std::uint32_t value)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
#else
    std::memcpy(out, &value, 4);
#endif
}

} // namespace

canvas::canvas(std::uint8_t* canvas_bytes, int width, int height)
    : canvas_bytes_(canvas_bytes), width_(width), height_(height)
{
}

void canvas::set_pixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    std::uint8_t* pixel = canvas_bytes_ + 3 * (y * width_ + x);
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
}

void canvas::set_row(int y, const std::uint8_t* indices, const std::uint32_t* packed)
{
    std::uint8_t* out = canvas_bytes_ + 3 * y * width_;
    // Four pixels are twelve bytes: three words, stored little-endian. The
    // width is a multiple of 4, so a row is whole groups and nothing spills.
    for (int x = 0; x < width_; x += 4, out += 12) {
        const std::uint32_t a = packed[indices[x]], b = packed[indices[x + 1]];
        const std::uint32_t c = packed[indices[x + 2]], d = packed[indices[x + 3]];
        store_le32(out, a | b << 24);
        store_le32(out + 4, b >> 8 | c << 16);
        store_le32(out + 8, c >> 16 | d << 8);
    }
}

void paint_page(const std::uint8_t* page, const palette_tables& palette, canvas& target)
{
    constexpr int side = source_format::page_side;
    for (int row = 0; row < side; ++row)
        target.set_row(side - 1 - row, page + row * side, palette.packed);
}
