#include "batch/batch_driver.h"

#include "batch/source_file.h"
#include "bitmap/canvas.h"
#include "platform/platform.h"

#include <algorithm>
#include <new>
#include <set>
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

constexpr char banner[] = "Vexapage V1.0\n";

} // namespace

std::string output_folder_path(const std::string& current_directory, const std::string& source_name)
{
    std::string path = current_directory;
    if (path.empty() || path.back() != platform::path_separator[0]) // a root ends in one already
        path += platform::path_separator;
    // The source's name less its last four characters, its ".tr2" extension
    // in any letter case.
    return path + platform::folder_name_as_made(source_name.substr(0, source_name.size() - extension_length));
}

int run_batch()
{
    std::set_new_handler(out_of_memory);
    create_canvas(256, 256);
    platform::stop_cleanly_on_interrupt();
    platform::report("%s", banner);
    platform::report("%s", "Texture pages to 24-bit BMP images, one folder per source file.\n\n");

    // Each folder this run has written into. Two sources reaching one folder
    // (a.TR2 and a.tr2; on Windows also bar..tr2 and bar.tr2, or a different
    // letter case) would mix their images: the second one stops the run.
    std::set<platform::file_identity> folders_used;
    for (const std::string& name : find_source_files()) {
        std::string current;
        if (!platform::current_directory(current))
            platform::fail("%s", "Unable to get the current directory\n");
        const std::string folder_path = output_folder_path(current, name);
        platform::make_folder(folder_path);
        platform::file_identity folder;
        if (platform::identify(folder_path, folder) && !folders_used.insert(folder).second)
            platform::fail("Unable to create %s\n", folder_path.c_str());
        convert_source_file(name.c_str(), folder_path);
    }

    free_canvas();
    return 0;
}

int show_usage()
{
    platform::report("%s", "Usage: vexapage\n"
                           "Converts every *.tr2 texture file in the current folder: each gets a\n"
                           "folder of its own name, holding its pages as 24-bit BMP images\n"
                           "img000.bmp, img001.bmp, ...\n"
                           "It takes no other arguments and reads no settings.\n"
                           "\n"
                           "  -h, --help   show this help\n"
                           "  --version    show the version and the licence\n"
                           "\n"
                           "Every line it prints and every exit status: man vexapage, or the README.\n");
    return 0;
}

int show_version()
{
    platform::report("%s", banner);
    platform::report("%s", "Copyright (c) 2026 the Vexapage developers. MIT licence: free to use, copy and change.\n");
    return 0;
}
