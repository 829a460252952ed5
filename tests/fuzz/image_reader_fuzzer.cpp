// libFuzzer target: the input is one image file, decoded as a page image is
// when packing. It must be refused, or come back as 256 x 256 pixels of
// three bytes, every one of them readable; a colour-mapped one with an index
// for every pixel, each naming an entry of its table whose colour is the
// pixel's, and the page of those indices shown. Read as each palette file,
// it must be refused with a fault, or give colours whose packed words agree.
// Anything else aborts, and so does any sanitizer report inside a decoder.
#include "format/image_format.h"
#include "format/palette_files.h"
#include "format/source_format.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

void read_as_palette_files(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t file = 0; file < std::size(palette_file_names); ++file) {
        palette_tables colours{};
        std::string fault;
        if (!read_palette_file(file, data, size, colours, fault)) {
            if (fault.empty())
                std::abort();
            continue;
        }
        for (std::size_t i = 0; i < source_format::palette_entries; ++i)
            if (colours.packed[i] != packed_colour(colours.red[i], colours.green[i], colours.blue[i]))
                std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    read_as_palette_files(data, size);
    std::string fault;
    const decoded_image image = decode_image(data, size, source_format::layout.page_width, source_format::layout.page_height, fault);
    if (!image.pixels) {
        if (!image.indices.empty() || !image.colours.empty() || fault.empty())
            std::abort();
        return 0;
    }
    // Each byte read, so that a short buffer shows as an overflow.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 3 * source_format::layout.page_size(); ++i)
        sum += image.pixels.get()[i];
    volatile unsigned kept = sum;
    (void)kept;
    if (image.indices.empty() != image.colours.empty() || image.colours.size() % 3 != 0)
        std::abort();
    if (!image.indices.empty()) {
        if (image.indices.size() != source_format::layout.page_size())
            std::abort();
        for (std::size_t i = 0; i < source_format::layout.page_size(); ++i) {
            const std::size_t entry = 3 * std::size_t(image.indices[i]);
            if (entry >= image.colours.size() || std::memcmp(&image.colours[entry], image.pixels.get() + 3 * i, 3) != 0)
                std::abort();
        }
    }
    // Against a palette of its own table, it keeps its indices and shows
    // the page they make.
    if (!image.indices.empty() && image.colours.size() <= source_format::palette_size) {
        palette_tables palette{};
        for (std::size_t i = 0; i < image.colours.size() / 3; ++i) {
            palette.red[i] = image.colours[3 * i];
            palette.green[i] = image.colours[3 * i + 1];
            palette.blue[i] = image.colours[3 * i + 2];
            palette.packed[i] = packed_colour(palette.red[i], palette.green[i], palette.blue[i]);
        }
        if (!keeps_indices(image, palette) ||
            !image_shows_page(data, size, image.indices.data(), source_layout{}, palette))
            std::abort();
    }
    return 0;
}
