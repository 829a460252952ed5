// The decoder of the PNG variants paint programs write: Debian's
// stb_image, built here for that format only, reading from memory. The PNG
// module checks a file first and hands it over only then; BMP and TGA are
// decoded by their own modules.
#pragma once

#include "format/image_format.h"

#include <cstddef>
#include <cstdint>

namespace image_decoder {

// The pixels, `channels` (1: grey, 3: red, green, blue) to each, top row
// first; nullptr when the file is damaged, runs out before its last row, or
// is not `width` x `height`. A file cut short is noticed: the decoder itself
// would take the missing bytes as zeros and go on.
decoded_pixels decode(const std::uint8_t* bytes, std::size_t size, int channels, int width, int height);

} // namespace image_decoder
