// A source's palette, as the images show it, in the palette files paint
// programs read: GIMP's .gpl, the JASC .pal and the 768-byte .act, made over
// memory, and read back, as a paint program may have saved them again.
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
// Read back, any file of these lines, each ending in LF or CR LF, with
// trailing spaces and tabs, the first after a UTF-8 byte-order mark or not:
//   GIMP Palette                the first line
//   Name: <anything>            optional, before the first entry
//   Columns: <anything>         optional, before the first entry
//   #<anything>                 a comment, anywhere; so is a blank line
//   <red> <green> <blue>[ <name>]   exactly 256 entries: whole numbers
//                               0 to 255 in decimal, spaces or tabs before
//                               and between them, then optionally
//                               whitespace and any name
std::string gimp_palette(const palette_tables& palette, const std::string& name);

// The JASC palette, text with CR LF line ends:
//   JASC-PAL
//   0100                        (the format's version)
//   256                         (the number of entries)
//   <red> <green> <blue>        one line per entry, 0 to 255, in decimal
// Read back with LF or CR LF line ends, trailing spaces and tabs, a UTF-8
// byte-order mark, spaces or tabs before and between the components, and
// blank lines after the last entry; the count must be 256, and 256 entries
// must follow it.
std::string jasc_palette(const palette_tables& palette);

// The colour table (.act): 768 bytes, red, green, blue per entry, 0 to 255.
// Read back, that, or 772 bytes as some editors save it:
//   768  the entries, as above
//     2  the number of entries in use, big-endian: must be 256
//     2  the index of the transparent entry, big-endian (0xFFFF for none):
//        passed over, as a source's palette has no transparency
std::string colour_table(const palette_tables& palette);

// The one palette file named as an image is, which packing passes over.
constexpr char palette_image_name[] = "palette.png";

// The files a conversion with --palette writes beside the images, in the
// order it writes them: GIMP's, the JASC palette, the colour table, and
// palette.png, an indexed PNG of 16 x 16 pixels, pixel i (row by row) of
// index i: the swatches a paint program shows, in the form tools that remap
// an image to a palette take one. Read back, any PNG decode_image reads
// (format/image_format.h) of 16 x 16 pixels, of any colour type and its
// table in any order: pixel i's colour is entry i.
constexpr const char* palette_file_names[] = {"palette.gpl", "palette.pal", "palette.act", palette_image_name};

// The bytes of the file palette_file_names[file], GIMP's named `name`.
std::vector<std::uint8_t> palette_file(std::size_t file, const palette_tables& palette, const std::string& name);

// The colours palette_file_names[file] holds, by index, from its `size`
// bytes, as the tables above say each is read; false, with `fault` saying
// why, when it is not such a file or does not hold exactly 256 colours, and
// then `colours` is left as it was. The faults:
//   "not a GIMP palette"           its first line is not "GIMP Palette"
//   "not a JASC palette"           its first line is not "JASC-PAL"
//   "line 2 is not version 0100"   the JASC version
//   "line 3 is not a colour count" the JASC count, not a whole number
//   "line 9 is not a colour"       neither an entry nor a line allowed there
//   "a component above 255 on line 9"
//   "255 colours, not 256"         the entries a text file holds, the JASC
//                                  count or the .act's count
//   "800 bytes, not 768"           a .act of neither size
//   "not a PNG image", and decode_image's faults for palette.png ("cut
//   short", "32 × 32, not 16 × 16", "bad CRC in IDAT", ...)
bool read_palette_file(std::size_t file, const std::uint8_t* bytes, std::size_t size, palette_tables& colours,
                       std::string& fault);
