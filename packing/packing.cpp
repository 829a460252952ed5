#include "packing/packing.h"

#include "format/palette_files.h"
#include "packing/image_folder.h"
#include "packing/pack_lines.h"
#include "packing/palette_packing.h"
#include "packing/source_packing.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "run/failure.h"
#include "run/progress_title.h"
#include "source/source_file.h"

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <system_error>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The threads a pack's images are decoded and packed on: one a job, started
// for the batch and waited for. A thread the system cannot give (memory, a
// limit on threads) leaves its job, and those after it, to this one.
class pack_threads final : public pack_helpers {
public:
    explicit pack_threads(unsigned count) : count_(std::max(count, 1u)) {}

    unsigned count() const override { return count_; }

    void run(const std::vector<std::function<void(unsigned)>>& jobs) override
    {
        std::vector<platform::worker> running;
        running.reserve(jobs.size());
        std::size_t here = jobs.size(); // the first job this thread runs itself
        {
            const platform::shortage_throws throwing;
            for (std::size_t i = 0; i < jobs.size() && here == jobs.size(); ++i) {
                try {
                    running.emplace_back(stack_size, [&jobs, i] { jobs[i](static_cast<unsigned>(i)); });
                } catch (const std::bad_alloc&) {
                    here = i;
                } catch (const std::system_error&) {
                    here = i;
                }
            }
        }
        for (std::size_t i = here; i < jobs.size(); ++i)
            jobs[i](static_cast<unsigned>(i));
        running.clear(); // each waited for
    }

private:
    // A decoder and the colour matcher go a few tens of KiB deep; a MiB of
    // address space leaves room for other compilers and libraries.
    static constexpr std::size_t stack_size = 1 << 20;
    unsigned count_;
};


constexpr std::size_t copy_chunk = 65536;

// A new file being written beside the source under a temporary name, made
// so that it cannot be anyone else's; one a killed run left there is
// replaced (the source's lock, held, says that run is dead). It is made,
// published and removed through its folder's handle alone. Until kept, it
// is removed however the process ends, and when a failure unwinds past it.
class new_file {
public:
    // `name` inside `place`, named `shown` in messages; to take the owner,
    // group and permissions of `like`, which it is to replace or copy beside
    // it; `elsewhere`, as a copy of it in a folder of the user's, only its
    // permissions.
    new_file(const platform::folder& place, std::string name, std::string shown, const platform::replaced_file& like,
             bool elsewhere = false)
        : place_(place), name_(std::move(name)), shown_(std::move(shown)), like_(like), elsewhere_(elsewhere)
    {
        const platform::stop_deferral deferral; // no stop between creating and registering
        file_.reset(place_.create_replacing_leftover(name_));
        if (!file_)
            fail("Unable to create %s\n", shown_.c_str());
        removal_.emplace(place_, name_);
    }
    ~new_file()
    {
        if (!removal_)
            return;
        file_.reset();
        place_.remove(name_);
    }
    new_file(const new_file&) = delete;
    new_file& operator=(const new_file&) = delete;

    const std::string& name() const { return name_; }

    void write(const void* bytes, std::size_t size)
    {
        if (std::fwrite(bytes, 1, size, file_.get()) != size)
            fail("Unable to write %s\n", shown_.c_str());
    }

    // Given the source's owner and permissions, flushed to disk and closed:
    // it holds what was written, whatever happens next.
    void complete()
    {
        if (!(elsewhere_ ? like_.give_mode_to_copy(file_.get()) : like_.give_attributes_to(file_.get())))
            fail("Unable to write %s\n", shown_.c_str());
        const bool flushed = platform::flush_to_disk(file_.get());
        if (std::fclose(file_.release()) != 0 || !flushed)
            fail("Unable to write %s\n", shown_.c_str());
    }

