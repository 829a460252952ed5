// Writing one finished image file, whatever its format, and the palette
// files beside a source's images.
#pragma once

#include "format/source_format.h"
#include "platform/file_io.h"
#include "run/console.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The page an image is written for, as the source holds it: what a file
// already standing at the image's name must show to be no edit.
struct page_in_hand {
    const std::uint8_t* indices; // the page's palette indices, as the source stores them
    const source_layout& layout;
    const palette_tables& palette;
    // Once a pack has given the source a new palette, the one the folder's
    // files were written with: a file that shows the page in it is no edit.
    const palette_tables* earlier = nullptr;
};

// How a source's files are saved: each with its "Saving" line or, with -q,
// without; and written or, in a dry run (-n), only looked at and told. A
// dry run writes, renames and removes nothing: its lines say "Would save"
// and "Would keep" for "Saving" and "Kept", with the copy's name and the
// reason the real run would give. A folder it could not open is one the
// real run would make, when nothing stands at its path yet; else the real
// run could make no file there, and each fails as making it would.
struct save_manner {
    bool announced = true;
    bool dry_run = false;
    bool folder_refuses = false; // a dry run's folder that stands there, unopened
};

// What stands at an image's name before the image is written, and whether
// it is an edit.
struct found_at_name {
    // no_edit: other bytes that are no edit; same: the very bytes to be written
    enum { nothing, same, no_edit, edit, in_the_way } what = nothing;
    bool readable = true;   // an edit: whether its bytes could be read
    std::string fault = {}; // an edit read that cannot be decoded: why
    const char* differed_from = "its page"; // an edit that was decoded
};

struct palette_in_hand;

// Saving an image: prints "Saving : <shown>" (when announced) and writes
// `size` bytes, the image of `page`, to the file `name` inside `folder`
// (the same file as `shown`), as made for `source` (platform/file_io.h: its
// owner and who may read it). Whatever stands there is looked at first, outside the stop
// deferral, and never waited on; the caller holds the folder's lock, so no
// other run writes there meanwhile.
//
// A file there holding the same bytes, other bytes that show the page all
// the same (read back, at most largest_image_file of them: an unedited image
// another program saved again), or no bytes at all, is no edit, and is
// replaced. One that shows something else, or cannot be read or decoded, is
// an edit: it is kept under a name of its own, never written over, and the
// line says which and why: "<name>~" the first time, then "<name>.~N~", N
// one above the highest number among the copies there ("<name>~" counting
// as 1, N of any length), found in one listing of the folder. The copy is
// renamed so that it replaces nothing: a name taken meanwhile moves it on to
// the next number. An edit that is already one of those copies under a
// second name (a run was killed between the two steps of keeping it) only
// loses that second name. Then:
//   "Kept : <shown>.~2~ (it differed from its page)"
//   "Kept : <shown>~ (it could not be read as an image: cut short)"
//   "Kept : <shown>~ (it could not be read)"
// The lines go to `out`.
//
// The image is written whole aside (platform::new_file: without a name
// where the system can, else as "<name>.new"), before any line, then put in
// place as `name`: a kill leaves the old file or the new, never a cut one.
// A stop before the lines removes the new file; from the Kept line on, a
// stop waits until it is in place. A copy, or a file, that cannot be made or
// written throws a failure ("Unable to create <shown>.~2~", "Unable to
// create <shown>", "Unable to write <shown>", "Unable to keep <shown>: the
// name of its next copy would be too long"), its partly written file
// removed first.
//
// That is done in two steps: made ready (prepare), on any thread and ahead
// of its turn, then finished in order on the thread that converts (finish).
// A palette file is saved the same way.
class file_save {
public:
    file_save() = default;
    // A save made ready and never finished leaves nothing: its new file goes.
    file_save(const file_save&) = delete;
    file_save& operator=(const file_save&) = delete;

    // Looks at what stands at `name` inside `folder` and, unless it already
    // holds these bytes, is in the way or the run is dry, writes them whole
    // as the image's new file, which a stop removes until it is renamed into
    // place. `held` is the reader's buffer, reused from save to save.
    // `unlisted`: the folder was listed under its lock without this name,
    // so nothing is looked at now; should a file stand there all the same,
    // it is looked at as finish() finds it, against `page`, which must then
    // still be there (the bytes need not).
    void prepare(const platform::folder& folder, const platform::replaced_file& source, const std::string& name,
                 const std::uint8_t* bytes, std::size_t size, const page_in_hand& page, const save_manner& manner,
                 std::vector<std::uint8_t>& held, bool unlisted = false);
    void prepare(const platform::folder& folder, const platform::replaced_file& source, const std::string& name,
                 const std::uint8_t* bytes, std::size_t size, const palette_in_hand& palette,
                 const save_manner& manner, std::vector<std::uint8_t>& held);

    // Keeps an edit, prints the lines, and renames the new file into place,
    // or throws the failure the save came to, its new file removed.
    void finish(const console& out, const std::string& shown, const save_manner& manner);

    // Removes the new file of a save that will not be finished.
    void discard() { new_file_.discard(); }

private:
    void prepare_file(const platform::folder& folder, const platform::replaced_file& source, const std::string& name,
                      const std::uint8_t* bytes, std::size_t size, const page_in_hand* page,
                      const palette_in_hand* palette, const save_manner& manner, std::vector<std::uint8_t>& held,
                      bool unlisted);
    bool placed_where_nothing_stood(const console& out, const std::string& shown, const save_manner& manner);
    void look_again_if_changed(const save_manner& manner);
    void write_new(const platform::replaced_file& source, const std::uint8_t* bytes, std::size_t size);

    const platform::folder* folder_ = nullptr;
    std::string name_;
    found_at_name there_;
    bool could_be_made_ = true; // a dry run's: whether the real run could write it
    platform::new_file::outcome written_ = platform::new_file::outcome::not_created;
    platform::new_file new_file_; // while it waits to be put in place
    platform::file_fingerprint seen_; // the file looked at
    // An unlisted save's: what to look at should a file stand there after all.
    bool unlisted_ = false;
    std::optional<page_in_hand> page_;
};


// Writes the palette files (format/palette_files.h; GIMP's named `name`)
// into `folder`, shown as
// `shown`, each as an image is written, a "Saving : <shown>/<file>" line
// first when announced, and an edit kept as an image's is: a file there is
// no edit when it reads back as `palette` (or `earlier`, as page_in_hand's),
// whatever its bytes; any other is kept, "(it differed from the palette)".
void save_palette_files(const console& out, const platform::folder& folder, const platform::replaced_file& source,
                        const std::string& shown, const palette_tables& palette, const std::string& name,
                        const save_manner& manner = {}, const palette_tables* earlier = nullptr);
