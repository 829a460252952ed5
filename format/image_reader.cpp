#include "format/image_reader.h"

#include "format/source_format.h"

// The decoder, built here and nowhere else: BMP and PNG only, reading from
// memory through our callbacks. Its only statics are settings we never
// change, so several threads may decode at once; thread-local storage, which
// the Windows build would have to pull in a library for, is left out.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Nothing a 256 x 256 page needs comes near this; a chunk that claims
// gigabytes (a damaged or hostile file) makes the decoder ask for them
// before it reads a byte, and is refused instead.
constexpr std::size_t largest_allocation = std::size_t{16} << 20;

void* bounded_malloc(std::size_t size)
{
    return size <= largest_allocation ? std::malloc(size) : nullptr;
}

void* bounded_realloc(void* block, std::size_t size)
{
    return size <= largest_allocation ? std::realloc(block, size) : nullptr;
}

} // namespace

#define STBI_MALLOC(size) bounded_malloc(size)
#define STBI_REALLOC(block, size) bounded_realloc(block, size)
#define STBI_FREE(block) std::free(block)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_PNG
#define STBI_NO_LINEAR
#define STBI_NO_THREAD_LOCALS
#define STBI_NO_FAILURE_STRINGS
#include <stb_image.h>

namespace {

// Indices that no palette entry answers would have the decoder read colours
// it never set. They are found here, each format where its indices can be
// seen: a BMP's in the file itself, a PNG's as the decoder's own output once
// the PNG is read as greyscale (below), coloured here from its palette.
struct palette_check {
    int colours = 0;                  // entries in the palette
    std::uint8_t palette[256][3] = {}; // PNG: red, green, blue of each
    int bits = 8;                     // PNG: bits per index
    long colour_type_at = -1;         // PNG: IHDR's colour type, read as 0 (greyscale)
    std::vector<long> hidden_at;      // PNG: the last letter of each tRNS type, read as 'x'
};

std::uint32_t le(const std::uint8_t* b, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | b[i];
    return value;
}

std::uint32_t be32(const std::uint8_t* b)
{
    return std::uint32_t{b[0]} << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

std::string past_palette(int index, int colours)
{
    return "index " + std::to_string(index) + " past its " + std::to_string(colours) + "-colour palette";
}

// A PNG file, after its 8-byte signature, is chunks:
//
//   offset  size  field
//        0     4  length n of the data, big-endian
//        4     4  type: "IHDR" first, "PLTE", "tRNS", "IDAT", "IEND", ...
//        8     n  data; IHDR's: width 4, height 4, bit depth 1, colour type 1
//                 (3: indexed, its palette in PLTE, 3 bytes an entry), ...
//      8+n     4  CRC
//
// For an indexed PNG, true with the palette and the places the decoder is to
// see otherwise: read as greyscale of the same depth it gives the indices,
// and a tRNS chunk, whose meaning greyscale would change, becomes unknown
// (transparency is dropped anyway).
bool find_png_palette(const std::uint8_t* bytes, std::size_t size, palette_check& check)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || !std::equal(bytes, bytes + 8, signature))
        return false;
    bool indexed = false;
    for (std::size_t at = 8; size - at >= 8;) {
        const std::uint32_t length = be32(bytes + at);
        const std::string type(bytes + at + 4, bytes + at + 8);
        const std::uint8_t* data = bytes + at + 8;
        const std::size_t wanted = type == "IHDR" ? 13 : type == "PLTE" ? std::min<std::uint32_t>(length, 768) : 0;
        if (type == "IDAT" || type == "IEND" || wanted > length || length > size - at - 8)
            break;
        if (type == "IHDR") {
            check.bits = data[8];
            indexed = data[9] == 3 && (data[8] == 1 || data[8] == 2 || data[8] == 4 || data[8] == 8);
            check.colour_type_at = static_cast<long>(at + 8 + 9);
        } else if (type == "PLTE") {
            check.colours = static_cast<int>(wanted / 3);
            std::copy(data, data + 3 * check.colours, &check.palette[0][0]);
        } else if (type == "tRNS") {
            check.hidden_at.push_back(static_cast<long>(at + 7));
        }
        if (size - at - 8 - length < 4)
            break;
        at += 12 + length;
    }
    return indexed;
}

