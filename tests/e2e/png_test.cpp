// Every conversion case again with --png: the same lines and files with
// imgNNN.png for imgNNN.bmp, each PNG exact (as worked out here) and passed
// by pngcheck; the files the same on every program and thread count, with
// --best too.
#include "bench/texture_pages.h"
#include "format/png.h"
#include "tests/e2e/conversion_cases.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace e2e {

namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The indices of rows of 256, each behind its filter type (0 to 4, as the
// PNG format defines them); empty for another type.
std::vector<std::uint8_t> unfiltered(const std::vector<std::uint8_t>& rows)
{
    constexpr std::size_t width = 256;
    std::vector<std::uint8_t> indices;
    for (std::size_t y = 0; (y + 1) * (width + 1) <= rows.size(); ++y) {
        const std::uint8_t type = rows[y * (width + 1)];
        if (type > 4)
            return {};
        for (std::size_t x = 0; x < width; ++x) {
            const int a = x > 0 ? indices[y * width + x - 1] : 0, b = y > 0 ? indices[(y - 1) * width + x] : 0,
                      c = x > 0 && y > 0 ? indices[(y - 1) * width + x - 1] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            const int predicted[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
            indices.push_back(static_cast<std::uint8_t>(rows[y * (width + 1) + 1 + x] + predicted[type]));
        }
    }
    return indices;
}

// Whether `file` is the PNG a page of a source must become, worked out here
// on its own: the signature; IHDR (256 x 256, 8-bit, indexed), PLTE (the
// levels x 4), pHYs (11813 per metre), IDAT, IEND, each with its CRC; the
// image data inflating to 256 rows, each behind a filter type, that
// unfilter to the page's, top first.
bool png_is_exact(const std::vector<std::uint8_t>& file, const std::string& source_bytes, std::size_t page_number)
{
    using bytes = std::vector<std::uint8_t>;
    bytes palette;
    for (std::size_t i = 0; i < 768; ++i)
        palette.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(source_bytes[4 + i]) * 4));
    const std::size_t start = source_writer::pages_offset + page_number * source_writer::page_size;
    const bytes page(source_bytes.begin() + start, source_bytes.begin() + start + source_writer::page_size);
    const std::size_t rows_size = 257 * 256;
    const std::pair<std::string, bytes> expected[] = {
        {"IHDR", {0, 0, 1, 0, 0, 0, 1, 0, 8, 3, 0, 0, 0}}, {"PLTE", palette}, {"pHYs", {0, 0, 0x2E, 0x25, 0, 0, 0x2E, 0x25, 1}},
        {"IDAT", page}, {"IEND", {}}};
    const bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || !std::equal(signature.begin(), signature.end(), file.begin()))
        return false;
    std::size_t at = 8;
    for (const auto& [type, data] : expected) {
        if (at + 12 > file.size() || at + 12 + be32(file, at) > file.size())
            return false;
        const std::uint32_t length = be32(file, at);
        const bytes chunk_data(file.begin() + at + 8, file.begin() + at + 8 + length);
        if (std::string(file.begin() + at + 4, file.begin() + at + 8) != type ||
            be32(file, at + 8 + length) != crc32(0, file.data() + at + 4, 4 + length))
            return false;
        bytes content = chunk_data;
        if (type == "IDAT") {
            content.assign(rows_size + 1, 0); // one byte more shows a longer stream
            uLongf size = static_cast<uLongf>(content.size());
            if (uncompress(content.data(), &size, chunk_data.data(), static_cast<uLong>(chunk_data.size())) != Z_OK ||
                size != rows_size)
                return false;
            content.resize(size);
            content = unfiltered(content);
        }
        if (content != data)
            return false;
        at += 12 + length;
    }
    return at == file.size();
}

// pngcheck's verdict on the files: empty when it finds no error. The
// conversion cases run it on every PNG they make.
std::string pngcheck_errors(const fs::path& dir, const std::vector<std::string>& paths)
{
    std::string command = PNGCHECK_PROGRAM " -v";
    for (const std::string& path : paths)
        command += " '" + (dir / path).string() + "'";
    const fs::path report = dir / "pngcheck.txt";
    const int status = std::system((command + " >'" + report.string() + "' 2>&1").c_str());
    const std::string text = test_files::read_text(report);
    fs::remove(report);
    return status == 0 ? "" : text;
}

// The end-to-end checks of every image find the PNGs' here.
[[maybe_unused]] const bool registered = register_image_oracle(&png_format, {png_is_exact, pngcheck_errors});

INSTANTIATE_TEST_SUITE_P(PngCases, Conversion, ::testing::ValuesIn(in_format(cases(), &png_format)), case_title);
INSTANTIATE_TEST_SUITE_P(PngFaults, Conversion, ::testing::ValuesIn(in_format(fault_cases(), &png_format)), case_title);

// Every file below `dir`, by its path inside it, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> files_below(const fs::path& dir)
{
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (item.is_regular_file())
            files[fs::relative(item.path(), dir).string()] = test_files::read_bytes(item.path());
    return files;
}

