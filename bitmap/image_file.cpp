#include "bitmap/image_file.h"

#include "platform/platform.h"

#include <cstdio>

void save_image_file(const std::string& path, const std::string& shown, const std::uint8_t* bytes, std::size_t size)
{
    // From before the "Saving" line on: the image that line names is finished
    // before any stop takes effect.
    const platform::stop_deferral deferral;
    platform::report("Saving : %s\n", shown.c_str());
    std::FILE* file = platform::open_for_writing(path);
    if (!file)
        platform::fail("Unable to create %s\n", shown.c_str());
    std::setvbuf(file, nullptr, _IONBF, 0); // one write straight from the caller's buffer
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        platform::remove_file(path); // leave no truncated image that looks valid
        platform::fail("Unable to write %s\n", shown.c_str());
    }
}
