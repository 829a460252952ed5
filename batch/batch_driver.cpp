#include "batch/batch_driver.h"

#include "batch/packing.h"
#include "batch/source_file.h"
#include "bitmap/canvas.h"
#include "platform/platform.h"

#include <algorithm>
#include <optional>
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

// The name of a source's folder as the system makes it: the source's name
// less its last four characters, its ".tr2" extension in any letter case.
std::string folder_name(const std::string& source_name)
{
    return platform::folder_name_as_made(source_name.substr(0, source_name.size() - extension_length));
}

// `folder` and `name` with one separator between them (a root ends in one
// already); a name alone in the current folder ("").
std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty() || std::string(platform::path_separators).find(folder.back()) != std::string::npos)
        return folder + name;
    return folder + platform::path_separator + name;
}

// The source names of `folder` ("" for the current one), in byte order. The
// listing is taken once, so folders this run creates are never picked up by
// it. The wildcard alone is not enough: on Windows it also matches short
// names such as "NOTES~1.TR2" for "notes.tr2x".
std::vector<std::string> find_source_files(const std::string& folder)
{
    std::vector<std::string> names;
    if (!platform::search_folder(folder, "*.tr2", names)) {
        if (folder.empty())
            platform::fail("%s", "Unable to search the current directory\n");
        platform::fail("Unable to search %s\n", folder.c_str());
    }
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return !has_source_extension(name); }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
}

// Where sources' folders are made ("" for the current folder), and the same
// place as an absolute path, for the lines.
struct place {
    std::string folder, shown;
};

// A source as found, and where its own folder is made.
struct found_source {
    std::string path; // as reached: a name, or joined to the folder given
    std::string name; // its last component
    place target;
};

// Where the folders of the sources in `folder` ("" for the current one) go:
// inside -o's folder when there is one, else beside them.
place target_for(const std::string& folder, const std::optional<place>& output)
{
    if (output)
        return *output;
    if (!folder.empty())
        return {folder, platform::absolute_path(folder)};
    std::string current;
    if (!platform::current_directory(current))
        platform::fail("%s", "Unable to get the current directory\n");
    return {folder, current};
}

void add_folder(const std::string& folder, const std::optional<place>& output, std::vector<found_source>& found)
{
    const std::vector<std::string> names = find_source_files(folder);
    if (names.empty())
        return;
    const place target = target_for(folder, output);
    for (const std::string& name : names)
        found.push_back({joined(folder, name), name, target});
}

void add_file(const std::string& path, const std::optional<place>& output, std::vector<found_source>& found)
{
    const std::string::size_type name_at = path.find_last_of(platform::path_separators) + 1; // npos + 1 is 0
    const std::string name = path.substr(name_at);
    // Its folder would be named by cutting the extension off: no extension, no folder.
    if (!has_source_extension(name))
        platform::fail("Unable to convert %s: its name does not end in .tr2\n", path.c_str());
    found.push_back({path, name, target_for(path.substr(0, name_at), output)});
}

// Every source the paths reach, in the order given; the current folder's
// sources when there are no paths. Nothing is written before all are known.
std::vector<found_source> sources_to_convert(const options& chosen, const std::optional<place>& output)
{
    std::vector<found_source> found;
    if (chosen.paths.empty())
        add_folder("", output, found);
    for (const std::string& path : chosen.paths) {
        switch (platform::kind_of(path)) {
        case platform::entry_kind::missing:
            platform::fail("Unable to open %s\n", path.c_str());
        case platform::entry_kind::folder:
            add_folder(path, output, found);
            break;
        default: // a file, or something else that opening will refuse
            add_file(path, output, found);
        }
    }
    return found;
}

// -o's folder, made if missing (its parent must exist) for a conversion;
// none without -o.
std::optional<place> output_folder(const options& chosen)
{
    if (chosen.output_folder.empty())
        return std::nullopt;
    // Packing reads the folders, so it makes none.
    if (chosen.pack && platform::kind_of(chosen.output_folder) != platform::entry_kind::folder)
        platform::fail("Unable to open %s\n", chosen.output_folder.c_str());
    platform::make_folder(chosen.output_folder);
    if (platform::kind_of(chosen.output_folder) != platform::entry_kind::folder)
        platform::fail("Unable to create %s\n", chosen.output_folder.c_str());
    return place{chosen.output_folder, platform::absolute_path(chosen.output_folder)};
}

