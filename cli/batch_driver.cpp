#include "cli/batch_driver.h"

#include "packing/packing.h"
#include "conversion/source_conversion.h"
#include "info/source_info.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "run/ascii.h"
#include "run/failure.h"
#include "run/progress_title.h"
#include "run/run_context.h"

#include <algorithm>
#include <cstdint>
#include <new>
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
                      [](char a, char b) { return ascii_lower(a) == b; });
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
            fail("Unable to search the current directory\n");
        fail("Unable to search %s\n", folder.c_str());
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
    bool named;       // on the command line itself, not found in a folder
    // The file as found, before any of the run's work: a packed source is a new file.
    std::optional<platform::file_identity> identity = std::nullopt;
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
        fail("Unable to get the current directory\n");
    return {folder, current};
}

// What the search of the paths found, in the order given: sources, and
// folders searched that hold none (as absolute paths), each where its path
// came.
struct found_entry {
    std::optional<found_source> source;
    std::string empty_folder;
};

struct search_result {
    std::vector<found_entry> entries;

    void add(found_source source)
    {
        platform::file_identity identity;
        if (platform::identify(source.path, identity))
            source.identity = identity;
        entries.push_back({std::move(source), {}});
    }
    std::vector<const found_source*> sources() const
    {
        std::vector<const found_source*> all;
        for (const found_entry& entry : entries)
            if (entry.source)
                all.push_back(&*entry.source);
        return all;
    }
};

// Whether `c` ends the folder part of a path on this system.
bool is_separator(char c)
{
    return std::string(platform::path_separators).find(c) != std::string::npos;
}

// `path` less any separators and "." it ends in ("castle/" and "castle/."
// as "castle"), a root as it is ("/", "C:\\", "C:").
std::string without_trailing_separators(std::string path)
{
    for (;;) {
        if (path.size() > 2 && path.back() == '.' && is_separator(path[path.size() - 2]))
            path.pop_back();
        else if (path.size() > 1 && is_separator(path.back()) &&
                 !(path[path.size() - 2] == ':' && is_separator(':')))
            path.pop_back();
        else
            return path;
    }
}

// The source whose image folder `folder` is, beside it (castle.tr2 for the
// folder castle), for a pack given the folder itself; false when there is
// none. Only a source named after the folder is looked at (letter case
// aside), and its folder must be the one given as the system sees it: a
// link named like another source's folder, leading here, is not taken
// for it.
bool source_of_image_folder(const std::string& folder, const std::optional<place>& output, found_source& found)
{
    std::string path = without_trailing_separators(folder);
    if (path == "." && !platform::current_directory(path)) // an image given by its name alone
        return false;
    const std::string::size_type name_at = path.find_last_of(platform::path_separators) + 1;
    const std::string parent = path.substr(0, name_at), name = path.substr(name_at);
    if (name.empty() || name == "." || name == ".." || output)
        return false;
    platform::file_identity given;
    if (!platform::identify(path, given))
        return false;
    std::vector<std::string> names;
    if (!platform::search_folder(parent, "*.tr2", names))
        return false;
    std::sort(names.begin(), names.end());
    for (const std::string& source : names) {
        platform::file_identity images;
        const std::string source_folder = folder_name(source);
        if (has_source_extension(source) && ascii_lower(source_folder) == ascii_lower(name) &&
            platform::identify(joined(parent, source_folder), images) && images == given) {
            found = {joined(parent, source), source, target_for(parent, output), true};
            return true;
        }
    }
    return false;
}

void add_folder(const std::string& folder, const options& chosen, const std::optional<place>& output,
                search_result& found)
{
    const std::vector<std::string> names = find_source_files(folder);
    const place target = target_for(folder, output);
    if (names.empty()) {
        found_source source;
        if (chosen.pack && !folder.empty() && source_of_image_folder(folder, output, source))
            return found.add(source);
        found.entries.push_back(
            {std::nullopt, folder.empty() ? target_for(folder, std::nullopt).shown : platform::absolute_path(folder)});
    }
    for (const std::string& name : names)
        found.add({joined(folder, name), name, target, false});
}