    // Complete, it appears as `name` (shown as `shown`) whole or not at all;
    // that name is removed again by a failure until the file is kept.
    void publish(const std::string& name, const std::string& shown)
    {
        if (!place_.publish(name_, name))
            fail("Unable to create %s\n", shown.c_str());
        removal_.reset();
        name_ = name;
        shown_ = shown;
        removal_.emplace(place_, name_);
    }

    // It has its final name: neither a stop nor a failure removes it now.
    void keep() { removal_.reset(); }

private:
    const platform::folder& place_;
    std::string name_, shown_;
    const platform::replaced_file& like_;
    const bool elsewhere_;
    file_handle file_;
    std::optional<platform::removed_on_exit> removal_;
};

// Copies `size` bytes, or with `size` of -1 everything up to the end.
void copy_bytes(std::FILE* from, const std::string& source, new_file& to, long long size)
{
    std::vector<std::uint8_t> chunk(copy_chunk);
    while (size != 0) {
        const std::size_t want = size < 0 ? copy_chunk : static_cast<std::size_t>(std::min<long long>(size, copy_chunk));
        const std::size_t got = std::fread(chunk.data(), 1, want, from);
        if (got != want && (size > 0 || std::ferror(from)))
            fail("Unable to read %s\n", source.c_str());
        to.write(chunk.data(), got);
        if (size > 0)
            size -= static_cast<long long>(got);
        else if (got < want)
            return;
    }
}

// Copies the first `size` bytes of the source, or with `size` of -1 all of
// it, through its one handle, which then goes back to `resume_at`.
void copy_from_start(const platform::replaced_file& source, const std::string& name, new_file& to, long long size,
                     std::uint64_t resume_at)
{
    if (!platform::seek_to(source.stream(), 0))
        fail("Unable to read %s\n", name.c_str());
    copy_bytes(source.stream(), name, to, size);
    if (!platform::seek_to(source.stream(), resume_at))
        fail("Unable to read %s\n", name.c_str());
}

// The whole image file `name` in the folder, never through a link; false
// when it cannot be read, with `reason` saying why.
bool read_image_file(const platform::folder& images, const std::string& name, const platform::replaced_file& source,
                     std::vector<std::uint8_t>& bytes, std::string& reason)
{
    file_handle file(images.open_for_reading(name, &reason));
    if (!file) { // why, looked for only now: gone, a link, a folder, a FIFO or a device
        const platform::entry_kind kind = images.kind_of(name);
        if (kind == platform::entry_kind::missing)
            reason = "it vanished while it was read";
        else if (kind != platform::entry_kind::file)
            reason = "not a regular file";
        return false;
    }
    // Others may add files to a sticky folder: those are not the user's edits.
    if (!platform::made_by_trusted_user(file.get(), source)) {
        reason = "it belongs to another user";
        return false;
    }
    reason = "it cannot be read";
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return false;
    if (static_cast<unsigned long>(size) > largest_image_file) {
        reason = "larger than any page's image";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get()))
        return false;
    // One byte more than its size shows a file that grew meanwhile.
    if (got < bytes.size() || std::fgetc(file.get()) != EOF) {
        reason = got < bytes.size() ? "it shrank while it was read" : "it grew while it was read";
        return false;
    }
    return !std::ferror(file.get());
}

// The source's pages, read in turn through its one handle. For the run's
// progress, a page is handled once the next is asked for, and the last once
// the pack is done (finished).
class source_pages final : public page_source {
public:
    source_pages(source_reader& reader, progress_title* progress) : reader_(reader), progress_(progress) {}

    void read_page(std::uint32_t, std::uint8_t* page) override
    {
        finished();
        reader_.read_whole_page(page);
        in_hand_ = true;
    }

    void finished()
    {
        if (progress_ && in_hand_)
            progress_->count();
        in_hand_ = false;
    }

private:
    source_reader& reader_;
    progress_title* progress_;
    bool in_hand_ = false; // a page read and not yet counted
};