// The PNG files depend on nothing but the source: not on the machine, the
// system, the number of threads, or the memory that leaves room for fewer
// of them. This build's own Linux program, on one thread, writes the files
// every other program and thread count must match.
TEST(PngBytes, TheSameOnEveryProgramAndThreadCount)
{
    TempFolder dir;
    // c.tr2 holds more pages than the workers that fit in the smallest
    // limited row have slots (two each), so that every slot's image is made,
    // and nearly a page for each worker in the others.
    const std::vector<entry> entries = {{"src/a.tr2", source(9, 80)}, {"src/b.tr2", source(3, 81)}, {"src/c.tr2", source(240, 82)}};
    make_entries(dir.path(), entries);
    const std::string reference = std::string("cd '") + dir.path().string() + "' && '" + VEXAPAGE_EXE_PATH +
                                  "' -q --png -t 1 -o reference src";
    ASSERT_EQ(std::system(reference.c_str()), 0) << reference;
    const auto expected = files_below(dir.path() / "reference");
    ASSERT_EQ(expected.size(), 252u);
#ifdef VEXAPAGE_SANITIZED
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    const struct {
        const char* threads;
        rlim_t address_space;
    } runs[] = {
        {"1", RLIM_INFINITY}, {"4", RLIM_INFINITY}, {"0", RLIM_INFINITY},
        // Room for about sixty workers' stacks, writers and slots, not for
        // 256: fewer do the work, with the same files.
        {"256", rlim_t{100} << 20},
        // Room for every worker, whose first pages must then ask for no
        // memory of their own: what is left once the last of them is made
        // may be less than a page's rows for each (and a C library's arena
        // for each is out of the question).
        {"256", rlim_t{800000} << 10}, {"256", rlim_t{1000000} << 10}, {"256", rlim_t{1} << 30},
        {"256", rlim_t{1400000} << 10}, {"256", rlim_t{2000000} << 10}, {"256", rlim_t{3000000} << 10},
        {"256", rlim_t{4000000} << 10},
    };
    for (const auto& run : runs) {
        const std::string title = std::string(run.threads) + " threads" +
                                  (run.address_space != RLIM_INFINITY ? " in " + std::to_string(run.address_space >> 20) + " MiB" : "");
        // The limit bounds the emulator's, Wine's or the launcher's own
        // mappings too, and a sanitized program reserves far more than it uses.
        if (run.address_space != RLIM_INFINITY && (!plain_run() || emulated() || sanitized))
            continue;
        const std::string out = "t" + std::string(run.threads) +
                                (run.address_space != RLIM_INFINITY ? "_in_" + std::to_string(run.address_space >> 10) + "k" : "");
        run_options options;
        options.arguments = {"-q", "--png", "--threads", run.threads, "-o", out, "src"};
        options.address_space = run.address_space;
        const run_result result = run_in(dir.path(), options);
        EXPECT_EQ(result.status, 0) << title << ": " << ::testing::PrintToString(result.lines);
        EXPECT_TRUE(result.lines.empty()) << title;
        EXPECT_TRUE(files_below(dir.path() / out) == expected) << "the files differ on " << title;
    }
}

// --best: files the check of PNGs takes for their pages, smaller in all than
// --png's, and the same bytes on every program (the reference is this
// build's Linux program) whether the pages are written on this thread or on
// workers. Pages in ramps of shades and a pattern of x ^ y, whose rows the
// sub or the Paeth filter makes smaller, and noise, which none does.
TEST(PngBytes, BestIsSmallerAndTheSameOnEveryProgramAndThreadCount)
{
    TempFolder dir;
    std::vector<source_writer::page> textures;
    for (std::uint64_t page = 0; page < 4; ++page)
        textures.push_back(texture_pages::make_page(page));
    textures.emplace_back(source_writer::page_size);
    for (std::size_t i = 0; i < source_writer::page_size; ++i)
        textures.back()[i] = static_cast<std::uint8_t>(i % 256 ^ i / 256);
    const std::vector<entry> entries = {{"src/a.tr2", make_source(texture_pages::ramp_palette(), textures)},
                                        {"src/b.tr2", source(2, 83)}};
    make_entries(dir.path(), entries);
    const std::string reference = std::string("cd '") + dir.path().string() + "' && '" + VEXAPAGE_EXE_PATH +
                                  "' -q --png --best -t 1 -o reference src && '" + VEXAPAGE_EXE_PATH +
                                  "' -q --png -t 1 -o usual src";
    ASSERT_EQ(std::system(reference.c_str()), 0) << reference;
    const auto expected = files_below(dir.path() / "reference"), usual = files_below(dir.path() / "usual");
    ASSERT_EQ(expected.size(), 7u);
    std::size_t best_bytes = 0, usual_bytes = 0;
    for (const auto& [path, bytes] : expected) {
        const entry& source = path[0] == 'a' ? entries[0] : entries[1];
        EXPECT_TRUE(png_is_exact(bytes, source.bytes, std::stoul(path.substr(path.size() - 7, 3)))) << path;
        best_bytes += bytes.size();
        usual_bytes += usual.at(path).size();
    }
    EXPECT_LT(best_bytes, usual_bytes);
    for (const char* threads : {"1", "4"}) {
        run_options options;
        options.arguments = {"-q", "--png", "--best", "-t", threads, "-o", std::string("t") + threads, "src"};
        const run_result result = run_in(dir.path(), options);
        EXPECT_EQ(result.status, 0) << threads << " threads: " << ::testing::PrintToString(result.errors);
        EXPECT_TRUE(result.lines.empty()) << threads << " threads";
        EXPECT_TRUE(files_below(dir.path() / (std::string("t") + threads)) == expected)
            << "the files differ on " << threads << " threads";
    }
}

} // namespace
} // namespace e2e
