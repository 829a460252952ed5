// Every conversion case again with --png: the same lines and files with
// imgNNN.png for imgNNN.bmp, each PNG exact and passed by pngcheck.
#include "tests/e2e/conversion_cases.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace e2e {

namespace {

std::string bmp_to_png(std::string text)
{
    for (std::string::size_type at; (at = text.find(".bmp")) != std::string::npos;)
        text.replace(at, 4, ".png");
    return text;
}

// The cases again, run with --png.
std::vector<e2e_case> as_png(std::vector<e2e_case> cases)
{
    for (e2e_case& c : cases) {
        c.png = true;
        for (std::string& line : c.tail)
            line = bmp_to_png(line);
        for (std::string& path : c.created)
            path = bmp_to_png(path);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(PngCases, Conversion, ::testing::ValuesIn(as_png(cases())), case_title);
INSTANTIATE_TEST_SUITE_P(PngFaults, Conversion, ::testing::ValuesIn(as_png(fault_cases())), case_title);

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
// system or the number of threads. This build's own Linux program, on one
// thread, writes the files every other program and thread count must match.
TEST(PngBytes, TheSameOnEveryProgramAndThreadCount)
{
    TempFolder dir;
    const std::vector<entry> entries = {{"src/a.tr2", source(9, 80)}, {"src/b.tr2", source(3, 81)}};
    make_entries(dir.path(), entries);
    const std::string reference = std::string("cd '") + dir.path().string() + "' && '" + VEXAPAGE_EXE_PATH +
                                  "' -q --png -t 1 -o reference src";
    ASSERT_EQ(std::system(reference.c_str()), 0) << reference;
    const auto expected = files_below(dir.path() / "reference");
    ASSERT_EQ(expected.size(), 12u);
    for (const char* threads : {"1", "4", "0"}) {
        const std::string out = std::string("t") + threads;
        run_options options;
        options.arguments = {"-q", "--png", "--threads", threads, "-o", out, "src"};
        const run_result result = run_in(dir.path(), options);
        EXPECT_EQ(result.status, 0) << threads << " threads";
        EXPECT_TRUE(result.lines.empty()) << threads << " threads";
        EXPECT_TRUE(files_below(dir.path() / out) == expected) << "the files differ on " << threads << " threads";
    }
}

} // namespace
} // namespace e2e
