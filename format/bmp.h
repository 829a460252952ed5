// The BMP format: pages written as uncompressed 24-bit BMP files, and edited
// BMPs read back. Its registry row is bmp_format.
#pragma once

#include "format/image_format.h"
#include "format/row_painter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern const image_format_row bmp_format;

// A 24-bit picture laid out as a BMP file stores its pixels: rows bottom-up
// (y = 0 is the bottom row), each pixel the three bytes blue, green, red,
// each row padded to whole 4-byte words. It paints into memory its owner
// holds, such as the pixel part of a BMP file.
class canvas {
public:
    // Over the rows of a width x height picture at `canvas_bytes`.
    canvas(std::uint8_t* canvas_bytes, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // Sets one pixel; the caller keeps 0 <= x < width and 0 <= y < height.
    void set_pixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

    // Sets the whole row y from `width` palette indices, each looked up in
    // `palette`. The fast path for painting a page (paint_row); the result
    // is that of set_pixel on every pixel.
    void set_row(int y, const std::uint8_t* indices, const row_palette& palette);

private:
    std::uint8_t* canvas_bytes_;
    int width_, height_;
    std::size_t row_bytes_;
};

// The length of the BMP file of a width x height canvas, sides already
// rounded up to a multiple of 4: 196662 for a page.
std::size_t bitmap_file_size(int width, int height);

// Makes `file` an all-black BMP of width x height (each rounded up to a
// multiple of 4) and returns the canvas over its pixels.
canvas create_canvas(int width, int height, std::vector<std::uint8_t>& file);

class bmp_writer final : public image_writer {
public:
    void write(const std::uint8_t* indices, int width, int height, std::size_t stride, const palette_tables& palette,
               std::vector<std::uint8_t>& file) override;
};
