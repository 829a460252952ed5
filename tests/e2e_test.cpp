// End-to-end cases: the built program run in temporary folders, checking its
// console lines, exit status and every file it leaves behind.
//
// The program under test is chosen from the environment, so the same cases
// run against the Windows build under Wine or under valgrind:
//   VEXAPAGE_TARGET    "win32": the Windows program built beside these tests,
//                      run with Wine (which shows / as Z:\ in its paths)
//   VEXAPAGE_LAUNCHER  words placed before the program, such as
//                      "valgrind -q"; the program's own path is kept whole
#include "tools/source_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

bool windows_paths() { return setting("VEXAPAGE_TARGET", "") == "win32"; }
bool plain_run() { return !windows_paths() && setting("VEXAPAGE_LAUNCHER", "").empty(); }

// Wine or the launcher's words, then the program's path as one word.
std::vector<std::string> command_words(const std::string& program)
{
    std::vector<std::string> words;
    if (windows_paths())
        words.push_back(WINE_PROGRAM);
    std::istringstream launcher(setting("VEXAPAGE_LAUNCHER", ""));
    for (std::string word; !windows_paths() && launcher >> word;)
        words.push_back(word);
    words.push_back(program);
    return words;
}

const std::string& program_path()
{
    static const std::string path = windows_paths() ? VEXAPAGE_WIN32_EXE_PATH : VEXAPAGE_EXE_PATH;
    return path;
}

constexpr uid_t nobody = 65534;

// When the tests run as root, a run that must meet the system's permission
// checks is made as nobody: its own copy of the program then sits in a
// folder that nobody can reach, whatever the folders above the build tree allow.
const std::string& unprivileged_program_path()
{
    struct program_copy {
        fs::path folder;
        std::string path;
        ~program_copy() { fs::remove_all(folder); }
    };
    static const program_copy copy = [] {
        std::string folder = (fs::temp_directory_path() / "vexapage-e2e-program-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            throw std::runtime_error("mkdtemp failed");
        const fs::path path = fs::path(folder) / fs::path(program_path()).filename();
        fs::copy_file(program_path(), path);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        return program_copy{folder, path.string()};
    }();
    return copy.path;
}

// Hands a folder and everything in it to nobody.
void give_to_nobody(const fs::path& dir)
{
    if (lchown(dir.c_str(), nobody, nobody) != 0)
        throw std::runtime_error("lchown failed");
    for (const auto& item : fs::recursive_directory_iterator(dir))
        if (lchown(item.path().c_str(), nobody, nobody) != 0)
            throw std::runtime_error("lchown failed");
}

bool root() { return geteuid() == 0; }

struct run_options {
    rlim_t file_size = RLIM_INFINITY;
    rlim_t address_space = RLIM_INFINITY;
    bool unprivileged = false; // as root, run as nobody
    std::vector<std::string> arguments;
    // Called with each line as it arrives, with the program's process id.
    std::function<void(const std::string& line, pid_t program)> on_line;
};

struct run_result {
    int status = -1;      // exit status, or -1 when the program did not exit normally
    int signal = 0;       // the signal that ended it, if one did
    bool timed_out = false;
    std::vector<std::string> lines;
};

// Far more than any case takes: only a run that hangs meets it.
constexpr std::chrono::seconds run_time_limit{120};

std::string without_carriage_return(std::string line)
{
    if (!line.empty() && line.back() == '\r') // the Windows console's line ends
        line.pop_back();
    return line;
}

run_result run_in(const fs::path& dir, const run_options& options = {})
{
    const bool drop_root = options.unprivileged && root();
    std::vector<std::string> words = command_words(drop_root ? unprivileged_program_path() : program_path());
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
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
        // Whatever this process was started with, the program gets the
        // default actions; a write past the file-size limit then fails like a full disk.
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            signal(signal_number, SIG_DFL);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit fsize{options.file_size, options.file_size};
        const rlimit as{options.address_space, options.address_space};
        setrlimit(RLIMIT_FSIZE, &fsize);
        setrlimit(RLIMIT_AS, &as);
        if (drop_root && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(125);
        std::vector<char*> argv;
        for (const std::string& word : words)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    run_result result;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + run_time_limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) == 0) {
            kill(child, SIGKILL);
            result.timed_out = true;
            break;
        }
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::string::size_type end; (end = pending.find('\n')) != std::string::npos;) {
            result.lines.push_back(without_carriage_return(pending.substr(0, end)));
            pending.erase(0, end + 1);
            if (options.on_line)
                options.on_line(result.lines.back(), child);
        }
    }
    if (!pending.empty())
        result.lines.push_back(without_carriage_return(pending));
    close(out[0]);
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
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

