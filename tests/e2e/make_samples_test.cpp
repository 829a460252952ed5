// The sample maker, as the README, the scripts and the page's tests run it:
// its help, the words it refuses, the folder it makes, and the files it
// never writes over.
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <ostream>

namespace e2e {

namespace {

struct samples_case {
    std::string title;
    std::vector<entry> entries;       // there before the run
    std::vector<std::string> words;   // after the program's name
    int status;
    std::vector<std::string> output;  // standard output; for the help its first line
    std::vector<std::string> errors;  // standard error
    std::vector<std::string> created; // every path the run adds, with the pages of each source made
    std::vector<int> pages = {};      // of each source in `created`, in order
};

void PrintTo(const samples_case& c, std::ostream* out) { *out << c.title; }

std::string quoted(const std::string& word)
{
    std::string text = "'";
    for (const char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

struct samples_run {
    int status = -1;
    std::vector<std::string> lines, errors;
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::string::size_type start = 0; start < text.size();) {
        const std::string::size_type end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Runs the sample maker in `dir`, its streams caught in files outside it.
samples_run make_samples_in(const fs::path& dir, const std::vector<std::string>& words)
{
    TempFolder logs;
    std::string command = "cd " + quoted(dir.string()) + " && " + quoted(MAKE_SAMPLES_PATH);
    for (const std::string& word : words)
        command += " " + quoted(word);
    command += " >" + quoted((logs.path() / "out").string()) + " 2>" + quoted((logs.path() / "err").string());
    const int status = std::system(command.c_str());
    samples_run run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.lines = lines_of(test_files::read_text(logs.path() / "out"));
    run.errors = lines_of(test_files::read_text(logs.path() / "err"));
    return run;
}

std::vector<std::string> refused(const std::string& message)
{
    return {message, "Try 'make_samples --help' for more information."};
}

// A user's file where the sample maker would write: it must stay as it is.
const std::string mine = "someone's own file\n";

const std::vector<std::string> demo_set = {"out", "out/checkerboard.tr2", "out/gradients.tr2", "out/rings.tr2"};

std::vector<samples_case> samples_cases()
{
    const std::string usage = "Usage: make_samples FOLDER [FILES PAGES]";
    const std::vector<entry> a_folder = {{"out", folder_entry}};
    return {
        {"help", {}, {"--help"}, 0, {usage}, {}, {}},
        {"short_help", {}, {"-h"}, 0, {usage}, {}, {}},
        {"help_beside_a_folder", {}, {"out", "--help"}, 0, {usage}, {}, {}},
        {"help_after_the_end_of_options_is_a_folder", {}, {"--", "--help"}, 0, {}, {},
         {"--help", "--help/checkerboard.tr2", "--help/gradients.tr2", "--help/rings.tr2"}, {2, 3, 2}},
        {"no_words", {}, {}, 2, {}, refused("make_samples: expected FOLDER, or FOLDER FILES PAGES"), {}},
        {"two_words", {}, {"out", "2"}, 2, {}, refused("make_samples: expected FOLDER, or FOLDER FILES PAGES"), {}},
        {"four_words", {}, {"out", "2", "1", "x"}, 2, {}, refused("make_samples: expected FOLDER, or FOLDER FILES PAGES"), {}},
        {"files_not_a_number", {}, {"d", "x", "y"}, 2, {}, refused("make_samples: invalid number of files 'x'"), {}},
        {"no_files", {}, {"d", "0", "1"}, 2, {}, refused("make_samples: invalid number of files '0'"), {}},
        {"pages_not_a_number", {}, {"d", "1", "2x"}, 2, {}, refused("make_samples: invalid page count '2x'"), {}},
        {"too_many_pages", {}, {"d", "1", "10000"}, 2, {}, refused("make_samples: invalid page count '10000'"), {}},
        {"negative_pages", {}, {"d", "1", "-1"}, 2, {}, refused("make_samples: invalid page count '-1'"), {}},
        {"unknown_option", {}, {"--frobnicate", "out"}, 2, {}, refused("make_samples: unknown option '--frobnicate'"), {}},
        {"empty_folder_name", {}, {""}, 2, {}, refused("make_samples: the FOLDER is empty"), {}},
        {"demo_set_into_a_folder_made", {}, {"out"}, 0, {}, {}, demo_set, {2, 3, 2}},
        {"demo_set_into_a_folder_there", a_folder, {"out"}, 0, {}, {}, {"out/checkerboard.tr2", "out/gradients.tr2", "out/rings.tr2"},
         {2, 3, 2}},
        {"benchmark_sources", {}, {"out", "2", "3"}, 0, {}, {}, {"out", "out/sample00.tr2", "out/sample01.tr2"}, {3, 3}},
        {"folder_in_a_missing_folder", {}, {"no/out"}, 1, {}, {"make_samples: unable to make the folder no/out: No such file or directory"}, {}},
        {"folder_name_taken_by_a_file", {{"out", mine}}, {"out"}, 1, {}, {"make_samples: unable to make the folder out: a file of that name is there"}, {}},
        {"link_in_place_of_the_folder", {{"elsewhere", folder_entry}, {"out", link_to("elsewhere")}}, {"out"}, 1, {},
         {"make_samples: out is a link; name the folder it leads to"}, {}},
        // Nothing is written, not even the files before the one that is there.
        {"a_file_there_already", {{"out/rings.tr2", mine}}, {"out"}, 1, {},
         {"make_samples: out/rings.tr2 is there already; nothing was written"}, {}},
        {"a_link_there_already", {{"out/gradients.tr2", link_to("nowhere")}}, {"out"}, 1, {},
         {"make_samples: out/gradients.tr2 is there already; nothing was written"}, {}},
        {"a_benchmark_source_there_already", {{"out/sample01.tr2", mine}}, {"out", "2", "1"}, 1, {},
         {"make_samples: out/sample01.tr2 is there already; nothing was written"}, {}},
    };
}

class MakeSamples : public ::testing::TestWithParam<samples_case> {};

TEST_P(MakeSamples, WritesWhatItIsAskedOrSaysWhy)
{
    if (!plain_run())
        GTEST_SKIP() << "the sample maker is this machine's own program";
    const samples_case& c = GetParam();
    TempFolder dir;
    make_entries(dir.path(), c.entries);
    const samples_run run = make_samples_in(dir.path(), c.words);
    std::vector<std::string> lines = run.lines;
    if (c.status == 0 && !c.output.empty()) // the help: its first line stands for the text
        lines.resize(std::min<std::size_t>(lines.size(), 1));
    EXPECT_EQ(lines, c.output);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(run.status, c.status);

    std::set<std::string> expected(c.created.begin(), c.created.end());
    for (const entry& e : c.entries)
        for (fs::path part = e.name; !part.empty(); part = part.parent_path())
            expected.insert(part.generic_string());
    EXPECT_EQ(tree(dir.path()), expected);
    for (const entry& e : c.entries) {
        if (e.bytes == mine) {
            EXPECT_EQ(test_files::read_text(dir.path() / e.name), mine) << e.name << " was written over";
        }
    }
    // Each source whole: the header, then as many pages as its count says.
    std::size_t next = 0;
    for (const std::string& path : c.created) {
        if (!has_extension(path, ".tr2"))
            continue;
        ASSERT_LT(next, c.pages.size()) << path;
        const std::string bytes = test_files::read_text(dir.path() / path);
        const std::size_t pages = static_cast<std::size_t>(c.pages[next++]);
        EXPECT_EQ(bytes.size(), source_writer::pages_offset + pages * source_writer::page_size) << path;
        EXPECT_EQ(bytes.compare(source_format::page_count_offset, 4, std::string{static_cast<char>(pages), 0, 0, 0}), 0) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, MakeSamples, ::testing::ValuesIn(samples_cases()),
                         [](const ::testing::TestParamInfo<samples_case>& info) { return info.param.title; });

} // namespace
} // namespace e2e
