// The painters row_painters() chooses among, each in the file of its
// instruction set (row_painter_x86.cpp, row_painter_neon.cpp). Each paints
// whole blocks of pixels and hands the pixels left over, fewer than a
// block, to the portable loop.
#pragma once

#include "format/row_painter.h"

namespace row_painting {

void paint_portable(std::uint8_t* out, const std::uint8_t* indices, int width, const row_palette& palette);

#if defined(__x86_64__)
void paint_avx512vbmi(std::uint8_t* out, const std::uint8_t* indices, int width, const row_palette& palette);
void paint_sse41(std::uint8_t* out, const std::uint8_t* indices, int width, const row_palette& palette);
#endif

#if defined(__aarch64__)
void paint_neon(std::uint8_t* out, const std::uint8_t* indices, int width, const row_palette& palette);
#endif

} // namespace row_painting
