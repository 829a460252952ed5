// A 24-bit picture laid out as a BMP file stores its pixels: rows bottom-up
// (y = 0 is the bottom row), each pixel the three bytes blue, green, red, and
// rows following each other with no filler (the width is a multiple of 4).
// It paints into memory its owner holds, such as the pixel part of a BMP file.
#pragma once

#include "format/source_format.h"

#include <cstdint>

class canvas {
public:
    // Over width x height x 3 bytes at `canvas_bytes`; the width a multiple of 4.
    canvas(std::uint8_t* canvas_bytes, int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }

    // Sets one pixel; the caller keeps 0 <= x < width and 0 <= y < height.
    void set_pixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

    // Sets the whole row y from `width` palette indices, each looked up in
    // `packed` (256 packed colours). The fast path for painting a page; the
    // result is that of set_pixel on every pixel.
    void set_row(int y, const std::uint8_t* indices, const std::uint32_t* packed);

private:
    std::uint8_t* canvas_bytes_;
    int width_, height_;
};

// Paints one page of palette indices into a page-sized canvas: the page's top
// row becomes the canvas's top row (y = 255), which a BMP stores last. Every
// pixel is set, so nothing of the previous page survives.
void paint_page(const std::uint8_t* page, const palette_tables& palette, canvas& target);
