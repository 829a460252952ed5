// Conversion of one source file: its palette and texture pages become
// img000.bmp, img001.bmp, ... (or img000.png, ...) in the output folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Where the parts of a source file lie; its layout table is in source_file.cpp.
constexpr std::size_t palette_offset = 4;
constexpr std::size_t page_count_offset = 1796;
constexpr std::size_t pages_offset = 1800; // also the size of everything before the pages
constexpr std::size_t page_size = 65536;

// The signed little-endian page count of a source whose first
// pages_offset bytes are `header`.
std::int32_t page_count_of(const std::uint8_t* header);

// Reads `size` bytes of the source into `destination`; a source shorter
// than that ends the process with status 1 ("Unable to read <source>").
void read_exactly(std::FILE* file, void* destination, std::size_t size, const char* source_name);

// An open file, closed when it goes.
struct file_closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// The palette of the current source file: per index, the 8-bit red, green
// and blue packed as the canvas stores them (see packed_colour).
struct palette_tables {
    std::uint32_t colour[256];
};

// The images a page becomes: 24-bit BMP, or 8-bit indexed PNG holding the
// source's palette and indices.
enum class image_format { bmp, png };

// One source file to convert and the folder its images go to.
struct source_job {
    std::string source;       // the path it is opened by, and named by in its messages
    std::string folder;       // the path its output folder is made and written by
    std::string folder_shown; // the same folder as an absolute path, for the lines
    image_format format = image_format::bmp;
};

// Converts the job's source into images in its folder. A file that cannot
// be opened or is shorter than its layout promises ends the process with
// status 1.
void convert_source_file(const source_job& job);

// Reads the header field and the palette from a file positioned at its start
// and fills the palette tables; each 6-bit level becomes level * 4 mod 256.
void load_palette(std::FILE* file, const char* source_name);

// Turns the 768 palette bytes (red, green, blue per entry) into the tables.
void expand_palette(const std::uint8_t* levels, palette_tables& tables);

// Paints one 256 x 256 page of palette indices into the canvas, top row
// first, in the current source's colours or in `palette`'s.
void paint_page(const std::uint8_t* page_buffer);
void paint_page(const std::uint8_t* page_buffer, const palette_tables& palette);

// The image file name of the page with the given number: "img000.bmp" on,
// or "img000.png" on.
std::string image_name(std::uint32_t page_number, image_format format = image_format::bmp);