// The PNG without its empty IDAT chunks, which carry nothing, into `copy`;
// false, and nothing copied, when it has none (or is no PNG). The decoder
// would copy the zero bytes of an empty first one to its buffer before it
// has one. Anything past a chunk that runs out of the file is kept as it is.
bool without_empty_data_chunks(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>& copy)
{
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || !std::equal(bytes, bytes + 8, signature))
        return false;
    std::size_t kept_to = 0; // bytes before this are in `copy` already, or are to be
    bool found = false;
    for (std::size_t at = 8; size - at >= 12;) {
        const std::uint32_t length = be32(bytes + at);
        if (length > size - at - 12)
            break;
        if (length == 0 && std::equal(bytes + at + 4, bytes + at + 8, "IDAT")) {
            if (!found)
                copy.reserve(size);
            copy.insert(copy.end(), bytes + kept_to, bytes + at);
            kept_to = at + 12;
            found = true;
        }
        at += 12 + length;
    }
    if (found)
        copy.insert(copy.end(), bytes + kept_to, bytes + size);
    return found;
}

// A copy of the PNG that the decoder reads as greyscale, as `check` says.
std::vector<std::uint8_t> shown_as_grey(const std::uint8_t* bytes, std::size_t size, const palette_check& check)
{
    std::vector<std::uint8_t> copy(bytes, bytes + size);
    copy[static_cast<std::size_t>(check.colour_type_at)] = 0;
    for (const long at : check.hidden_at)
        copy[static_cast<std::size_t>(at)] = 'x';
    return copy;
}

// A BMP's header, as far as its colour table goes; little-endian:
//
//   offset  size  field
//       10     4  bfOffBits: where the pixels start
//       14     4  biSize: the header's size, 12 for the oldest kind
//       24     2  bit count, when biSize is 12
//       28     2  bit count, otherwise (1, 4 or 8: indices into the table)
//       30     4  compression, when biSize is not 12 (0: none)
//  14+biSize      colour table up to bfOffBits, 4 bytes an entry (3 when
//                 biSize is 12); the decoder counts its entries from these
//                 sizes, whatever biClrUsed says
//
// A 256-pixel row of indices needs no padding at any of these depths, so
// the pixels are 65536 indices packed high bits first from bfOffBits on.
// The first index past the table, or -1; `colours` gets the table's size.
int bmp_index_past_palette(const std::uint8_t* bytes, std::size_t size, int& colours)
{
    if (size < 34 || bytes[0] != 'B' || bytes[1] != 'M')
        return -1;
    const long long offset = le(bytes + 10, 4), header_size = le(bytes + 14, 4);
    const int bits = static_cast<int>(header_size == 12 ? le(bytes + 24, 2) : le(bytes + 28, 2));
    const bool compressed = header_size != 12 && le(bytes + 30, 4) != 0; // refused by the decoder
    const long long entries = header_size == 12 ? (offset - 14 - 24) / 3 : (offset - 14 - header_size) / 4;
    colours = static_cast<int>(std::max(0LL, std::min(entries, 256LL)));
    if ((bits != 1 && bits != 4 && bits != 8) || compressed || entries > 256 || offset < 0 ||
        static_cast<unsigned long long>(offset) >= size)
        return -1;
    const std::uint8_t* pixels = bytes + offset;
    const std::size_t got = std::min<std::size_t>(source_format::page_size * bits / 8, size - static_cast<std::size_t>(offset));
    for (std::size_t i = 0; i < got * 8 / bits; ++i) {
        const int index = pixels[i * bits / 8] >> (8 - bits - static_cast<int>(i * bits % 8)) & ((1 << bits) - 1);
        if (index >= colours)
            return index;
    }
    return -1;
}

// The decoder reads through these, so that a file cut short is noticed: it
// takes a read that finds nothing left as zero bytes and goes on (a BMP
// would come out whole, its missing rows black). A complete file is never
// asked for more than it holds.
struct reader {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
    bool ran_out = false;
};

int read_bytes(void* user, char* data, int size)
{
    reader& r = *static_cast<reader*>(user);
    const std::size_t got = std::min(static_cast<std::size_t>(size), r.size - r.at);
    if (got == 0 && size > 0)
        r.ran_out = true;
    if (got != 0)
        std::memcpy(data, r.bytes + r.at, got);
    r.at += got;
    return static_cast<int>(got);
}

void skip_bytes(void* user, int count)
{
    reader& r = *static_cast<reader*>(user);
    // A negative count steps back (never before the start); a skip past the
    // end leaves nothing to read.
    if (count < 0)
        r.at -= std::min(r.at, static_cast<std::size_t>(-static_cast<long long>(count)));
    else
        r.at += std::min(static_cast<std::size_t>(count), r.size - r.at);
}

int at_end(void* user)
{
    const reader& r = *static_cast<reader*>(user);
    return r.at >= r.size;
}

