// Runs that meet trouble: damaged sources, a full disk, standard output
// that cannot be written, too little memory, folders the program may not
// write or read, and a link where an image goes.
#include "format/bmp.h"
#include "format/png.h"
#include "format/tga.h"
#include "tests/e2e/conversion_cases.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <functional>
#include <set>

namespace e2e {

// A valid source of three pages cut at every boundary of its layout and at
// points in between, and sources whose page count lies.
std::vector<e2e_case> fault_cases()
{
    const std::string whole = source(3, 20);
    struct cut {
        std::size_t length;
        int complete_pages;
    };
    const std::size_t page = source_writer::page_size, pages = source_writer::pages_offset;
    const cut cuts[] = {
        {0, 0}, {2, 0}, {4, 0},                 // inside the header field, at its end
        {5, 0}, {400, 0}, {771, 0},             // inside the palette
        {772, 0}, {1200, 0}, {1795, 0},         // the skipped block, which is not read but must exist
        {1796, 0}, {1799, 0},                   // inside the page count
        {pages, 0}, {pages + 1, 0}, {pages + page / 2, 0}, {pages + page - 1, 0}, // the first page
        {pages + page, 1}, {pages + page + 1, 1}, {pages + 2 * page + 12345, 2},   // later pages
        {pages + 3 * page - 1, 2}};
    std::vector<e2e_case> cases;
    for (const cut& c : cuts) {
        cases.push_back({"cut_at_" + std::to_string(c.length), {{"s.tr2", whole.substr(0, c.length)}},
                         saving("s", 0, c.complete_pages) + std::vector<std::string>{"Unable to read s.tr2"}, 1,
                         images("s", c.complete_pages)});
    }
    const struct {
        const char* title;
        std::int32_t page_count;
        int status;
    } lies[] = {{"count_2147483647", 2147483647, 1}, {"count_minus_2147483648", -2147483647 - 1, 0},
                {"count_minus_1", -1, 0}, {"count_one_more_than_held", 4, 1}};
    for (const auto& lie : lies) {
        const int saved = lie.page_count > 0 ? 3 : 0;
        std::vector<std::string> tail = saving("s", 0, saved);
        if (lie.status == 1)
            tail.push_back("Unable to read s.tr2");
        cases.push_back({lie.title, {{"s.tr2", source_claiming(lie.page_count, 3, 20)}}, tail, lie.status,
                         saved ? images("s", saved) : std::vector<std::string>{"s"}});
    }
    return cases;
}

namespace {

using test_files::read_text;

INSTANTIATE_TEST_SUITE_P(Faults, Conversion, ::testing::ValuesIn(fault_cases()), case_title);
INSTANTIATE_TEST_SUITE_P(OneThreadFaults, Conversion, ::testing::ValuesIn(on_threads(fault_cases(), "1")), case_title);

// A write past a file-size limit fails as on a full disk, whether the limit
// was set for the program alone or by the shell that started it.
TEST(DiskFull, FailedWriteIsReportedAndLeavesNoImage)
{
    if (windows_paths())
        GTEST_SKIP() << "a lowered file-size limit is a Linux-only way to fill the disk";
    // Limits larger than the source, smaller than an image: a BMP, the PNG
    // of a page of noise, which does not compress, or a TGA.
    const struct {
        image_format format;
        rlim_t bytes;
        const char* ulimit; // in blocks of 1024 bytes
    } formats[] = {{&bmp_format, 150000, "ulimit -f 150"}, {&png_format, 40000, "ulimit -f 40"}, {&tga_format, 40000, "ulimit -f 40"}};
    for (const auto& format : formats) {
        run_options program_limit;
        program_limit.file_size = format.bytes;
        run_options shell_limit;
        shell_limit.wrapper = {"sh", "-c", std::string(format.ulimit) + " && exec \"$@\"", "sh"};
        for (run_options limit : {program_limit, shell_limit}) {
            limit.arguments = format_arguments(format.format);
            TempFolder dir;
            const std::vector<entry> entries = {{"a.tr2", source(2, 12)}};
            make_entries(dir.path(), entries);
            const run_result result = run_in(dir.path(), limit);
            const std::string image = std::string("{dir}/a/img000") + format.format->extension;
            EXPECT_EQ(result.lines, expected_output({"Saving : " + image, "Unable to write " + image}, dir.path(), format.format));
            EXPECT_EQ(result.status, 1) << "signal " << result.signal;
            expect_tree(dir.path(), entries, {"a"});
        }
    }
}

// Standard output that cannot take a line ends the run before the image the
// line would have announced; a closed pipe, at SIGPIPE's default action, ends
// it by that signal, as every other tool.
TEST(StandardOutput, ALineThatCannotBeWrittenEndsTheRun)
{
    if (!plain_run())
        GTEST_SKIP() << "standard output handed to the program itself";
    const auto close_at_first_image = [](const std::string& line, pid_t) { return line.rfind("Saving : ", 0) != 0; };
    const struct {
        const char* title;
        output_to output;
        bool ignore_sigpipe;
        std::function<bool(const std::string&, pid_t)> on_line;
        int status, signal;
        const char* reason;
    } cases[] = {
        {"full disk", output_to::dev_full, false, nullptr, 1, 0, "No space left on device"},
        {"closed", output_to::closed, false, nullptr, 1, 0, "Bad file descriptor"},
        {"pipe closed early, SIGPIPE ignored", output_to::pipe, true, close_at_first_image, 1, 0, "Broken pipe"},
        {"pipe closed early", output_to::pipe, false, close_at_first_image, -1, SIGPIPE, nullptr},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const std::vector<entry> entries = {{"a.tr2", source(100, 15)}};
        make_entries(dir.path(), entries);
        run_options options;
        options.output = c.output;
        options.ignore_sigpipe = c.ignore_sigpipe;
        options.on_line = c.on_line;
        const run_result result = run_in(dir.path(), options);
        EXPECT_EQ(result.status, c.status) << c.title;
        EXPECT_EQ(result.signal, c.signal) << c.title;
        if (c.reason) {
            EXPECT_EQ(result.errors, std::vector<std::string>{std::string("vexapage: cannot write to standard output: ") + c.reason}) << c.title;
        }
        // Whatever was written is a run of complete images from the first;
        // the image of the line that failed is not among them.
        std::set<std::string> found = tree(dir.path());
        found.erase("a.tr2");
        found.erase("a");
        int count = 0;
        for (const std::string& image : images("a", 100))
            if (image != "a" && found.erase(image)) {
                EXPECT_EQ(image, images("a", 100)[static_cast<std::size_t>(++count)]) << c.title << ": not from the first";
                EXPECT_TRUE(image_is_exact(dir.path(), entries, image)) << c.title << ": " << image;
            }
        EXPECT_LT(count, 100) << c.title << ": the run did not stop";
        EXPECT_TRUE(found.empty()) << c.title << ": stray " << *found.begin();
    }
}

// Below the address space a run needs, every run that starts must end on the
// memory message with status 1, wherever the shortage strikes; where the
// canvas itself cannot be had, that message is the only line. With PNG on
// worker threads a thread the system cannot give leaves the work to fewer,
// never a crash.
TEST(OutOfMemory, EveryShortageEndsWithTheMemoryMessage)
{
    if (!plain_run())
        GTEST_SKIP() << "an address-space limit only means something for the program run directly";
    if (emulated())
        GTEST_SKIP() << "an address-space limit bounds the emulator's own mappings, which fail first";
#ifdef VEXAPAGE_SANITIZED
    GTEST_SKIP() << "a sanitized program reserves far more address space than it uses";
#endif
    TempFolder dir;
    make_entries(dir.path(), {{"a.tr2", source(2)}, {"b.tr2", source(1, 1)}});
    const std::vector<std::vector<std::string>> runs = {{}, {"--png", "--threads", "4"}};
    for (const std::vector<std::string>& arguments : runs) {
        const std::string title = arguments.empty() ? "BMP" : "PNG on 4 threads";
        const auto run_with = [&](rlim_t bytes) {
            fs::remove_all(dir.path() / "a");
            fs::remove_all(dir.path() / "b");
            run_options limit;
            limit.address_space = bytes;
            limit.arguments = arguments;
            return run_in(dir.path(), limit);
        };
        // The smallest address space in which the run completes ...
        rlim_t low = 1 << 20, high = rlim_t{1} << 32;
        ASSERT_EQ(run_with(high).status, 0) << title;
        while (high - low > 4096) {
            const rlim_t middle = (low + high) / 2;
            const run_result r = run_with(middle);
            ASSERT_NE(r.status, -1) << title << " at " << middle << " bytes: signal " << r.signal;
            (r.status == 0 ? high : low) = middle;
        }
        // ... and every page size below it, down to where the program cannot
        // even be loaded (status 127 and nothing on standard output).
        const std::string message = "Not enough memory for image data !";
        bool canvas_failed = false;
        int loaded = 0;
        for (rlim_t bytes = high - 4096; bytes > 4096; bytes -= 4096) {
            const run_result r = run_with(bytes);
            if (r.status == 127 && r.lines.empty())
                break;
            ++loaded;
            if (r.status == 0)
                continue; // the address space does not shrink in a straight line with the limit
            ASSERT_EQ(r.status, 1) << title << " at " << bytes << " bytes: signal " << r.signal;
            ASSERT_FALSE(r.lines.empty()) << title << " at " << bytes << " bytes";
            ASSERT_EQ(r.lines.back(), message) << title << " at " << bytes << " bytes";
            if (r.lines.size() == 1)
                canvas_failed = true;
        }
        EXPECT_GT(loaded, 0) << title;
        EXPECT_TRUE(canvas_failed) << title << ": no address-space limit made the first allocation fail";
    }
}

// Failures that root's rights would hide: as root, the program runs as nobody.
TEST(ReadOnlyFolder, ImageThatCannotBeCreatedIsReported)
{
    if (root() && windows_paths())
        GTEST_SKIP() << "Wine will not run as nobody in root's prefix";
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(1, 14)}};
    make_entries(dir.path(), entries);
    fs::create_directory(dir.path() / "a");
    if (root())
        give_to_nobody(dir.path());
    fs::permissions(dir.path() / "a", fs::perms::owner_read | fs::perms::owner_exec);
    run_options as_user;
    as_user.unprivileged = true;
    const run_result result = run_in(dir.path(), as_user);
    fs::permissions(dir.path() / "a", fs::perms::owner_all);
    EXPECT_EQ(result.lines, expected_output({"Saving : {dir}/a/img000.bmp", "Unable to create {dir}/a/img000.bmp"}, dir.path()));
    EXPECT_EQ(result.status, 1);
    expect_tree(dir.path(), entries, {"a"});
}

