// Writing one finished image file, whatever its format, and the palette
// files beside a source's images.
#pragma once

#include "format/source_format.h"
#include "platform/file_io.h"
#include "run/console.h"

#include <cstddef>
#include <cstdint>
#include <string>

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

// Prints "Saving : <shown>" (when announced) and writes `size` bytes, the
// image of `page`, to the file `name` inside `folder` (the same file as
// `shown`), as made for `source` (platform/file_io.h: its owner and who may
// read it). Whatever stands there is looked at first, outside the stop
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
// The image is written whole as "<name>.new" (a dead run's left there is
// replaced), then renamed to `name`: a kill leaves the old file or the new,
// never a cut one. From the Kept line on, a stop waits until the new file is
// in place. A copy, or a file, that cannot be made or written throws a
// failure ("Unable to create <shown>.~2~", "Unable to create <shown>",
// "Unable to write <shown>", "Unable to keep <shown>: the name of its next
// copy would be too long"), its partly written file removed first.
void save_image_file(const console& out, const platform::folder& folder, const platform::replaced_file& source,
                     const std::string& name, const std::string& shown, const std::uint8_t* bytes, std::size_t size,
                     const page_in_hand& page, const save_manner& manner = {});

// Writes the palette files (format/palette_files.h; GIMP's named `name`)
// into `folder`, shown as
// `shown`, each as an image is written, a "Saving : <shown>/<file>" line
// first when announced, and an edit kept as an image's is: a file there is
// no edit when it reads back as `palette` (or `earlier`, as page_in_hand's),
// whatever its bytes; any other is kept, "(it differed from the palette)".
void save_palette_files(const console& out, const platform::folder& folder, const platform::replaced_file& source,
                        const std::string& shown, const palette_tables& palette, const std::string& name,
                        const save_manner& manner = {}, const palette_tables* earlier = nullptr);
