// The BMP writer: a page as an uncompressed 24-bit BMP file.
#pragma once

#include "format/canvas.h"
#include "format/image_writer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The length of the BMP file of a width x height canvas, sides already
// rounded up to a multiple of 4: 196662 for a page.
std::size_t bitmap_file_size(int width, int height);

// Makes `file` an all-black BMP of width x height (each rounded up to a
// multiple of 4) and returns the canvas over its pixels.
canvas create_canvas(int width, int height, std::vector<std::uint8_t>& file);

class bmp_writer final : public image_writer {
public:
    image_format format() const override { return image_format::bmp; }
    void write(const std::uint8_t* page, const palette_tables& palette, std::vector<std::uint8_t>& file) override;
};
