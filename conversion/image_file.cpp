#include "conversion/image_file.h"

#include "format/ascii.h"
#include "format/image_format.h"
#include "format/palette_files.h"
#include "platform/platform.h"
#include "run/failure.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <vector>

namespace {

using read_file = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Whether the regular file `name` inside `folder` holds other bytes than
// `bytes`: an image the user edited since it was written. One that cannot
// be read to compare may be an edit all the same, and is kept; a link is
// nobody's edit of ours (writing through it is refused).
bool differs_from(const platform::folder& folder, const std::string& name, const std::uint8_t* bytes, std::size_t size)
{
    const read_file file(folder.open_for_reading(name), std::fclose);
    if (!file)
        return folder.kind_of(name) == platform::entry_kind::file;
    // Piece by piece, small enough for the heap to hand the same block back
    // each time; the first difference ends the reading.
    std::vector<std::uint8_t> held(std::size_t{1} << 15);
    for (std::size_t at = 0; at < size;) {
        const std::size_t want = std::min(held.size(), size - at);
        if (std::fread(held.data(), 1, want, file.get()) != want ||
            !std::equal(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(want), bytes + at))
            return true;
        at += want;
    }
    return std::fgetc(file.get()) != EOF; // a longer file differs too
}

// The whole of the regular file `name` inside `folder` into `bytes`; false
// when it cannot be read, or holds more than `limit` bytes (then with
// `bytes` holding more than `limit`).
bool read_whole(const platform::folder& folder, const std::string& name, std::size_t limit, std::vector<std::uint8_t>& bytes)
{
    const read_file file(folder.open_for_reading(name), std::fclose);
    if (!file)
        return false;
    // Doubling from 64 KiB, one byte past the limit at most: enough to tell a larger file.
    for (std::size_t room = std::size_t{1} << 16;; room = std::min(2 * room, limit + 1)) {
        const std::size_t at = bytes.size();
        bytes.resize(room);
        bytes.resize(at + std::fread(bytes.data() + at, 1, room - at, file.get()));
        if (bytes.size() < room)
            return !std::ferror(file.get());
        if (bytes.size() > limit)
            return false;
    }
}

// What stands at an image's name before the image is written.
struct standing {
    // no_edit: other bytes that are no edit; same: the very bytes to be written
    enum { nothing, same, no_edit, edit, in_the_way } what = nothing;
    bool readable = true;   // an edit: whether its bytes could be read
    std::string fault = {}; // an edit read that cannot be decoded: why
    const char* differed_from = "its page"; // an edit that was decoded
};

// A palette file to be written: what one standing there must read back as
// to be no edit.
struct palette_in_hand {
    std::size_t file; // in palette_file_names
    const palette_tables& palette;
    const palette_tables* earlier; // as page_in_hand's
};

// Whether the bytes show what is in hand: the page, or the palette.
bool shows_what_is_in_hand(const std::vector<std::uint8_t>& bytes, const page_in_hand* page,
                           const palette_in_hand* palette, std::string& fault)
{
    if (page)
        return image_shows_page(bytes.data(), bytes.size(), page->indices, page->layout, page->palette, &fault,
                                page->earlier);
    palette_tables colours;
    std::string unread; // a palette file that is no palette is an edit, of no image
    return read_palette_file(palette->file, bytes.data(), bytes.size(), colours, unread) &&
           (same_colours(colours, palette->palette) || (palette->earlier && same_colours(colours, *palette->earlier)));
}

// Whether the file `name` inside `folder`, whose bytes differ from those
// the page gives, is an edit of `page` (or, with no page, of a palette
// file): one of no bytes is none, nor is one that shows the page as it is
// whatever its bytes (an image saved again unedited, by a paint program or
// a pack). One that cannot be read or decoded may be an edit all the same.
standing judge_other_bytes(const platform::folder& folder, const std::string& name, const page_in_hand* page,
                           const palette_in_hand* palette)
{
    std::vector<std::uint8_t> bytes;
    if (!read_whole(folder, name, largest_image_file, bytes))
        return bytes.size() > largest_image_file ? standing{standing::edit, true, "larger than any page's image"}
                                                 : standing{standing::edit, false};
    if (bytes.empty())
        return {standing::no_edit};
    std::string fault;
    if (!shows_what_is_in_hand(bytes, page, palette, fault))
        return {standing::edit, true, fault, page ? "its page" : "the palette"};
    return {standing::no_edit};
}

// What stands at `name` inside `folder`, where `bytes` are to be written.
standing look_at(const platform::folder& folder, const std::string& name, const std::uint8_t* bytes, std::size_t size,
                 const page_in_hand* page, const palette_in_hand* palette)
{
    switch (folder.kind_of(name)) {
    case platform::entry_kind::missing:
        return {standing::nothing};
    case platform::entry_kind::file:
        break;
    default: // a link is nobody's edit of ours, and nothing is written through it
        return {standing::in_the_way};
    }
    if (!differs_from(folder, name, bytes, size))
        return {standing::same};
    return judge_other_bytes(folder, name, page, palette);
}

// Copy numbers have as many digits as they need, kept as text: the highest
// a folder may hold is the user's to choose.
using copy_number = std::string;

// A kept copy's name after the file's own: "~" for the first, then ".~2~", ".~3~", ...
std::string copy_ending(const copy_number& number)
{
    return number == "1" ? "~" : ".~" + number + "~";
}

// The number of the copy whose name ends, after the file's own, in
// `ending`: 1 for "~", N for ".~N~" (N written as copy_ending writes it);
// "" for any other ending.
copy_number number_of_copy(const std::string& ending)
{
    if (ending == "~")
        return "1";
    if (ending.size() < 4 || ending.compare(0, 2, ".~") != 0 || ending.back() != '~')
        return {};
    const std::string digits = ending.substr(2, ending.size() - 3);
    if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    return digits;
}

bool is_above(const copy_number& a, const copy_number& b)
{
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

copy_number one_above(copy_number number)
{
    for (auto digit = number.rbegin(); digit != number.rend(); ++digit) {
        if (*digit != '9') {
            ++*digit;
            return number;
        }
        *digit = '0';
    }
    return "1" + number;
}

// The copies of `name` kept inside `folder`, by the endings of their names,
// from one listing: the number of the next (one above the highest, "~"
// counting as 1) and the endings there. False when the folder cannot be
// listed. A name in another letter case is that copy where the folder's
// names ignore case (on Windows): the folder reaches it under ours too. Where
// they do not, it is another file. (Names hold no wildcard characters.)
struct kept_copies {
    copy_number next = "1";
    std::vector<std::string> endings;
};

bool list_copies(const platform::folder& folder, const std::string& name, kept_copies& copies)
{
    std::vector<std::string> names;
    if (!folder.list((name + "*").c_str(), names))
        return false;
    const std::string lower = ascii_lower(name);
    copy_number highest;
    for (const std::string& listed : names) {
        if (listed.size() <= name.size() || ascii_lower(listed.substr(0, name.size())) != lower)
            continue;
        const std::string ending = listed.substr(name.size());
        const copy_number number = number_of_copy(ending);
        if (number.empty() || !(listed.compare(0, name.size(), name) == 0 || folder.has(name + ending)))
            continue;
        copies.endings.push_back(ending);
        if (is_above(number, highest))
            highest = number;
    }
    copies.next = highest.empty() ? "1" : one_above(highest);
    return true;
}

// The longest file name the systems hold: 255 bytes on Linux, 255 UTF-16
// units on Windows.
constexpr std::size_t longest_name = 255;

// Fails when the copy of `name` ending in `ending` would have too long a name.
void refuse_too_long(const std::string& name, const std::string& ending, const std::string& shown)
{
    if (name.size() + ending.size() > longest_name)
        fail("Unable to keep %s: the name of its next copy would be too long\n", shown.c_str());
}

// Keeps the edited file `name` inside `folder`: when a run killed after
// making its copy left it under that name too, that name goes; else it is
// renamed to its next copy's name, replacing nothing. That copy's ending.
std::string keep_copy(const platform::folder& folder, const std::string& name, const std::string& shown,
                      const kept_copies& copies)
{
    for (const std::string& ending : copies.endings)
        if (folder.remove_publishing_leftover(name, name + ending))
            return ending;
    // Each try that fails on a name taken since the listing moves on to the
    // next; so many in a row are no race but a fault.
    constexpr int most_tries = 100;
    copy_number number = copies.next;
    for (int tries = 1;; ++tries, number = one_above(number)) {
        const std::string ending = copy_ending(number);
        refuse_too_long(name, ending, shown);
        if (folder.publish(name, name + ending))
            return ending;
        if (!folder.has(name + ending) || tries == most_tries)
            fail("Unable to create %s%s\n", shown.c_str(), ending.c_str());
    }
}

// The ending keep_copy would give the edited file `name`'s copy, found as
// it finds it but with nothing renamed or removed: a dry run's.
std::string ending_to_keep(const platform::folder& folder, const std::string& name, const std::string& shown,
                           const kept_copies& copies)
{
    for (const std::string& ending : copies.endings)
        if (folder.is_publishing_leftover(name, name + ending))
            return ending;
    const std::string ending = copy_ending(copies.next);
    refuse_too_long(name, ending, shown);
    return ending;
}

// The line of an edit kept as `copy` (as shown), and why it was kept; in a
// dry run, of the edit that would be.
void say_kept(const console& out, const standing& there, const std::string& copy, bool dry_run)
{
    const char* const kept = dry_run ? "Would keep" : "Kept";
    if (!there.readable)
        out.report("%s : %s (it could not be read)\n", kept, copy.c_str());
    else if (!there.fault.empty())
        out.report("%s : %s (it could not be read as an image: %s)\n", kept, copy.c_str(),
                   out.own_text(there.fault).c_str());
    else
        out.report("%s : %s (it differed from %s)\n", kept, copy.c_str(), there.differed_from);
}

// Whether a dry run's file `name` inside `folder` could be written as
// save_file writes it: into a folder open or still to be made, and with no
// folder at its new file's name, which no run removes (a file there would be
// what a killed run left, and replaced).
bool could_be_made(const platform::folder& folder, const std::string& name, const save_manner& manner)
{
    return !manner.folder_refuses && folder.kind_of(name + ".new") != platform::entry_kind::folder;
}

// save_image_file's work, for an image (`page` given) and for a palette
// file (`palette` given).
void save_file(const console& out, const platform::folder& folder, const platform::replaced_file& source,
               const std::string& name, const std::string& shown, const std::uint8_t* bytes, std::size_t size,
               const page_in_hand* page, const palette_in_hand* palette, const save_manner& manner)
{
    // Looked at before the deferral: should reading take long, a stop still
    // ends the run. On a first run nothing stands there, and one look says so.
    const standing there = look_at(folder, name, bytes, size, page, palette);
    kept_copies copies;
    if (there.what == standing::edit && !list_copies(folder, name, copies))
        fail("Unable to create %s~\n", shown.c_str());
    // From before the first line on: the image the "Saving" line names is
    // finished before any stop takes effect, and an edit's copy is never
    // made without its line.
    const platform::stop_deferral deferral;
    // An image edited since it was extracted is kept beside its page's new
    // image; packing never reads it.
    if (there.what == standing::edit)
        say_kept(out, there,
                 shown + (manner.dry_run ? ending_to_keep(folder, name, shown, copies)
                                         : keep_copy(folder, name, shown, copies)),
                 manner.dry_run);
    if (manner.announced)
        out.report(manner.dry_run ? "Would save : %s\n" : "Saving : %s\n", shown.c_str());
    if (there.what == standing::in_the_way)
        fail("Unable to create %s\n", shown.c_str());
    if (there.what == standing::same)
        return; // already what it would be written as: left as it is, its time stamp too
    if (manner.dry_run) {
        if (!could_be_made(folder, name, manner))
            fail("Unable to create %s\n", shown.c_str());
        return;
    }
    // Written whole under a name of its own, then renamed: a kill leaves the
    // image there before (or an edit's copy), or this one, never a cut one.
    // Nothing of the user's is changed in place, and a run killed meanwhile
    // leaves only "<name>.new", which the next one replaces. Where the
    // folder could not be locked, other runs may be writing there too: the
    // name is this process's own.
    const std::string temporary =
        folder.locked() ? name + ".new" : name + ".new." + std::to_string(platform::process_id());
    std::FILE* file = folder.create_made_for(temporary, source);
    if (!file)
        fail("Unable to create %s\n", shown.c_str());
    std::setvbuf(file, nullptr, _IONBF, 0); // one write straight from the caller's buffer
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        folder.remove(temporary);
        fail("Unable to write %s\n", shown.c_str());
    }
    const bool replacing = there.what == standing::no_edit;
    if (!(replacing ? folder.rename(temporary, name) : folder.rename_without_replacing(temporary, name))) {
        folder.remove(temporary);
        fail("Unable to create %s\n", shown.c_str());
    }
}

} // namespace

void save_image_file(const console& out, const platform::folder& folder, const platform::replaced_file& source,
                     const std::string& name, const std::string& shown, const std::uint8_t* bytes, std::size_t size,
                     const page_in_hand& page, const save_manner& manner)
{
    save_file(out, folder, source, name, shown, bytes, size, &page, nullptr, manner);
}

void save_palette_files(const console& out, const platform::folder& folder, const platform::replaced_file& source,
                        const std::string& shown, const palette_tables& palette, const std::string& name,
                        const save_manner& manner, const palette_tables* earlier)
{
    for (std::size_t file = 0; file < std::size(palette_file_names); ++file) {
        const char* const file_name = palette_file_names[file];
        const std::vector<std::uint8_t> bytes = palette_file(file, palette, name);
        const palette_in_hand in_hand{file, palette, earlier};
        save_file(out, folder, source, file_name, shown + platform::path_separator + file_name, bytes.data(),
                  bytes.size(), nullptr, &in_hand, manner);
    }
}
