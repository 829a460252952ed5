#include "format/png.h"

#include "format/byte_order.h"
#include "format/deflate.h"
#include "format/image_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

// A PNG file: the signature, then chunks, each
//   length (4, of the data alone), type (4 letters), data, CRC-32 (4, of type and data),
// all numbers big-endian; IHDR first and IEND last. The data of the IDAT
// chunks, joined, is one zlib stream (2 header bytes, deflated rows, the
// Adler-32 of the rows).
//
// The file we write, nothing beyond these five chunks, so that it depends
// only on the indices, the palette and the compressor:
//
//   offset size  field                value
//        0    8  signature            89 50 4E 47 0D 0A 1A 0A
//        8    8  IHDR length, type    13, "IHDR"
//       16    4    width              W
//       20    4    height             H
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
//      821    4    pixels per unit x  pixels_per_metre
//      825    4    pixels per unit y  pixels_per_metre
//      829    1    unit               1 (metre)
//      830    4  pHYs CRC
//      834    8  IDAT length, type    n, "IDAT"
//      842    n    zlib stream        H rows, top first: filter type 0, W indices
//                                     (smallest: every row behind one filter type, 0, 1 or 4)
//    842+n    4  IDAT CRC
//    846+n   12  IEND                 0, "IEND", CRC AE 42 60 82
//
// Read back: any colour type and depth, interlaced or not. An indexed PNG
// (colour type 3, at 1, 2, 4 or 8 bits an index, packed high bits first)
// gets its palette (PLTE, 3 bytes an entry: red, green, blue) checked
// against its indices, and gives both; its tRNS chunk is ignored, as alpha
// is everywhere.

namespace {

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t bit_depth = 8;
constexpr std::uint8_t indexed_colour = 3;
constexpr std::uint8_t unit_metre = 1;
constexpr std::uint8_t no_filter = 0;
constexpr std::uint8_t sub_filter = 1;   // each index less the one on its left
constexpr std::uint8_t paeth_filter = 4; // each index less the Paeth predictor of left, above, above left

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

// The smallest files (writer_settings::smallest, --best), chosen on the same
// pages (png_settings_bench PAGES best): libdeflate's level 12, on the rows
// behind each of filters 0, sub and Paeth, every row of a page behind the
// same one, the smallest stream kept, the first of equals (filter 0 first).
// Level 12 alone gave 0.885 times level 6's bytes under either palette;
// keeping the smallest of the three, 0.824 on the ramp palette, where sub
// or Paeth won nearly every page, and still 0.885 on the shuffled one,
// where filter 0 won every page. Up and average won no page of either, and
// the usual per-row choice (the type whose bytes sum smallest) saved 0.25 %
// more for a fourth compression: neither is tried.
constexpr int smallest_level = 12;
constexpr std::uint8_t smallest_filters[] = {no_filter, sub_filter, paeth_filter};

// One writer's compressor and the filtered rows it reads, with room for a
// source's page taken at once: a writer on a worker thread then asks for no
// memory, which there may be none of once the other workers have theirs.
struct data_compressor {
    explicit data_compressor(const writer_settings& settings)
        : smallest(settings.smallest), stream(smallest ? smallest_level : compression_level)
    {
        rows.reserve(std::size_t{1 + source_format::layout.page_width} * source_format::layout.page_height);
        if (smallest) {
            trial.reserve(stream.bound(rows.capacity()));
            kept.reserve(trial.capacity());
        }
    }

    bool smallest;
    deflate_codec::compressor stream;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> trial, kept; // smallest: one filter's stream, and the smallest so far
};

} // namespace

struct png_writer::compressor : data_compressor {
    using data_compressor::data_compressor;
};

