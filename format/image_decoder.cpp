#include "format/image_decoder.h"

// The decoder, built here and nowhere else: PNG only, reading from
// memory through our callbacks. Its only statics are settings we never
// change, so several threads may decode at once; thread-local storage, which
// the Windows build would have to pull in a library for, is left out.
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Nothing a page needs comes near largest_image_file; a chunk that claims
// gigabytes (a damaged or hostile file) makes the decoder ask for them
// before it reads a byte, and is refused instead.
void* bounded_malloc(std::size_t size)
{
    return size <= largest_image_file ? std::malloc(size) : nullptr;
}

void* bounded_realloc(void* block, std::size_t size)
{
    return size <= largest_image_file ? std::realloc(block, size) : nullptr;
}

} // namespace

#define STBI_MALLOC(size) bounded_malloc(size)
#define STBI_REALLOC(block, size) bounded_realloc(block, size)
#define STBI_FREE(block) std::free(block)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_LINEAR
#define STBI_NO_THREAD_LOCALS
#define STBI_NO_FAILURE_STRINGS
#include <stb_image.h>

namespace {

// The decoder reads through these, so that a file cut short is noticed: it
// takes a read that finds nothing left as zero bytes and goes on. A
// complete file is never asked for more than it holds.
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

const stbi_io_callbacks callbacks = {read_bytes, skip_bytes, at_end};

} // namespace

namespace image_decoder {

decoded_pixels decode(const std::uint8_t* bytes, std::size_t size, int channels, int width, int height)
{
    reader r{bytes, size};
    int decoded_width = 0, decoded_height = 0, decoded_channels = 0;
    decoded_pixels pixels(
        stbi_load_from_callbacks(&callbacks, &r, &decoded_width, &decoded_height, &decoded_channels, channels));
    if (r.ran_out || decoded_width != width || decoded_height != height)
        pixels.reset();
    return pixels;
}

} // namespace image_decoder
