#include "cli/batch_driver.h"

#include "conversion/source_conversion.h"
#include "format/ascii.h"
#include "info/source_info.h"
#include "packing/packing.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "run/failure.h"
#include "run/progress_title.h"
#include "run/run_context.h"
#include "source/source_file.h"

#include <algorithm>
#include <memory>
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
        fail_to_open(platform::open_status::foreign_link, path);
}

// Where -o's folder is, when there is one; made only once the sources are
// known, so that a folder named like a source is never taken for one.
std::optional<place> output_place(const options& chosen)
{
    if (chosen.output_folder.empty())
        return std::nullopt;
    return place{chosen.output_folder, platform::absolute_path(chosen.output_folder)};
}

// Whether nothing stands at `path` and its parent is a folder: where a
// folder could be made.
bool folder_could_be_made(const std::string& path)
{
    const std::string whole = without_trailing_separators(path);
    const std::string parent = whole.substr(0, whole.find_last_of(platform::path_separators) + 1); // npos + 1 is 0
    return platform::kind_of(whole) == platform::entry_kind::missing &&
           platform::kind_of(parent.empty() ? "." : parent) == platform::entry_kind::folder;
}

// Makes -o's folder if missing (its parent must exist); a dry run only
// checks that it is there or could be made.
void make_output_folder(const options& chosen)
{
    if (chosen.output_folder.empty())
        return;
    refuse_foreign_link(chosen.output_folder);
    if (!chosen.dry_run)
        platform::make_folder(chosen.output_folder);
    else if (folder_could_be_made(chosen.output_folder))
        return;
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

// What the run does with each source, chosen once from the command line:
// converts it, packs its folder back into it, or describes it. The driver's
// loop over the sources is the same for all three.
class source_work {
public:
    virtual ~source_work() = default;
    // The banner's second line, what the run does; none with --json, so
    // that every line of a run that succeeds is one JSON object.
    virtual void say_purpose(const console& out) const = 0;
    // Before the first source, once every source is known: -o's folder.
    virtual void prepare(const options&) const {}
    // Whether the sources' folders are made or read: not for --info.
    virtual bool uses_folders() const { return true; }
    // Whether the job's folder is made before it is checked: a conversion's,
    // but for a dry run's, which makes none.
    virtual bool makes_folders() const { return false; }
    // Handles one source; false when it is passed over, and not counted.
    virtual bool handle(run_context& run, const found_source& source, const source_job& job) = 0;
    // Tells of a source `handle` failed on, its failure reported already.
    virtual void failed(const found_source&, const failure&) {}
    // The summary's line, of `looked_at` sources with `failures`; none for --info.
    virtual void summarise(const run_context&, const std::string& looked_at, const std::string& failures) const = 0;
};

class converting final : public source_work {
public:
    explicit converting(const conversion_settings& settings) : converter_(settings) {}

    void say_purpose(const console& out) const override
    {
        out.report("Texture pages to %s, one folder per source file.\n\n", converter_.settings.format->description);
    }
    void prepare(const options& chosen) const override { make_output_folder(chosen); }
    bool makes_folders() const override { return true; }
    bool handle(run_context& run, const found_source&, const source_job& job) override
    {
        convert_source_file(run, job, converter_);
        return true;
    }
    void summarise(const run_context& run, const std::string& looked_at, const std::string& failures) const override
    {
        run.out.report(run.settings.dry_run ? "Would save %s from %s%s.\n" : "Saved %s from %s%s.\n",
                       counted(run.images_saved, "image", "images").c_str(), looked_at.c_str(), failures.c_str());
    }

private:
    page_converter converter_; // made before anything is printed: everything a page needs
};

class packing final : public source_work {
public:
    explicit packing(pack_prefs prefs) : prefs_(std::move(prefs)) {}

    void say_purpose(const console& out) const override
    {
        out.report_text("Edited images back into their source files, one folder per source file.\n\n");
    }
    // Packing reads the folders, so it makes none: a source whose folder is
    // missing says where it looked, and what would make it.
    void prepare(const options& chosen) const override
    {
        if (chosen.output_folder.empty())
            return;
        refuse_foreign_link(chosen.output_folder);
        if (platform::kind_of(chosen.output_folder) != platform::entry_kind::folder)
            fail("Unable to pack into %s: no such folder (a conversion with -o %s makes it)\n",
                 chosen.output_folder.c_str(), chosen.output_folder.c_str());
    }
    bool handle(run_context& run, const found_source& source, const source_job& job) override
    {
        // A folder searched for sources may hold some never extracted.
        if (!source.named && platform::kind_of(job.folder) == platform::entry_kind::missing) {
            run.out.report("Skipping : %s (no folder %s)\n", job.source.c_str(), job.folder_shown.c_str());
            return false;
        }
        const std::string packed_to = prefs_.output_folder.empty() ? "" : joined(prefs_.output_folder, source.name);
        const pack_outcome outcome = pack_source_file(run, prefs_, {job, packed_to});
        changed_ += outcome.replaced ? 1 : 0;
        // A new palette leaves the folder showing the old one, which the
        // next pack would take for edits: it is converted again, as
        // --palette converts, its unedited files written over.
        if (outcome.earlier_palette)
            convert_again(run, job, outcome);
        return true;
    }
    void summarise(const run_context& run, const std::string& looked_at, const std::string& failures) const override
    {
        run.out.report(run.settings.dry_run ? "Would change %s of %s%s.\n" : "Changed %s of %s%s.\n",
                       std::to_string(changed_).c_str(), looked_at.c_str(), failures.c_str());
    }

private:
    // Converts the job's folder again from the packed source; one that
    // cannot be is said to show the old palette still, with what mends it.
    void convert_again(run_context& run, const source_job& job, const pack_outcome& outcome)
    {
        if (!refresher_)
            refresher_.emplace(conversion_settings{prefs_.images.format, 1, true, {}});
        try {
            convert_source_file(run, {outcome.packed, job.folder, job.folder_shown}, *refresher_,
                                &*outcome.earlier_palette);
        } catch (const failure& what) {
            run.out.report(what);
            const image_format format = prefs_.images.format;
            fail("Unable to convert %s again: it still shows the old palette (vexapage --palette %s%s converts it)\n",
                 job.folder_shown.c_str(), format->option ? (std::string(format->option) + " ").c_str() : "",
                 outcome.packed.c_str());
        }
    }

    pack_prefs prefs_;
    std::uint64_t changed_ = 0; // sources replaced, or in a dry run that would be
    std::optional<page_converter> refresher_; // made for the first palette packed
};

class describing final : public source_work {
public:
    describing(const console& out, bool json) : describer_(out, json) {}

    void say_purpose(const console& out) const override
    {
        out.report_text("What each source file holds; nothing is written.\n\n");
    }
    bool uses_folders() const override { return false; } // --info writes nothing, so it makes no -o folder either
    bool handle(run_context&, const found_source& source, const source_job&) override
    {
        describer_.describe(source.path);
        return true;
    }
    void failed(const found_source& source, const failure& what) override { describer_.failed(source.path, what); }
    void summarise(const run_context&, const std::string&, const std::string&) const override {}

private:
    source_describer describer_;
};

// The work the command line asks for. A conversion has everything its pages
// need now, before anything is printed; --info takes its page buffer with
// its first source.
std::unique_ptr<source_work> chosen_work(const options& chosen, const console& out)
{
    if (chosen.info)
        return std::make_unique<describing>(out, chosen.json);
    const unsigned threads = chosen.threads != 0 ? chosen.threads : platform::processor_count();
    if (chosen.pack)
        return std::make_unique<packing>(
            pack_prefs{{chosen.format, chosen.dither, chosen.palette, chosen.pages}, chosen.output_folder, threads});
    return std::make_unique<converting>(conversion_settings{chosen.format, threads, chosen.palette, {chosen.best}});
}

} // namespace

