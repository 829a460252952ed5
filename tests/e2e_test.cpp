// End-to-end cases: the built program run in temporary folders, checking its
// console lines, exit status and every file it leaves behind.
//
// The program is started through a configurable command, so the same cases
// run against the Windows build under Wine or under valgrind:
//   VEXAPAGE_COMMAND  the words that start it, such as "wine /x/vexapage.exe"
//                     (default: the program built with these tests)
//   VEXAPAGE_PATHS    "windows" when it prints Windows paths (Wine shows / as Z:\)
#include "tools/source_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using source_writer::make_source;
using source_writer::page;
using source_writer::palette;

namespace {

// ---- how the program is run ------------------------------------------------

std::string setting(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

bool windows_paths() { return setting("VEXAPAGE_PATHS", "") == "windows"; }
bool plain_run() { return setting("VEXAPAGE_COMMAND", "").empty(); }

std::vector<std::string> command_words()
{
    std::vector<std::string> words;
    std::istringstream command(setting("VEXAPAGE_COMMAND", VEXAPAGE_EXE_PATH));
    for (std::string word; command >> word;)
        words.push_back(word);
    return words;
}

struct limits {
    rlim_t file_size = RLIM_INFINITY;
    rlim_t address_space = RLIM_INFINITY;
};

struct run_result {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::vector<std::string> lines;
};

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') // the Windows console's line ends
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

run_result run_in(const fs::path& dir, const limits& limit = {})
{
    const std::vector<std::string> words = command_words();
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails like a full disk
        const rlimit fsize{limit.file_size, limit.file_size};
        const rlimit as{limit.address_space, limit.address_space};
        setrlimit(RLIMIT_FSIZE, &fsize);
        setrlimit(RLIMIT_AS, &as);
        std::vector<char*> argv;
        for (const std::string& word : words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    run_result result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.lines = split_lines(text);
    return result;
}

// A line as the program prints it: "{dir}" stands for the folder the run is
// started in, and "/" becomes the platform's separator.
std::string shown(std::string line, const fs::path& dir)
{
    const std::string::size_type at = line.find("{dir}");
    if (at != std::string::npos)
        line.replace(at, 5, (windows_paths() ? "Z:" : "") + dir.string());
    if (windows_paths())
        std::replace(line.begin(), line.end(), '/', '\\');
    return line;
}

const std::vector<std::string> banner = {"Vexapage V1.0", "Texture pages to 24-bit BMP images, one folder per source file.", ""};

std::vector<std::string> expected_output(const std::vector<std::string>& tail, const fs::path& dir)
{
    std::vector<std::string> lines = banner;
    for (const std::string& line : tail)
        lines.push_back(shown(line, dir));
    return lines;
}

// ---- fixtures --------------------------------------------------------------

// Levels use the whole byte, so levels above 63 (which wrap) appear too.
palette test_palette(int seed)
{
    palette levels{};
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<std::uint8_t>(i * 37 + seed * 11 + i / 7);
    return levels;
}

page test_page(int seed)
{
    page p(source_writer::page_size);
    std::uint32_t state = 2463534242u + static_cast<std::uint32_t>(seed) * 7919u;
    for (std::uint8_t& byte : p) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return p;
}

std::vector<page> test_pages(int count, int seed = 0)
{
    std::vector<page> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back(test_page(seed * 1000 + i));
    return pages;
}

std::string source(int pages, int seed = 0) { return make_source(test_palette(seed), test_pages(pages, seed)); }

std::string source_claiming(std::int32_t page_count, int pages, int seed = 0)
{
    return make_source(test_palette(seed), test_pages(pages, seed), page_count);
}

const std::string folder_entry = "<folder>";

struct entry {
    std::string name;
    std::string bytes; // folder_entry for a folder
};

void make_entries(const fs::path& dir, const std::vector<entry>& entries)
{
    for (const entry& e : entries) {
        if (e.bytes == folder_entry)
            fs::create_directory(dir / e.name);
        else
            ASSERT_TRUE(source_writer::write_file((dir / e.name).string(), e.bytes));
    }
}

std::vector<std::uint8_t> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The image a page of a source must become, worked out here on its own from
// the source bytes: 54 fixed header bytes, then the rows bottom-up in B, G, R.
std::vector<std::uint8_t> expected_image(const std::string& source_bytes, std::size_t page_number)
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

// Everything below `dir`, as relative paths with "/".
std::set<std::string> tree(const fs::path& dir)
{
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(dir))
        paths.insert(fs::relative(item.path(), dir).generic_string());
    return paths;
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vexapage-e2e-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        for (const auto& item : fs::recursive_directory_iterator(path_, ignored))
            fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Checks that exactly `created` appeared beside the entries, and that each
// image holds the page of the source named like its folder.
void expect_tree(const fs::path& dir, const std::vector<entry>& entries, const std::vector<std::string>& created)
{
    std::set<std::string> expected(created.begin(), created.end());
    for (const entry& e : entries)
        expected.insert(e.name);
    EXPECT_EQ(tree(dir), expected);

    for (const std::string& path : created) {
        const std::string::size_type slash = path.rfind('/');
        if (slash == std::string::npos || path.compare(path.size() - 4, 4, ".bmp") != 0)
            continue;
        const std::string folder = path.substr(0, slash);
        const auto source = std::find_if(entries.begin(), entries.end(), [&](const entry& e) {
            return e.name.size() == folder.size() + 4 && e.name.compare(0, folder.size(), folder) == 0;
        });
        ASSERT_NE(source, entries.end()) << path;
        const std::size_t page_number = std::stoul(path.substr(slash + 4));
        EXPECT_TRUE(read_bytes(dir / path) == expected_image(source->bytes, page_number)) << path << " differs";
    }
}

// "Saving : {dir}/name/img000.bmp" and so on, for pages first .. last - 1.
std::vector<std::string> saving(const std::string& folder, int first, int last)
{
    std::vector<std::string> lines;
    for (int n = first; n < last; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "img%03d.bmp", n);
        lines.push_back("Saving : {dir}/" + folder + "/" + name);
    }
    return lines;
}

std::vector<std::string> images(const std::string& folder, int count)
{
    std::vector<std::string> paths = {folder};
    for (const std::string& line : saving(folder, 0, count))
        paths.push_back(line.substr(std::string("Saving : {dir}/").size()));
    return paths;
}

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- the table of cases ----------------------------------------------------

struct e2e_case {
    std::string title;
    std::vector<entry> entries;    // what the folder holds before the run
    std::vector<std::string> tail; // lines after the banner
    int status;
    std::vector<std::string> created; // every path the run must add, and nothing else
};

std::vector<e2e_case> cases()
{
    const std::string one_page = source(1, 3);
    std::string cut_in_page = source(2, 4);
    cut_in_page.resize(source_writer::pages_offset + source_writer::page_size + 1000);
    return {
        {"empty_folder", {}, {}, 0, {}},
        {"one_source", {{"a.tr2", source(2)}}, saving("a", 0, 2), 0, images("a", 2)},
        {"two_sources_in_name_order", {{"b.tr2", source(2, 1)}, {"a.tr2", source(1, 2)}},
         saving("a", 0, 1) + saving("b", 0, 2), 0, images("a", 1) + images("b", 2)},
        {"upper_and_mixed_case_extension", {{"LEVEL.TR2", one_page}, {"Mixed.Tr2", source(1, 5)}},
         saving("LEVEL", 0, 1) + saving("Mixed", 0, 1), 0, images("LEVEL", 1) + images("Mixed", 1)},
        {"names_that_only_look_like_sources",
         {{"x.tr2x", one_page}, {"x.tr", one_page}, {"tr2", one_page}, {"x_tr2", one_page}, {"notes.txt", one_page}}, {}, 0, {}},
        {"page_count_zero", {{"zero.tr2", source_claiming(0, 1)}}, {}, 0, {"zero"}},
        {"page_count_negative", {{"neg.tr2", source_claiming(-5, 1)}}, {}, 0, {"neg"}},
        {"data_after_the_pages_is_not_read", {{"a.tr2", source_claiming(1, 2)}}, saving("a", 0, 1), 0, images("a", 1)},
        {"more_than_a_hundred_pages", {{"big.tr2", source(101, 6)}}, saving("big", 0, 101), 0, images("big", 101)},
        {"empty_file", {{"empty.tr2", ""}}, {"Unable to read empty.tr2"}, 1, {"empty"}},
        {"three_byte_file", {{"tiny.tr2", "abc"}}, {"Unable to read tiny.tr2"}, 1, {"tiny"}},
        {"cut_inside_a_page", {{"cut.tr2", cut_in_page}}, saving("cut", 0, 1) + std::vector<std::string>{"Unable to read cut.tr2"}, 1, images("cut", 1)},
        {"page_count_beyond_the_data", {{"lie.tr2", source_claiming(2147483647, 1)}},
         saving("lie", 0, 1) + std::vector<std::string>{"Unable to read lie.tr2"}, 1, images("lie", 1)},
        {"file_where_the_folder_should_be", {{"a.tr2", one_page}, {"a", "not a folder"}},
         {"Saving : {dir}/a/img000.bmp", "Unable to create {dir}/a/img000.bmp"}, 1, {}},
        {"double_extension_folder_is_not_picked_up", {{"x.tr2.tr2", one_page}}, saving("x.tr2", 0, 1), 0, images("x.tr2", 1)},
        {"folder_entry", {{"dir.tr2", folder_entry}}, {"Unable to open dir.tr2"}, 1, {"dir"}},
        {"run_stops_at_the_first_fatal_entry", {{"a.tr2", source(1, 7)}, {"b.tr2", folder_entry}, {"c.tr2", source(1, 8)}},
         saving("a", 0, 1) + std::vector<std::string>{"Unable to open b.tr2"}, 1, images("a", 1) + std::vector<std::string>{"b"}},
        {"mixed_good_and_damaged",
         {{"a.tr2", source(2, 9)}, {"b.tr2", source_claiming(0, 0)}, {"c.tr2", source_claiming(-1, 1)}, {"d.tr2", cut_in_page}},
         saving("a", 0, 2) + saving("d", 0, 1) + std::vector<std::string>{"Unable to read d.tr2"}, 1,
         images("a", 2) + std::vector<std::string>{"b", "c"} + images("d", 1)},
    };
}

void PrintTo(const e2e_case& c, std::ostream* out) { *out << c.title; }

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

class Conversion : public ::testing::TestWithParam<e2e_case> {};

TEST_P(Conversion, PrintsExitsAndWritesAsExpected)
{
    const e2e_case& c = GetParam();
    TempFolder dir;
    make_entries(dir.path(), c.entries);
    const run_result result = run_in(dir.path());
    EXPECT_EQ(result.lines, expected_output(c.tail, dir.path()));
    EXPECT_EQ(result.status, c.status);
    expect_tree(dir.path(), c.entries, c.created);
}

const auto case_title = [](const ::testing::TestParamInfo<e2e_case>& info) { return info.param.title; };
INSTANTIATE_TEST_SUITE_P(Cases, Conversion, ::testing::ValuesIn(cases()), case_title);
INSTANTIATE_TEST_SUITE_P(Faults, Conversion, ::testing::ValuesIn(fault_cases()), case_title);

// ---- cases outside the table -----------------------------------------------

TEST(Rerun, SecondRunWritesTheSameImagesOverTheFirst)
{
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(3, 10)}};
    make_entries(dir.path(), entries);
    const run_result first = run_in(dir.path());
    fs::resize_file(dir.path() / "a" / "img001.bmp", 10); // spoilt between the runs
    const run_result second = run_in(dir.path());
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.lines, first.lines);
    EXPECT_EQ(second.lines, expected_output(saving("a", 0, 3), dir.path()));
    expect_tree(dir.path(), entries, images("a", 3));
}