namespace {

// ---- writing ---------------------------------------------------------------

// Appends a chunk's length and type; returns where the chunk starts.
std::size_t begin_chunk(std::vector<std::uint8_t>& file, const char type[4], std::uint32_t length)
{
    const std::size_t start = file.size();
    byte_order::append_be32(file, length);
    file.insert(file.end(), type, type + 4);
    return start;
}

// Appends the CRC of the chunk begun at `start`: of its type and data.
void end_chunk(std::vector<std::uint8_t>& file, std::size_t start)
{
    const std::uint8_t* type = file.data() + start + 4;
    byte_order::append_be32(file, deflate_codec::crc32(0, type, file.size() - start - 4));
}

void write_header_chunk(std::vector<std::uint8_t>& file, int width, int height)
{
    const std::size_t start = begin_chunk(file, "IHDR", 13);
    byte_order::append_be32(file, static_cast<std::uint32_t>(width));
    byte_order::append_be32(file, static_cast<std::uint32_t>(height));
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
    byte_order::append_be32(file, pixels_per_metre);
    byte_order::append_be32(file, pixels_per_metre);
    file.push_back(unit_metre);
    end_chunk(file, start);
}

int paeth_predictor(int left, int above, int above_left)
{
    const int estimate = left + above - above_left;
    const int to_left = std::abs(estimate - left), to_above = std::abs(estimate - above),
              to_above_left = std::abs(estimate - above_left);
    return to_left <= to_above && to_left <= to_above_left ? left : to_above <= to_above_left ? above : above_left;
}

// Every row behind filter type `filter`, which predicts an index from the
// unfiltered ones left of it and above it (0 where there are none) and
// stores the difference, modulo 256.
void filter_rows(std::uint8_t filter, const std::uint8_t* indices, int width, int height, std::size_t stride,
                 std::vector<std::uint8_t>& rows)
{
    const std::size_t row_bytes = 1 + std::size_t(width); // the filter type, then the row
    rows.resize(row_bytes * std::size_t(height));
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        const std::uint8_t* row = indices + y * stride;
        const std::uint8_t* above = y > 0 ? row - stride : nullptr;
        std::uint8_t* out = rows.data() + y * row_bytes;
        out[0] = filter;
        if (filter == no_filter) {
            std::memcpy(out + 1, row, std::size_t(width));
            continue;
        }
        for (std::size_t x = 0; x < std::size_t(width); ++x) {
            const int left = x > 0 ? row[x - 1] : 0;
            const int predicted = filter == sub_filter ? left
                                  : paeth_predictor(left, above ? above[x] : 0, above && x > 0 ? above[x - 1] : 0);
            out[1 + x] = static_cast<std::uint8_t>(row[x] - predicted);
        }
    }
}

// The rows, each behind its filter type, as one zlib stream in one chunk.
void write_data_chunk(std::vector<std::uint8_t>& file, const std::uint8_t* indices, int width, int height,
                      std::size_t stride, data_compressor& c)
{
    const std::size_t start = begin_chunk(file, "IDAT", 0);
    if (!c.smallest) {
        filter_rows(no_filter, indices, width, height, stride, c.rows);
        c.stream.compress(c.rows.data(), c.rows.size(), file);
    } else {
        c.kept.clear();
        for (const std::uint8_t filter : smallest_filters) {
            filter_rows(filter, indices, width, height, stride, c.rows);
            c.trial.clear();
            c.stream.compress(c.rows.data(), c.rows.size(), c.trial);
            if (c.kept.empty() || c.trial.size() < c.kept.size())
                c.kept.swap(c.trial);
        }
        file.insert(file.end(), c.kept.begin(), c.kept.end());
    }
    byte_order::put_be32(file.data() + start, static_cast<std::uint32_t>(file.size() - start - 8));
    end_chunk(file, start);
}

void write_end_chunk(std::vector<std::uint8_t>& file)
{
    end_chunk(file, begin_chunk(file, "IEND", 0));
}

std::unique_ptr<image_writer> make_png_writer(const writer_settings& settings)
{
    return std::make_unique<png_writer>(settings);
}

} // namespace

png_writer::png_writer(const writer_settings& settings) : compressor_(std::make_unique<compressor>(settings)) {}

png_writer::~png_writer() = default;

void png_writer::write(const std::uint8_t* indices, int width, int height, std::size_t stride,
                       const palette_tables& palette, std::vector<std::uint8_t>& file)
{
    file.clear();
    file.insert(file.end(), signature, signature + sizeof signature);
    write_header_chunk(file, width, height);
    write_palette_chunk(file, palette);
    write_physical_size_chunk(file);
    write_data_chunk(file, indices, width, height, stride, *compressor_);
    write_end_chunk(file);
}

// ---- reading ---------------------------------------------------------------

