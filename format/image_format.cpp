// What the formats share; the registry of the formats is format/registry.cpp.
#include "format/image_format.h"

#include <cstdlib>

void decoded_pixels_free::operator()(std::uint8_t* pixels) const
{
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
    return decoded_pixels(size <= largest_image_file ? static_cast<std::uint8_t*>(std::malloc(size)) : nullptr);
}