TEST(DeepFolder, CurrentFolderPastFiveHundredBytesConverts)
{
    if (windows_paths())
        GTEST_SKIP() << "a Windows current folder cannot pass 260 characters";
    TempFolder top;
    fs::path dir = top.path();
    while (dir.string().size() < 600)
        dir /= std::string(60, 'd');
    fs::create_directories(dir);
    const std::vector<entry> entries = {{"deep.tr2", source(1, 11)}};
    make_entries(dir, entries);
    const run_result result = run_in(dir);
    EXPECT_EQ(result.lines, expected_output(saving("deep", 0, 1), dir));
    EXPECT_EQ(result.status, 0);
    expect_tree(dir, entries, images("deep", 1));
}

// Past 260 characters the narrow Windows calls may refuse a path: then the
// image cannot be created and the run says so. Elsewhere it simply converts.
TEST(LongNames, ImagePathPastTwoHundredAndSixtyCharacters)
{
    TempFolder dir;
    const std::string stem(245, 'n');
    const std::vector<entry> entries = {{stem + ".tr2", source(1, 13)}};
    make_entries(dir.path(), entries);
    const run_result result = run_in(dir.path());
    const std::vector<std::string> saved = saving(stem, 0, 1);
    if (windows_paths() && result.status == 1) {
        EXPECT_EQ(result.lines, expected_output(saved + std::vector<std::string>{"Unable to create {dir}/" + stem + "/img000.bmp"}, dir.path()));
        EXPECT_FALSE(fs::exists(dir.path() / stem / "img000.bmp"));
        return;
    }
    EXPECT_EQ(result.lines, expected_output(saved, dir.path()));
    EXPECT_EQ(result.status, 0);
    expect_tree(dir.path(), entries, images(stem, 1));
}