// The page images of the source's folder, read whole when their page comes.
class folder_images final : public edited_images {
public:
    folder_images(const platform::folder& images, std::map<std::uint32_t, std::string> names, const std::string& shown,
                  const platform::replaced_file& source, image_format format)
        : images_(images), source_(source), shown_(shown), format_(format)
    {
        for (auto& [page, name] : names)
            names_[page] = {name, shown + platform::path_separator + name};
    }

    const std::string* shown_name(std::uint32_t k) const override
    {
        const auto found = names_.find(k);
        return found != names_.end() ? &found->second.shown : nullptr;
    }

    std::string name_for(std::uint32_t k) const override
    {
        return shown_ + platform::path_separator + image_name(k, format_->extension);
    }

    image_bytes read(std::uint32_t k) override
    {
        const named& image = names_.at(k);
        std::string reason;
        if (!read_image_file(images_, image.name, source_, bytes_, reason))
            fail("Unable to read %s: %s\n", image.shown.c_str(), reason.c_str());
        return {bytes_.data(), bytes_.size()};
    }

private:
    struct named {
        std::string name, shown;
    };
    const platform::folder& images_;
    const platform::replaced_file& source_;
    const std::string& shown_;
    image_format format_;
    std::map<std::uint32_t, named> names_;
    std::vector<std::uint8_t> bytes_;
};

// The new source, begun at the first page that changes: the bytes before it
// are read again through the source's handle, the header's fields as the
// pack gives them, and those after the last page follow them there.
class new_source final : public pack_sink {
public:
    // Written as `to` in `place` (shown as `shown`), like `like`, from
    // `source`, named `source_name`, read by `reader`.
    new_source(const platform::folder& place, const std::string& to, const std::string& shown,
               const platform::replaced_file& like, bool elsewhere, const platform::replaced_file& source,
               const std::string& source_name, const source_reader& reader)
        : place_(place), to_(to), shown_(shown), like_(like), elsewhere_(elsewhere), source_(source),
          source_name_(source_name), reader_(reader)
    {
    }

    void begin(std::uint32_t k, const source_head& head) override
    {
        file.emplace(place_, to_ + ".new", shown_ + ".new", like_, elsewhere_);
        // The reader goes on after the pages it has read.
        const std::uint64_t resume_at = reader_.header().layout.page_offset(reader_.next());
        std::uint8_t before_pages[source_format::pages_offset];
        if (!platform::seek_to(source_.stream(), 0) ||
            std::fread(before_pages, 1, sizeof before_pages, source_.stream()) != sizeof before_pages)
            fail("Unable to read %s\n", source_name_.c_str());
        put_head(before_pages, head);
        file->write(before_pages, sizeof before_pages);
        const std::uint64_t page_start = reader_.header().layout.page_offset(k);
        copy_bytes(source_.stream(), source_name_, *file, static_cast<long long>(page_start - sizeof before_pages));
        if (!platform::seek_to(source_.stream(), resume_at))
            fail("Unable to read %s\n", source_name_.c_str());
    }

    void write_page(const std::uint8_t* page, std::size_t size) override { file->write(page, size); }

    void finish() override
    {
        copy_bytes(source_.stream(), source_name_, *file, -1); // anything after the last page
        file->complete();
    }

    std::optional<new_file> file; // once begun

private:
    const platform::folder& place_;
    const std::string &to_, &shown_;
    const platform::replaced_file& like_;
    const bool elsewhere_;
    const platform::replaced_file& source_;
    const std::string& source_name_;
    const source_reader& reader_;
};

// A dry run's sink: the pack is worked out whole, and written nowhere.
class nothing_written final : public pack_sink {
public:
    void begin(std::uint32_t, const source_head&) override {}
    void write_page(const std::uint8_t*, std::size_t) override {}
    void finish() override {}
};

