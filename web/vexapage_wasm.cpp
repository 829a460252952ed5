// The page's entry points into the converter, for its JavaScript: sources
// opened from their header and size, pages written as the command line
// writes them, and whole sources packed. The page reads the files and hands
// the bytes over in the module's memory; every message is formatted here,
// through the same console as the command line's.
#include "packing/palette_packing.h"
#include "packing/source_packing.h"
#include "format/image_format.h"
#include "format/palette_files.h"
#include "format/source_format.h"
#include "web/page_console.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The format numbers the page passes: places in the registry.
image_format format_of(int number)
{
    return image_formats().at(static_cast<std::size_t>(number));
}

} // namespace

// One source the page shows: what its header says, how many pages its file
// wholly holds, and a writer of each format with its image buffer.
struct web_source {
    source_header header;
    bool header_read = false;
    std::int32_t readable_pages = 0;
    std::vector<std::unique_ptr<image_writer>> writers; // by format number
    std::vector<std::uint8_t> image;
    std::uint8_t palette_rgb[source_format::palette_size];
};

extern "C" {

// The image formats, by number: the registry's rows, the default first.
EMSCRIPTEN_KEEPALIVE int vexapage_format_count()
{
    return static_cast<int>(image_formats().size());
}

// Its name in messages ("BMP") and its extension (".bmp").
EMSCRIPTEN_KEEPALIVE const char* vexapage_format_name(int format)
{
    return format_of(format)->name;
}

EMSCRIPTEN_KEEPALIVE const char* vexapage_format_extension(int format)
{
    return format_of(format)->extension;
}

// The command line's option that chooses it ("--png"); "" for the default.
EMSCRIPTEN_KEEPALIVE const char* vexapage_format_option(int format)
{
    const char* option = format_of(format)->option;
    return option ? option : "";
}

// A source of `file_size` bytes whose first `header_size` bytes (up to
// pages_offset) are at `header`. One too short for its header or for the
// pages it says it has gets the command line's "Unable to read <name>";
// its whole pages are still there to be written, as the command line
// writes them before it stops.
EMSCRIPTEN_KEEPALIVE web_source* vexapage_open_source(const std::uint8_t* header, std::size_t header_size,
                                                      double file_size, const char* name)
{
    auto source = std::make_unique<web_source>();
    if (!read_source_header(header, header_size, source->header)) {
        page_console().report("Unable to read %s\n", name);
        std::memset(&source->header.palette, 0, sizeof source->header.palette);
        source->header.page_count = 0;
        return source.release();
    }
    source->header_read = true;
    const std::uint32_t whole = whole_pages(source->header, static_cast<std::uint64_t>(file_size));
    source->readable_pages = static_cast<std::int32_t>(whole);
    if (whole < source->header.pages())
        page_console().report("Unable to read %s\n", name);
    for (std::size_t i = 0; i < source_format::palette_entries; ++i) {
        source->palette_rgb[3 * i] = source->header.palette.red[i];
        source->palette_rgb[3 * i + 1] = source->header.palette.green[i];
        source->palette_rgb[3 * i + 2] = source->header.palette.blue[i];
    }
    for (const image_format format : image_formats())
        source->writers.push_back(format->make_writer({}));
    return source.release();
}

EMSCRIPTEN_KEEPALIVE void vexapage_close_source(web_source* source)
{
    delete source;
}

// The pages the file holds whole, the first `readable` ones: those shown.
EMSCRIPTEN_KEEPALIVE std::int32_t vexapage_readable_pages(const web_source* source)
{
    return source->readable_pages;
}

// The pages its header says it has: images of pages past them are left out.
EMSCRIPTEN_KEEPALIVE std::int32_t vexapage_page_count(const web_source* source)
{
    return static_cast<std::int32_t>(source->header.pages());
}

// Whether its header was read, and so its palette: the palette files are
// written only then, as the command line writes them before any page.
EMSCRIPTEN_KEEPALIVE int vexapage_has_palette(const web_source* source)
{
    return source->header_read ? 1 : 0;
}

// 256 x (red, green, blue): the palette as the images show it.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vexapage_palette(const web_source* source)
{
    return source->palette_rgb;
}

// Where page `k` starts in the file, as a double (exact below 2^53), and
// a page's size: the source's layout, as its header gives it.
EMSCRIPTEN_KEEPALIVE double vexapage_page_offset(const web_source* source, std::int32_t k)
{
    return double(source->header.layout.page_offset(static_cast<std::uint64_t>(k)));
}

EMSCRIPTEN_KEEPALIVE std::size_t vexapage_page_size(const web_source* source)
{
    return source->header.layout.page_size();
}

EMSCRIPTEN_KEEPALIVE std::size_t vexapage_header_size()
{
    return source_format::pages_offset;
}

// The image file of the page at `page` in format number `format`: the
// bytes the command line writes; valid until the source's next image.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* vexapage_write_image(web_source* source, const std::uint8_t* page, int format)
{
    source->writers.at(static_cast<std::size_t>(format))->write_page(page, source->header.layout, source->header.palette,
                                                                    source->image);
    return source->image.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t vexapage_image_size(const web_source* source)
{
    return source->image.size();
}

// The name of page `page`'s image in format number `format` ("img007.png"),
// valid until the next call.
EMSCRIPTEN_KEEPALIVE const char* vexapage_image_name(std::uint32_t page, int format)
{
    static std::string name;
    name = image_name(page, format_of(format)->extension);
    return name.c_str();
}

// The page whose image `name` is in format number `format`, in any letter
// case, as packing finds them; -1 when it names no page's image.
EMSCRIPTEN_KEEPALIVE std::int32_t vexapage_page_of_image(const char* name, int format)
{
    std::uint32_t page;
    return page_of_image(name, format_of(format)->extension, page) ? static_cast<std::int32_t>(page) : -1;
}

// The palette files, by number: their names ("palette.gpl"), and each one's
// bytes for the source shown as `name` (GIMP's palette is named after it):
// the files `vexapage --palette` writes, then palette.png. Valid until the
// source's next image.
EMSCRIPTEN_KEEPALIVE int vexapage_palette_file_count()
{
    return static_cast<int>(std::size(palette_file_names));
}

EMSCRIPTEN_KEEPALIVE const char* vexapage_palette_file_name(int file)
{
    return palette_file_names[file];
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* vexapage_write_palette_file(web_source* source, int file, const char* name)
{
    source->image = palette_file(static_cast<std::size_t>(file), source->header.palette, name);
    return source->image.data();
}

// Files the page hands over, as its script lays them out in the module's
// memory, 32-bit words all: `count` rows, row i file numbers[i] (a page, or
// a palette file's place among vexapage_palette_file_name's), its sizes[i]
// bytes at bytes[i], shown as names[i].
struct web_files {
    std::uint32_t count;
    const std::uint32_t* numbers;
    const std::uint8_t* const* bytes;
    const std::size_t* sizes;
    const char* const* names;
};
static_assert(sizeof(web_files) == 5 * 4, "the page's script writes five 32-bit words");

// Packs `images`, in page order, into the source of `size` bytes at
// `bytes`, as the command line packs an image folder: with `dither`,
// colours off the palette are diffused (--dither); the palette files,
// when there are any, pack the palette too (--palette); a `page_count` of
// 0 or more gives the source that many pages (--pages), -1 keeps its count.
// The pack's lines are reported as a dry run's: the page shows a pack
// before the user saves it.
EMSCRIPTEN_KEEPALIVE source_pack* vexapage_pack(const std::uint8_t* bytes, std::size_t size, int format, int dither,
                                                std::int32_t page_count, const web_files* images,
                                                const web_files* palette, const char* source_name)
{
    std::vector<page_image> edited;
    for (std::uint32_t i = 0; i < images->count; ++i)
        edited.push_back({images->numbers[i], images->bytes[i], images->sizes[i], images->names[i]});
    std::vector<palette_file_bytes> palette_files;
    for (std::uint32_t i = 0; i < palette->count; ++i)
        palette_files.push_back({palette->numbers[i], palette->bytes[i], palette->sizes[i], palette->names[i]});
    pack_settings settings{format_of(format), dither != 0, !palette_files.empty(), std::nullopt};
    if (page_count >= 0)
        settings.pages = static_cast<std::uint32_t>(page_count);
    return new source_pack(pack_source(page_console(), bytes, size, edited, palette_files, settings, source_name, true));
}

// 0 packed, 1 unchanged, 2 the source unreadable, 3 an image unreadable.
EMSCRIPTEN_KEEPALIVE int vexapage_pack_status(const source_pack* pack)
{
    return static_cast<int>(pack->status);
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* vexapage_packed_bytes(const source_pack* pack)
{
    return pack->packed.data();
}

EMSCRIPTEN_KEEPALIVE std::size_t vexapage_packed_size(const source_pack* pack)
{
    return pack->packed.size();
}

EMSCRIPTEN_KEEPALIVE void vexapage_free_pack(source_pack* pack)
{
    delete pack;
}

// The lines reported since the last call, as one string the page frees.
EMSCRIPTEN_KEEPALIVE char* vexapage_take_messages()
{
    const std::string text = take_console_text();
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

} // extern "C"