TEST(DiskFull, FailedWriteIsReportedAndLeavesNoImage)
{
    if (windows_paths())
        GTEST_SKIP() << "a lowered file-size limit is a Linux-only way to fill the disk";
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(2, 12)}};
    make_entries(dir.path(), entries);
    limits limit;
    limit.file_size = 150000; // larger than the source, smaller than an image
    const run_result result = run_in(dir.path(), limit);
    EXPECT_EQ(result.lines, expected_output({"Saving : {dir}/a/img000.bmp", "Unable to write {dir}/a/img000.bmp"}, dir.path()));
    EXPECT_EQ(result.status, 1);
    expect_tree(dir.path(), entries, {"a"});
}

TEST(OutOfMemory, CanvasThatCannotBeAllocatedIsTheOnlyLine)
{
    if (!plain_run())
        GTEST_SKIP() << "an address-space limit only means something for the program run directly";
#ifdef VEXAPAGE_SANITIZED
    GTEST_SKIP() << "a sanitized program reserves far more address space than it uses";
#endif
    TempFolder dir;
    make_entries(dir.path(), {{"a.tr2", source(1)}});
    const auto normal = [&](rlim_t bytes) {
        limits limit;
        limit.address_space = bytes;
        const run_result r = run_in(dir.path(), limit);
        return r.status == 0 && r.lines.size() > 3;
    };
    // The smallest address space in which the run completes ...
    rlim_t low = 1 << 20, high = rlim_t{1} << 32;
    ASSERT_TRUE(normal(high));
    while (high - low > 4096) {
        const rlim_t middle = (low + high) / 2;
        (normal(middle) ? high : low) = middle;
    }
    // ... and, a little below it, the first one where the canvas does not fit.
    for (rlim_t bytes = high - 16384; bytes > high - (4 << 20); bytes -= 16384) {
        limits limit;
        limit.address_space = bytes;
        const run_result r = run_in(dir.path(), limit);
        if (!r.lines.empty() && r.lines[0] == "Not enough memory for image data !") {
            EXPECT_EQ(r.lines.size(), 1u);
            EXPECT_EQ(r.status, 1);
            return;
        }
        ASSERT_TRUE(r.status == 1 && !r.lines.empty()) << "run at " << bytes << " bytes ended without a message";
    }
    FAIL() << "no address-space limit made the canvas allocation fail";
}