// The indices of an indexed PNG (decoded as greyscale levels, which at
// depths below 8 are the index times 255 / (2^depth - 1)) in their palette's
// colours; nullptr, `fault` said, for an index past the palette.
decoded_pixels coloured(const std::uint8_t* levels, const palette_check& check, std::string* fault)
{
    const int scale = 255 / ((1 << check.bits) - 1);
    decoded_pixels pixels(static_cast<std::uint8_t*>(bounded_malloc(3 * source_format::page_size)));
    for (std::size_t i = 0; pixels && i < source_format::page_size; ++i) {
        const int index = levels[i] / scale;
        if (index >= check.colours) {
            if (fault)
                *fault = past_palette(index, check.colours);
            return nullptr;
        }
        std::copy(check.palette[index], check.palette[index] + 3, pixels.get() + 3 * i);
    }
    return pixels;
}

} // namespace

void decoded_pixels_free::operator()(std::uint8_t* pixels) const
{
    stbi_image_free(pixels);
}

namespace {

// The BMP the conversion writes, and most paint programs too, read
// straight: a 14-byte file header ("BM", size, reserved, offset of the
// pixels) and the 40-byte BITMAPINFOHEADER (its size 40, width 256, height
// 256 or -256, 1 plane, 24 bits, no compression), then rows of 256 x (blue,
// green, red), bottom-up unless the height is negative; 768 bytes a row need
// no padding. Anything else, or a file too short for its rows, is left to
// the decoder (which reads it the same way, more slowly).
decoded_pixels read_plain_bmp(const std::uint8_t* bytes, std::size_t size)
{
    constexpr std::size_t side = source_format::page_side, row = 3 * side;
    if (size < 54 || bytes[0] != 'B' || bytes[1] != 'M' || le(bytes + 14, 4) != 40 || le(bytes + 18, 4) != side ||
        (le(bytes + 22, 4) != side && le(bytes + 22, 4) != static_cast<std::uint32_t>(-static_cast<int>(side))) ||
        bytes[26] != 1 || bytes[27] != 0 || bytes[28] != 24 || bytes[29] != 0 || le(bytes + 30, 4) != 0)
        return nullptr;
    const std::size_t offset = le(bytes + 10, 4);
    if (offset < 54 || offset > size || size - offset < side * row)
        return nullptr;
    decoded_pixels pixels(static_cast<std::uint8_t*>(STBI_MALLOC(side * row)));
    if (!pixels)
        return nullptr;
    const bool top_down = le(bytes + 22, 4) != side;
    for (std::size_t y = 0; y < side; ++y) {
        const std::uint8_t* from = bytes + offset + (top_down ? y : side - 1 - y) * row;
        std::uint8_t* to = pixels.get() + y * row;
        for (std::size_t x = 0; x < row; x += 3) {
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
        }
    }
    return pixels;
}

} // namespace

decoded_pixels read_image(const std::uint8_t* bytes, std::size_t size, std::string* fault)
{
    constexpr int side = source_format::page_side;
    if (decoded_pixels plain = read_plain_bmp(bytes, size))
        return plain;
    std::vector<std::uint8_t> stripped;
    if (without_empty_data_chunks(bytes, size, stripped)) {
        bytes = stripped.data();
        size = stripped.size();
    }
    const stbi_io_callbacks callbacks = {read_bytes, skip_bytes, at_end};
    // The size from the header alone: anything but a page is refused before
    // a pixel is decoded or allocated. A top-down BMP stores its height
    // negative, and that is what comes back.
    int width = 0, height = 0, channels = 0;
    reader header{bytes, size};
    if (!stbi_info_from_callbacks(&callbacks, &header, &width, &height, &channels) || width != side ||
        (height != side && height != -side))
        return nullptr;
    palette_check check;
    const bool indexed_png = find_png_palette(bytes, size, check);
    int colours = 0;
    const int past = indexed_png ? -1 : bmp_index_past_palette(bytes, size, colours);
    if (past >= 0) {
        if (fault)
            *fault = past_palette(past, colours);
        return nullptr;
    }
    // An indexed PNG is decoded from a copy that reads as greyscale.
    std::vector<std::uint8_t> as_grey;
    if (indexed_png)
        as_grey = shown_as_grey(bytes, size, check);
    reader r{indexed_png ? as_grey.data() : bytes, size};
    decoded_pixels pixels(stbi_load_from_callbacks(&callbacks, &r, &width, &height, &channels, indexed_png ? 1 : 3));
    if (r.ran_out || width != side || height != side)
        pixels.reset();
    if (pixels && indexed_png)
        pixels = coloured(pixels.get(), check, fault);
    return pixels;
}
