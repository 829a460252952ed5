// The PNG writer: one page of palette indices and its palette as an 8-bit
// indexed PNG file, built in memory; the image-file writer saves it.
#pragma once

#include <cstdint>
#include <vector>

// Replaces the contents of `file` with the PNG of one 256 × 256 page.
// `indices` are the page's 65536 palette indices, top row first, as the
// source stores them; `colours` the 256 packed colours of the palette (see
// packed_colour() in bitmap/canvas.h). The same page and palette always give
// the same bytes. Keep passing the same buffer: its memory is reused.
// Ends the process through out_of_memory() when memory runs out.
void encode_png(const std::uint8_t* indices, const std::uint32_t* colours, std::vector<std::uint8_t>& file);
