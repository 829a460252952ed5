// A collection spread over jobs as the README shows it: GNU parallel
// starting one run of the program per source, several at once. The jobs
// together must leave byte for byte what one run over the same sources
// leaves, print the same failures, and come back with a status that counts
// the failed jobs, each job's own in the job log.
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"
#include "tools/source_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

struct parallel_case {
    std::string title;
    // The shell line that starts the jobs in the folder of sources: "$0" is
    // the program and "$@" its options; {parallel} and {joblog} stand for
    // GNU parallel and the job log's path.
    std::string command;
    std::vector<std::string> options; // the program's, for the jobs and for the one run alike
    std::vector<std::string> names;   // the sources the jobs are given, as the one run is given them
    std::vector<std::string> made;    // every path both must add beside the sources
};

void PrintTo(const parallel_case& c, std::ostream* out) { *out << c.title; }

// The folder `folder` and the images of its `pages` pages, named with `extension`.
std::vector<std::string> folder_of(const std::string& folder, int pages, const std::string& extension)
{
    std::vector<std::string> paths = {folder};
    for (int page = 0; page < pages; ++page) {
        std::ostringstream name;
        name << folder << "/img" << std::setw(3) << std::setfill('0') << page << extension;
        paths.push_back(name.str());
    }
    return paths;
}

// A source long enough for jobs of it started together to overlap, a name
// with a space, one in capitals that only a search in any letter case
// finds, and a source cut inside its second page, whose job fails.
std::vector<entry> sources()
{
    std::string cut = source(2, 63);
    cut.resize(source_writer::pages_offset + source_writer::page_size + 1000);
    return {{"a.tr2", source(24, 60)}, {"old castle.tr2", source(3, 61)}, {"LEVEL.TR2", source(1, 62)}, {"cut.tr2", cut}};
}

std::vector<parallel_case> parallel_cases()
{
    const auto made = [](const std::string& prefix, const std::string& extension, bool capitals) {
        std::vector<std::string> paths = folder_of(prefix + "a", 24, extension) + folder_of(prefix + "cut", 1, extension) +
                                         folder_of(prefix + "old castle", 3, extension);
        return capitals ? paths + folder_of(prefix + "LEVEL", 1, extension) : paths;
    };
    return {
        // a.tr2 four times, the first four jobs: they take turns in its folder.
        {"names_as_arguments_one_of_them_four_times",
         "{parallel} --will-cite -j 4 --joblog {joblog} \"$0\" \"$@\" ::: a.tr2 a.tr2 a.tr2 *.tr2",
         {"-q"}, {"a.tr2", "a.tr2", "a.tr2", "a.tr2", "cut.tr2", "old castle.tr2"}, made("", ".bmp", false)},
        {"names_from_find_as_png",
         "find . -maxdepth 1 -iname '*.tr2' -print0 | {parallel} -0 --will-cite -j 4 --joblog {joblog} \"$0\" \"$@\"",
         {"-q", "--png", "-t", "1"}, {"./a.tr2", "./cut.tr2", "./old castle.tr2", "./LEVEL.TR2"}, made("", ".png", true)},
        // Every job makes the -o folder if it is missing, all at once.
        {"into_one_output_folder_as_tga",
         "{parallel} --will-cite -j 4 --joblog {joblog} \"$0\" \"$@\" ::: *.tr2 *.TR2",
         {"-q", "--tga", "-o", "out"}, {"a.tr2", "cut.tr2", "old castle.tr2", "LEVEL.TR2"},
         std::vector<std::string>{"out"} + made("out/", ".tga", true)},
    };
}

std::string with(std::string text, const std::string& placeholder, const std::string& value)
{
    for (std::string::size_type at; (at = text.find(placeholder)) != std::string::npos;)
        text.replace(at, placeholder.size(), value);
    return text;
}

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The job log's rows after its header: each one's fields, split at tabs.
std::vector<std::vector<std::string>> job_rows(const fs::path& log)
{
    std::ifstream in(log);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    std::getline(in, line); // Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

class ParallelRuns : public ::testing::TestWithParam<parallel_case> {};

TEST_P(ParallelRuns, LeaveWhatOneRunLeavesAndCountTheFailedJobs)
{
    const parallel_case& c = GetParam();
    if (windows_paths() || emulated() || !plain_run())
        GTEST_SKIP() << "GNU parallel starts this machine's program itself";
    TempFolder jobs, one, logs;
    make_entries(jobs.path(), sources());
    make_entries(one.path(), sources());
    const fs::path joblog = logs.path() / "jobs.log";

    run_options spread;
    spread.wrapper = {"sh", "-c", with(with(c.command, "{parallel}", GNU_PARALLEL_PROGRAM), "{joblog}", "'" + joblog.string() + "'")};
    spread.arguments = c.options;
    const run_result parallel = run_in(jobs.path(), spread);
    run_options whole;
    whole.arguments = c.options + std::vector<std::string>{"-k"} + c.names;
    const run_result reference = run_in(one.path(), whole);

    ASSERT_FALSE(parallel.timed_out);
    EXPECT_EQ(parallel.errors, std::vector<std::string>{}) << "GNU parallel said something of its own";
    EXPECT_EQ(reference.status, 1);
    EXPECT_EQ(parallel.status, 1) << "one failed job";
    EXPECT_EQ(sorted(parallel.lines), sorted(reference.lines));
    const std::vector<std::vector<std::string>> rows = job_rows(joblog);
    EXPECT_EQ(rows.size(), c.names.size());
    for (const std::vector<std::string>& row : rows) {
        ASSERT_EQ(row.size(), 9u) << ::testing::PrintToString(row);
        const bool cut = row[8].size() >= 7 && row[8].compare(row[8].size() - 7, 7, "cut.tr2") == 0;
        EXPECT_EQ(row[6], cut ? "1" : "0") << row[8];
    }

    std::vector<std::string> expected = c.made;
    for (const entry& e : sources())
        expected.push_back(e.name);
    EXPECT_EQ(tree(one.path()), std::set<std::string>(expected.begin(), expected.end()));
    ASSERT_EQ(tree(jobs.path()), tree(one.path()));
    for (const std::string& path : tree(one.path())) {
        if (!fs::is_regular_file(one.path() / path))
            continue;
        EXPECT_TRUE(test_files::read_bytes(jobs.path() / path) == test_files::read_bytes(one.path() / path)) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ParallelRuns, ::testing::ValuesIn(parallel_cases()),
                         [](const ::testing::TestParamInfo<parallel_case>& info) { return info.param.title; });

} // namespace
} // namespace e2e
