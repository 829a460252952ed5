// Conversion of one source file: its palette and texture pages become
// img000.bmp, img001.bmp, ... in the output folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The palette of the current source file: per index, the 8-bit red, green
// and blue packed as the canvas stores them (see packed_colour).
struct palette_tables {
    std::uint32_t colour[256];
};

// Converts `source_name` (a bare name in the current directory) into images
// under `folder_path`. A file that cannot be opened or is shorter than its
// layout promises ends the process with status 1.
void convert_source_file(const char* source_name, const std::string& folder_path);

// Reads the header field and the palette from a file positioned at its start
// and fills the palette tables; each 6-bit level becomes level * 4 mod 256.
void load_palette(std::FILE* file, const char* source_name);

// Turns the 768 palette bytes (red, green, blue per entry) into the tables.
void expand_palette(const std::uint8_t* levels, palette_tables& tables);

// Paints one 256 x 256 page of palette indices into the canvas, top row first.
void paint_page(const std::uint8_t* page_buffer);

// The image file name of the page with the given number: "img000.bmp" on.
std::string image_name(std::uint32_t page_number);
