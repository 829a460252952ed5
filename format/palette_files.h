// A source's palette, as the images show it, in the palette files paint
// programs read: GIMP's .gpl, the JASC .pal and the 768-byte .act, made over
// memory.
#pragma once

#include "format/source_format.h"

#include <cstdint>
#include <string>
#include <vector>

// GIMP's palette, text with LF line ends:
//   GIMP Palette
//   Name: <name>
//   Columns: 16                 (how GIMP lays the swatches out: 16 x 16)
//   #
//   <red> <green> <blue>\t<index>   one line per entry, 0 to 255; each
//                                   component in decimal, right-aligned in 3
// The name is `name` with any control character made a space, so that it
// stays one line.
std::string gimp_palette(const palette_tables& palette, const std::string& name);

// The JASC palette, text with CR LF line ends:
//   JASC-PAL
//   0100                        (the format's version)
//   256                         (the number of entries)
//   <red> <green> <blue>        one line per entry, 0 to 255, in decimal
std::string jasc_palette(const palette_tables& palette);

// The colour table (.act): 768 bytes, red, green, blue per entry, 0 to 255.
std::string colour_table(const palette_tables& palette);

// The one palette file named as an image is, which packing passes over.
constexpr char palette_image_name[] = "palette.png";

// The files a conversion with --palette writes beside the images, in the
// order it writes them: GIMP's, the JASC palette, the colour table, and
// palette.png, an indexed PNG of 16 x 16 pixels, pixel i (row by row) of
// index i: the swatches a paint program shows, in the form tools that remap
// an image to a palette take one.
constexpr const char* palette_file_names[] = {"palette.gpl", "palette.pal", "palette.act", palette_image_name};

// The bytes of the file palette_file_names[file], GIMP's named `name`.
std::vector<std::uint8_t> palette_file(std::size_t file, const palette_tables& palette, const std::string& name);
