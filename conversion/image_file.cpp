#include "conversion/image_file.h"

#include "format/image_format.h"
#include "format/palette_files.h"
#include "platform/platform.h"
#include "run/ascii.h"
#include "run/failure.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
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
// when it cannot be read, or holds more than `limit` bytes.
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

// Whether the file `name` inside `folder` shows `page` as it is, whatever
// its bytes: an image saved again unedited, by a paint program or a pack.
bool shows(const platform::folder& folder, const std::string& name, const page_in_hand& page)
{
    std::vector<std::uint8_t> bytes;
    return read_whole(folder, name, largest_image_file, bytes) &&
           image_shows_page(bytes.data(), bytes.size(), page.indices, page.layout, page.palette);
}

// A kept copy's name after the file's own: "~" for the first, then ".~2~", ".~3~", ...
std::string copy_ending(unsigned long number)
{
    return number == 1 ? "~" : ".~" + std::to_string(number) + "~";
}

// The number of the copy whose name ends, after the file's own, in
// `ending`: 1 for "~", N for ".~N~" (N written as copy_ending writes it);
// 0 for any other ending.
unsigned long copy_number(const std::string& ending)
{
    if (ending == "~")
        return 1;
    constexpr std::size_t most_digits = 9; // the numbers stay far from overflowing
    if (ending.size() < 4 || ending.size() > 3 + most_digits || ending.compare(0, 2, ".~") != 0 || ending.back() != '~')
        return 0;
    const std::string digits = ending.substr(2, ending.size() - 3);
    if (digits[0] == '0' || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoul(digits);
}

// The number of the next copy of `name` kept inside `folder`: one above the
// highest of those there, from one listing; false when the folder cannot be
// listed. A name in another letter case is that copy where the folder's
// names ignore case (on Windows): the folder reaches it under ours too. Where
// they do not, it is another file. (Names hold no wildcard characters.)
bool next_copy_number(const platform::folder& folder, const std::string& name, unsigned long& next)
{
    std::vector<std::string> names;
    if (!folder.list((name + "*").c_str(), names))
        return false;
    const std::string lower = ascii_lower(name);
    unsigned long highest = 0;
    for (const std::string& listed : names) {
        if (listed.size() <= name.size() || ascii_lower(listed.substr(0, name.size())) != lower)
            continue;
        const std::string ending = listed.substr(name.size());
        const unsigned long number = copy_number(ending);
        if (number > highest && (listed.compare(0, name.size(), name) == 0 || folder.has(name + ending)))
            highest = number;
    }
    next = highest + 1;
    return true;
}

// Renames the edited file `name` inside `folder` to its next copy's name,
// replacing nothing, numbered from `number` on; that name's ending.
std::string keep_copy(const platform::folder& folder, const std::string& name, const std::string& shown, unsigned long number)
{
    // Each try that fails on a name taken since the listing moves on to the
    // next; so many in a row are no race but a fault.
    constexpr int most_tries = 100;
    for (int tries = 1;; ++tries, ++number) {
        const std::string ending = copy_ending(number);
        if (folder.publish(name, name + ending))
            return ending;
        if (!folder.has(name + ending) || tries == most_tries)
            fail("Unable to create %s%s\n", shown.c_str(), ending.c_str());
    }
}

// save_image_file's work, for an image (`page` given) and for a palette
// file (nullptr: its bytes alone tell an edit).
void save_file(const console& out, const platform::folder& folder, const std::string& name, const std::string& shown,
               const std::uint8_t* bytes, std::size_t size, const page_in_hand* page, bool announced)
{
    // Looked at and opened before the deferral: should reading take long, a
    // stop still ends the run. A new file is created inside it, so that no
    // stop falls between its creation and its last byte.
    // On a first run nothing stands there: one look says so, and the file is created.
    const bool there = folder.has(name);
    const bool edited = there && differs_from(folder, name, bytes, size) && !(page && shows(folder, name, *page));
    unsigned long copy = 0;
    if (edited && !next_copy_number(folder, name, copy))
        fail("Unable to create %s~\n", shown.c_str());
    bool missing = !there || edited;
    std::FILE* file = missing ? nullptr : folder.open_existing_for_writing(name, missing);
    // From before the first line on: the image the "Saving" line names is
    // finished before any stop takes effect, and an edit's copy is never
    // made without its line.
    const platform::stop_deferral deferral;
    // An image edited since it was extracted is kept beside its page's new
    // image; packing never reads it.
    if (edited) {
        const std::string ending = keep_copy(folder, name, shown, copy);
        out.report("Kept : %s%s (it differed from its page)\n", shown.c_str(), ending.c_str());
    }
    if (announced)
        out.report("Saving : %s\n", shown.c_str());
    if (missing)
        file = folder.create(name); // new, so already empty
    else if (file && !platform::empty_file(file)) {
        std::fclose(file);
        file = nullptr;
    }
    if (!file)
        fail("Unable to create %s\n", shown.c_str());
    std::setvbuf(file, nullptr, _IONBF, 0); // one write straight from the caller's buffer
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        folder.remove(name); // leave no truncated image that looks valid
        fail("Unable to write %s\n", shown.c_str());
    }
}

// The palette as an image: 16 x 16 pixels, pixel i (row by row) of index i,
// in the format tools that remap an image to a palette take one.
std::string palette_image(const palette_tables& palette)
{
    constexpr int side = 16;
    static_assert(side * side == source_format::palette_entries);
    std::uint8_t indices[source_format::palette_entries];
    std::iota(std::begin(indices), std::end(indices), std::uint8_t{0});
    std::vector<std::uint8_t> file;
    image_format_with_extension(".png")->make_writer()->write(indices, side, side, side, palette, file);
    return std::string(file.begin(), file.end());
}

} // namespace

void save_image_file(const console& out, const platform::folder& folder, const std::string& name, const std::string& shown,
                     const std::uint8_t* bytes, std::size_t size, const page_in_hand& page, bool announced)
{
    save_file(out, folder, name, shown, bytes, size, &page, announced);
}


void save_palette_files(const console& out, const platform::folder& folder, const std::string& shown,
                        const palette_tables& palette, const std::string& name, bool announced)
{
    const struct {
        const char* file;
        std::string bytes;
    } files[] = {
        {"palette.gpl", gimp_palette(palette, name)},
        {"palette.pal", jasc_palette(palette)},
        {"palette.act", colour_table(palette)},
        {palette_image_name, palette_image(palette)},
    };
    for (const auto& f : files)
        save_file(out, folder, f.file, shown + platform::path_separator + f.file,
                  reinterpret_cast<const std::uint8_t*>(f.bytes.data()), f.bytes.size(), nullptr, announced);
}
