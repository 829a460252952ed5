// The TGA format: pages written as 8-bit colour-mapped TGA files, which keep
// the source's palette and indices, and edited TGAs read back (colour-mapped,
// true-colour and greyscale, plain or RLE). Its registry row is tga_format.
#pragma once

#include "format/image_format.h"

extern const image_format_row tga_format;
