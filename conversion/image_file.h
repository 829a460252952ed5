// Writing one finished image file, whatever its format, and the palette
// files beside a source's images.
#pragma once

#include "format/source_format.h"
#include "platform/file_io.h"
#include "run/console.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The page an image is written for, as the source holds it: what a file
// already standing at the image's name must show to be no edit.
struct page_in_hand {
    const std::uint8_t* indices; // the page's palette indices, as the source stores them
    const source_layout& layout;
    const palette_tables& palette;
};

// Prints "Saving : <shown>" (when `announced`) and writes `size` bytes, the
// image of `page`, to the file `name` inside `folder` (the same file as
// `shown`). Whatever stands there is looked at first, outside the stop
// deferral, and never waited on; only a regular file is written, never
// through a link.
//
// A file there holding the same bytes, or other bytes that show the page
// all the same (read back, at most largest_image_file of them: an unedited
// image another program saved again), is written over. One that shows
// something else, or cannot be read or decoded, is an edit: it is kept under
// a name of its own, never written over, and the line says which:
// "<name>~" the first time, then "<name>.~N~", N one above the highest
// number among the copies there ("<name>~" counting as 1), found in one
// listing of the folder. The copy is renamed so that it replaces nothing: a
// name taken meanwhile moves it on to the next number. Then:
// "Kept : <shown>.~2~ (it differed from its page)". The lines go to `out`.
//
// From the Kept line on, a stop waits until the new file is complete. A
// copy, or a file, that cannot be made or written throws a failure ("Unable
// to create <shown>.~2~", "Unable to create <shown>", "Unable to write
// <shown>"); a partly written file is removed first.
void save_image_file(const console& out, const platform::folder& folder, const std::string& name, const std::string& shown,
                     const std::uint8_t* bytes, std::size_t size, const page_in_hand& page, bool announced = true);


// The one palette file named as an image is, which packing passes over.
constexpr char palette_image_name[] = "palette.png";

// Writes palette.gpl (named `name`), palette.pal, palette.act (see
// format/palette_files.h) and palette.png (the 256 colours as a 16 x 16
// indexed PNG, pixel i of index i, row by row) into `folder`, shown as
// `shown`, each as an image is written, a "Saving : <shown>/<file>" line
// first when `announced`, and an edit kept as an image's is; their bytes
// alone tell an edit.
void save_palette_files(const console& out, const platform::folder& folder, const std::string& shown,
                        const palette_tables& palette, const std::string& name, bool announced = true);
