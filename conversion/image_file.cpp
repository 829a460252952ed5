#include "conversion/image_file.h"

#include "format/palette_files.h"
#include "platform/platform.h"
#include "run/failure.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Whether the regular file `name` inside `folder` holds other bytes than
// `bytes`: an image the user edited since it was written. One that cannot
// be read to compare may be an edit all the same, and is kept; a link is
// nobody's edit of ours (writing through it is refused).
bool differs_from(const platform::folder& folder, const std::string& name, const std::uint8_t* bytes, std::size_t size)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(folder.open_for_reading(name), std::fclose);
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

} // namespace

void save_image_file(const console& out, const platform::folder& folder, const std::string& name, const std::string& shown,
                     const std::uint8_t* bytes, std::size_t size, bool announced)
{
    // Opened before the deferral: should opening take long, a stop still
    // ends the run. A new file is created inside it, so that no stop falls
    // between its creation and its last byte.
    // On a first run nothing stands there: one look says so, and the file is created.
    const bool there = folder.has(name);
    const bool edited = there && differs_from(folder, name, bytes, size);
    bool missing = !there || edited;
    std::FILE* file = missing ? nullptr : folder.open_existing_for_writing(name, missing);
    // From before the "Saving" line on: the image that line names is finished
    // before any stop takes effect.
    const platform::stop_deferral deferral;
    // An image edited since it was extracted is kept beside its page's new
    // image; packing never reads it.
    if (edited) {
        if (!folder.rename(name, name + "~"))
            fail("Unable to create %s~\n", shown.c_str());
        out.report("Kept : %s~ (it differed from its page)\n", shown.c_str());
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
    };
    for (const auto& f : files)
        save_image_file(out, folder, f.file, shown + platform::path_separator + f.file,
                        reinterpret_cast<const std::uint8_t*>(f.bytes.data()), f.bytes.size(), announced);
}
