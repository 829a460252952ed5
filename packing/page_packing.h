// Packing one page, over memory: an edited image's bytes, the palette and
// the page as the source holds it in, the page's new indices out. A
// colour-mapped image whose colour table is the source's palette gives its
// indices as they are (see keeps_indices), unless it has lost the page's
// choices between equal colours (see page_packing.cpp); any other image
// goes by colour, by the rule of colour_matcher.h. The file handling is
// the caller's.
//
// When the palette is being edited too, the page is packed against the new
// palette: a pixel that still shows the old colour of the index the page
// holds there keeps that index (it is what the conversion wrote), an image
// whose colour table is the old palette or the new one keeps its indices,
// and every other pixel goes by colour against the new palette.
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
    // Pixels of a colour-mapped image in the palette's colours whose index
    // differs from the page's where both show one colour, and which way
    // they went: to the image's index, or kept at the page's.
    std::uint32_t same_colour = 0;
    bool took_image_indices = false;
};

// Packs the images of one source's pages, in one image format, against its palette.
class page_packer {
public:
    // With `dither`, pixels off the palette are diffused (see colour_matcher).
    // Pages laid out as `layout`. `edited`, when given, is the palette the
    // source is to have instead of `palette`.
    page_packer(const palette_tables& palette, const source_layout& layout, image_format format, bool dither = false,
                const palette_tables* edited = nullptr);

    // `image` is an image file's `size` bytes; `page` holds the page's
    // indices as the source has them, and gets the image's. A `fresh` page
    // is one the source does not have yet, all index 0: there is nothing the
    // conversion wrote to keep, and the colour rule's first step gives no
    // index its second would not.
    page_pack_result pack(const std::uint8_t* image, std::size_t size, std::uint8_t* page, bool fresh = false);

private:
    // Whether the image holds exactly what the writer makes of `page` in `colours`.
    bool is_as_written(const std::uint8_t* image, std::size_t size, const std::uint8_t* page,
                       const palette_tables& colours);
    // Takes the decoded indices of an image whose table is `colours`, or
    // leaves them to the colour rule (false).
    bool take_indices(const decoded_image& decoded, const palette_tables& colours,
                      const bool (&later_of_its_colour)[source_format::palette_entries], std::uint8_t* page,
                      page_pack_result& result) const;
    // By colour: every pixel still showing the old colour of its page's index
    // is shown in the new palette's colour of it first.
    void map_by_colour(decoded_image& decoded, std::uint8_t* page, bool fresh, page_pack_result& result);

    palette_tables palette_;  // the palette the images were converted with
    palette_tables target_;   // the palette the page is packed against: the edited one, or palette_
    bool edited_;
    source_layout layout_;
    colour_matcher matcher_;  // against target_
    bool dither_;
    std::unique_ptr<image_writer> writer_;
    std::vector<std::uint8_t> as_extracted_; // the writer's image of the page in hand
    std::vector<std::uint8_t> before_;       // the page's indices before the image's
    // For palette_ and target_: each entry whose colour one before it has.
    bool later_in_palette_[source_format::palette_entries];
    bool later_in_target_[source_format::palette_entries];
};
