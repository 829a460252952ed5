#include "packing/page_packing.h"

#include "format/image_format.h"

#include <algorithm>

namespace {

// Whether the indices of a colour-mapped image in the palette's colours
// still hold the page's choices between equal colours: somewhere a pixel
// the page gives the later of two entries of one colour keeps that entry,
// or the page gives none. A paint program that turns the page's colours
// into indices of the palette gives each colour its first entry, and so
// every such pixel, touched or not, another index: such an image goes by
// colour, which keeps them.
bool holds_the_pages_choices(const std::vector<std::uint8_t>& indices, const std::uint8_t* page,
                             const bool (&later_of_its_colour)[source_format::palette_entries])
{
    bool any = false;
    for (std::size_t i = 0; i < indices.size(); ++i)
        if (later_of_its_colour[page[i]]) {
            if (indices[i] == page[i])
                return true;
            any = true;
        }
    return !any;
}

} // namespace

page_packer::page_packer(const palette_tables& palette, const source_layout& layout, image_format format, bool dither)
    : palette_(palette), layout_(layout), matcher_(palette, layout), dither_(dither), writer_(format->make_writer())
{
    for (std::size_t i = 0; i < source_format::palette_entries; ++i) {
        later_of_its_colour_[i] = false;
        for (std::size_t j = 0; j < i && !later_of_its_colour_[i]; ++j)
            later_of_its_colour_[i] = palette.red[j] == palette.red[i] && palette.green[j] == palette.green[i] &&
                                      palette.blue[j] == palette.blue[i];
    }
}

page_pack_result page_packer::pack(const std::uint8_t* image, std::size_t size, std::uint8_t* page)
{
    page_pack_result result;
    // An image as the conversion wrote it needs no decoding: the writer's
    // bytes for the page are compared with it, whatever the format.
    writer_->write_page(page, layout_, palette_, as_extracted_);
    if (size == as_extracted_.size() && std::equal(as_extracted_.begin(), as_extracted_.end(), image)) {
        result.read = true;
        return result;
    }
    const decoded_image decoded = decode_image(image, size, layout_.page_width, layout_.page_height, result.fault);
    if (!decoded.pixels)
        return result;
    result.read = true;
    const std::size_t pixels_in_page = layout_.page_size();
    before_.assign(page, page + pixels_in_page);
    // A colour-mapped image in the source's own colours says which index
    // each pixel has, even between two entries of one colour.
    if (keeps_indices(decoded, palette_) && holds_the_pages_choices(decoded.indices, page, later_of_its_colour_))
        std::copy(decoded.indices.begin(), decoded.indices.end(), page);
    else
        result.nearest = dither_ ? matcher_.diffuse_page(decoded.pixels.get(), page)
                                 : matcher_.map_page(decoded.pixels.get(), page);
    for (std::size_t i = 0; i < pixels_in_page; ++i)
        result.changed += before_[i] != page[i];
    return result;
}
