// The zlib stream and the checksums of the PNG format, by libdeflate: each
// buffer is compressed whole in one call, so the bytes depend only on the
// data and the level, on every machine and whatever was compressed before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

namespace deflate_codec {

// A compressor at one level (1, fastest, to 12, smallest), its memory set up
// once and used again by each call. Throws std::bad_alloc when memory runs
// out. One compressor serves one thread at a time.
class compressor {
public:
    explicit compressor(int level);
    ~compressor();
    compressor(const compressor&) = delete;
    compressor& operator=(const compressor&) = delete;

    // The most bytes the zlib stream of `size` bytes can take.
    std::size_t bound(std::size_t size) const;

    // Appends the whole zlib stream of data[0, size) to `out`, which grows
    // by bound(size) before it shrinks to the stream.
    void compress(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

private:
    libdeflate_compressor* compressor_;
};

// The running checksums, piece by piece: each result goes on with the next
// piece. CRC-32, as PNG chunks end in, starts from 0; Adler-32, as a zlib
// stream ends in, from 1.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

// Inflates raw deflate data (a zlib stream less its 2-byte header and its
// Adler-32) into `capacity` bytes at `out`; false when it is damaged, cut
// short or would not fit. `inflated` gets how many bytes came out.
bool inflate_raw(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t capacity, std::size_t& inflated);

} // namespace deflate_codec