void add_file(const std::string& path, const options& chosen, const std::optional<place>& output, search_result& found)
{
    const std::string::size_type name_at = path.find_last_of(platform::path_separators) + 1; // npos + 1 is 0
    const std::string name = path.substr(name_at);
    // An edited image given to a pack packs the source whose folder holds it.
    found_source source;
    if (chosen.pack && image_format_of_name(name) &&
        source_of_image_folder(name_at == 0 ? "." : path.substr(0, name_at), output, source))
        return found.add(source);
    // Its folder would be named by cutting the extension off: no extension, no folder.
    if (!has_source_extension(name)) {
        if (chosen.pack)
            fail("Unable to pack %s: its name does not end in .tr2\n", path.c_str());
        fail("Unable to convert %s: its name does not end in .tr2\n", path.c_str());
    }
    found.add({path, name, target_for(path.substr(0, name_at), output), true});
}

// Every source the paths reach, in the order given; the current folder's
// sources when there are no paths. Nothing is written before all are known.
search_result sources_to_convert(const options& chosen, const std::optional<place>& output)
{
    search_result found;
    if (chosen.paths.empty())
        add_folder("", chosen, output, found);
    for (const std::string& path : chosen.paths) {
        switch (platform::kind_of(path)) {
        case platform::entry_kind::missing:
            fail("Unable to open %s\n", path.c_str());
        case platform::entry_kind::folder:
            add_folder(path, chosen, output, found);
            break;
        default: // a file, or something else that opening will refuse
            add_file(path, chosen, output, found);
        }
    }
    return found;
}

// A link at a path the user gave is followed only when it is the user's own
// or root's: in a folder others can write to, another user's link could lead
// anywhere this run may write.
void refuse_foreign_link(const std::string& path)
{
    if (!platform::link_is_trusted(path))
        fail("Unable to open %s: a link owned by another user\n", path.c_str());
}

// Where -o's folder is, when there is one; made only once the sources are
// known, so that a folder named like a source is never taken for one.
std::optional<place> output_place(const options& chosen)
{
    if (chosen.output_folder.empty())
        return std::nullopt;
    return place{chosen.output_folder, platform::absolute_path(chosen.output_folder)};
}

// Makes -o's folder if missing (its parent must exist) for a conversion;
// packing reads the folders, so it makes none (a source whose folder is
// missing says where it looked, and what would make it).
void make_output_folder(const options& chosen)
{
    if (chosen.output_folder.empty())
        return;
    refuse_foreign_link(chosen.output_folder);
    if (chosen.pack) {
        if (platform::kind_of(chosen.output_folder) != platform::entry_kind::folder)
            fail("Unable to pack into %s: no such folder (a conversion with -o %s makes it)\n",
                 chosen.output_folder.c_str(), chosen.output_folder.c_str());
        return;
    }
    platform::make_folder(chosen.output_folder);
    if (platform::kind_of(chosen.output_folder) != platform::entry_kind::folder)
        fail("Unable to create %s\n", chosen.output_folder.c_str());
}

// "1 image", "2 images".
std::string counted(std::uint64_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// How many pages the sources hold, from their headers alone; a source that
// cannot be read counts none (its conversion will say why).
std::uint64_t pages_in(const std::vector<const found_source*>& sources)
{
    std::uint64_t pages = 0;
    for (const found_source* source : sources) {
        const file_handle file(platform::open_for_reading(source->path));
        std::uint8_t bytes[source_format::pages_offset];
        source_header header;
        if (file && read_source_header(bytes, std::fread(bytes, 1, sizeof bytes, file.get()), header))
            pages += header.pages();
    }
    return pages;
}

// The version is the project's own (CMakeLists.txt), as the packages give it.
constexpr char banner[] = "Vexapage V" VEXAPAGE_VERSION "\n";

// The banner and what the run does. None with --json: every line of a run
// that succeeds is then one JSON object.
void print_banner(const console& out, const options& chosen)
{
    if (chosen.json)
        return;
    out.report_text(banner);
    if (chosen.info)
        out.report_text("What each source file holds; nothing is written.\n\n");
    else if (chosen.pack)
        out.report_text("Edited images back into their source files, one folder per source file.\n\n");
    else
        out.report("Texture pages to %s, one folder per source file.\n\n", chosen.format->description);
}

} // namespace

std::string output_folder_path(const std::string& folder, const std::string& source_name)
{
    return joined(folder, folder_name(source_name));
}

