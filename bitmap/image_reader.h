// Reads one edited page image back: a 256 x 256 BMP or PNG, decoded to
// 8-bit red, green, blue, top row first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

constexpr int image_side = 256;
constexpr std::size_t image_pixels = std::size_t{image_side} * image_side;

// The decoded pixels: image_pixels x (red, green, blue), top row first, each
// row left to right. Released with the decoder's own allocator.
struct decoded_pixels_free {
    void operator()(std::uint8_t* pixels) const;
};
using decoded_pixels = std::unique_ptr<std::uint8_t, decoded_pixels_free>;

// Decodes the image in `file` (open for binary reading, at its start). The
// BMP variants paint programs write are taken: 24- and 32-bit, top-down or
// bottom-up, 8-bit with a colour table, headers of 40 to 124 bytes; and PNG
// of every colour type and depth. An alpha channel is dropped.
// Returns nullptr, having decoded nothing, when the header does not say
// 256 x 256; nullptr also when the file is not a whole image of either kind.
decoded_pixels read_image(std::FILE* file);
