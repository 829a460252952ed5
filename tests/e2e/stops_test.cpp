// Runs stopped by a signal: a conversion finishes the image in hand, and a
// pack leaves the source either as it was or wholly the new one.
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>

namespace e2e {

namespace {

using test_files::read_text;

struct stop_case {
    int signal_number;
    int at_line;                // sent when this "Saving" line arrives
    bool as_process_one = false; // the first process of a PID namespace, as in a container without an init
    bool png = false;            // run with --png
    int threads = 0;             // -t, when not 0
};

void PrintTo(const stop_case& c, std::ostream* out)
{
    *out << strsignal(c.signal_number) << " at line " << c.at_line << (c.as_process_one ? " as process 1" : "")
         << (c.png ? " writing PNG" : "") << (c.threads ? " on " + std::to_string(c.threads) + " threads" : "");
}

// Three sources of 80 pages; the signal goes out when the k-th "Saving" line
// arrives, never after a sleep, so the cases do not depend on timing.
class Stop : public ::testing::TestWithParam<stop_case> {};

TEST_P(Stop, FinishesTheImageInHandAndEndsAsStopped)
{
    const stop_case& c = GetParam();
    // Wine turns SIGINT into the console's Ctrl-C event for the Windows
    // program; the other signals it does not pass on.
    const bool wine_ctrl_c = windows_paths() && c.signal_number == SIGINT && !c.as_process_one;
    if (!plain_run() && !wine_ctrl_c)
        GTEST_SKIP() << "signals go to the program itself, run directly";
    if (c.as_process_one && !root())
        GTEST_SKIP() << "a PID namespace of its own needs root";
    if (c.as_process_one && emulated())
        GTEST_SKIP() << "QEMU as process 1 waits for ever on the default action the system drops for it";
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(80, 40)}, {"b.tr2", source(80, 41)}, {"c.tr2", source(80, 42)}};
    make_entries(dir.path(), entries);
    const std::string saving_prefix = shown("Saving : {dir}/", dir.path());
    int saving_lines = 0;
    run_options stop;
    if (c.as_process_one)
        stop.wrapper = {"unshare", "--pid", "--fork"};
    if (c.png)
        stop.arguments = {"--png"};
    if (c.threads)
        stop.arguments.insert(stop.arguments.end(), {"-t", std::to_string(c.threads)});
    stop.on_line = [&](const std::string& line, pid_t started) {
        if (line.rfind(saving_prefix, 0) == 0 && ++saving_lines == c.at_line) {
            const pid_t program = c.as_process_one ? only_child(started) : started;
            kill(program, c.signal_number);
            kill(program, c.signal_number); // a second stop must not spoil the first
        }
        return true;
    };
    const run_result result = run_in(dir.path(), stop);
    ASSERT_FALSE(result.timed_out);
    if (wine_ctrl_c) {
        EXPECT_EQ(result.status, 0xC000013A & 0xFF) << "STATUS_CONTROL_C_EXIT, of which Wine passes on the low byte";
    } else if (c.as_process_one && c.signal_number != SIGKILL) {
        EXPECT_EQ(result.status, 128 + c.signal_number) << "the system drops the signal's own default action for process 1";
    } else if (c.as_process_one) {
        EXPECT_EQ(result.signal, SIGKILL) << "unshare dies as its child did";
    } else {
        EXPECT_EQ(result.signal, c.signal_number);
    }