// The palette files of the folder of images that are there, each read
// whole as an image is (never through a link, only the user's own). One
// that cannot be read fails the pack that packs the palette (`packing`),
// and is passed over by any other.
class palette_files {
public:
    palette_files(const platform::folder& images, const std::string& shown, const platform::replaced_file& source,
                  bool packing)
    {
        for (std::size_t i = 0; i < std::size(palette_file_names); ++i) {
            const std::string name = palette_file_names[i];
            if (!images.has(name))
                continue;
            const std::string shown_name = shown + platform::path_separator + name;
            std::string reason;
            bytes_.emplace_back();
            if (!read_image_file(images, name, source, bytes_.back(), reason)) {
                if (packing)
                    fail("Unable to read %s: %s\n", shown_name.c_str(), reason.c_str());
                bytes_.pop_back();
                continue;
            }
            files.push_back({i, nullptr, 0, shown_name});
        }
        for (std::size_t i = 0; i < files.size(); ++i) // once every file is in, none moves
            files[i].bytes = bytes_[i].data(), files[i].size = bytes_[i].size();
    }

    std::vector<palette_file_bytes> files;

private:
    std::vector<std::vector<std::uint8_t>> bytes_;
};

// Opens `path` for packing, locked against other runs (never waiting on
// `held`, the source this run holds already); any refusal throws a failure.
// When it may be missing (a packed copy not made yet), false says so.
bool open_source(const std::string& path, platform::replaced_file& source, bool may_be_missing = false,
                 platform::replaced_file::purpose use = platform::replaced_file::purpose::replacing,
                 const platform::replaced_file* held = nullptr)
{
    const platform::open_status status = source.open(path, use, held);
    if (status == platform::open_status::opened)
        return true;
    if (status == platform::open_status::missing && may_be_missing)
        return false;
    fail_to_open(status, path, source.refusal());
}

// Whether two paths name one file: then packing "elsewhere" is packing in place.
bool same_file(const std::string& one, const std::string& other)
{
    platform::file_identity a, b;
    return platform::identify(one, a) && platform::identify(other, b) && a == b;
}

// Where the packed source goes: its folder, its name there and the name
// its messages give it.
struct destination {
    const platform::folder* place;
    std::string name, shown;
};

// Whether the bytes of `one` from `at` and of `other` from `other_at` to their ends are the same.
bool same_from(std::FILE* one, std::uint64_t at, std::FILE* other, std::uint64_t other_at)
{
    if (!platform::seek_to(one, at) || !platform::seek_to(other, other_at))
        return false;
    std::vector<std::uint8_t> a(copy_chunk), b(copy_chunk);
    for (;;) {
        const std::size_t got = std::fread(a.data(), 1, a.size(), one);
        if (std::fread(b.data(), 1, b.size(), other) != got || !std::equal(a.begin(), a.begin() + got, b.begin()))
            return false;
        if (got < a.size())
            return !std::ferror(one) && !std::ferror(other);
    }
}

// Whether `copy` is a packed copy of `source`, whose header is `header`: the
// same bytes before its first page and after its last, but for the fields
// this pack gives new values (the palette with --palette, the page count
// with --pages), so that replacing it loses only what the pack makes again
// from the image folder. The source's handle is left after its header.
bool is_packed_copy(const platform::replaced_file& copy, const platform::replaced_file& source, const std::string& name,
                    const source_header& header, const pack_settings& settings)
{
    std::uint8_t mine[source_format::pages_offset], theirs[source_format::pages_offset];
    source_header copied;
    bool same = platform::seek_to(copy.stream(), 0) && platform::seek_to(source.stream(), 0) &&
                std::fread(mine, 1, sizeof mine, source.stream()) == sizeof mine &&
                std::fread(theirs, 1, sizeof theirs, copy.stream()) == sizeof theirs &&
                read_source_header(theirs, sizeof theirs, copied);
    if (same) {
        put_head(theirs, {settings.palette ? header.levels : copied.levels,
                          settings.pages ? header.page_count : copied.page_count});
        same = std::equal(std::begin(mine), std::end(mine), theirs) &&
               same_from(source.stream(), header.layout.page_offset(header.pages()), copy.stream(),
                         copied.layout.page_offset(copied.pages()));
    }
    if (!platform::seek_to(source.stream(), source_format::pages_offset))
        fail("Unable to read %s\n", name.c_str());
    return same;
}

