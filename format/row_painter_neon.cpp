// The arm64 painter: NEON, which every arm64 processor has.
#include "format/row_painter_isa.h"

#if defined(__aarch64__)

#include <arm_neon.h>

#include <algorithm>

namespace {

// The components of up to this many pixels are looked up before they are
// interleaved: a component's table takes 16 of the 32 vector registers, so
// one table at a time stays in them.
constexpr int block_pixels = 256;

// One component of `count` pixels (a multiple of 16) into `levels`. Its
// 256-byte table is four 64-byte quarters: vqtbl4q looks up the indices in
// the first and gives 0 for the others; vqtbx4q looks them up in each
// further quarter with the indices moved down by 64 and keeps what it has
// for those out of range, which are the ones looked up already.
void look_up(const std::uint8_t* table, const std::uint8_t* indices, int count, std::uint8_t* levels)
{
    const uint8x16x4_t quarters[4] = {vld1q_u8_x4(table), vld1q_u8_x4(table + 64), vld1q_u8_x4(table + 128),
                                      vld1q_u8_x4(table + 192)};
    const uint8x16_t quarter = vdupq_n_u8(64);
    for (int i = 0; i < count; i += 16) {
        uint8x16_t index = vld1q_u8(indices + i);
        uint8x16_t level = vqtbl4q_u8(quarters[0], index);
        for (int q = 1; q < 4; ++q) {
            index = vsubq_u8(index, quarter);
            level = vqtbx4q_u8(level, quarters[q], index);
        }
        vst1q_u8(levels + i, level);
    }
}

} // namespace

// Blocks of whole 16-pixel steps, each component looked up apart, then
// vst3q stores the three interleaved: blue, green, red.
void row_painting::paint_neon(std::uint8_t* out, const std::uint8_t* indices, int width, const row_palette& palette)
{
    int x = 0;
    while (width - x >= 16) {
        const int count = std::min((width - x) & ~15, block_pixels);
        std::uint8_t levels[3][block_pixels];
        for (int component = 0; component < 3; ++component)
            look_up(palette.planes[component], indices + x, count, levels[component]);
        for (int i = 0; i < count; i += 16, out += 48)
            vst3q_u8(out, uint8x16x3_t{{vld1q_u8(levels[0] + i), vld1q_u8(levels[1] + i), vld1q_u8(levels[2] + i)}});
        x += count;
    }
    paint_portable(out, indices + x, width - x, palette);
}

#endif
