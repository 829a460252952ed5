// The registry: every image format, one row each, the default first.
#include "format/ascii.h"
#include "format/bmp.h"
#include "format/image_format.h"
#include "format/png.h"
#include "format/tga.h"

#include <algorithm>

const std::vector<image_format>& image_formats()
{
    static const std::vector<image_format> formats = {&bmp_format, &png_format, &tga_format};
    return formats;
}

image_format default_image_format()
{
    return image_formats().front();
}

image_format image_format_with_extension(const std::string& extension)
{
    for (const image_format format : image_formats())
        if (extension == format->extension)
            return format;
    return nullptr;
}

image_format image_format_of_name(const std::string& name)
{
    for (const image_format format : image_formats()) {
        const std::string ending = format->extension;
        if (name.size() > ending.size() &&
            std::equal(ending.begin(), ending.end(), name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                       [](char e, char c) { return e == ascii_lower(c); }))
            return format;
    }
    return nullptr;
}

std::string not_an_image_fault()
{
    const std::vector<image_format>& formats = image_formats();
    std::string names;
    for (std::size_t i = 0; i < formats.size(); ++i)
        names += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + std::string(formats[i]->name);
    return "not a " + names + " image";
}

decoded_image decode_image(const std::uint8_t* bytes, std::size_t size, int width, int height, std::string& fault)
{
    // In the registry's order: the formats with a signature come before
    // those told only by a plausible header.
    for (const image_format format : image_formats())
        if (format->recognises(bytes, size))
            return format->read(bytes, size, width, height, fault);
    fault = not_an_image_fault();
    return {};
}
