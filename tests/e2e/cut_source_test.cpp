// A source cut short stops every reader at the same page: each format's
// conversion, on one thread and on several, saves the pages before the cut
// and fails there; --info and --json fail on it as the conversion does.
#include "tests/e2e/cut_sources.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

// Each case is one three-page source cut to its first `size` bytes. The test below writes it as
// a.tr2, converts it in every format and then asks for its information, expecting `whole` pages
// before the failure, so a row's two numbers must agree.
std::string cut_source::bytes() const { return source(3, 91).substr(0, size); }

std::vector<cut_source> cut_sources()
{
    constexpr std::size_t header = source_writer::pages_offset, page = source_writer::page_size;
    // The last number counts complete pages: header + 2 * page - 1 leaves the second page a byte
    // short, so 1; one byte more completes it, so 2, and the run still fails for want of the
    // third.
    return {{"in_the_palette", 500, 0},
            {"one_byte_short_of_the_header", header - 1, 0},
            {"at_the_end_of_the_header", header, 0},
            {"one_byte_into_the_first_page", header + 1, 0},
            {"one_byte_short_of_the_second_page", header + 2 * page - 1, 1},
            {"at_the_end_of_the_second_page", header + 2 * page, 2},
            {"one_byte_short_of_the_last", header + 3 * page - 1, 2}};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's own namespace,
// outside the unnamed one.
void PrintTo(const cut_source& c, std::ostream* out) { *out << c.title; }

namespace {

class CutSource : public ::testing::TestWithParam<cut_source> {};

TEST_P(CutSource, EveryReaderStopsAtTheSamePage)
{
    const cut_source& c = GetParam();
    const std::vector<entry> entries = {{"a.tr2", c.bytes()}};
    for (const image_format format : image_formats()) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(format->name) + " on " + threads + " threads");
            // A new folder for each run, so that images of an earlier format or thread count
            // cannot be taken for this run's.
            TempFolder dir;
            make_entries(dir.path(), entries);
            run_options options;
            options.arguments = format_arguments(format) + std::vector<std::string>{"-t", threads};
            const run_result result = run_in(dir.path(), options);
            // The folder is expected even when no page is whole: with `whole` 0 it is all the run
            // adds.
            std::vector<std::string> tail, created = {"a"};
            for (int k = 0; k < c.whole; ++k) {
                char image[32];
                std::snprintf(image, sizeof image, "a/img%03d%s", k, format->extension);
                tail.push_back(std::string("Saving : {dir}/") + image);
                created.push_back(image);
            }
            tail.push_back("Unable to read a.tr2");
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.lines, expected_output(tail, dir.path(), format));
            expect_tree(dir.path(), entries, created);
        }
    }
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--info --json" : "--info");
        TempFolder dir;
        make_entries(dir.path(), entries);
        run_options options;
        options.arguments = {"--info"};
        if (json)
            options.arguments.push_back("--json");
        const run_result result = run_in(dir.path(), options);
        EXPECT_EQ(result.status, 1);
        if (json) {
            // ordered_json keeps "path" before "error"; plain json would sort the keys and the
            // text would differ.
            const std::string failed = nlohmann::ordered_json{{"path", "a.tr2"}, {"error", "Unable to read a.tr2"}}.dump();
            EXPECT_EQ(result.lines, std::vector<std::string>{failed});
            EXPECT_EQ(result.errors, std::vector<std::string>{"Unable to read a.tr2"});
        } else {
            EXPECT_EQ(result.lines, info_banner + std::vector<std::string>{"Unable to read a.tr2"});
        }
        // Unlike a conversion, this leaves not even the folder "a" behind.
        expect_tree(dir.path(), entries, {});
    }
}

// Titles become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cuts, CutSource, ::testing::ValuesIn(cut_sources()),
                         [](const ::testing::TestParamInfo<cut_source>& info) { return info.param.title; });

} // namespace
} // namespace e2e