// Opens the copy an earlier pack left as `name` in `output` (DIR), to be
// replaced, waiting for a run that holds it: true. Where there is none, DIR
// is locked, so that this run alone makes it: false. One made meanwhile is
// opened as one that was there, DIR unlocked first: the run holding that
// copy may be waiting for DIR (converting the copy into DIR).
bool open_copy_or_lock(const std::string& path, platform::folder& output, const std::string& name,
                       platform::replaced_file& copy, const platform::replaced_file& source)
{
    // Something at the name that opens as nothing (a dangling link) is
    // taken, after a few tries, for no copy: publishing refuses it.
    constexpr int most_tries = 100;
    for (int tries = 1;; ++tries) {
        if (open_source(path, copy, true, platform::replaced_file::purpose::replacing, &source))
            return true;
        output.lock();
        if (!output.has(name) || tries == most_tries)
            return false;
        output.unlock();
    }
}

// The folder of the job's images, opened; one missing says where it was
// looked for and what would make it.
void open_image_folder(const pack_prefs& prefs, const source_job& job, platform::folder& images)
{
    const platform::open_status status = images.open(job.folder);
    if (status == platform::open_status::opened)
        return;
    if (status != platform::open_status::missing)
        fail_to_open(status, job.folder_shown);
    // Never converted, or converted elsewhere: say where and how.
    const image_format format = prefs.images.format;
    const std::string option = format->option ? std::string(format->option) + " " : std::string();
    if (prefs.output_folder.empty())
        fail("Unable to pack %s: no folder %s (vexapage %s%s makes it)\n", job.source.c_str(), job.folder_shown.c_str(),
             option.c_str(), job.source.c_str());
    fail("Unable to pack %s: no folder %s (vexapage -o %s %s%s makes it)\n", job.source.c_str(),
         job.folder_shown.c_str(), prefs.output_folder.c_str(), option.c_str(), job.source.c_str());
}

// Where a pack's new source goes and what it replaces. A source reached
// through a link is packed where it really is: the new file, the rename and
// the ".orig" copy go beside the file itself, through the handle of the
// folder that holds it. What the packed source replaces is the source
// itself or, with -o, the copy an earlier pack left in DIR (when there is
// none, it is published there new, the user's own). With -o the source is
// only read, and so stays the original: packing always starts from it, and
// DIR gets no ".orig"; -o naming the source itself (through no one else's
// link) packs it in place.
struct pack_target {
    bool elsewhere = false;          // into DIR (-o): the source is only read
    platform::folder output;         // DIR, opened, with -o
    platform::replaced_file earlier; // the copy an earlier pack left in DIR
    bool replacing = true;           // a file is replaced (the source, or that copy); else one is published new
    destination to{};
    std::string shown;               // what the lines call it: the source, or its copy in DIR
};

// Whether `job` packs into DIR rather than over its source.
bool packs_elsewhere(const pack_job& job)
{
    return !job.packed_to.empty() &&
           !(platform::link_is_trusted(job.packed_to) && same_file(job.source.source, job.packed_to));
}

