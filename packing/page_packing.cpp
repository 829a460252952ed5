#include "packing/page_packing.h"

#include "format/image_format.h"

#include <algorithm>

page_packer::page_packer(const palette_tables& palette, const source_layout& layout, image_format format, bool dither)
    : palette_(palette), layout_(layout), matcher_(palette, layout), dither_(dither), writer_(format->make_writer())
{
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
    const decoded_pixels pixels = read_image(image, size, layout_.page_width, layout_.page_height, result.fault);
    if (!pixels)
        return result;
    result.read = true;
    const std::size_t pixels_in_page = layout_.page_size();
    before_.assign(page, page + pixels_in_page);
    result.nearest = dither_ ? matcher_.diffuse_page(pixels.get(), page) : matcher_.map_page(pixels.get(), page);
    for (std::size_t i = 0; i < pixels_in_page; ++i)
        result.changed += before_[i] != page[i];
    return result;
}
