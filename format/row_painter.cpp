#include "format/row_painter.h"

#include "format/byte_order.h"
#include "format/row_painter_isa.h"

#include <cstring>

namespace {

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

// The painters this processor runs, fastest first. The choice is GCC's own
// means, target attributes and __builtin_cpu_supports, rather than a
// dispatch library such as Highway: that would be a new dependency of every
// cross build (MinGW has no Debian build of it) for three small functions.
std::vector<row_painter> painters_here()
{
    std::vector<row_painter> found;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw"))
        found.push_back({"avx512vbmi", row_painting::paint_avx512vbmi});
    if (__builtin_cpu_supports("sse4.1"))
        found.push_back({"sse4.1", row_painting::paint_sse41});
#elif defined(__aarch64__)
    found.push_back({"neon", row_painting::paint_neon}); // every arm64 processor has it
#endif
    found.push_back({"portable", row_painting::paint_portable});
    return found;
}

} // namespace

// Four pixels are twelve bytes: three words, stored little-endian. A packed
// colour's top byte is 0, so each word is two colours' bytes ORed together.
void row_painting::paint_portable(std::uint8_t* out, const std::uint8_t* indices, int width,
                                  const row_palette& palette)
{
    const std::uint32_t* packed = palette.packed;
    int x = 0;
    for (; x + 4 <= width; x += 4, out += 12) {
        const std::uint32_t a = packed[indices[x]], b = packed[indices[x + 1]];
        const std::uint32_t c = packed[indices[x + 2]], d = packed[indices[x + 3]];
        store_le32(out, a | b << 24);
        store_le32(out + 4, b >> 8 | c << 16);
        store_le32(out + 8, c >> 16 | d << 8);
    }
    for (; x < width; ++x, out += 3) {
        const std::uint32_t colour = packed[indices[x]];
        out[0] = blue_of(colour);
        out[1] = green_of(colour);
        out[2] = red_of(colour);
    }
}

row_palette::row_palette(const std::uint32_t* packed_colours) : packed(packed_colours)
{
    for (std::size_t i = 0; i < source_format::palette_entries; ++i) {
        planes[0][i] = blue_of(packed[i]);
        planes[1][i] = green_of(packed[i]);
        planes[2][i] = red_of(packed[i]);
    }
}

const std::vector<row_painter>& row_painters()
{
    static const std::vector<row_painter> painters = painters_here();
    return painters;
}

void paint_row(std::uint8_t* out, const std::uint8_t* indices, int width, const row_palette& palette)
{
    static const paint_row_function chosen = row_painters().front().paint;
    chosen(out, indices, width, palette);
}
