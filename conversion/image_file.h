// Writing one finished image file, whatever its format, and the palette
// files beside a source's images.
#pragma once

#include "format/source_format.h"
#include "platform/file_io.h"
#include "run/console.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Prints "Saving : <shown>" (when `announced`) and writes `size` bytes to the
// file `name` inside `folder` (the same file as `shown`). Whatever stands
// there is opened first, outside the stop deferral, and never waited on;
// only a regular file is written, never through a link. A file there that
// holds other bytes (an edited image) is first renamed to "<name>~", an
// older one replaced, saying so: "Kept : <shown>~ (it differed from its
// page)". The lines go to `out`. A stop meanwhile waits until the file is
// complete. A file that cannot be created or written throws a failure
// ("Unable to create <shown>", "Unable to write <shown>"); a partly written
// file is removed first.
void save_image_file(const console& out, const platform::folder& folder, const std::string& name, const std::string& shown,
                     const std::uint8_t* bytes, std::size_t size, bool announced = true);


// Writes palette.gpl (named `name`), palette.pal and palette.act (see
// format/palette_files.h) into `folder`, shown as `shown`, each as an image
// is written: a "Saving : <shown>/<file>" line first when `announced`.
void save_palette_files(const console& out, const platform::folder& folder, const std::string& shown,
                        const palette_tables& palette, const std::string& name, bool announced = true);
