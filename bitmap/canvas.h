// The one 24-bit canvas of a run and the BMP writer that saves it.
// Rows are stored bottom-up (y = 0 is the bottom row), each pixel as the
// three bytes blue, green, red, exactly as they appear in the BMP file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Allocates and clears a width × height canvas, both rounded up to a multiple
// of 4. Prints "Not enough memory for image data !" and ends the process
// with status 1 when the memory cannot be had.
void create_canvas(int width, int height);

// Prints "Not enough memory for image data !" and ends the process with
// status 1: for the canvas, and as the new-handler for any other allocation.
[[noreturn]] void out_of_memory();

// Sets one pixel; the caller keeps 0 <= x < width and 0 <= y < height.
void set_pixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// A colour packed as the canvas stores it: blue, green, red in the low three
// bytes, the fourth zero.
constexpr std::uint32_t packed_colour(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    return blue | green << 8 | static_cast<std::uint32_t>(red) << 16;
}

// Sets the whole row y (y = 0 is the bottom row) from `width` palette
// indices, each looked up in `colours` (256 packed colours). The fast path
// for painting a page; the result is that of set_pixel on every pixel.
void set_row(int y, const std::uint8_t* indices, const std::uint32_t* colours);

// Prints "Saving : <shown>" and writes the canvas as a BMP file at `path`
// (see save_image_file): a stop waits for it, a failure is reported.
void save_bitmap(const std::string& path, const std::string& shown);

// The bytes save_bitmap would write, header first, and their count.
const std::uint8_t* bitmap_bytes();
std::size_t bitmap_size();

// Releases the canvas at the end of the run.
void free_canvas();
