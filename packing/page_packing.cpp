#include "packing/page_packing.h"

#include "format/image_checks.h"
#include "format/image_reader.h"

#include <algorithm>

page_packer::page_packer(const palette_tables& palette, image_format format, bool dither)
    : palette_(palette), matcher_(palette), dither_(dither), writer_(make_image_writer(format))
{
}

page_pack_result page_packer::pack(const std::uint8_t* image, std::size_t size, std::uint8_t* page)
{
    page_pack_result result;
    // An image as the conversion wrote it needs no decoding: the writer's
    // bytes for the page are compared with it, whatever the format.
    writer_->write(page, palette_, as_extracted_);
    if (size == as_extracted_.size() && std::equal(as_extracted_.begin(), as_extracted_.end(), image)) {
        result.read = true;
        return result;
    }
    result.fault = image_fault(image, size);
    if (!result.fault.empty())
        return result;
    const decoded_pixels pixels = read_image(image, size, &result.fault);
    if (!pixels) {
        if (result.fault.empty())
            result.fault = "damaged image data";
        return result;
    }
    result.read = true;
    before_.assign(page, page + source_format::page_size);
    result.nearest = dither_ ? matcher_.diffuse_page(pixels.get(), page) : matcher_.map_page(pixels.get(), page);
    for (std::size_t i = 0; i < source_format::page_size; ++i)
        result.changed += before_[i] != page[i];
    return result;
}
