// What the formats share; the registry of the formats is format/registry.cpp.
#include "format/image_format.h"

#include <algorithm>
#include <cstdlib>

void decoded_pixels_free::operator()(std::uint8_t* pixels) const
{
    // Matches the std::malloc in allocate_pixels and the one behind the PNG decoder's STBI_MALLOC;
    // memory from new must not be put in a decoded_pixels.
    std::free(pixels);
}

std::string wrong_size_fault(long long width, long long height, int wanted_width, int wanted_height)
{
    return std::to_string(width) + " \u00d7 " + std::to_string(height) + ", not " + std::to_string(wanted_width) +
           " \u00d7 " + std::to_string(wanted_height);
}

std::string past_palette_fault(int index, int colours)
{
    return "index " + std::to_string(index) + " past its " + std::to_string(colours) + "-colour palette";
}

decoded_pixels allocate_pixels(std::size_t size)
{
    // A size past the limit and a failed malloc both end as nullptr, so one test by the caller
    // covers both.
    return decoded_pixels(size <= largest_image_file ? static_cast<std::uint8_t*>(std::malloc(size)) : nullptr);
}

bool keeps_indices(const decoded_image& image, const palette_tables& palette)
{
    const std::size_t entries = image.colours.size() / 3;
    // The entry count is checked before the loop, which uses i to index the palette's tables.
    if (!image.pixels || image.indices.empty() || entries > source_format::palette_entries)
        return false;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = &image.colours[3 * i];
        if (entry[0] != palette.red[i] || entry[1] != palette.green[i] || entry[2] != palette.blue[i])
            return false;
    }
    return true;
}

namespace {

bool shows_entry(const std::uint8_t* pixel, const palette_tables& palette, std::uint8_t index)
{
    return pixel[0] == palette.red[index] && pixel[1] == palette.green[index] && pixel[2] == palette.blue[index];
}

} // namespace

bool image_shows_page(const std::uint8_t* bytes, std::size_t size, const std::uint8_t* page,
                      const source_layout& layout, const palette_tables& palette, std::string* fault,
                      const palette_tables* earlier)
{
    std::string why;
    const decoded_image image = decode_image(bytes, size, layout.page_width, layout.page_height, why);
    if (!image.pixels) {
        // Set only here: a page that decodes but differs returns false with `fault` as the caller
        // left it.
        if (fault)
            *fault = why;
        return false;
    }
    const std::size_t count = layout.page_size();
    // Stricter than the colour loop below: if entries 3 and 7 show one colour, a pixel holding 7
    // where the page has 3 counts as a difference here, but would pass there.
    if (keeps_indices(image, palette) || (earlier && keeps_indices(image, *earlier)))
        return std::equal(page, page + count, image.indices.begin());
    const std::uint8_t* pixel = image.pixels.get();
    // Each pixel is compared with the colour of the page's own index, with no search of the
    // palette. Either palette may answer for each pixel, so an image mixing old and new colours
    // still matches.
    for (std::size_t i = 0; i < count; ++i, pixel += 3)
        if (!shows_entry(pixel, palette, page[i]) && !(earlier && shows_entry(pixel, *earlier, page[i])))
            return false;
    return true;
}
