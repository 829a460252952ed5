// Packing a whole source over memory: its bytes and the edited images of
// some of its pages in, the bytes of the packed source out, as packing.h
// states the rule: the pages with an image take its indices, every other
// byte stays as it was, and a source whose pages all stay as they were is
// not rewritten. The reading and writing of files is the caller's.
#pragma once

#include "packing/page_packing.h"
#include "format/image_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The edited image of one page: its file's bytes, and its name in the lines.
struct page_image {
    std::uint32_t page;
    const std::uint8_t* bytes;
    std::size_t size;
    std::string name;
};

// What one image came to.
struct packed_image {
    const page_image* image;
    page_pack_result result; // result.read false: the image could not be read
};

enum class source_pack_status {
    packed,            // some page changed: `packed` holds the new source
    unchanged,         // every page as it was: the source is to be left alone
    unreadable_source, // the source is shorter than its layout promises
    unreadable_image,  // the last of `images` could not be read
};

struct source_pack {
    source_pack_status status = source_pack_status::unchanged;
    std::vector<packed_image> images; // those looked at, in page order, up to where packing stopped
    std::vector<std::uint8_t> packed; // the new source's bytes when status is packed, else empty
};

// Packs `images` (in page order, at most one per page) in `format` into the
// source held in `size` bytes at `source`. Pages are taken in order, as the
// command line reads them: packing stops at a page the source is too short
// to hold, or at an image that cannot be read, and then nothing is packed.
// Images of pages past the source's page count are not looked at.
source_pack pack_source(const std::uint8_t* source, std::size_t size, const std::vector<page_image>& images,
                        image_format format);

// Prints what the command line prints for the same pack of the source
// named `source_name`: "Reading : <image>" for each image looked at, then
// "Unable to read <image>: <reason>" for one that could not be read, or its
// "Nearest colours" and "Changed" lines (see report_page_pack); "Unable to
// read <source>" for a short source, "Writing : <source>" for one that is
// rewritten, "Unchanged : <source>" for one that is not.
void report_source_pack(const console& out, const source_pack& pack, const std::string& source_name);