std::string output_folder_path(const std::string& folder, const std::string& source_name)
{
    return joined(folder, folder_name(source_name));
}

namespace {

// Whether `job`'s folder is one an earlier source of the run used, as the
// system identifies it; in a dry run, which made none, a folder still
// missing by the path it would be made at (`to_be_made`, or nullptr).
bool used_before(const source_job& job, std::set<platform::file_identity>& used, std::set<std::string>* to_be_made)
{
    platform::file_identity folder;
    if (platform::identify(job.folder, folder))
        return !used.insert(folder).second;
    return to_be_made && !to_be_made->insert(job.folder_shown).second;
}

// The whole run, once its work is chosen: a failure outside the sources'
// own work (a path that is not there, a folder that cannot be searched or
// made) ends it, as does a source's without -k.
int handle_all(run_context& run, const options& chosen, source_work& work, const console& errors)
{
    const console& out = run.out;
    platform::stop_cleanly_on_interrupt();
    if (!run.settings.quiet && !chosen.json) {
        out.report_text(banner);
        work.say_purpose(out);
    }
    // A run typed in a terminal without a PATH says what the seed's said:
    // nothing of searches that found nothing, and no summary.
    const bool tells_the_outcome = !chosen.paths.empty() || platform::runs_in_own_console();

    const std::optional<place> output = output_place(chosen);
    const search_result found = sources_to_convert(chosen, output);
    const std::vector<const found_source*> all_sources = found.sources();
    work.prepare(chosen);
    if (run.progress)
        run.progress->begin(pages_in(all_sources), chosen.pack);

    // Each source and each folder this run has used. A source reached twice
    // (named twice, or named and found in a named folder) is handled once.
    // Two sources reaching one folder (a.TR2 and a.tr2; on Windows also
    // bar..tr2 and bar.tr2, or a different letter case; two x.tr2 with -o)
    // would mix their images: the second one is refused.
    std::set<platform::file_identity> sources_done, folders_used;
    std::set<std::string> folders_to_be_made; // those a dry run would make
    const bool makes_folders = work.makes_folders() && !run.settings.dry_run;
    std::set<std::string>* would_make = work.makes_folders() && run.settings.dry_run ? &folders_to_be_made : nullptr;
    // The summary counts the sources looked at and the sources failed.
    std::uint64_t sources = 0, failed = 0;
    for (const found_entry& entry : found.entries) {
        // Each path's lines where the path was given.
        if (!entry.source) {
            // A script reading JSON is told of every folder searched, with a
            // line of its own: its message then goes to standard error.
            if (tells_the_outcome || chosen.json)
                (chosen.json ? errors : out).report("No .tr2 source files in %s\n", entry.empty_folder.c_str());
            if (chosen.json)
                out.report_text(empty_folder_json(entry.empty_folder).c_str()); // its strings escaped by JSON
            continue;
        }
        const found_source& source = *entry.source;
        if (source.identity && !sources_done.insert(*source.identity).second)
            continue;
        const std::string stem = folder_name(source.name);
        const source_job job{source.path, joined(source.target.folder, stem),
                             output_folder_path(source.target.shown, source.name)};
        // A failed source is reported once its work is cleaned up after;
        // with -k it is passed over, and the run goes on.
        try {
            refuse_foreign_link(source.path);
            if (work.uses_folders()) {
                // ".tr2", "..tr2" and "...tr2" would write into the folder itself or its parent.
                if (stem.empty() || stem == "." || stem == "..")
                    fail("Unable to create %s\n", job.folder_shown.c_str());
                if (makes_folders)
                    platform::make_image_folder(job.folder, job.source);
                if (used_before(job, folders_used, would_make))
                    fail("Unable to create %s\n", job.folder_shown.c_str());
            }
            if (work.handle(run, source, job))
                ++sources;
        } catch (const failure& what) {
            // With --json, standard output holds JSON alone: the message goes to standard error.
            (chosen.json ? errors : out).report(what);
            work.failed(source, what);
            if (!run.settings.keep_going)
                return 1; // a stop held back meanwhile goes unheeded, as the run ends anyway
            platform::release_stop_held_for_failure();
            ++failed;
        }
    }

    if (tells_the_outcome && !run.settings.quiet && !all_sources.empty()) {
        const std::string looked_at = counted(sources + failed, "source file", "source files");
        const std::string failures = failed == 0 ? "" : "; " + counted(failed, "source", "sources") + " failed";
        work.summarise(run, looked_at, failures);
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
    const run_settings settings{chosen.quiet, chosen.keep_going, chosen.dry_run};
    run_context run{out, settings, titled ? &title : nullptr};
    const console& says = chosen.json ? errors : out; // JSON alone on standard output
    try {
        const std::unique_ptr<source_work> work = chosen_work(chosen, out);
        return handle_all(run, chosen, *work, errors);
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
    out.report_text("      --best        with --png: the smallest PNG files, the same images in\n"
                    "                    0.84 to 0.89 times the bytes, in about 80 times the time\n"
                    "  -t, --threads N   make and write the images (with --pack: pack them) on N\n"
                    "                    threads (default, and 0: one per processor); the same\n"
                    "                    files for every N\n"
                    "      --pack        put each folder's edited images back into its source\n"
                    "                    (the first time keeping the original as <source>.orig)\n"
                    "  -q, --quiet       print only failures and lines that ask for action\n"
                    "  -k, --keep-going  on a failed source, say so and go on with the next\n"
                    "  -n, --dry-run     say what would be written, and write nothing\n");
    out.report_text("      --info        describe each source (pages, palette, indices used,\n"
                    "                    bytes after the last page); nothing is written\n"
                    "      --json        with --info: each source as one JSON object on a line\n"
                    "      --palette     also write each source's palette as palette.gpl (GIMP),\n"
                    "                    palette.pal (JASC), palette.act and palette.png into\n"
                    "                    its folder; with --pack, pack an edited one back\n"
                    "      --dither      with --pack: Floyd-Steinberg error diffusion for pixels\n"
                    "                    whose colour is not in the palette\n"
                    "      --pages N     with --pack: give each source N pages, those it gains\n"
                    "                    from their images\n");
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
