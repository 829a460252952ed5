#include "bitmap/png_writer.h"

#include "bitmap/canvas.h"

#include <zlib.h>

#include <cstring>

namespace {

// The PNG file we write: the signature, then chunks, each
//   length (4, of the data alone), type (4 letters), data, CRC-32 (4, of type and data).
// All numbers big-endian; nothing beyond these five chunks, so the same page
// always gives the same file.
//
//   offset size  field                value
//        0    8  signature            89 50 4E 47 0D 0A 1A 0A
//        8    8  IHDR length, type    13, "IHDR"
//       16    4    width              256
//       20    4    height             256
//       24    1    bit depth          8
//       25    1    colour type        3 (palette indices)
//       26    1    compression        0 (zlib deflate)
//       27    1    filter method      0
//       28    1    interlace          0 (none)
//       29    4  IHDR CRC
//       33    8  PLTE length, type    768, "PLTE"
//       41  768    palette            256 × red, green, blue (level × 4, as in the BMP)
//      809    4  PLTE CRC
//      813    8  pHYs length, type    9, "pHYs"
//      821    4    pixels per unit x  11813
//      825    4    pixels per unit y  11813
//      829    1    unit               1 (metre)
//      830    4  pHYs CRC
//      834    8  IDAT length, type    n, "IDAT"
//      842    n    zlib stream        256 rows, top first: filter type 0, 256 indices
//    842+n    4  IDAT CRC
//    846+n   12  IEND                 0, "IEND", CRC AE 42 60 82
constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t side = 256;
constexpr std::uint8_t bit_depth = 8;
constexpr std::uint8_t indexed_colour = 3;
constexpr std::uint32_t pixels_per_metre = 11813;
constexpr std::uint8_t unit_metre = 1;
constexpr std::size_t row_bytes = 1 + side; // the filter type, then the row
constexpr std::uint8_t no_filter = 0;

// Chosen by measurement on texture-like pages (bench/png_settings_bench.cpp).
// Filter 0 (none): the other filters predict an index from its neighbours'
// values, which mean nothing unless the palette runs in ramps. Sub won by 1 %
// on pages whose palette does; with its entries shuffled, sub's files grew
// by a third and every predicting filter's by 30 to 50 %, while filter 0's
// stayed as they were.
// Level 6, default strategy, its lazy matching cut short at matches of 4:
// the bytes of plain level 6 (a few fewer) in three quarters of its time.
// Levels below 6 cost 4 to 29 % in size; those above it 1.2 to 2.7 times
// the time for 0.7 to 1.7 % less; Z_FILTERED lost 8 %, Z_RLE doubled the size.
constexpr int compression_level = 6;
constexpr int compression_strategy = Z_DEFAULT_STRATEGY;
constexpr int good_length = 32, max_lazy = 4, nice_length = 258, max_chain = 128; // deflateTune
constexpr int window_bits = 15;
constexpr int memory_level = 8;

// The one zlib stream of a run, reset for each page, and the filtered rows it reads.
struct deflater {
    z_stream stream{};
    std::vector<std::uint8_t> rows = std::vector<std::uint8_t>(side * row_bytes, no_filter);
    deflater()
    {
        if (deflateInit2(&stream, compression_level, Z_DEFLATED, window_bits, memory_level, compression_strategy) != Z_OK)
            out_of_memory();
    }
    ~deflater() { deflateEnd(&stream); }
    deflater(const deflater&) = delete;
    deflater& operator=(const deflater&) = delete;
};

deflater& the_deflater()
{
    static deflater instance;
    return instance;
}

void put_u32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

void append_u32(std::vector<std::uint8_t>& file, std::uint32_t value)
{
    file.resize(file.size() + 4);
    put_u32(file.data() + file.size() - 4, value);
}

// Appends a chunk's length and type; returns where the chunk starts.
std::size_t begin_chunk(std::vector<std::uint8_t>& file, const char type[4], std::uint32_t length)
{
    const std::size_t start = file.size();
    append_u32(file, length);
    file.insert(file.end(), type, type + 4);
    return start;
}

// Appends the CRC of the chunk begun at `start`: of its type and data.
void end_chunk(std::vector<std::uint8_t>& file, std::size_t start)
{
    const std::uint8_t* type = file.data() + start + 4;
    append_u32(file, static_cast<std::uint32_t>(crc32(0, type, static_cast<uInt>(file.size() - start - 4))));
}

void write_signature(std::vector<std::uint8_t>& file)
{
    file.insert(file.end(), signature, signature + sizeof signature);
}

void write_header_chunk(std::vector<std::uint8_t>& file)
{
    const std::size_t start = begin_chunk(file, "IHDR", 13);
    append_u32(file, side);
    append_u32(file, side);
    file.insert(file.end(), {bit_depth, indexed_colour, 0, 0, 0});
    end_chunk(file, start);
}

void write_palette_chunk(std::vector<std::uint8_t>& file, const std::uint32_t* colours)
{
    const std::size_t start = begin_chunk(file, "PLTE", 3 * 256);
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t colour = colours[i]; // blue | green << 8 | red << 16
        file.insert(file.end(), {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                                 static_cast<std::uint8_t>(colour)});
    }
    end_chunk(file, start);
}

void write_physical_size_chunk(std::vector<std::uint8_t>& file)
{
    const std::size_t start = begin_chunk(file, "pHYs", 9);
    append_u32(file, pixels_per_metre);
    append_u32(file, pixels_per_metre);
    file.push_back(unit_metre);
    end_chunk(file, start);
}

// The rows, each behind its filter type, as one zlib stream in one chunk.
void write_data_chunk(std::vector<std::uint8_t>& file, const std::uint8_t* indices)
{
    deflater& d = the_deflater();
    for (std::size_t row = 0; row < side; ++row)
        std::memcpy(d.rows.data() + row * row_bytes + 1, indices + row * side, side);

    deflateTune(&d.stream, good_length, max_lazy, nice_length, max_chain); // a reset restores the level's
    const std::size_t start = begin_chunk(file, "IDAT", 0);
    const std::size_t data = file.size();
    file.resize(data + deflateBound(&d.stream, static_cast<uLong>(d.rows.size())));
    d.stream.next_in = d.rows.data();
    d.stream.avail_in = static_cast<uInt>(d.rows.size());
    d.stream.next_out = file.data() + data;
    d.stream.avail_out = static_cast<uInt>(file.size() - data);
    const int status = deflate(&d.stream, Z_FINISH); // the bound holds the whole stream
    const auto length = static_cast<std::uint32_t>(d.stream.total_out);
    deflateReset(&d.stream);
    if (status != Z_STREAM_END)
        out_of_memory(); // only a failed allocation inside zlib gets here
    file.resize(data + length);
    put_u32(file.data() + start, length);
    end_chunk(file, start);
}

void write_end_chunk(std::vector<std::uint8_t>& file)
{
    end_chunk(file, begin_chunk(file, "IEND", 0));
}

} // namespace

void encode_png(const std::uint8_t* indices, const std::uint32_t* colours, std::vector<std::uint8_t>& file)
{
    file.clear();
    write_signature(file);
    write_header_chunk(file);
    write_palette_chunk(file, colours);
    write_physical_size_chunk(file);
    write_data_chunk(file, indices);
    write_end_chunk(file);
}
