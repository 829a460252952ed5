// The image formats a page can become and be read back from. Each format is
// one module (format/bmp.cpp, format/png.cpp, ...) holding its writer, its
// checks and its reader, and filling in one row of the registry here; that
// row is all the rest of the program knows of it: the command line's option
// and help, the extension the folder matcher looks for, the reader packing
// asks, the page's buttons.
#pragma once

#include "format/source_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Writes the image file of a picture of palette indices into a caller's
// buffer. A writer keeps its scratch memory between pages; one writer serves
// one thread at a time.
class image_writer {
public:
    virtual ~image_writer() = default;

    // Replaces the contents of `file` with the image of `width` x `height`
    // palette indices at `indices`, top row first, each row `stride` bytes
    // after the one above, in the colours of `palette`. The same indices and
    // palette always give the same bytes.
    virtual void write(const std::uint8_t* indices, int width, int height, std::size_t stride,
                       const palette_tables& palette, std::vector<std::uint8_t>& file) = 0;

    // One page of a source laid out as `layout`, as the source stores it.
    void write_page(const std::uint8_t* page, const source_layout& layout, const palette_tables& palette,
                    std::vector<std::uint8_t>& file)
    {
        write(page, layout.page_width, layout.page_height, std::size_t(layout.page_width), palette, file);
    }
};

// Decoded pixels: width x height x (red, green, blue), top row first, each
// row left to right; taken with std::malloc, given back with std::free.
struct decoded_pixels_free {
    void operator()(std::uint8_t* pixels) const;
};
using decoded_pixels = std::unique_ptr<std::uint8_t, decoded_pixels_free>;

// An edited image decoded for packing: its pixels and, for a colour-mapped
// file (an indexed PNG, a BMP of 8 bits or fewer, a colour-mapped TGA), the
// indices and the colour table the file holds, so that indices[i] is the
// entry at colours[3 * indices[i]]. An index no entry of the table answers
// is a fault, never decoded. Greyscale and true colour leave both empty.
struct decoded_image {
    decoded_pixels pixels;             // nullptr when the file cannot be used
    std::vector<std::uint8_t> indices; // width x height, top row first; empty unless colour-mapped
    std::vector<std::uint8_t> colours; // the colour table: red, green, blue per entry; empty unless colour-mapped
};

// What a run asks of a format's writer beyond the pages.
struct writer_settings {
    // The smallest files the format's writer makes, however long it takes
    // (--best); for a format whose row has has_smallest only.
    bool smallest = false;
};

// One format's row.
struct image_format_row {
    const char* name;        // "BMP": the format's name in messages
    const char* extension;   // ".bmp": its image files' extension, in lower case
    const char* description; // "24-bit BMP images": what a conversion makes, for the banner
    const char* option;      // "--png": the option that chooses it; nullptr for the default
    const char* help;        // the option's help, lines joined by '\n'; nullptr for the default
    bool has_smallest;       // whether writer_settings::smallest makes its files smaller (--best goes with it)
    std::unique_ptr<image_writer> (*make_writer)(const writer_settings& settings);
    // Whether the `size` bytes at `bytes` are, by their first bytes, a file of this format.
    bool (*recognises)(const std::uint8_t* bytes, std::size_t size);
    // Decodes a file this format recognises, which must be `width` x
    // `height`; no pixels and no indices, with `fault` saying why, when it
    // cannot be used (see decode_image).
    decoded_image (*read)(const std::uint8_t* bytes, std::size_t size, int width, int height, std::string& fault);
};

using image_format = const image_format_row*;

// Every format, the default first: the order of the help and the page's buttons.
const std::vector<image_format>& image_formats();

// The format a conversion writes without an option: BMP.
image_format default_image_format();

// The format whose extension is `extension` (".png"), or nullptr.
image_format image_format_with_extension(const std::string& extension);

// The format whose extension the file name `name` ends in, in any letter
// case ("IMG5.PNG": PNG), or nullptr: whether a file looks like an image.
image_format image_format_of_name(const std::string& name);

// Decodes an edited image file of any format, told by its contents: pixels
// of exactly `width` x `height`, an alpha channel dropped, and the indices
// and colour table of a colour-mapped file. No pixels when it cannot be
// used, with `fault` saying why as a message's end: "cut short", "512 × 512,
// not 256 × 256", "bad CRC in IDAT", "index 2 past its 2-colour palette",
// "not a BMP, PNG or ... image" (the registry's names), ...
decoded_image decode_image(const std::uint8_t* bytes, std::size_t size, int width, int height, std::string& fault);

// Whether a decoded image's indices are to be taken as they are: it is
// colour-mapped, and every entry of its colour table holds `palette`'s
// colour at the same index (a table may be shorter than the palette). Then
// a pixel keeps the index it was given even where two entries show one
// colour; any other image is matched by colour.
bool keeps_indices(const decoded_image& image, const palette_tables& palette);

// Whether the image file of `size` bytes at `bytes` shows `page`, laid out
// as `layout`, as it is: index for index when keeps_indices holds, else
// colour for colour in `palette`'s colours. false when it cannot be decoded
// or is not the page's size. It always decodes: a caller that holds the
// writer's bytes of the page compares those first, as they are the
// commonest answer and the cheapest.
// When it cannot be decoded, `fault` (when given) says why, as decode_image does.
// With `earlier` (a palette the source had before a pack changed it), each
// pixel may show its index's colour in either palette, and a colour table
// may be either.
bool image_shows_page(const std::uint8_t* bytes, std::size_t size, const std::uint8_t* page,
                      const source_layout& layout, const palette_tables& palette, std::string* fault = nullptr,
                      const palette_tables* earlier = nullptr);

// Facts every format shares.

// The resolution the images claim, where the format stores one: 300 dots
// per inch, in pixels per metre.
constexpr std::uint32_t pixels_per_metre = 11813;

// The largest image file read: far above any page's image in any format,
// far below what would strain memory. A decoder asks for no more either.
constexpr std::size_t largest_image_file = std::size_t{16} << 20;

// "not a BMP, PNG or ... image", the registry's names: the fault of a file
// that no format recognises.
std::string not_an_image_fault();

// "512 × 512, not 256 × 256": the fault of an image of the wrong size.
std::string wrong_size_fault(long long width, long long height, int wanted_width, int wanted_height);

// "index 200 past its 1-colour palette": the fault of an index no entry answers.
std::string past_palette_fault(int index, int colours);

// Room for `size` bytes of decoded pixels, or nullptr past largest_image_file.
decoded_pixels allocate_pixels(std::size_t size);
