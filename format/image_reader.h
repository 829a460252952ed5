// Reads one edited page image back: a 256 x 256 BMP or PNG, decoded to
// 8-bit red, green, blue, top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The decoded pixels: page_size x (red, green, blue), top row first, each
// row left to right. Released with the decoder's own allocator.
struct decoded_pixels_free {
    void operator()(std::uint8_t* pixels) const;
};
using decoded_pixels = std::unique_ptr<std::uint8_t, decoded_pixels_free>;

// Decodes the image file held in `size` bytes at `bytes`. The BMP variants
// paint programs write are taken: 24- and 32-bit, top-down or bottom-up,
// 8-bit with a colour table, headers of 40 to 124 bytes; and PNG of every
// colour type and depth. An alpha channel is dropped.
// Returns nullptr, having decoded nothing, when the header does not say
// 256 x 256; nullptr also when the bytes are not a whole image of either kind,
// and when an index of a BMP or PNG with a palette is past that palette's
// end: then `fault`, when given, says "index 200 past its 1-colour palette".
decoded_pixels read_image(const std::uint8_t* bytes, std::size_t size, std::string* fault = nullptr);