TEST(UnreadableFolder, SearchFailureIsReported)
{
    if (root() && windows_paths())
        GTEST_SKIP() << "Wine will not run as nobody in root's prefix";
    TempFolder dir;
    make_entries(dir.path(), {{"a.tr2", source(1)}});
    if (root())
        give_to_nobody(dir.path());
    fs::permissions(dir.path(), fs::perms::owner_exec);
    run_options as_user;
    as_user.unprivileged = true;
    const run_result result = run_in(dir.path(), as_user);
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(result.lines, expected_output({"Unable to search the current directory"}, dir.path()));
    EXPECT_EQ(result.status, 1);
}

// A link standing where an image goes is refused, never written through.
TEST(LinkedImage, IsRefusedNotWrittenThrough)
{
    if (windows_paths())
        GTEST_SKIP() << "POSIX links";
    TempFolder dir;
    make_entries(dir.path(), {{"a.tr2", source(1, 63)}, {"precious.bmp", "my own picture"}, {"a/img000.bmp", link_to("../precious.bmp")}});
    const run_result result = run_in(dir.path());
    EXPECT_EQ(result.lines, expected_output({"Saving : {dir}/a/img000.bmp", "Unable to create {dir}/a/img000.bmp"}, dir.path()));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_text(dir.path() / "precious.bmp"), "my own picture");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "a/img000.bmp"));
}

} // namespace
} // namespace e2e