TEST(ReadOnlyFolder, ImageThatCannotBeCreatedIsReported)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(1, 14)}};
    make_entries(dir.path(), entries);
    fs::create_directory(dir.path() / "a");
    fs::permissions(dir.path() / "a", fs::perms::owner_read | fs::perms::owner_exec);
    const run_result result = run_in(dir.path());
    fs::permissions(dir.path() / "a", fs::perms::owner_all);
    EXPECT_EQ(result.lines, expected_output({"Saving : {dir}/a/img000.bmp", "Unable to create {dir}/a/img000.bmp"}, dir.path()));
    EXPECT_EQ(result.status, 1);
    expect_tree(dir.path(), entries, {"a"});
}

TEST(UnreadableFolder, SearchFailureIsReported)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    TempFolder dir;
    make_entries(dir.path(), {{"a.tr2", source(1)}});
    fs::permissions(dir.path(), fs::perms::owner_exec);
    const run_result result = run_in(dir.path());
    fs::permissions(dir.path(), fs::perms::owner_all);
    EXPECT_EQ(result.lines, expected_output({"Unable to search the current directory"}, dir.path()));
    EXPECT_EQ(result.status, 1);
}

// A decoder that is not ours reads the image and sees the expected colours.
TEST(OtherDecoder, ImageMagickReadsTheImage)
{
    TempFolder dir;
    palette levels{};
    levels[3 * 1] = 63;                               // index 1: red 252
    levels[3 * 2 + 1] = 63;                           // index 2: green 252
    levels[3 * 3 + 2] = 63;                           // index 3: blue 252
    levels[3 * 4] = 16, levels[3 * 4 + 1] = 32, levels[3 * 4 + 2] = 48;
    page p(source_writer::page_size, 4);
    p[0] = 1;                 // top-left
    p[255] = 2;               // top-right
    p[255 * 256] = 3;         // bottom-left
    make_entries(dir.path(), {{"a.tr2", make_source(levels, {p})}});
    ASSERT_EQ(run_in(dir.path()).status, 0);

    const std::string command = std::string(IMAGEMAGICK_CONVERT) + " '" + (dir.path() / "a" / "img000.bmp").string() + "' -depth 8 txt:-";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << command;

    // txt: lists one pixel per line as "x,y: (r,g,b) ...", after a header naming the size.
    std::map<std::pair<int, int>, std::string> pixels;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        int x, y, r, g, b;
        if (std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &b) == 5)
            pixels[{x, y}] = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
    }
    const auto pixel = [&](int x, int y) { return pixels[{x, y}]; };
    EXPECT_EQ(pixels.size(), 65536u);
    EXPECT_NE(text.find("256,256"), std::string::npos) << text.substr(0, 200);
    EXPECT_EQ(pixel(0, 0), "252,0,0");
    EXPECT_EQ(pixel(255, 0), "0,252,0");
    EXPECT_EQ(pixel(0, 255), "0,0,252");
    EXPECT_EQ(pixel(128, 128), "64,128,192");
}

} // namespace