    // The images the lines name must all be there, exact, the one in hand
    // finished too. Only SIGKILL, which no program can handle, may fall
    // between an image and its line: then the last named may be missing,
    // or the one after it there without its line, never cut; at most the
    // "<image>.new" of each is left, and those of the pages the workers were
    // writing ahead.
    std::vector<std::string> named;
    for (const std::string& line : result.lines)
        if (line.rfind(saving_prefix, 0) == 0) {
            named.push_back(line.substr(saving_prefix.size()));
            std::replace(named.back().begin(), named.back().end(), '\\', '/');
        }
    ASSERT_GE(named.size(), static_cast<std::size_t>(c.at_line));
    EXPECT_LT(named.size(), 240u) << "the run went on after the stop";
    const std::set<std::string> found = tree(dir.path());
    for (std::size_t i = 0; i < named.size(); ++i) {
        const bool last = i + 1 == named.size();
        if (last && c.signal_number == SIGKILL && !found.count(named[i]))
            continue;
        ASSERT_TRUE(found.count(named[i])) << named[i] << " is missing";
        EXPECT_TRUE(image_is_exact(dir.path(), entries, named[i])) << named[i] << " is not complete and exact";
    }
    // Nothing else: the sources, their folders and the named images.
    for (const std::string& path : found) {
        const std::string image = path.size() > 4 ? path.substr(0, path.size() - 4) : "";
        const bool unfinished = c.signal_number == SIGKILL && path.size() > 4 &&
                                path.compare(path.size() - 4, 4, ".new") == 0 &&
                                (image == named.back() || !std::count(named.begin(), named.end(), image));
        const bool unnamed_but_whole = c.signal_number == SIGKILL && !std::count(named.begin(), named.end(), path) &&
                                       path.size() > 4 && path.compare(path.size() - 4, 4, c.png ? ".png" : ".bmp") == 0 &&
                                       image_is_exact(dir.path(), entries, path);
        const bool known = std::count(named.begin(), named.end(), path) || unfinished || unnamed_but_whole ||
                           path == "a" || path == "b" || path == "c" ||
                           std::any_of(entries.begin(), entries.end(), [&](const entry& e) { return e.name == path; });
        EXPECT_TRUE(known) << "stray " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Stop,
                         ::testing::Values(stop_case{SIGINT, 1}, stop_case{SIGINT, 40}, stop_case{SIGINT, 80},
                                           stop_case{SIGTERM, 1}, stop_case{SIGTERM, 41}, stop_case{SIGTERM, 80},
                                           stop_case{SIGHUP, 2}, stop_case{SIGHUP, 60}, stop_case{SIGHUP, 81},
                                           stop_case{SIGQUIT, 3}, stop_case{SIGQUIT, 79},
                                           stop_case{SIGKILL, 1}, stop_case{SIGKILL, 50}, stop_case{SIGKILL, 160},
                                           stop_case{SIGTERM, 30, true}, stop_case{SIGINT, 100, true},
                                           stop_case{SIGINT, 40, false, true},
                                           // Pages made and written ahead on worker threads are dropped.
                                           stop_case{SIGTERM, 41, false, true, 4}, stop_case{SIGINT, 79, false, true, 3},
                                           stop_case{SIGKILL, 20, false, true, 4},
                                           // Images written on the converting thread alone.
                                           stop_case{SIGINT, 40, false, false, 1}, stop_case{SIGKILL, 30, false, false, 1}),
                         [](const ::testing::TestParamInfo<stop_case>& info) {
                             return std::string(sigabbrev_np(info.param.signal_number)) + "_at_" +
                                    std::to_string(info.param.at_line) + (info.param.as_process_one ? "_as_process_1" : "") +
                                    (info.param.png ? "_png" : "") +
                                    (info.param.threads ? "_on_" + std::to_string(info.param.threads) + "_threads" : "");
                         });

// ---- stopped packs -----------------------------------------------------------

// Stopped at any moment, a pack leaves the source either as it was or
// wholly the new one, a .orig only if it holds the original, and no other
// file. The stop goes out at a given line, or after a given time.
struct pack_stop_case {
    int signal_number;
    int at_line;      // sent when this line of the run arrives, or
    int after_micros; // this long after the start
};

void PrintTo(const pack_stop_case& c, std::ostream* out)
{
    *out << strsignal(c.signal_number) << " at line " << c.at_line << " after " << c.after_micros << " us";
}

class PackStop : public ::testing::TestWithParam<pack_stop_case> {};

TEST_P(PackStop, SourceIsTheOldOrTheNewAndNothingIsLeft)
{
    const pack_stop_case& c = GetParam();
    const bool wine_ctrl_c = windows_paths() && c.signal_number == SIGINT;
    if (!plain_run() && !wine_ctrl_c)
        GTEST_SKIP() << "signals go to the program itself, run directly";
    TempFolder dir;
    const int pages = 40;
    const std::string original = source(pages, 63);
    std::string edited;
    edited_folder(dir, original, pages, &edited);
    const std::set<std::string> before = tree(dir.path());
    int line_number = 0;
    run_options stop;
    stop.on_line = [&](const std::string&, pid_t started) {
        if (++line_number == c.at_line)
            kill(started, c.signal_number);
        if (line_number == 1 && c.after_micros > 0) {
            usleep(static_cast<useconds_t>(c.after_micros));
            kill(started, c.signal_number);
        }
        return true;
    };
    const run_result result = pack_in(dir.path(), stop);
    ASSERT_FALSE(result.timed_out);
    const std::string now = read_text(dir.path() / "a.tr2");
    EXPECT_TRUE(now == original || now == edited) << "the source is neither the old one nor the new one";
    const bool written = std::find(result.lines.begin(), result.lines.end(), "Writing : a.tr2") != result.lines.end();
    if (written) {
        EXPECT_TRUE(now == edited) << "a stop after the Writing line finds the source complete";
    }
    std::set<std::string> expected = before;
    if (fs::exists(dir.path() / "a.tr2.orig")) {
        EXPECT_TRUE(read_text(dir.path() / "a.tr2.orig") == original);
        expected.insert("a.tr2.orig");
    }
    // Nothing can remove a file after that one: the next pack replaces them.
    for (const char* temporary : {"a.tr2.new", "a.tr2.orig.new"})
        if (c.signal_number == SIGKILL && fs::exists(dir.path() / temporary))
            expected.insert(temporary);
    EXPECT_EQ(tree(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Signals, PackStop,
                         // Lines 1 to 3 are the banner, then per page "Reading" and
                         // "Nearest colours", 83 the last of them; 84 is "Writing".
                         ::testing::Values(pack_stop_case{SIGINT, 4, 0}, pack_stop_case{SIGINT, 41, 0}, pack_stop_case{SIGINT, 83, 0},
                                           pack_stop_case{SIGINT, 84, 0}, pack_stop_case{SIGTERM, 10, 0},
                                           pack_stop_case{SIGTERM, 83, 0}, pack_stop_case{SIGHUP, 60, 0},
                                           pack_stop_case{SIGQUIT, 82, 0}, pack_stop_case{SIGKILL, 50, 0},
                                           pack_stop_case{SIGINT, 0, 20000}, pack_stop_case{SIGTERM, 0, 60000},
                                           pack_stop_case{SIGINT, 0, 90000}, pack_stop_case{SIGTERM, 0, 150000},
                                           pack_stop_case{SIGKILL, 0, 120000}),
                         [](const ::testing::TestParamInfo<pack_stop_case>& info) {
                             return std::string(sigabbrev_np(info.param.signal_number)) + "_at_line_" +
                                    std::to_string(info.param.at_line) + "_after_" + std::to_string(info.param.after_micros) + "_us";
                         });

} // namespace
} // namespace e2e
