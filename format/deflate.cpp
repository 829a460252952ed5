#include "format/deflate.h"

#include <libdeflate.h>

#include <memory>
#include <new>

namespace deflate_codec {

compressor::compressor(int level) : compressor_(libdeflate_alloc_compressor(level))
{
    if (!compressor_)
        throw std::bad_alloc(); // the levels we ask for are valid: only memory fails
}

compressor::~compressor()
{
    libdeflate_free_compressor(compressor_);
}

std::size_t compressor::bound(std::size_t size) const
{
    return libdeflate_zlib_compress_bound(compressor_, size);
}

void compressor::compress(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    const std::size_t start = out.size();
    out.resize(start + bound(size));
    // Within the bound the stream always fits: the length is never 0.
    const std::size_t length = libdeflate_zlib_compress(compressor_, data, size, out.data() + start, out.size() - start);
    out.resize(start + length);
}

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    return libdeflate_crc32(crc, data, size);
}

std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size)
{
    return libdeflate_adler32(adler, data, size);
}

bool inflate_raw(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t capacity, std::size_t& inflated)
{
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!decompressor)
        throw std::bad_alloc();
    return libdeflate_deflate_decompress(decompressor.get(), data, size, out, capacity, &inflated) == LIBDEFLATE_SUCCESS;
}

} // namespace deflate_codec
