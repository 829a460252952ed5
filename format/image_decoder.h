// The decoder of the BMP and PNG variants paint programs write: Debian's
// stb_image, built here for those two formats only, reading from memory.
// The format modules check a file first and hand it over only then.
#pragma once

#include "format/image_format.h"

#include <cstddef>
#include <cstdint>

namespace image_decoder {

// The sides a BMP's or PNG's header gives (a top-down BMP's height
// negative); false when it is no whole header of either.
bool size_of(const std::uint8_t* bytes, std::size_t size, int& width, int& height);

// The pixels, `channels` (1: grey, 3: red, green, blue) to each, top row
// first; nullptr when the file is damaged, runs out before its last row, or
// is not `width` x `height`. A file cut short is noticed: the decoder itself
// would take the missing bytes as zeros and go on.
decoded_pixels decode(const std::uint8_t* bytes, std::size_t size, int channels, int width, int height);

} // namespace image_decoder