namespace {

// One chunk of a file, as the walk found it: whole, its CRC right.
struct chunk {
    std::size_t at;        // where its length field starts
    std::uint32_t length;  // of its data
    char type[4];
    const std::uint8_t* data;

    bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

// The chunks from the signature to IEND, each whole and its CRC right, IHDR
// first and the size it gives the wanted one; or why the file is none to
// read. The one walk over the file: the checks, the palette and the copy
// for the decoder all go by its list.
std::string walk_chunks(const std::uint8_t* bytes, std::size_t size, int width, int height, std::vector<chunk>& chunks)
{
    for (std::size_t at = sizeof signature;;) {
        if (size - at < 12)
            return "cut short";
        chunk c{at, byte_order::be32(bytes + at), {}, bytes + at + 8};
        std::memcpy(c.type, bytes + at + 4, 4);
        if (c.length > size - at - 12)
            return "cut short";
        if (deflate_codec::crc32(0, bytes + at + 4, c.length + 4) != byte_order::be32(c.data + c.length))
            return "bad CRC in " + std::string(c.type, 4);
        if (chunks.empty()) {
            if (!c.is("IHDR") || c.length != 13)
                return not_an_image_fault();
            const std::uint32_t w = byte_order::be32(c.data), h = byte_order::be32(c.data + 4);
            if (w != std::uint32_t(width) || h != std::uint32_t(height))
                return wrong_size_fault(w, h, width, height);
        }
        chunks.push_back(c);
        at += 12 + c.length;
        if (c.is("IEND"))
            return "";
    }
}

// Far more than any page's rows inflate to (16-bit RGBA, interlaced), for
// a page's size: a 256 x 256 one's, times its area's ratio to that.
std::size_t most_inflated(int width, int height)
{
    return (std::size_t{1} << 20) / (256 * 256) * std::max<std::size_t>(std::size_t(width) * std::size_t(height), 256 * 256);
}

// What the decoder does not check: the zlib stream's Adler-32, and that it
// inflates at all.
std::string stream_fault(const std::vector<chunk>& chunks, int width, int height)
{
    std::vector<std::uint8_t> stream;
    for (const chunk& c : chunks)
        if (c.is("IDAT"))
            stream.insert(stream.end(), c.data, c.data + c.length);
    if (stream.size() < 6)
        return "cut short";
    std::vector<std::uint8_t> rows(most_inflated(width, height));
    std::size_t inflated = 0;
    if (!deflate_codec::inflate_raw(stream.data() + 2, stream.size() - 6, rows.data(), rows.size(), inflated))
        return "damaged image data in IDAT";
    if (deflate_codec::adler32(1, rows.data(), inflated) != byte_order::be32(stream.data() + stream.size() - 4))
        return "bad Adler-32 in IDAT";
    return "";
}

// An indexed PNG's palette, and where the decoder is to see the file
// otherwise: read as greyscale of the same depth it gives the indices, and a
// tRNS chunk, whose meaning greyscale would change, becomes unknown
// (transparency is dropped anyway).
struct palette_scan {
    bool indexed = false;
    int colours = 0;                   // entries in PLTE
    std::uint8_t palette[256][3] = {}; // red, green, blue of each
    int bits = 8;                      // bits per index
    std::size_t colour_type_at = 0;    // IHDR's colour type, read as 0 (greyscale)
    std::vector<std::size_t> hidden_at; // the last letter of each tRNS type, read as 'x'
};

palette_scan scan_palette(const std::vector<chunk>& chunks)
{
    palette_scan scan;
    for (const chunk& c : chunks) {
        if (c.is("IDAT") || c.is("IEND"))
            break;
        if (c.is("IHDR")) {
            const std::uint8_t depth = c.data[8];
            scan.bits = depth;
            scan.indexed = c.data[9] == indexed_colour && (depth == 1 || depth == 2 || depth == 4 || depth == 8);
            scan.colour_type_at = c.at + 8 + 9;
        } else if (c.is("PLTE")) {
            scan.colours = static_cast<int>(std::min<std::uint32_t>(c.length, 768) / 3);
            std::copy(c.data, c.data + 3 * scan.colours, &scan.palette[0][0]);
        } else if (c.is("tRNS")) {
            scan.hidden_at.push_back(c.at + 7);
        }
    }
    return scan;
}

bool is_empty_data(const chunk& c)
{
    return c.is("IDAT") && c.length == 0;
}

// Whether the decoder must read a changed copy of the file (decoder_copy)
// rather than the file itself.
bool needs_decoder_copy(const std::vector<chunk>& chunks, const palette_scan& scan)
{
    return scan.indexed || std::any_of(chunks.begin(), chunks.end(), is_empty_data);
}

// The file as the decoder is to read it: without its empty IDAT chunks,
// which carry nothing (the decoder would copy the zero bytes of an empty
// first one before it has a buffer for them), and for an indexed PNG read
// as greyscale, as `scan` says. Anything after IEND stays as it is.
std::vector<std::uint8_t> decoder_copy(const std::uint8_t* bytes, std::size_t size, const std::vector<chunk>& chunks,
                                       const palette_scan& scan)
{
    std::vector<std::uint8_t> copy;
    copy.reserve(size);
    std::size_t kept_to = 0; // bytes before this are in `copy` already, or are to be
    for (const chunk& c : chunks)
        if (is_empty_data(c)) {
            copy.insert(copy.end(), bytes + kept_to, bytes + c.at);
            kept_to = c.at + 12;
        }
    copy.insert(copy.end(), bytes + kept_to, bytes + size);
    // The places changed lie before the first IDAT: nothing before them went.
    if (scan.indexed) {
        copy[scan.colour_type_at] = 0;
        for (const std::size_t at : scan.hidden_at)
            copy[at] = 'x';
    }
    return copy;
}

// An indexed PNG from its indices (decoded as greyscale levels, which at
// depths below 8 are the index times 255 / (2^depth - 1)) and its palette:
// the indices, the palette and their colours; empty, `fault` said, for an
// index past the palette.
decoded_image indexed_image(const std::uint8_t* levels, std::size_t count, const palette_scan& scan, std::string& fault)
{
    const int scale = 255 / ((1 << scan.bits) - 1);
    std::vector<std::uint8_t> indices(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int index = levels[i] / scale;
        if (index >= scan.colours) {
            fault = past_palette_fault(index, scan.colours);
            return {};
        }
        indices[i] = static_cast<std::uint8_t>(index);
    }
    decoded_image image;
    image.pixels = allocate_pixels(3 * count);
    if (!image.pixels)
        return {};
    std::uint8_t* rgb = image.pixels.get();
    for (std::size_t i = 0; i < count; ++i, rgb += 3) {
        const std::uint8_t* entry = scan.palette[indices[i]];
        rgb[0] = entry[0];
        rgb[1] = entry[1];
        rgb[2] = entry[2];
    }
    image.indices = std::move(indices);
    image.colours.assign(&scan.palette[0][0], &scan.palette[0][0] + 3 * scan.colours);
    return image;
}

bool recognises_png(const std::uint8_t* bytes, std::size_t size)
{
    return size >= sizeof signature && std::memcmp(bytes, signature, sizeof signature) == 0;
}

decoded_image read_png(const std::uint8_t* bytes, std::size_t size, int width, int height, std::string& fault)
{
    std::vector<chunk> chunks;
    fault = walk_chunks(bytes, size, width, height, chunks);
    if (fault.empty())
        fault = stream_fault(chunks, width, height);
    if (!fault.empty())
        return {};
    fault = "damaged image data";
    const palette_scan scan = scan_palette(chunks);
    std::vector<std::uint8_t> copy;
    if (needs_decoder_copy(chunks, scan)) {
        copy = decoder_copy(bytes, size, chunks, scan);
        bytes = copy.data();
        size = copy.size();
    }
    decoded_image image;
    image.pixels = image_decoder::decode(bytes, size, scan.indexed ? 1 : 3, width, height);
    if (image.pixels && scan.indexed)
        image = indexed_image(image.pixels.get(), std::size_t(width) * std::size_t(height), scan, fault);
    if (image.pixels)
        fault.clear();
    return image;
}

} // namespace

const image_format_row png_format = {
    "PNG",
    ".png",
    "indexed PNG images",
    "--png",
    "write indexed PNG images, img000.png, ..., which keep\n"
    "the source's palette and indices (with --pack: read them)",
    true,
    make_png_writer,
    recognises_png,
    read_png,
};
