#include "format/png_writer.h"

#include "format/zlib_stream.h"

#include <cstring>

namespace {

// The PNG file we write: the signature, then chunks, each
//   length (4, of the data alone), type (4 letters), data, CRC-32 (4, of type and data).
// All numbers big-endian; nothing beyond these five chunks, so that the file
// depends only on the page, the palette and the compressor.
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
constexpr std::uint32_t side = source_format::page_side;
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
// libdeflate level 6: 0.99 times the bytes of zlib's level 6 (what other
// writers use) in 0.3 to 0.4 times its time. Level 7 saves 1.7 % more for
// 1.35 times level 6's time; levels 8 and 9 2 to 2.3 % in 2.2 to 3 times it;
// 10 to 12 save 10 to 12 % but take 12 to 28 times as long; levels below 6
// cost 3 to 17 % in size.
constexpr int compression_level = 6;

} // namespace

// One writer's compressor and the filtered rows it reads.
struct png_writer::compressor {
    zlib_stream::compressor stream{compression_level};
    std::vector<std::uint8_t> rows = std::vector<std::uint8_t>(side * row_bytes, no_filter);
};

namespace {

// One big-endian word, as every number in a PNG file is.
void put_be32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

void append_u32(std::vector<std::uint8_t>& file, std::uint32_t value)
{
    file.resize(file.size() + 4);
    put_be32(file.data() + file.size() - 4, value);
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
    append_u32(file, zlib_stream::crc32(0, type, file.size() - start - 4));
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

void write_palette_chunk(std::vector<std::uint8_t>& file, const palette_tables& palette)
{
    const std::size_t start = begin_chunk(file, "PLTE", source_format::palette_size);
    for (std::size_t i = 0; i < source_format::palette_entries; ++i)
        file.insert(file.end(), {palette.red[i], palette.green[i], palette.blue[i]});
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
void write_data_chunk(std::vector<std::uint8_t>& file, const std::uint8_t* indices, zlib_stream::compressor& stream,
                      std::vector<std::uint8_t>& rows)
{
    for (std::size_t row = 0; row < side; ++row)
        std::memcpy(rows.data() + row * row_bytes + 1, indices + row * side, side);

    const std::size_t start = begin_chunk(file, "IDAT", 0);
    stream.compress(rows.data(), rows.size(), file);
    const auto length = static_cast<std::uint32_t>(file.size() - start - 8);
    put_be32(file.data() + start, length);
    end_chunk(file, start);
}

void write_end_chunk(std::vector<std::uint8_t>& file)
{
    end_chunk(file, begin_chunk(file, "IEND", 0));
}

} // namespace

png_writer::png_writer() : compressor_(std::make_unique<compressor>()) {}

png_writer::~png_writer() = default;

void png_writer::write(const std::uint8_t* page, const palette_tables& palette, std::vector<std::uint8_t>& file)
{
    file.clear();
    write_signature(file);
    write_header_chunk(file);
    write_palette_chunk(file, palette);
    write_physical_size_chunk(file);
    write_data_chunk(file, page, compressor_->stream, compressor_->rows);
    write_end_chunk(file);
}
