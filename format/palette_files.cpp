#include "format/palette_files.h"

#include "format/image_format.h"

#include <cstdint>
#include <iterator>
#include <numeric>

namespace {

// A component in decimal, right-aligned in 3 characters when `aligned`.
std::string component(std::uint8_t value, bool aligned)
{
    std::string digits = std::to_string(value);
    if (aligned)
        digits.insert(0, 3 - digits.size(), ' ');
    return digits;
}

// An entry's red, green and blue, separated by spaces.
std::string components(const palette_tables& palette, std::size_t i, bool aligned)
{
    return component(palette.red[i], aligned) + " " + component(palette.green[i], aligned) + " " +
           component(palette.blue[i], aligned);
}

} // namespace

std::string gimp_palette(const palette_tables& palette, const std::string& name)
{
    std::string one_line = name;
    for (char& c : one_line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    std::string text = "GIMP Palette\nName: " + one_line + "\nColumns: 16\n#\n";
    for (std::size_t i = 0; i < source_format::palette_entries; ++i)
        text += components(palette, i, true) + "\t" + std::to_string(i) + "\n";
    return text;
}

std::string jasc_palette(const palette_tables& palette)
{
    std::string text = "JASC-PAL\r\n0100\r\n256\r\n";
    for (std::size_t i = 0; i < source_format::palette_entries; ++i)
        text += components(palette, i, false) + "\r\n";
    return text;
}

std::string colour_table(const palette_tables& palette)
{
    std::string bytes;
    for (std::size_t i = 0; i < source_format::palette_entries; ++i)
        bytes += {static_cast<char>(palette.red[i]), static_cast<char>(palette.green[i]), static_cast<char>(palette.blue[i])};
    return bytes;
}

namespace {

std::vector<std::uint8_t> palette_image(const palette_tables& palette)
{
    constexpr int side = 16;
    static_assert(side * side == source_format::palette_entries);
    std::uint8_t indices[source_format::palette_entries];
    std::iota(std::begin(indices), std::end(indices), std::uint8_t{0});
    std::vector<std::uint8_t> file;
    image_format_with_extension(".png")->make_writer()->write(indices, side, side, side, palette, file);
    return file;
}

std::vector<std::uint8_t> bytes_of(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

std::vector<std::uint8_t> palette_file(std::size_t file, const palette_tables& palette, const std::string& name)
{
    switch (file) {
    case 0:
        return bytes_of(gimp_palette(palette, name));
    case 1:
        return bytes_of(jasc_palette(palette));
    case 2:
        return bytes_of(colour_table(palette));
    default:
        return palette_image(palette);
    }
}