// Entries that are not files with bytes: marked in place of the bytes.
const std::string folder_entry = "<folder>";
const std::string fifo_entry = "<fifo>";
const std::string socket_entry = "<socket>";
const std::string link_prefix = "<link>"; // then the link's target

std::string link_to(const std::string& target) { return link_prefix + target; }

struct entry {
    std::string name;
    std::string bytes; // or one of the markers above
};

void make_socket(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(fd); // the socket file stays
}

void make_entries(const fs::path& dir, const std::vector<entry>& entries)
{
    for (const entry& e : entries) {
        const fs::path path = dir / e.name;
        if (e.bytes == folder_entry)
            fs::create_directory(path);
        else if (e.bytes == fifo_entry)
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        else if (e.bytes == socket_entry)
            make_socket(path);
        else if (e.bytes.rfind(link_prefix, 0) == 0)
            fs::create_symlink(e.bytes.substr(link_prefix.size()), path);
        else
            ASSERT_TRUE(source_writer::write_file(path.string(), e.bytes));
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
        paths.insert(item.path().lexically_relative(dir).generic_string()); // links not followed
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

// The folder a source's images go to: its name less four characters, less
// trailing dots and spaces on Windows, which drops them.
std::string folder_of(const std::string& source_name)
{
    std::string folder = source_name.substr(0, source_name.size() - 4);
    while (windows_paths() && !folder.empty() && (folder.back() == '.' || folder.back() == ' '))
        folder.pop_back();
    return folder;
}

// The bytes of the source an image came from: that of the first entry whose
// folder holds it, a link followed.
const std::string& source_bytes_for(const std::vector<entry>& entries, const std::string& folder)
{
    const auto source = std::find_if(entries.begin(), entries.end(), [&](const entry& e) {
        return e.name.size() >= 4 && folder_of(e.name) == folder;
    });
    if (source == entries.end())
        throw std::runtime_error("no source for the folder " + folder);
    if (source->bytes.rfind(link_prefix, 0) != 0)
        return source->bytes;
    const std::string target = source->bytes.substr(link_prefix.size());
    const auto linked = std::find_if(entries.begin(), entries.end(), [&](const entry& e) { return e.name == target; });
    if (linked == entries.end())
        throw std::runtime_error("no entry " + target);
    return linked->bytes;
}

bool is_image(const std::string& path)
{
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".bmp") == 0 && path.find('/') != std::string::npos;
}

// Whether the image at `path` (relative to `dir`) holds its page exactly.
bool image_is_exact(const fs::path& dir, const std::vector<entry>& entries, const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::size_t page_number = std::stoul(path.substr(slash + 4));
    return read_bytes(dir / path) == expected_image(source_bytes_for(entries, path.substr(0, slash)), page_number);
}

// Checks that exactly `created` appeared beside the entries, and that each
// image holds the page of the source named like its folder.
void expect_tree(const fs::path& dir, const std::vector<entry>& entries, const std::vector<std::string>& created)
{
    std::set<std::string> expected(created.begin(), created.end());
    for (const entry& e : entries)
        expected.insert(e.name);
    EXPECT_EQ(tree(dir), expected);
    for (const std::string& path : created)
        EXPECT_TRUE(!is_image(path) || image_is_exact(dir, entries, path)) << path << " differs";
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

// Where a case applies: POSIX special files exist only on Linux, and
// Windows has rules of its own for folder names.
enum class platforms { both, linux_only, windows_only };

struct e2e_case {
    std::string title;
    std::vector<entry> entries;    // what the folder holds before the run
    std::vector<std::string> tail; // lines after the banner
    int status;
    std::vector<std::string> created; // every path the run must add, and nothing else
    platforms where = platforms::both;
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
        // Names in several scripts, in byte order of their UTF-8 names; on
        // Windows only the manifest's UTF-8 code page reaches them all.
        {"names_in_several_scripts",
         {{"\u65e5\u672c\u8a9e.tr2", source(1, 30)}, {"caf\u00e9.tr2", source(2, 31)}, {"\u03a9\u03bc\u03ad\u03b3\u03b1.tr2", source(1, 32)}, {"plain.tr2", source(1, 33)}},
         saving("caf\u00e9", 0, 2) + saving("plain", 0, 1) + saving("\u03a9\u03bc\u03ad\u03b3\u03b1", 0, 1) + saving("\u65e5\u672c\u8a9e", 0, 1), 0,
         images("caf\u00e9", 2) + images("plain", 1) + images("\u03a9\u03bc\u03ad\u03b3\u03b1", 1) + images("\u65e5\u672c\u8a9e", 1)},
        // Only regular files are sources, and nothing blocks on the others.
        {"fifo", {{"pipe.tr2", fifo_entry}}, {"Unable to open pipe.tr2"}, 1, {"pipe"}, platforms::linux_only},
        {"unix_socket", {{"sock.tr2", socket_entry}}, {"Unable to open sock.tr2"}, 1, {"sock"}, platforms::linux_only},
        {"link_to_a_device", {{"random.tr2", link_to("/dev/urandom")}}, {"Unable to open random.tr2"}, 1, {"random"}, platforms::linux_only},
        {"dangling_link", {{"gone.tr2", link_to("nowhere.bin")}}, {"Unable to open gone.tr2"}, 1, {"gone"}, platforms::linux_only},
        {"link_to_a_source", {{"a.bin", one_page}, {"link.tr2", link_to("a.bin")}}, saving("link", 0, 1), 0, images("link", 1), platforms::linux_only},
        // One folder per source: the second source reaching a folder stops the run.
        {"same_folder_by_extension_case", {{"a.TR2", source(2, 34)}, {"a.tr2", source(1, 35)}},
         saving("a", 0, 2) + std::vector<std::string>{"Unable to create {dir}/a"}, 1, images("a", 2), platforms::linux_only},
        {"folder_name_loses_trailing_space", {{"foo .tr2", one_page}}, saving("foo", 0, 1), 0, images("foo", 1), platforms::windows_only},
        {"same_folder_by_trailing_dot", {{"bar..tr2", source(1, 36)}, {"bar.tr2", source(1, 37)}},
         saving("bar", 0, 1) + std::vector<std::string>{"Unable to create {dir}/bar"}, 1, images("bar", 1), platforms::windows_only},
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
    if (c.where == (windows_paths() ? platforms::linux_only : platforms::windows_only))
        GTEST_SKIP() << "a case for the other platform";
    TempFolder dir;
    make_entries(dir.path(), c.entries);
    const run_result result = run_in(dir.path());
    EXPECT_FALSE(result.timed_out);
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
    run_options limit;
    limit.file_size = 150000; // larger than the source, smaller than an image
    const run_result result = run_in(dir.path(), limit);
    EXPECT_EQ(result.lines, expected_output({"Saving : {dir}/a/img000.bmp", "Unable to write {dir}/a/img000.bmp"}, dir.path()));
    EXPECT_EQ(result.status, 1);
    expect_tree(dir.path(), entries, {"a"});
}

// Below the address space a run needs, every run that starts must end on the
// memory message with status 1, wherever the shortage strikes; where the
// canvas itself cannot be had, that message is the only line.
TEST(OutOfMemory, EveryShortageEndsWithTheMemoryMessage)
{
    if (!plain_run())
        GTEST_SKIP() << "an address-space limit only means something for the program run directly";
#ifdef VEXAPAGE_SANITIZED
    GTEST_SKIP() << "a sanitized program reserves far more address space than it uses";
#endif
    TempFolder dir;
    make_entries(dir.path(), {{"a.tr2", source(2)}, {"b.tr2", source(1, 1)}});
    const auto run_with = [&](rlim_t bytes) {
        run_options limit;
        limit.address_space = bytes;
        return run_in(dir.path(), limit);
    };
    // The smallest address space in which the run completes ...
    rlim_t low = 1 << 20, high = rlim_t{1} << 32;
    ASSERT_EQ(run_with(high).status, 0);
    while (high - low > 4096) {
        const rlim_t middle = (low + high) / 2;
        (run_with(middle).status == 0 ? high : low) = middle;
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
        ASSERT_EQ(r.status, 1) << "at " << bytes << " bytes: signal " << r.signal;
        ASSERT_FALSE(r.lines.empty()) << "at " << bytes << " bytes";
        ASSERT_EQ(r.lines.back(), message) << "at " << bytes << " bytes";
        if (r.lines.size() == 1)
            canvas_failed = true;
    }
    EXPECT_GT(loaded, 0);
    EXPECT_TRUE(canvas_failed) << "no address-space limit made the canvas allocation fail";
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

// At a drive's root the current folder ends in a separator already; Wine
// gives the Windows program one when a drive letter maps to the folder.
TEST(DriveRoot, NoDoubledSeparator)
{
    const std::string prefix = setting("WINEPREFIX", "");
    if (!windows_paths() || prefix.empty())
        GTEST_SKIP() << "a Windows drive root, made with Wine's drive letters";
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(1, 60)}};
    make_entries(dir.path(), entries);
    const fs::path drive = fs::path(prefix) / "dosdevices" / "q:";
    std::error_code ignored;
    fs::remove(drive, ignored);
    fs::create_directory_symlink(dir.path(), drive);
    const run_result result = run_in(dir.path());
    fs::remove(drive);
    EXPECT_EQ(result.lines, expected_output({"Saving : Q:\\a\\img000.bmp"}, dir.path()));
    EXPECT_EQ(result.status, 0);
    expect_tree(dir.path(), entries, images("a", 1));
}

// ---- stopped runs ------------------------------------------------------------

struct stop_case {
    int signal_number;
    int at_line; // sent when this "Saving" line arrives
};

void PrintTo(const stop_case& c, std::ostream* out) { *out << strsignal(c.signal_number) << " at line " << c.at_line; }

// Three sources of 80 pages; the signal goes out when the k-th "Saving" line
// arrives, never after a sleep, so the cases do not depend on timing.
class Stop : public ::testing::TestWithParam<stop_case> {};

TEST_P(Stop, LeavesOnlyCompleteImagesAndEndsAsInterrupted)
{
    const stop_case& c = GetParam();
    // Wine turns SIGINT into the console's Ctrl-C event for the Windows
    // program; the other signals it does not pass on.
    const bool wine_ctrl_c = windows_paths() && c.signal_number == SIGINT;
    if (!plain_run() && !wine_ctrl_c)
        GTEST_SKIP() << "signals go to the program itself, run directly";
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(80, 40)}, {"b.tr2", source(80, 41)}, {"c.tr2", source(80, 42)}};
    make_entries(dir.path(), entries);
    const std::string saving_prefix = shown("Saving : {dir}/", dir.path());
    int saving_lines = 0;
    run_options stop;
    stop.on_line = [&](const std::string& line, pid_t program) {
        if (line.rfind(saving_prefix, 0) == 0 && ++saving_lines == c.at_line) {
            kill(program, c.signal_number);
            kill(program, c.signal_number); // a second interrupt must not spoil the first
        }
    };
    const run_result result = run_in(dir.path(), stop);
    ASSERT_FALSE(result.timed_out);
    if (wine_ctrl_c) {
        EXPECT_EQ(result.status, 0xC000013A & 0xFF) << "STATUS_CONTROL_C_EXIT, of which Wine passes on the low byte";
    } else {
        EXPECT_EQ(result.signal, c.signal_number);
    }

    // The images the lines name: all but the last must be there, exact. The
    // last may be missing, or (after SIGKILL, which no program can handle)
    // cut; on Windows, where the image in hand is finished, it is there.
    std::vector<std::string> named;
    for (const std::string& line : result.lines)
        if (line.rfind(saving_prefix, 0) == 0) {
            named.push_back(line.substr(saving_prefix.size()));
            std::replace(named.back().begin(), named.back().end(), '\\', '/');
        }
    ASSERT_GE(named.size(), static_cast<std::size_t>(c.at_line));
    const std::set<std::string> found = tree(dir.path());
    for (std::size_t i = 0; i < named.size(); ++i) {
        const bool last = i + 1 == named.size();
        if (last && !found.count(named[i]) && !wine_ctrl_c)
            continue;
        ASSERT_TRUE(found.count(named[i])) << named[i] << " is missing";
        if (!last || c.signal_number != SIGKILL) {
            EXPECT_TRUE(image_is_exact(dir.path(), entries, named[i])) << named[i] << " is not complete and exact";
        }
    }
    // Nothing else: the sources, their folders and the named images.
    for (const std::string& path : found) {
        const bool known = std::count(named.begin(), named.end(), path) || path == "a" || path == "b" || path == "c" ||
                           std::any_of(entries.begin(), entries.end(), [&](const entry& e) { return e.name == path; });
        EXPECT_TRUE(known) << "stray " << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Stop,
                         ::testing::Values(stop_case{SIGINT, 1}, stop_case{SIGINT, 40}, stop_case{SIGINT, 80},
                                           stop_case{SIGTERM, 1}, stop_case{SIGTERM, 41}, stop_case{SIGTERM, 80},
                                           stop_case{SIGHUP, 2}, stop_case{SIGHUP, 60}, stop_case{SIGHUP, 81},
                                           stop_case{SIGKILL, 1}, stop_case{SIGKILL, 50}, stop_case{SIGKILL, 160}),
                         [](const ::testing::TestParamInfo<stop_case>& info) {
                             return std::string(sigabbrev_np(info.param.signal_number)) + "_at_" + std::to_string(info.param.at_line);
                         });

