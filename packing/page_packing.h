// Packing one page, over memory: an edited image's bytes, the palette and
// the page as the source holds it in, the page's new indices out. A
// colour-mapped image whose colour table is the source's palette gives its
// indices as they are (see keeps_indices), unless it has lost the page's
// choices between equal colours (see page_packing.cpp); any other image
// goes by colour, by the rule of colour_matcher.h. The file handling is
// the caller's.
#pragma once

#include "format/image_format.h"
#include "packing/colour_matcher.h"
#include "format/source_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What packing one image came to.
struct page_pack_result {
    bool read = false;           // false: the image could not be read, and `page` is as it was
    std::string fault;           // then why: "bad CRC in IDAT", "cut short", ...
    std::uint32_t nearest = 0;   // pixels that took a nearest colour
    std::uint32_t changed = 0;   // pixels whose index differs from the page's
};

// Packs the images of one source's pages, in one image format, against its palette.
class page_packer {
public:
    // With `dither`, pixels off the palette are diffused (see colour_matcher).
    // Pages laid out as `layout`.
    page_packer(const palette_tables& palette, const source_layout& layout, image_format format, bool dither = false);

    // `image` is an image file's `size` bytes; `page` holds the page's
    // indices as the source has them, and gets the image's.
    page_pack_result pack(const std::uint8_t* image, std::size_t size, std::uint8_t* page);

private:
    palette_tables palette_;
    source_layout layout_;
    colour_matcher matcher_;
    bool dither_;
    std::unique_ptr<image_writer> writer_;
    std::vector<std::uint8_t> as_extracted_; // the writer's image of the page in hand
    std::vector<std::uint8_t> before_;       // the page's indices before the image's
    bool later_of_its_colour_[source_format::palette_entries]; // an entry whose colour one before it has
};
