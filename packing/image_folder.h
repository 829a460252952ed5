// Which file of a source's folder is each page's image, for packing.
#pragma once

#include "format/image_format.h"
#include "platform/file_io.h"
#include "source/source_job.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The names of the images in the job's folder, listed through `place` (that
// folder, opened), by page number, in `format`.
// Names match without letter case, as the conversion names them otherwise:
// "img002.bmp" and "IMG002.BMP" are both page 2's, and "img002.bmp~" is
// nobody's. A folder that holds one page's image in two formats or under
// two names, or images of other formats only, would pack something the
// user did not mean: it throws a failure, "Unable to pack <folder>: <reason>".
//
// Every other file there that looks like an image (its name ends in a
// format's extension) but that no page takes is listed in `left_out` with
// why, for the caller to say so: one not named as any page's image
// ("img5.bmp", "castle.bmp"), one of a page past the source's `pages` (with
// the hint of --pages, unless `pages` is what --pages asks for), one in a
// format other than `format`. The palette files are the conversion's
// own, and "~" copies no image's; neither is listed.
struct left_out_image {
    std::string name, why;
};

std::map<std::uint32_t, std::string> page_images(const source_job& job, const platform::folder& place, image_format format,
                                                 std::uint32_t pages, bool pages_asked_for,
                                                 std::vector<left_out_image>& left_out);