// ---- the words it understands ---------------------------------------------

// Asked for help or its version, it converts nothing; other words are ignored.
TEST(Arguments, HelpAndVersionConvertNothingAndOtherWordsAreIgnored)
{
    const struct {
        std::vector<std::string> arguments;
        std::string first_line; // empty: a normal run
    } cases[] = {
        {{"--help"}, "Usage: vexapage"},
        {{"-h"}, "Usage: vexapage"},
        {{"-h", "--version"}, "Usage: vexapage"},
        {{"/?"}, windows_paths() ? "Usage: vexapage" : ""},
        {{"--version"}, "Vexapage V1.0"},
        {{"--frobnicate", "--help"}, ""},
        {{"castle.tr2"}, ""},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const std::vector<entry> entries = {{"a.tr2", source(1, 50)}};
        make_entries(dir.path(), entries);
        run_options words;
        words.arguments = c.arguments;
        const run_result result = run_in(dir.path(), words);
        const std::string title = c.arguments[0];
        EXPECT_EQ(result.status, 0) << title;
        if (c.first_line.empty()) {
            EXPECT_EQ(result.lines, expected_output(saving("a", 0, 1), dir.path())) << title;
            expect_tree(dir.path(), entries, images("a", 1));
            continue;
        }
        ASSERT_FALSE(result.lines.empty()) << title;
        EXPECT_EQ(result.lines[0], c.first_line) << title;
        expect_tree(dir.path(), entries, {});
    }
}

TEST(Arguments, VersionNamesTheLicence)
{
    TempFolder dir;
    run_options words;
    words.arguments = {"--version"};
    const run_result result = run_in(dir.path(), words);
    ASSERT_EQ(result.lines.size(), 2u);
    EXPECT_EQ(result.lines[0], "Vexapage V1.0");
    EXPECT_NE(result.lines[1].find("MIT"), std::string::npos) << result.lines[1];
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
