#include "batch/batch_driver.h"

#include "batch/source_file.h"
#include "bitmap/canvas.h"
#include "platform/platform.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr char source_extension[] = ".tr2";
constexpr std::size_t extension_length = sizeof source_extension - 1;

bool has_source_extension(const std::string& name)
{
    if (name.size() < extension_length)
        return false;
    return std::equal(name.end() - extension_length, name.end(), source_extension,
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

// The entries to convert, in byte order of their names. The listing is taken
// once, so folders this run creates are never picked up by it. The wildcard
// alone is not enough: on Windows it also matches short names such as
// "NOTES~1.TR2" for "notes.tr2x".
std::vector<std::string> find_source_files()
{
    std::vector<std::string> names;
    if (!platform::search_current_directory("*.tr2", names))
        platform::fail("%s", "Unable to search the current directory\n");
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return !has_source_extension(name); }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

int run_batch()
{
    create_canvas(256, 256);
    platform::report("%s", "Vexapage V1.0\n");
    platform::report("%s", "Texture pages to 24-bit BMP images, one folder per source file.\n\n");

    for (const std::string& name : find_source_files()) {
        std::string folder_path;
        if (!platform::current_directory(folder_path))
            platform::fail("%s", "Unable to get the current directory\n");
        // The folder takes the source's name less its last four characters,
        // its ".tr2" extension in any letter case.
        folder_path += platform::path_separator + name;
        folder_path.resize(folder_path.size() - extension_length);
        platform::make_folder(folder_path);
        convert_source_file(name.c_str(), folder_path);
    }

    free_canvas();
    return 0;
}
