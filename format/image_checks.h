// Checks of an edited image's file before it is decoded: what the decoder
// takes on trust. The decoder checks neither a PNG's CRCs nor its zlib
// stream's Adler-32, and decodes a BMP cut short with its missing rows black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Why the `size` bytes at `bytes` cannot be a page's image, said as the
// message's end ("bad CRC in IDAT", "cut short", "512 × 512, not 256 × 256",
// "RLE-compressed BMP; save it uncompressed", "not a BMP or PNG image"), or
// empty when nothing is wrong with the file as a container.
std::string image_fault(const std::uint8_t* bytes, std::size_t size);
