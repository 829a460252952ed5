#include "format/image_writer.h"

#include "format/bmp_writer.h"
#include "format/png_writer.h"

const image_format_facts& facts_of(image_format format)
{
    static const image_format_facts bmp = {"BMP", ".bmp", "24-bit BMP images", nullptr};
    static const image_format_facts png = {"PNG", ".png", "indexed PNG images", "--png"};
    return format == image_format::png ? png : bmp;
}

std::unique_ptr<image_writer> make_image_writer(image_format format)
{
    switch (format) {
    case image_format::png:
        return std::make_unique<png_writer>();
    case image_format::bmp:
        break;
    }
    return std::make_unique<bmp_writer>();
}