// With -o, opens DIR and the copy an earlier pack left there, to be replaced
// under its own lock; where there is none, DIR is locked, so that one run at
// a time makes the first (not in a dry run, which makes none).
void open_output_copy(const pack_job& job, const platform::replaced_file& source, pack_target& target, bool dry_run)
{
    const std::string::size_type name_at = job.packed_to.find_last_of(platform::path_separators) + 1;
    const std::string folder = job.packed_to.substr(0, name_at), name = job.packed_to.substr(name_at);
    // DIR was checked when the run began (refuse_foreign_link): whatever
    // went wrong since, the message names it alone.
    if (target.output.open(folder) != platform::open_status::opened)
        fail("Unable to open %s\n", folder.c_str());
    // A run killed between publishing the copy and removing its temporary
    // name left the copy a second name, for which it would be refused.
    if (!dry_run)
        target.output.remove_publishing_leftover(name + ".new", name);
    target.replacing = dry_run ? open_source(job.packed_to, target.earlier, true,
                                             platform::replaced_file::purpose::replacing, &source)
                               : open_copy_or_lock(job.packed_to, target.output, name, target.earlier, source);
    target.to = target.replacing ? destination{&target.earlier.place(), target.earlier.name(), job.packed_to}
                                 : destination{&target.output, name, job.packed_to};
}

// Whether the original is to be kept as ".orig" beside what is replaced: the
// first time only. Whatever stands at that name must be that copy, or the
// pack is refused before anything is written.
bool keeps_original(const pack_target& target, const platform::replaced_file& replaced, bool dry_run)
{
    if (!target.replacing)
        return false;
    const std::string original = target.to.name + ".orig";
    if (!dry_run)
        target.to.place->remove(original + ".new"); // what a killed run left
    if (const char* reason = target.to.place->distrust_kept_file(original, replaced))
        fail("Unable to pack %s: %s %s\n", target.shown.c_str(), (target.to.shown + ".orig").c_str(), reason);
    return !target.to.place->has(original);
}

// Puts the packed source in place: the original first published as ".orig"
// when `copy` holds it, then the new file renamed over what it replaces (or
// published new), in one piece: a stop meanwhile waits, and then finds the
// source wholly the new one.
void put_in_place(const pack_lines& lines, pack_target& target, platform::replaced_file& replaced, new_file& packed,
                  std::optional<new_file>& copy)
{
    const platform::stop_deferral deferral;
    if (copy)
        copy->publish(target.to.name + ".orig", target.to.shown + ".orig");
    lines.writing(target.shown);
    if (!target.replacing) {
        packed.publish(target.to.name, target.to.shown); // whole or not at all, and nothing of anyone's replaced
    } else {
        switch (replaced.replace_with(packed.name())) {
        case platform::replaced_file::outcome::replaced:
            break;
        case platform::replaced_file::outcome::changed:
            fail("Unable to pack %s: it changed while it was being packed\n", target.shown.c_str());
        case platform::replaced_file::outcome::failed:
            fail("Unable to replace %s\n", target.shown.c_str());
        }
    }
    packed.keep();
    if (copy)
        copy->keep();
}

} // namespace

