// The image formats a page can become, each one writer behind one small
// interface. Adding a format is a writer of its own, a value here, and a line
// of the command line's options table.
#pragma once

#include "format/source_format.h"

#include <cstdint>
#include <memory>
#include <vector>

enum class image_format { bmp, png };

// Every format, for the checks that look at all of them.
constexpr image_format every_image_format[] = {image_format::bmp, image_format::png};

// What the program says of a format without writing in it.
struct image_format_facts {
    const char* name;        // "BMP", "PNG": the format's name in messages
    const char* extension;   // ".bmp", ".png": its image files' extension, in lower case
    const char* description; // "24-bit BMP images": what a conversion makes, for the banner
    const char* option;      // "--png": the option that chooses it; nullptr for the default
};
const image_format_facts& facts_of(image_format format);

// Writes the image file of one page into a caller's buffer. A writer keeps
// its scratch memory between pages; one writer serves one thread at a time.
class image_writer {
public:
    virtual ~image_writer() = default;

    virtual image_format format() const = 0;
    const char* extension() const { return facts_of(format()).extension; }
    const char* description() const { return facts_of(format()).description; }

    // Replaces the contents of `file` with the image of `page` (page_size
    // palette indices, top row first, as the source stores them) in the
    // colours of `palette`. The same page and palette always give the same bytes.
    virtual void write(const std::uint8_t* page, const palette_tables& palette, std::vector<std::uint8_t>& file) = 0;
};

// A new writer for `format`.
std::unique_ptr<image_writer> make_image_writer(image_format format);
