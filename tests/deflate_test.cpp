// The PNG writer's compressor and checksums: the checksums against their
// published check values and piece by piece, the streams inflated back by
// zlib, a decoder apart from the compressor.
#include "format/deflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

bytes bytes_of(const char* text)
{
    return bytes(text, text + std::strlen(text));
}

struct checksum_case {
    const char* name;
    bytes data;
    std::uint32_t crc32;
    std::uint32_t adler32;
};

void PrintTo(const checksum_case& c, std::ostream* out) { *out << c.name; }

class Checksums : public ::testing::TestWithParam<checksum_case> {};

// Whole, and in two pieces at every split: the running value carries over.
TEST_P(Checksums, MatchTheirCheckValuesWholeAndInPieces)
{
    const checksum_case& c = GetParam();
    EXPECT_EQ(deflate_codec::crc32(0, c.data.data(), c.data.size()), c.crc32);
    EXPECT_EQ(deflate_codec::adler32(1, c.data.data(), c.data.size()), c.adler32);
    for (std::size_t split = 0; split <= c.data.size(); ++split) {
        const std::uint8_t* rest = c.data.data() + split;
        const std::size_t rest_size = c.data.size() - split;
        EXPECT_EQ(deflate_codec::crc32(deflate_codec::crc32(0, c.data.data(), split), rest, rest_size), c.crc32) << split;
        EXPECT_EQ(deflate_codec::adler32(deflate_codec::adler32(1, c.data.data(), split), rest, rest_size), c.adler32) << split;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Checksums,
                         ::testing::Values(checksum_case{"empty", {}, 0x00000000u, 0x00000001u},
                                           checksum_case{"check_string", bytes_of("123456789"), 0xCBF43926u, 0x091E01DEu},
                                           checksum_case{"iend_type", bytes_of("IEND"), 0xAE426082u, 0x02D70121u},
                                           // Each byte 255: Adler-32's sums wrap at 65521 within the run.
                                           checksum_case{"bytes_255", bytes(600, 0xFF), 0xD219BF96u, 0xB71F55C7u}),
                         [](const ::testing::TestParamInfo<checksum_case>& info) { return std::string(info.param.name); });

bytes inflated(const bytes& stream, std::size_t size)
{
    bytes out(size + 1);
    uLongf out_size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &out_size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(out_size);
    return out;
}

// Each level's stream, appended after what the buffer held, inflates back
// to the data; the compressor, used again, gives the same bytes again.
TEST(ZlibCompressor, StreamsInflateBackAfterWhatTheBufferHeld)
{
    std::uint32_t noise = 99;
    bytes mixed(70000);
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = static_cast<std::uint8_t>(i < 30000 ? i / 300 : (noise = noise * 1103515245 + 12345) >> 16);
    const bytes prefix = bytes_of("held");
    for (const int level : {1, 6, 12}) {
        deflate_codec::compressor compressor(level);
        for (const bytes& data : {bytes(), bytes(65792, 0), mixed}) {
            bytes out = prefix;
            compressor.compress(data.data(), data.size(), out);
            ASSERT_GT(out.size(), prefix.size() + 6) << level;
            EXPECT_EQ(bytes(out.begin(), out.begin() + 4), prefix) << level;
            const bytes stream(out.begin() + 4, out.end());
            EXPECT_EQ(inflated(stream, data.size()), data) << level << " " << data.size();
            bytes again;
            compressor.compress(data.data(), data.size(), again);
            EXPECT_EQ(again, stream) << level << " " << data.size();
        }
    }
}

} // namespace
