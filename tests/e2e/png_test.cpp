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

INSTANTIATE_TEST_SUITE_P(PngCases, Conversion, ::testing::ValuesIn(in_format(cases(), "png")), case_title);
INSTANTIATE_TEST_SUITE_P(PngFaults, Conversion, ::testing::ValuesIn(in_format(fault_cases(), "png")), case_title);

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

} // namespace
} // namespace e2e
