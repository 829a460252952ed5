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

// A palette file to be written: what one standing there must read back as
// to be no edit.
struct palette_in_hand {
    std::size_t file; // in palette_file_names
    const palette_tables& palette;
    const palette_tables* earlier; // as page_in_hand's
};

namespace {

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

// What stands at `name` inside `folder`, where `bytes` are to be written,
// read into `held`. The same bytes are the commonest answer after a first
// run, and one read tells them. Other bytes are no edit when there are none,
// or when they show the page as it is (an image saved again unedited, by a
// paint program or a pack); those that cannot be read or decoded may be an
// edit all the same. A link is nobody's edit of ours, and nothing is written
// through it.
found_at_name look_at(const platform::folder& folder, const std::string& name, const std::uint8_t* bytes,
                      std::size_t size, const page_in_hand* page, const palette_in_hand* palette,
                      std::vector<std::uint8_t>& held, platform::file_fingerprint* seen = nullptr)
{
    using read = platform::folder::read_outcome;
    switch (folder.read_file(name, size, largest_image_file, held, seen)) {
    case read::missing:
        return {found_at_name::nothing};
    case read::other:
        return {found_at_name::in_the_way};
    case read::unreadable:
        return {found_at_name::edit, false};
    case read::too_large:
        return {found_at_name::edit, true, "larger than any page's image"};
    case read::whole:
        break;
    }
    if (bytes && held.size() == size && std::equal(held.begin(), held.end(), bytes))
        return {found_at_name::same};
    if (held.empty())
        return {found_at_name::no_edit};
    std::string fault;
    if (!shows_what_is_in_hand(held, page, palette, fault))
        return {found_at_name::edit, true, fault, page ? "its page" : "the palette"};
    return {found_at_name::no_edit};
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
void say_kept(const console& out, const found_at_name& there, const std::string& copy, bool dry_run)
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
// save_file writes it: into a folder open or still to be made, where its new
// file needs no name of its own (made without one, and put in place where
// nothing stands, or over an edit kept), or no folder stands at that name,
// which no run removes (a file there would be what a killed run left, and
// replaced).
bool could_be_made(const platform::folder& folder, const std::string& name, const save_manner& manner,
                   bool replacing)
{
    return !manner.folder_refuses && ((!replacing && folder.makes_unnamed_files()) ||
                                      folder.kind_of(name + ".new") != platform::entry_kind::folder);
}

} // namespace

void file_save::prepare(const platform::folder& folder, const platform::replaced_file& source, const std::string& name,
                        const std::uint8_t* bytes, std::size_t size, const page_in_hand& page,
                        const save_manner& manner, std::vector<std::uint8_t>& held, bool unlisted)
{
    prepare_file(folder, source, name, bytes, size, &page, nullptr, manner, held, unlisted);
}

void file_save::prepare(const platform::folder& folder, const platform::replaced_file& source, const std::string& name,
                        const std::uint8_t* bytes, std::size_t size, const palette_in_hand& palette,
                        const save_manner& manner, std::vector<std::uint8_t>& held)
{
    prepare_file(folder, source, name, bytes, size, nullptr, &palette, manner, held, false);
}

void file_save::prepare_file(const platform::folder& folder, const platform::replaced_file& source,
                             const std::string& name, const std::uint8_t* bytes, std::size_t size,
                             const page_in_hand* page, const palette_in_hand* palette, const save_manner& manner,
                             std::vector<std::uint8_t>& held, bool unlisted)
{
    discard();
    folder_ = &folder;
    name_ = name;
    unlisted_ = unlisted && page;
    page_.reset();
    if (page)
        page_.emplace(*page);
    there_ = unlisted_ ? found_at_name{found_at_name::nothing}
                       : look_at(folder, name, bytes, size, page, palette, held, &seen_);
    if (manner.dry_run)
        could_be_made_ = could_be_made(folder, name, manner, there_.what == found_at_name::no_edit);
    else if (there_.what != found_at_name::same && there_.what != found_at_name::in_the_way)
        write_new(source, bytes, size);
}

void file_save::write_new(const platform::replaced_file& source, const std::uint8_t* bytes, std::size_t size)
{
    // Written whole aside, then put in place: a kill leaves the image there
    // before (or an edit's copy), or this one, never a cut one. Nothing of
    // the user's is changed in place. Where it takes a name of its own, a
    // run killed meanwhile leaves only "<name>.new", which the next one
    // replaces; where the folder could not be locked, other runs may be
    // writing there too, and that name is this process's own.
    const std::string temporary =
        folder_->locked() ? name_ + ".new" : name_ + ".new." + std::to_string(platform::process_id());
    written_ = new_file_.write(*folder_, temporary, source, bytes, size);
}

// An image whose name the folder's listing did not hold goes in place
// where nothing may stand, then has its line: a file made there since (by
// another program; no run of ours writes there meanwhile) is looked at then,
// and the image saved as any other. True when it is in place.
bool file_save::placed_where_nothing_stood(const console& out, const std::string& shown, const save_manner& manner)
{
    if (manner.dry_run || written_ != platform::new_file::outcome::written)
        return false;
    {
        const platform::stop_deferral deferral;
        if (new_file_.place_as(name_, false)) {
            if (manner.announced)
                out.report("Saving : %s\n", shown.c_str());
            return true;
        }
    }
    // Without the bytes written, the same bytes count as no edit, and are
    // replaced.
    std::vector<std::uint8_t> held;
    there_ = look_at(*folder_, name_, nullptr, 0, &*page_, nullptr, held);
    return false;
}

// A page's image was looked at ahead of its turn, perhaps many pages ago: one
// found no edit that has changed since (another program saved it meanwhile)
// is looked at again, so that an edit is never written over.
void file_save::look_again_if_changed(const save_manner& manner)
{
    platform::file_fingerprint now;
    if (manner.dry_run || there_.what != found_at_name::no_edit || !page_ ||
        (folder_->fingerprint_of(name_, now) && now == seen_))
        return;
    std::vector<std::uint8_t> held;
    there_ = look_at(*folder_, name_, nullptr, 0, &*page_, nullptr, held, &seen_);
}

void file_save::finish(const console& out, const std::string& shown, const save_manner& manner)
{
    if (unlisted_ && placed_where_nothing_stood(out, shown, manner))
        return;
    look_again_if_changed(manner);
    const platform::folder& folder = *folder_;
    kept_copies copies;
    if (there_.what == found_at_name::edit && !list_copies(folder, name_, copies)) {
        discard();
        fail("Unable to create %s~\n", shown.c_str());
    }
    // From before the first line on: the image the "Saving" line names is
    // in place before any stop takes effect, and an edit's copy is never
    // made without its line.
    const platform::stop_deferral deferral;
    struct discarded_at_failure { // a failure below leaves no new file behind
        file_save& save;
        ~discarded_at_failure() { save.discard(); }
    } discarded{*this};
    // An image edited since it was extracted is kept beside its page's new
    // image; packing never reads it.
    if (there_.what == found_at_name::edit)
        say_kept(out, there_,
                 shown + (manner.dry_run ? ending_to_keep(folder, name_, shown, copies)
                                         : keep_copy(folder, name_, shown, copies)),
                 manner.dry_run);
    if (manner.announced)
        out.report(manner.dry_run ? "Would save : %s\n" : "Saving : %s\n", shown.c_str());
    if (there_.what == found_at_name::in_the_way)
        fail("Unable to create %s\n", shown.c_str());
    if (there_.what == found_at_name::same)
        return; // already what it would be written as: left as it is, its time stamp too
    if (manner.dry_run) {
        if (!could_be_made_)
            fail("Unable to create %s\n", shown.c_str());
        return;
    }
    using written = platform::new_file::outcome;
    if (written_ != written::written)
        fail(written_ == written::not_written ? "Unable to write %s\n" : "Unable to create %s\n", shown.c_str());
    if (!new_file_.place_as(name_, there_.what == found_at_name::no_edit))
        fail("Unable to create %s\n", shown.c_str());
}

void save_palette_files(const console& out, const platform::folder& folder, const platform::replaced_file& source,
                        const std::string& shown, const palette_tables& palette, const std::string& name,
                        const save_manner& manner, const palette_tables* earlier)
{
    std::vector<std::uint8_t> held;
    for (std::size_t file = 0; file < std::size(palette_file_names); ++file) {
        const char* const file_name = palette_file_names[file];
        const std::vector<std::uint8_t> bytes = palette_file(file, palette, name);
        const palette_in_hand in_hand{file, palette, earlier};
        file_save save;
        save.prepare(folder, source, file_name, bytes.data(), bytes.size(), in_hand, manner, held);
        save.finish(out, shown + platform::path_separator + file_name, manner);
    }
}
