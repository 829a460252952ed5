// The default format's own part of the end-to-end cases: the BMP a page must
// become, byte for byte, worked out here from the source alone. The cases of
// conversion_test.cpp and faults_test.cpp run in it.
#include "format/bmp.h"
#include "tests/e2e/oracles.h"
#include "tools/source_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

namespace {

// The BMP a page of a source must become, worked out here on its own from
// the source bytes: 54 fixed header bytes, then the rows bottom-up in B, G, R.
std::vector<std::uint8_t> expected_bmp(const std::string& source_bytes, std::size_t page_number)
{
    std::vector<std::uint8_t> file = {
        'B', 'M', 0x36, 0x00, 0x03, 0x00, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0,
        1, 0, 24, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x25, 0x2E, 0, 0, 0x25, 0x2E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto level = [&](std::size_t at) { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(source_bytes[at]) * 4); };
    const std::size_t start = source_writer::pages_offset + page_number * source_writer::page_size;
    for (int row = 255; row >= 0; --row) {
        for (int x = 0; x < 256; ++x) {
            const auto index = static_cast<std::uint8_t>(source_bytes[start + row * 256 + x]);
            file.push_back(level(4 + 3 * index + 2));
            file.push_back(level(4 + 3 * index + 1));
            file.push_back(level(4 + 3 * index));
        }
    }
    return file;
}

bool bmp_is_exact(const std::vector<std::uint8_t>& file, const std::string& source_bytes, std::size_t page_number)
{
    return file == expected_bmp(source_bytes, page_number);
}

// The end-to-end checks of every image find the BMPs' here.
[[maybe_unused]] const bool registered = register_image_oracle(&bmp_format, {bmp_is_exact});

} // namespace
} // namespace e2e