pack_outcome pack_source_file(const run_context& run, const pack_prefs& prefs, const pack_job& job)
{
    const source_job& of = job.source;
    const bool dry_run = run.settings.dry_run; // everything read and checked, nothing written, locked by a file or removed
    platform::folder images;
    open_image_folder(prefs, of, images);
    // The source is opened once, locked, and read only through this handle;
    // it is let go last, after DIR and the copy there.
    platform::replaced_file source;
    pack_target target;
    target.elsewhere = packs_elsewhere(job);
    target.shown = target.elsewhere ? job.packed_to : of.source;
    open_source(of.source, source, false,
                target.elsewhere ? platform::replaced_file::purpose::reading
                                 : platform::replaced_file::purpose::replacing);
    // Edits read from a folder others could have filled are not the user's.
    if (const char* reason = images.distrust(&source))
        fail("Unable to pack %s: %s\n", of.folder_shown.c_str(), reason);
    if (target.elsewhere)
        open_output_copy(job, source, target, dry_run);
    else
        target.to = {&source.place(), source.name(), source.real_path()};
    platform::replaced_file& replaced = target.elsewhere ? target.earlier : source;
    // A conversion writing these images (with -o, one of another source of
    // the same name too) finishes first, so that the images read are whole.
    // Locked after every file the pack locks, as a conversion locks its
    // folder after its source: a conversion of the packed copy holds that
    // copy, then waits for this folder.
    if (!dry_run && !(target.output.locked() && target.output.same_folder(images))) // never waiting on a lock this run holds
        images.lock();
    bool keep_original = keeps_original(target, replaced, dry_run);

    source_reader reader(source.stream(), of.source);
    const source_header& header = reader.header();
    // With -o the original stays where it is: a copy an earlier pack made
    // in DIR is replaced as it is. Any other file there is not ours to
    // lose, and is kept the first time, as a source packed in place is.
    if (target.elsewhere && keep_original && is_packed_copy(replaced, source, of.source, header, prefs.images))
        keep_original = false;
    pack_lines lines(run.out, run.settings.quiet, dry_run);
    std::vector<left_out_image> left_out;
    folder_images edited(images,
                         page_images(of, images, prefs.images.format, prefs.images.pages.value_or(header.pages()),
                                     prefs.images.pages.has_value(), left_out),
                         of.folder_shown, source, prefs.images.format);
    for (const left_out_image& image : left_out)
        lines.left_out(of.folder_shown + platform::path_separator + image.name, image.why);
    const palette_files palettes(images, of.folder_shown, source, prefs.images.palette);
    const std::optional<palette_edit> palette =
        palette_of_files(header, palettes.files, prefs.images.palette, of.source, lines);
    source_pages pages(reader, run.progress);
    new_source packed(*target.to.place, target.to.name, target.to.shown, target.replacing ? replaced : source,
                      !target.replacing, source, of.source, reader);
    nothing_written dry_sink;
    pack_sink& sink = dry_run ? static_cast<pack_sink&>(dry_sink) : packed;
    // Past eight, more threads gained nothing measurable, each with a colour
    // matcher of its own (up to 2 MiB of tables).
    pack_threads threads(std::min(prefs.threads, 8u));
    if (!pack_pages(header, pages, edited, sink, prefs.images, lines, of.source, palette ? &*palette : nullptr,
                    prefs.threads > 1 ? &threads : nullptr)) {
        // With -o, the copy in DIR may hold what the folder no longer asks
        // for (an edit undone since, other pages): a pack is always made
        // from the original, and then is the original. A copy that is not
        // this pack's kind is kept first, as ever.
        if (!(target.elsewhere && target.replacing && !same_from(source.stream(), 0, replaced.stream(), 0))) {
            pages.finished();
            lines.unchanged(of.source); // every page as it was: the source is not touched
            return {};
        }
        sink.begin(header.pages(), {header.levels, header.page_count});
        sink.finish();
    }
    if (dry_run) {
        // What the pack would write aside could not be made where something
        // other than a file a killed run left stands at its name.
        const auto refuse_what_is_in_the_way = [&target](const std::string& ending) {
            const platform::entry_kind kind = target.to.place->kind_of(target.to.name + ending);
            if (kind != platform::entry_kind::missing && kind != platform::entry_kind::file)
                fail("Unable to create %s\n", (target.to.shown + ending).c_str());
        };
        refuse_what_is_in_the_way(".new");
        if (keep_original)
            refuse_what_is_in_the_way(".orig.new");
        lines.writing(target.shown);
        pages.finished();
        return {true, std::nullopt, {}};
    }

    // The original, written under a name of its own and published whole;
    // until the source is replaced, a stop or a failure removes it again.
    std::optional<new_file> copy;
    if (keep_original) {
        copy.emplace(*target.to.place, target.to.name + ".orig.new", target.to.shown + ".orig.new", replaced);
        copy_from_start(replaced, target.shown, *copy, -1, 0);
        copy->complete();
    }
    put_in_place(lines, target, replaced, *packed.file, copy);
    pages.finished();
    pack_outcome outcome{true, std::nullopt, {}};
    if (palette) {
        outcome.earlier_palette = header.palette;
        outcome.packed = target.elsewhere ? job.packed_to : of.source;
    }
    return outcome;
}
