#include "packing/page_packing.h"

#include "format/image_format.h"

#include <algorithm>

namespace {

using entry_flags = bool[source_format::palette_entries];

// Marks each entry whose colour an entry before it has.
void mark_later_of_their_colour(const palette_tables& colours, entry_flags& later)
{
    for (std::size_t i = 0; i < source_format::palette_entries; ++i) {
        later[i] = false;
        for (std::size_t j = 0; j < i && !later[i]; ++j)
            later[i] = colours.packed[j] == colours.packed[i];
    }
}

// Whether the indices of a colour-mapped image in the palette's colours
// still hold the page's choices between equal colours: somewhere a pixel
// the page gives the later of two entries of one colour keeps that entry,
// or the page gives none. A paint program that turns the page's colours
// into indices of the palette gives each colour its first entry, and so
// every such pixel, touched or not, another index: such an image goes by
// colour, which keeps them.
bool holds_the_pages_choices(const std::vector<std::uint8_t>& indices, const std::uint8_t* page,
                             const entry_flags& later_of_its_colour)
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

// The pixels whose image index differs from the page's where `colours`
// shows both alike.
std::uint32_t same_colour_other_index(const std::vector<std::uint8_t>& indices, const std::uint8_t* page,
                                      const palette_tables& colours)
{
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < indices.size(); ++i)
        count += indices[i] != page[i] && colours.packed[indices[i]] == colours.packed[page[i]];
    return count;
}

} // namespace

page_packer::page_packer(const palette_tables& palette, const source_layout& layout, image_format format, bool dither,
                         const palette_tables* edited)
    : palette_(palette), target_(edited ? *edited : palette), edited_(edited != nullptr), layout_(layout),
      matcher_(target_, layout), dither_(dither), writer_(format->make_writer({}))
{
    mark_later_of_their_colour(palette_, later_in_palette_);
    mark_later_of_their_colour(target_, later_in_target_);
}

bool page_packer::is_as_written(const std::uint8_t* image, std::size_t size, const std::uint8_t* page,
                                const palette_tables& colours)
{
    writer_->write_page(page, layout_, colours, as_extracted_);
    return size == as_extracted_.size() && std::equal(as_extracted_.begin(), as_extracted_.end(), image);
}

bool page_packer::take_indices(const decoded_image& decoded, const palette_tables& colours, const entry_flags& later,
                               std::uint8_t* page, page_pack_result& result) const
{
    result.same_colour = same_colour_other_index(decoded.indices, page, colours);
    result.took_image_indices = holds_the_pages_choices(decoded.indices, page, later);
    if (!result.took_image_indices)
        return false;
    std::copy(decoded.indices.begin(), decoded.indices.end(), page);
    return true;
}

void page_packer::map_by_colour(decoded_image& decoded, std::uint8_t* page, bool fresh, page_pack_result& result)
{
    std::uint8_t* pixel = decoded.pixels.get();
    if (edited_ && !fresh)
        for (std::size_t i = 0; i < layout_.page_size(); ++i, pixel += 3)
            if (pixel[0] == palette_.red[page[i]] && pixel[1] == palette_.green[page[i]] &&
                pixel[2] == palette_.blue[page[i]]) {
                pixel[0] = target_.red[page[i]];
                pixel[1] = target_.green[page[i]];
                pixel[2] = target_.blue[page[i]];
            }
    result.nearest = dither_ ? matcher_.diffuse_page(decoded.pixels.get(), page)
                             : matcher_.map_page(decoded.pixels.get(), page);
}

page_pack_result page_packer::pack(const std::uint8_t* image, std::size_t size, std::uint8_t* page, bool fresh)
{
    page_pack_result result;
    // An image as the conversion wrote it needs no decoding: the writer's
    // bytes for the page are compared with it, whatever the format (and
    // with the new palette too, as a paint program shows an indexed image
    // once its colour table is edited).
    if (is_as_written(image, size, page, palette_) || (edited_ && is_as_written(image, size, page, target_))) {
        result.read = true;
        return result;
    }
    decoded_image decoded = decode_image(image, size, layout_.page_width, layout_.page_height, result.fault);
    if (!decoded.pixels)
        return result;
    result.read = true;
    const std::size_t pixels_in_page = layout_.page_size();
    before_.assign(page, page + pixels_in_page);
    // A colour-mapped image in the source's own colours, old or new, says
    // which index each pixel has, even between two entries of one colour.
    const bool in_old = keeps_indices(decoded, palette_), in_new = !in_old && edited_ && keeps_indices(decoded, target_);
    if (!((in_old && take_indices(decoded, palette_, later_in_palette_, page, result)) ||
          (in_new && take_indices(decoded, target_, later_in_target_, page, result))))
        map_by_colour(decoded, page, fresh, result);
    if (fresh) { // no page to differ from
        result.same_colour = 0;
        return result;
    }
    for (std::size_t i = 0; i < pixels_in_page; ++i)
        result.changed += before_[i] != page[i];
    return result;
}
