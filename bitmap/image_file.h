// Writing one finished image file, whatever its format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Prints "Saving : <shown>" and writes `size` bytes to a file at `path` (the
// same file as `shown`, perhaps by a relative path). A stop meanwhile waits
// until the file is complete. A file that cannot be created or written ends
// the process with status 1; a partly written file is removed first.
void save_image_file(const std::string& path, const std::string& shown, const std::uint8_t* bytes, std::size_t size);