namespace {

// The whole run, once it has its converter: a failure outside the sources'
// own work (a path that is not there, a folder that cannot be searched or
// made) ends it, as does a source's without -k.
int convert_all(const run_context& run, const options& chosen, page_converter& converter, const console& errors)
{
    const console& out = run.out;
    source_describer describer(out, chosen.json);
    platform::stop_cleanly_on_interrupt();
    if (!run.quiet)
        print_banner(out, chosen);
    // A run typed in a terminal without a PATH says what the seed's said:
    // nothing of searches that found nothing, and no summary.
    const bool tells_the_outcome = !chosen.paths.empty() || platform::runs_in_own_console();

    const std::optional<place> output = output_place(chosen);
    const search_result found = sources_to_convert(chosen, output);
    const std::vector<const found_source*> all_sources = found.sources();
    if (!chosen.info) // --info writes nothing, so it makes no -o folder either
        make_output_folder(chosen);
    if (run.progress)
        run.progress->begin(pages_in(all_sources), chosen.pack);

    // Each source and each folder this run has used. A source reached twice
    // (named twice, or named and found in a named folder) is converted once.
    // Two sources reaching one folder (a.TR2 and a.tr2; on Windows also
    // bar..tr2 and bar.tr2, or a different letter case; two x.tr2 with -o)
    // would mix their images: the second one is refused.
    std::set<platform::file_identity> sources_done, folders_used;
    // The summary counts the sources looked at, the images written (a failed
    // source's before its failure stay, and count) and the sources failed.
    const std::uint64_t saved_before = converter.saved;
    std::uint64_t sources = 0, changed = 0, failed = 0;
    for (const found_entry& entry : found.entries) {
        // Each path's lines where the path was given.
        if (!entry.source) {
            if (tells_the_outcome && !chosen.json)
                out.report("No .tr2 source files in %s\n", entry.empty_folder.c_str());
            continue;
        }
        const found_source& source = *entry.source;
        if (source.identity && !sources_done.insert(*source.identity).second)
            continue;
        const std::string stem = folder_name(source.name);
        const source_job job{source.path, joined(source.target.folder, stem),
                             output_folder_path(source.target.shown, source.name), chosen.palette, chosen.dither,
                             chosen.pack && output ? joined(output->folder, source.name) : std::string(),
                             chosen.pack && output ? output->folder : std::string()};
        // A failed source is reported once its work is cleaned up after;
        // with -k it is passed over, and the run goes on.
        try {
            refuse_foreign_link(source.path);
            if (chosen.info) { // no folder is made or needed
                describer.describe(source.path);
                ++sources;
                continue;
            }
            // ".tr2", "..tr2" and "...tr2" would write into the folder itself or its parent.
            if (stem.empty() || stem == "." || stem == "..")
                fail("Unable to create %s\n", job.folder_shown.c_str());
            if (!chosen.pack)
                platform::make_image_folder(job.folder, job.source);
            platform::file_identity folder;
            if (platform::identify(job.folder, folder) && !folders_used.insert(folder).second)
                fail("Unable to create %s\n", job.folder_shown.c_str());
            // A folder searched for sources may hold some never extracted.
            if (chosen.pack && !source.named && platform::kind_of(job.folder) == platform::entry_kind::missing) {
                out.report("Skipping : %s (no folder %s)\n", job.source.c_str(), job.folder_shown.c_str());
                continue;
            }
            if (chosen.pack)
                changed += pack_source_file(run, job, chosen.format) ? 1 : 0;
            else
                convert_source_file(run, job, converter);
            ++sources;
        } catch (const failure& what) {
            // With --json, standard output holds JSON alone: the message goes to standard error.
            (chosen.json ? errors : out).report(what);
            describer.failed(source.path, what);
            if (!run.keep_going)
                return 1; // a stop held back meanwhile goes unheeded, as the run ends anyway
            platform::release_stop_held_for_failure();
            ++failed;
        }
    }

    if (tells_the_outcome && !run.quiet && !chosen.info && !all_sources.empty()) {
        const std::string looked_at = counted(sources + failed, "source file", "source files");
        const std::string failures = failed == 0 ? "" : "; " + counted(failed, "source", "sources") + " failed";
        if (chosen.pack)
            out.report("Changed %s of %s%s.\n", std::to_string(changed).c_str(), looked_at.c_str(), failures.c_str());
        else
            out.report("Saved %s from %s%s.\n",
                       counted(converter.saved - saved_before, "image", "images").c_str(), looked_at.c_str(),
                       failures.c_str());
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

int run_batch(const options& chosen, const console& out, const console& errors)
{
    // In a window of the program's own, its title shows the images handled;
    // the last figure stays there when the run ends, however it ends.
    progress_title title(platform::show_in_title);
    const bool titled = platform::runs_in_own_console() && !chosen.info;
    const run_context run{out, chosen.quiet, chosen.keep_going, titled ? &title : nullptr};
    const console& says = chosen.json ? errors : out; // JSON alone on standard output
    try {
        // Everything a page needs is had before anything is printed.
        const unsigned threads = chosen.threads != 0 ? chosen.threads : platform::processor_count();
        page_converter converter(chosen.format, chosen.pack || chosen.info ? 1 : threads); // packing is one thread's work
        return convert_all(run, chosen, converter, errors);
    } catch (const failure& what) {
        says.report(what);
        return 1;
    } catch (const std::bad_alloc&) { // no run goes on without memory
        says.report_text(platform::memory_message);
        return 1;
    }
}

namespace {

// Each image format's option and its help, as the help lists the others.
void print_format_options(const console& out)
{
    constexpr std::size_t help_column = 20;
    for (const image_format format : image_formats()) {
        if (!format->option)
            continue;
        std::string lines = "      " + std::string(format->option);
        lines.resize(help_column, ' ');
        for (const char* c = format->help; *c != 0; ++c)
            lines += *c == '\n' ? "\n" + std::string(help_column, ' ') : std::string(1, *c);
        out.report_text((lines + "\n").c_str());
    }
}

} // namespace

int show_usage(const console& out)
{
    out.report_text("Usage: vexapage [OPTION]... [PATH]...\n"
                    "Converts the texture pages of .tr2 source files to 24-bit BMP images:\n"
                    "each source gets a folder of its own name holding img000.bmp,\n"
                    "img001.bmp, ...\n"
                    "\n"
                    "Each PATH is a .tr2 source file, or a folder whose *.tr2 sources are\n"
                    "all converted. Without a PATH, the current folder's sources are.\n"
                    "A source's folder is made beside it, or inside DIR with -o.\n"
                    "\n"
                    "  -o, --output DIR  make each source's folder inside DIR (made if missing)\n");
    print_format_options(out);
    out.report_text("  -t, --threads N   compress PNG images on N threads (default, and 0: one\n"
                    "                    per processor); the files are the same for every N\n"
                    "      --pack        put each folder's edited images back into its source\n"
                    "                    (the first time keeping the original as <source>.orig)\n"
                    "  -q, --quiet       print only failures and lines that ask for action\n"
                    "  -k, --keep-going  on a failed source, say so and go on with the next\n");
    out.report_text("      --info        describe each source (pages, palette, indices used,\n"
                    "                    bytes after the last page); nothing is written\n"
                    "      --json        with --info: each source as one JSON object on a line\n"
                    "      --palette     also write each source's palette as palette.gpl (GIMP),\n"
                    "                    palette.pal (JASC), palette.act and palette.png into\n"
                    "                    its folder\n"
                    "      --dither      with --pack: Floyd-Steinberg error diffusion for pixels\n"
                    "                    whose colour is not in the palette\n");
    if (platform::native_help_switch)
        out.report("  -h, --help, %s    show this help\n", platform::native_help_switch);
    else
        out.report_text("  -h, --help        show this help\n");
    out.report_text("  -V, --version     show the version and the licence\n"
                    "  --                what follows is a PATH, even if it starts with -\n"
                    "\n"
                    "Exit status: 0 when everything was converted (or there was nothing to\n"
                    "convert), 1 when something failed, 2 for a usage error.\n");
    out.report("Every line it prints and every exit status: %s.\n", platform::documentation_hint);
    return 0;
}

int show_version(const console& out)
{
    out.report_text(banner);
    out.report_text("Copyright (c) 2026 the Vexapage developers. MIT licence: free to use, copy and change.\n");
    return 0;
}
