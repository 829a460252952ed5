#include "batch/source_file.h"

#include "bitmap/canvas.h"
#include "bitmap/image_file.h"
#include "bitmap/png_writer.h"
#include "platform/platform.h"

#include <memory>
#include <vector>

namespace {

// Source file layout; values little-endian, offsets from the start.
//
//   offset  size              content
//        0  4                 header field, ignored
//        4  768               palette: 256 x (red, green, blue), 6-bit levels
//      772  1024              further data, skipped
//     1796  4                 page_count, signed 32-bit
//     1800  page_count x 65536  texture pages: 256 rows of 256 palette
//                             indices, top row first, left to right
constexpr std::size_t page_side = 256;
static_assert(page_size == page_side * page_side);

palette_tables the_palette;
std::uint8_t page_buffer[page_size];

std::int32_t read_page_count(std::FILE* file, const char* source_name)
{
    std::uint8_t header[pages_offset]; // only the count is read into its place
    if (std::fseek(file, static_cast<long>(page_count_offset), SEEK_SET) != 0)
        platform::fail("Unable to read %s\n", source_name);
    read_exactly(file, header + page_count_offset, 4, source_name);
    return page_count_of(header);
}

} // namespace

void read_exactly(std::FILE* file, void* destination, std::size_t size, const char* source_name)
{
    if (std::fread(destination, 1, size, file) != size)
        platform::fail("Unable to read %s\n", source_name);
}

std::int32_t page_count_of(const std::uint8_t* header)
{
    const std::uint8_t* b = header + page_count_offset;
    return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24);
}

void expand_palette(const std::uint8_t* levels, palette_tables& tables)
{
    // An 8-bit shift: levels above 63 lose their high bits (64 becomes 0).
    const auto component = [](std::uint8_t level) { return static_cast<std::uint8_t>(level << 2); };
    for (int i = 0; i < 256; ++i)
        tables.colour[i] = packed_colour(component(levels[3 * i]), component(levels[3 * i + 1]), component(levels[3 * i + 2]));
}

void load_palette(std::FILE* file, const char* source_name)
{
    std::uint8_t header[palette_offset + 768];
    read_exactly(file, header, sizeof header, source_name);
    expand_palette(header + palette_offset, the_palette);
}

// The page's top row becomes the canvas's top row (y = 255), which a BMP
// stores last. Every pixel is set, so nothing of the previous page survives.
void paint_page(const std::uint8_t* page)
{
    paint_page(page, the_palette);
}

void paint_page(const std::uint8_t* page, const palette_tables& palette)
{
    for (std::size_t row = 0; row < page_side; ++row)
        set_row(static_cast<int>(page_side - 1 - row), page + row * page_side, palette.colour);
}

std::string image_name(std::uint32_t page_number, image_format format)
{
    std::string digits = std::to_string(page_number);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    return "img" + digits + (format == image_format::png ? ".png" : ".bmp");
}

void convert_source_file(const source_job& job)
{
    const char* const source_name = job.source.c_str();
    file_handle file(platform::open_for_reading(job.source));
    if (!file)
        platform::fail("Unable to open %s\n", source_name);
    load_palette(file.get(), source_name);
    const std::int32_t page_count = read_page_count(file.get(), source_name);
    std::vector<std::uint8_t> png_file; // one buffer for every page's PNG
    for (std::int32_t page = 0; page < page_count; ++page) {
        read_exactly(file.get(), page_buffer, page_size, source_name);
        const std::string name = platform::path_separator + image_name(static_cast<std::uint32_t>(page), job.format);
        if (job.format == image_format::png) {
            encode_png(page_buffer, the_palette.colour, png_file);
            save_image_file(job.folder + name, job.folder_shown + name, png_file.data(), png_file.size());
        } else {
            paint_page(page_buffer);
            save_bitmap(job.folder + name, job.folder_shown + name);
        }
    }
}
