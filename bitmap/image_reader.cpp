#include "bitmap/image_reader.h"

// The decoder, built here and nowhere else: BMP and PNG only, reading from
// stdio files, its state in plain statics (one image at a time; no thread
// storage, which the Windows build would have to pull in a library for).
#include <cstdlib>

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

// The decoder reads through these, so that a file cut short is noticed: it
// takes a read that finds nothing left as zero bytes and goes on (a BMP
// would come out whole, its missing rows black). A complete file is never
// asked for more than it holds.
struct reader {
    std::FILE* file;
    bool ran_out = false;
};

int read_bytes(void* user, char* data, int size)
{
    reader& r = *static_cast<reader*>(user);
    const std::size_t got = std::fread(data, 1, static_cast<std::size_t>(size), r.file);
    if (got == 0 && size > 0)
        r.ran_out = true;
    return static_cast<int>(got);
}

void skip_bytes(void* user, int count)
{
    std::fseek(static_cast<reader*>(user)->file, count, SEEK_CUR);
}

int at_end(void* user)
{
    std::FILE* file = static_cast<reader*>(user)->file;
    return std::feof(file) || std::ferror(file);
}

} // namespace

void decoded_pixels_free::operator()(std::uint8_t* pixels) const
{
    stbi_image_free(pixels);
}

decoded_pixels read_image(std::FILE* file)
{
    // The size from the header alone (the file is put back where it was):
    // anything but a page is refused before a pixel is decoded or allocated.
    // A top-down BMP stores its height negative, and that is what comes back.
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_file(file, &width, &height, &channels) || width != image_side ||
        (height != image_side && height != -image_side))
        return nullptr;
    const stbi_io_callbacks callbacks = {read_bytes, skip_bytes, at_end};
    reader r{file};
    decoded_pixels pixels(stbi_load_from_callbacks(&callbacks, &r, &width, &height, &channels, 3));
    if (r.ran_out || width != image_side || height != image_side)
        pixels.reset();
    return pixels;
}