constexpr char banner[] = "Vexapage V1.0\n";

} // namespace

std::string output_folder_path(const std::string& folder, const std::string& source_name)
{
    return joined(folder, folder_name(source_name));
}

int run_batch(const options& chosen)
{
    create_canvas(256, 256);
    platform::stop_cleanly_on_interrupt();
    platform::report("%s", banner);
    platform::report("%s", chosen.pack  ? "Edited images back into their source files, one folder per source file.\n\n"
                           : chosen.png ? "Texture pages to indexed PNG images, one folder per source file.\n\n"
                                        : "Texture pages to 24-bit BMP images, one folder per source file.\n\n");

    const std::optional<place> output = output_folder(chosen);
    // Each source and each folder this run has used. A source reached twice
    // (named twice, or named and found in a named folder) is converted once.
    // Two sources reaching one folder (a.TR2 and a.tr2; on Windows also
    // bar..tr2 and bar.tr2, or a different letter case; two x.tr2 with -o)
    // would mix their images: the second one stops the run.
    std::set<platform::file_identity> sources_done, folders_used;
    for (const found_source& source : sources_to_convert(chosen, output)) {
        platform::file_identity identity;
        if (platform::identify(source.path, identity) && !sources_done.insert(identity).second)
            continue;
        const std::string stem = folder_name(source.name);
        const source_job job{source.path, joined(source.target.folder, stem),
                             output_folder_path(source.target.shown, source.name),
                             chosen.png ? image_format::png : image_format::bmp};
        // ".tr2", "..tr2" and "...tr2" would write into the folder itself or its parent.
        if (stem.empty() || stem == "." || stem == "..")
            platform::fail("Unable to create %s\n", job.folder_shown.c_str());
        if (!chosen.pack)
            platform::make_folder(job.folder);
        platform::file_identity folder;
        if (platform::identify(job.folder, folder) && !folders_used.insert(folder).second)
            platform::fail("Unable to create %s\n", job.folder_shown.c_str());
        if (chosen.pack)
            pack_source_file(job);
        else
            convert_source_file(job);
    }

    free_canvas();
    return 0;
}

int show_usage()
{
    platform::report("%s", "Usage: vexapage [OPTION]... [PATH]...\n"
                           "Converts the texture pages of .tr2 source files to 24-bit BMP images:\n"
                           "each source gets a folder of its own name holding img000.bmp,\n"
                           "img001.bmp, ...\n"
                           "\n"
                           "Each PATH is a .tr2 source file, or a folder whose *.tr2 sources are\n"
                           "all converted. Without a PATH, the current folder's sources are.\n"
                           "A source's folder is made beside it, or inside DIR with -o.\n"
                           "\n"
                           "  -o, --output DIR  make each source's folder inside DIR (made if missing)\n"
                           "      --png         write indexed PNG images, img000.png, ..., which keep\n"
                           "                    the source's palette and indices (with --pack: read them)\n"
                           "      --pack        put each folder's edited images back into its source\n"
                           "                    (the first time keeping the original as <source>.orig)\n");
    if (platform::native_help_switch)
        platform::report("  -h, --help, %s    show this help\n", platform::native_help_switch);
    else
        platform::report("%s", "  -h, --help        show this help\n");
    platform::report("%s", "      --version     show the version and the licence\n"
                           "  --                what follows is a PATH, even if it starts with -\n"
                           "\n"
                           "Exit status: 0 when everything was converted (or there was nothing to\n"
                           "convert), 1 when something stopped the run, 2 for a usage error.\n");
    platform::report("Every line it prints and every exit status: %s.\n", platform::documentation_hint);
    return 0;
}

int show_version()
{
    platform::report("%s", banner);
    platform::report("%s", "Copyright (c) 2026 the Vexapage developers. MIT licence: free to use, copy and change.\n");
    return 0;
}
