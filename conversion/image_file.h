// Writing one finished image file, whatever its format.
#pragma once

#include "platform/file_io.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Prints "Saving : <shown>" (when `announced`) and writes `size` bytes to the
// file `name` inside `folder` (the same file as `shown`). Whatever stands
// there is opened first, outside the stop deferral, and never waited on;
// only a regular file is written, never through a link. A file there that
// holds other bytes (an edited image) is first renamed to "<name>~", an
// older one replaced, saying so: "Kept : <shown>~ (it differed from its
// page)". A stop meanwhile waits until the file is complete. A file that
// cannot be created or written ends the process with status 1; a partly
// written file is removed first.
void save_image_file(const platform::folder& folder, const std::string& name, const std::string& shown,
                     const std::uint8_t* bytes, std::size_t size, bool announced = true);

