// End-to-end cases: the built program run in temporary folders, checking its
// console lines, exit status and every file it leaves behind.
//
// The program under test is chosen from the environment, so the same cases
// run against the Windows build under Wine or under valgrind:
//   VEXAPAGE_TARGET    "win32": the Windows program built beside these tests,
//                      run with Wine (which shows / as Z:\ in its paths)
//   VEXAPAGE_LAUNCHER  words placed before the program, such as
//                      "valgrind -q"; the program's own path is kept whole
//   VEXAPAGE_PROGRAM   a program to run in place of this build's, such as
//                      one built for another machine
//   VEXAPAGE_EMULATOR  words placed before the program that run it in the
//                      process started, such as "qemu-aarch64 -L /usr/aarch64-linux-gnu":
//                      its signals and standard streams are the program's, so
//                      the run counts as a plain one but for what the emulator
//                      itself brings (its own memory, its library folder)
#include "tools/source_writer.h"

#include <gtest/gtest.h>

#include <zlib.h>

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
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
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
bool emulated() { return !windows_paths() && !setting("VEXAPAGE_EMULATOR", "").empty(); }
bool plain_run() { return !windows_paths() && setting("VEXAPAGE_LAUNCHER", "").empty(); }

// Wine or the emulator's and the launcher's words, then the program's path as one word.
std::vector<std::string> command_words(const std::string& program)
{
    std::vector<std::string> words;
    if (windows_paths())
        words.push_back(WINE_PROGRAM);
    std::istringstream launcher(setting("VEXAPAGE_EMULATOR", "") + " " + setting("VEXAPAGE_LAUNCHER", ""));
    for (std::string word; !windows_paths() && launcher >> word;)
        words.push_back(word);
    words.push_back(program);
    return words;
}

const std::string& program_path()
{
    static const std::string path = setting("VEXAPAGE_PROGRAM", windows_paths() ? VEXAPAGE_WIN32_EXE_PATH : VEXAPAGE_EXE_PATH);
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

// Where the program's standard output goes.
enum class output_to { pipe, dev_full, closed };

struct run_options {
    rlim_t file_size = RLIM_INFINITY;
    rlim_t address_space = RLIM_INFINITY;
    bool unprivileged = false; // as root, run as nobody
    std::vector<std::string> arguments;
    std::vector<std::string> wrapper; // words before the program and its launcher, such as "unshare"
    output_to output = output_to::pipe;
    bool ignore_sigpipe = false;
    // Called with each line as it arrives, with the process id started;
    // returning false closes the reading end of the pipe.
    std::function<bool(const std::string& line, pid_t started)> on_line;
};

struct run_result {
    int status = -1;      // exit status, or -1 when the program did not exit normally
    int signal = 0;       // the signal that ended it, if one did
    bool timed_out = false;
    std::vector<std::string> lines;  // standard output
    std::vector<std::string> errors; // standard error
};

// Far more than any case takes: only a run that hangs meets it.
constexpr std::chrono::seconds run_time_limit{120};

std::string without_carriage_return(std::string line)
{
    if (!line.empty() && line.back() == '\r') // the Windows console's line ends
        line.pop_back();
    return line;
}

// chdir one component at a time, so that a folder deeper than the system's
// path limit can be reached too.
bool change_directory(const fs::path& dir)
{
    if (chdir(dir.c_str()) == 0)
        return true;
    if (chdir("/") != 0)
        return false;
    for (const fs::path& part : dir.relative_path())
        if (chdir(part.c_str()) != 0)
            return false;
    return true;
}

// Reads one of the program's streams into lines as they arrive.
struct stream_reader {
    int fd;
    std::vector<std::string>* lines;
    std::string pending;

    // False at the end of the stream.
    bool read_some(const std::function<bool(const std::string&)>& on_line)
    {
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::string::size_type end; (end = pending.find('\n')) != std::string::npos;) {
            lines->push_back(without_carriage_return(pending.substr(0, end)));
            pending.erase(0, end + 1);
            if (on_line && !on_line(lines->back()))
                return false;
        }
        return true;
    }

    void stop_reading()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    void finish()
    {
        if (!pending.empty())
            lines->push_back(without_carriage_return(pending));
        stop_reading();
    }
};

run_result run_once(const fs::path& dir, const run_options& options)
{
    const bool drop_root = options.unprivileged && root();
    std::vector<std::string> words = options.wrapper;
    for (const std::string& word : command_words(drop_root ? unprivileged_program_path() : program_path()))
        words.push_back(word);
    words.insert(words.end(), options.arguments.begin(), options.arguments.end());
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child == 0) {
        if (options.output == output_to::dev_full) {
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, STDOUT_FILENO);
            close(full);
        } else if (options.output == output_to::closed) {
            close(STDOUT_FILENO);
        } else {
            dup2(out[1], STDOUT_FILENO);
        }
        dup2(err[1], STDERR_FILENO);
        for (const int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        if (!change_directory(dir))
            _exit(126);
        // Whatever this process was started with, the program gets the
        // default actions, as from a shell.
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
            signal(signal_number, SIG_DFL);
        if (options.ignore_sigpipe)
            signal(SIGPIPE, SIG_IGN);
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
    close(err[1]);
    run_result result;
    stream_reader output{out[0], &result.lines, {}}, errors{err[0], &result.errors, {}};
    const std::function<bool(const std::string&)> on_output = [&](const std::string& line) {
        return !options.on_line || options.on_line(line, child);
    };
    bool output_open = true, errors_open = true;
    const auto deadline = std::chrono::steady_clock::now() + run_time_limit;
    while (output_open || errors_open) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd streams[2] = {{output_open ? output.fd : -1, POLLIN, 0}, {errors_open ? errors.fd : -1, POLLIN, 0}};
        if (left.count() <= 0 || poll(streams, 2, static_cast<int>(left.count())) == 0) {
            kill(child, SIGKILL);
            result.timed_out = true;
            break;
        }
        if (output_open && streams[0].revents && !(output_open = output.read_some(on_output)))
            output.stop_reading(); // at its end, or closed early on purpose
        if (errors_open && streams[1].revents)
            errors_open = errors.read_some(nullptr);
    }
    output.finish();
    errors.finish();
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    return result;
}

// True when Wine itself gave up before the program ran: it failed, printing
// nothing on standard output and nothing of the program's own on standard
// error (every message of the program's names it). Seen, rarely, with Wine's
// server starting or stopping under a loaded machine.
bool wine_did_not_start(const run_result& result)
{
    return windows_paths() && !result.timed_out && result.signal == 0 && result.status != 0 && result.lines.empty() &&
           std::none_of(result.errors.begin(), result.errors.end(),
                        [](const std::string& line) { return line.find("vexapage") != std::string::npos; });
}

// Runs the program once in `dir`; under Wine, again when Wine did not start it.
run_result run_in(const fs::path& dir, const run_options& options = {})
{
    run_result result = run_once(dir, options);
    for (int retry = 0; retry < 2 && wine_did_not_start(result); ++retry) {
        std::cerr << "Wine ended with status " << result.status << " before the program ran; standard error:";
        for (const std::string& line : result.errors)
            std::cerr << "\n  " << line;
        std::cerr << "\nStarting it again.\n";
        result = run_once(dir, options);
    }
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
const std::vector<std::string> png_banner = {"Vexapage V1.0", "Texture pages to indexed PNG images, one folder per source file.", ""};

std::vector<std::string> expected_output(const std::vector<std::string>& tail, const fs::path& dir, bool png = false)
{
    std::vector<std::string> lines = png ? png_banner : banner;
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
        fs::create_directories(path.parent_path());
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

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Whether `file` is the PNG a page of a source must become, worked out here
// on its own: the signature; IHDR (256 x 256, 8-bit, indexed), PLTE (the
// levels x 4), pHYs (11813 per metre), IDAT, IEND, each with its CRC; the
// image data inflating to the page's rows, top first, each behind filter type 0.
bool png_is_exact(const std::vector<std::uint8_t>& file, const std::string& source_bytes, std::size_t page_number)
{
    using bytes = std::vector<std::uint8_t>;
    bytes palette;
    for (std::size_t i = 0; i < 768; ++i)
        palette.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(source_bytes[4 + i]) * 4));
    const std::size_t start = source_writer::pages_offset + page_number * source_writer::page_size;
    bytes rows;
    for (std::size_t row = 0; row < 256; ++row) {
        rows.push_back(0);
        rows.insert(rows.end(), source_bytes.begin() + start + row * 256, source_bytes.begin() + start + row * 256 + 256);
    }
    const std::pair<std::string, bytes> expected[] = {
        {"IHDR", {0, 0, 1, 0, 0, 0, 1, 0, 8, 3, 0, 0, 0}}, {"PLTE", palette}, {"pHYs", {0, 0, 0x2E, 0x25, 0, 0, 0x2E, 0x25, 1}},
        {"IDAT", rows}, {"IEND", {}}};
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
            content.assign(rows.size() + 1, 0); // one byte more shows a longer stream
            uLongf size = static_cast<uLongf>(content.size());
            if (uncompress(content.data(), &size, chunk_data.data(), static_cast<uLong>(chunk_data.size())) != Z_OK)
                return false;
            content.resize(size);
        }
        if (content != data)
            return false;
        at += 12 + length;
    }
    return at == file.size();
}

// pngcheck's verdict on the files: empty when it finds no error.
std::string pngcheck_errors(const fs::path& dir, const std::vector<std::string>& paths)
{
    std::string command = PNGCHECK_PROGRAM " -v";
    for (const std::string& path : paths)
        command += " '" + (dir / path).string() + "'";
    const fs::path report = dir / "pngcheck.txt";
    const int status = std::system((command + " >'" + report.string() + "' 2>&1").c_str());
    std::ifstream in(report);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    fs::remove(report);
    return status == 0 ? "" : text;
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
        if (fs::remove_all(path_, ignored) == static_cast<std::uintmax_t>(-1)) // deeper than a path can name
            if (std::system(("rm -rf '" + path_.string() + "'").c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", path_.c_str());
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

bool has_extension(const std::string& path, const char* extension)
{
    return path.size() > 4 && path.compare(path.size() - 4, 4, extension) == 0;
}

bool is_image(const std::string& path)
{
    return (has_extension(path, ".bmp") || has_extension(path, ".png")) && path.find('/') != std::string::npos;
}

// Whether the image at `path` (relative to `dir`) holds its page exactly.
bool image_is_exact(const fs::path& dir, const std::vector<entry>& entries, const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::size_t page_number = std::stoul(path.substr(slash + 4));
    const std::string& source_bytes = source_bytes_for(entries, path.substr(0, slash));
    if (has_extension(path, ".png"))
        return png_is_exact(read_bytes(dir / path), source_bytes, page_number);
    return read_bytes(dir / path) == expected_image(source_bytes, page_number);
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
    bool png = false; // run with --png: the same lines and files, imgNNN.png for imgNNN.bmp
};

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
        // Nothing is written outside a folder made for its source.
        {"source_named_only_the_extension", {{".tr2", one_page}, {"b.tr2", one_page}}, {"Unable to create {dir}/"}, 1, {}},
        {"folder_would_be_the_current_one", {{"..tr2", one_page}}, {"Unable to create {dir}/."}, 1, {}, platforms::linux_only},
        {"folder_would_be_the_parent", {{"...tr2", one_page}}, {"Unable to create {dir}/.."}, 1, {}, platforms::linux_only},
        {"folder_would_be_the_current_one_on_windows", {{"..tr2", one_page}}, {"Unable to create {dir}/"}, 1, {}, platforms::windows_only},
        {"folder_would_be_the_parent_on_windows", {{"...tr2", one_page}}, {"Unable to create {dir}/"}, 1, {}, platforms::windows_only},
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
    run_options options;
    if (c.png)
        options.arguments = {"--png"};
    const run_result result = run_in(dir.path(), options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.lines, expected_output(c.tail, dir.path(), c.png)) << ::testing::PrintToString(result.errors);
    EXPECT_EQ(result.status, c.status);
    expect_tree(dir.path(), c.entries, c.created);
    std::vector<std::string> pngs;
    std::copy_if(c.created.begin(), c.created.end(), std::back_inserter(pngs), [](const std::string& p) { return has_extension(p, ".png"); });
    if (!pngs.empty()) {
        EXPECT_EQ(pngcheck_errors(dir.path(), pngs), "");
    }
}

const auto case_title = [](const ::testing::TestParamInfo<e2e_case>& info) { return info.param.title; };
INSTANTIATE_TEST_SUITE_P(Cases, Conversion, ::testing::ValuesIn(cases()), case_title);
INSTANTIATE_TEST_SUITE_P(Faults, Conversion, ::testing::ValuesIn(fault_cases()), case_title);
INSTANTIATE_TEST_SUITE_P(PngCases, Conversion, ::testing::ValuesIn(as_png(cases())), case_title);
INSTANTIATE_TEST_SUITE_P(PngFaults, Conversion, ::testing::ValuesIn(as_png(fault_cases())), case_title);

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

// Images are opened by their path from the current folder, so any depth works.
TEST(DeepFolder, CurrentFolderDeeperThanThePathLimitConverts)
{
    if (windows_paths())
        GTEST_SKIP() << "a Windows current folder cannot pass 260 characters";
    if (emulated())
        GTEST_SKIP() << "QEMU finds / in its library folder, so the C library's walk up from past the path limit never meets the root";
    TempFolder top;
    const fs::path started_in = fs::current_path();
    ASSERT_EQ(chdir(top.path().c_str()), 0);
    fs::path dir = top.path();
    const std::string part(200, 'd');
    while (dir.string().size() <= 5000) { // beyond PATH_MAX: made and entered one step at a time
        ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
        ASSERT_EQ(chdir(part.c_str()), 0);
        dir /= part;
    }
    const std::vector<entry> entries = {{"deep.tr2", source(1, 11)}};
    make_entries(".", entries);
    const run_result result = run_in(dir);
    EXPECT_EQ(result.lines, expected_output(saving("deep", 0, 1), dir));
    EXPECT_EQ(result.status, 0);
    expect_tree(".", entries, images("deep", 1));
    ASSERT_EQ(chdir(started_in.c_str()), 0);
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

// A folder of 150 characters holding a source of its own makes an image path
// of 326 characters, past the 260 of the narrow Windows calls: it converts
// on every system, without any long-path setting.
TEST(LongPaths, ImagePathOf326CharactersConverts)
{
    TempFolder top;
    const fs::path dir = top.path() / std::string(150, 'f');
    ASSERT_TRUE(fs::create_directory(dir));
    const std::size_t around_stem = shown("{dir}/", dir).size() + std::string("/img000.bmp").size();
    ASSERT_LT(around_stem, 326u - 4);
    const std::string stem(326 - around_stem, 's');
    const std::vector<entry> entries = {{stem + ".tr2", source(1, 17)}};
    make_entries(dir, entries);
    const run_result result = run_in(dir);
    const std::vector<std::string> saved = saving(stem, 0, 1);
    ASSERT_EQ(shown(saved[0], dir).size(), std::string("Saving : ").size() + 326);
    EXPECT_EQ(result.lines, expected_output(saved, dir));
    EXPECT_EQ(result.status, 0);
    expect_tree(dir, entries, images(stem, 1));
}

// A write past a file-size limit fails as on a full disk, whether the limit
// was set for the program alone or by the shell that started it.
TEST(DiskFull, FailedWriteIsReportedAndLeavesNoImage)
{
    if (windows_paths())
        GTEST_SKIP() << "a lowered file-size limit is a Linux-only way to fill the disk";
    // Limits larger than the source, smaller than an image: a BMP, or the
    // PNG of a page of noise, which does not compress.
    const struct {
        bool png;
        rlim_t bytes;
        const char* ulimit; // in blocks of 1024 bytes
    } formats[] = {{false, 150000, "ulimit -f 150"}, {true, 40000, "ulimit -f 40"}};
    for (const auto& format : formats) {
        run_options program_limit;
        program_limit.file_size = format.bytes;
        run_options shell_limit;
        shell_limit.wrapper = {"sh", "-c", std::string(format.ulimit) + " && exec \"$@\"", "sh"};
        for (run_options limit : {program_limit, shell_limit}) {
            if (format.png)
                limit.arguments = {"--png"};
            TempFolder dir;
            const std::vector<entry> entries = {{"a.tr2", source(2, 12)}};
            make_entries(dir.path(), entries);
            const run_result result = run_in(dir.path(), limit);
            const std::string image = format.png ? "{dir}/a/img000.png" : "{dir}/a/img000.bmp";
            EXPECT_EQ(result.lines, expected_output({"Saving : " + image, "Unable to write " + image}, dir.path(), format.png));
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
// canvas itself cannot be had, that message is the only line.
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
    int at_line;                // sent when this "Saving" line arrives
    bool as_process_one = false; // the first process of a PID namespace, as in a container without an init
    bool png = false;            // run with --png
};

void PrintTo(const stop_case& c, std::ostream* out)
{
    *out << strsignal(c.signal_number) << " at line " << c.at_line << (c.as_process_one ? " as process 1" : "")
         << (c.png ? " writing PNG" : "");
}

// The process `wrapper` started: its only child.
pid_t only_child(pid_t wrapper)
{
    std::ifstream children("/proc/" + std::to_string(wrapper) + "/task/" + std::to_string(wrapper) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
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
    // finished too; only after SIGKILL, which no program can handle, may the
    // last be missing or cut.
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
        if (last && c.signal_number == SIGKILL)
            continue;
        ASSERT_TRUE(found.count(named[i])) << named[i] << " is missing";
        EXPECT_TRUE(image_is_exact(dir.path(), entries, named[i])) << named[i] << " is not complete and exact";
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
                                           stop_case{SIGQUIT, 3}, stop_case{SIGQUIT, 79},
                                           stop_case{SIGKILL, 1}, stop_case{SIGKILL, 50}, stop_case{SIGKILL, 160},
                                           stop_case{SIGTERM, 30, true}, stop_case{SIGINT, 100, true},
                                           stop_case{SIGINT, 40, false, true}),
                         [](const ::testing::TestParamInfo<stop_case>& info) {
                             return std::string(sigabbrev_np(info.param.signal_number)) + "_at_" +
                                    std::to_string(info.param.at_line) + (info.param.as_process_one ? "_as_process_1" : "") +
                                    (info.param.png ? "_png" : "");
                         });

// ---- the words it understands ---------------------------------------------

// What the command line names is what is converted, wherever the run starts.
struct argument_case {
    std::string title;
    std::vector<entry> entries;         // names may start with folders: "levels/a.tr2"
    std::string start_in;               // the current folder, below the temporary one
    std::vector<std::string> arguments; // "{dir}" stands for the temporary folder
    std::vector<std::string> output;    // standard output; "{banner}" stands for the banner's lines
    std::vector<std::string> errors;    // standard error
    int status;
    std::vector<std::string> created;   // every path the run must add, and nothing else
    std::map<std::string, std::string> made_from = {}; // image folder -> its source, where not named alike
    platforms where = platforms::both;
    bool first_line_only = false;       // help: its first line stands for the text
    bool any_order = false;             // wildcards expanded by the system, in its order
};

void PrintTo(const argument_case& c, std::ostream* out) { *out << c.title; }

std::vector<std::string> with_banner(const std::vector<std::string>& tail)
{
    return std::vector<std::string>{"{banner}"} + tail;
}

std::vector<std::string> refused(const std::string& message)
{
    return {message, "Try 'vexapage --help' for more information."};
}

// Words as a test's name: letters and digits kept, the rest "_".
std::string test_name(const std::vector<std::string>& words)
{
    std::string name;
    for (const std::string& word : words) {
        name += '_';
        for (const char c : word)
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : (c == '?' ? 'Q' : '_');
    }
    return name;
}

std::vector<argument_case> argument_cases()
{
    const std::string one = source(1, 70), two = source(2, 71), other = source(1, 72);
    const std::string usage = "Usage: vexapage [OPTION]... [PATH]...";
    const auto unknown = [](const std::string& word) { return refused("vexapage: unknown option '" + word + "'"); };
    std::vector<argument_case> table = {
        {"no_arguments", {{"a.tr2", one}, {"sub/b.tr2", two}}, "", {}, with_banner(saving("a", 0, 1)), {}, 0, images("a", 1)},
        {"full_path_from_another_folder", {{"src/a.tr2", one}, {"src/b.tr2", two}, {"elsewhere/c.tr2", other}}, "elsewhere",
         {"{dir}/src/a.tr2"}, with_banner(saving("src/a", 0, 1)), {}, 0, images("src/a", 1)},
        {"a_folder", {{"levels/b.tr2", two}, {"levels/a.tr2", one}, {"c.tr2", other}}, "", {"levels"},
         with_banner(saving("levels/a", 0, 1) + saving("levels/b", 0, 2)), {}, 0, images("levels/a", 1) + images("levels/b", 2)},
        {"two_folders_in_the_order_given", {{"one/a.tr2", one}, {"two/a.tr2", two}}, "", {"two", "one"},
         with_banner(saving("two/a", 0, 2) + saving("one/a", 0, 1)), {}, 0, images("two/a", 2) + images("one/a", 1)},
        {"a_file_and_its_folder_convert_once", {{"levels/a.tr2", one}}, "", {"levels/a.tr2", "levels"},
         with_banner(saving("levels/a", 0, 1)), {}, 0, images("levels/a", 1)},
        {"output_folder_made", {{"levels/a.tr2", one}}, "", {"-o", "out", "levels/a.tr2"},
         with_banner(saving("out/a", 0, 1)), {}, 0, std::vector<std::string>{"out"} + images("out/a", 1), {{"out/a", "levels/a.tr2"}}},
        {"output_folder_existing", {{"levels/a.tr2", one}, {"out", folder_entry}}, "", {"levels", "--output", "out"},
         with_banner(saving("out/a", 0, 1)), {}, 0, images("out/a", 1), {{"out/a", "levels/a.tr2"}}},
        {"output_folder_with_equals", {{"levels/a.tr2", one}}, "levels", {"--output={dir}/out", "a.tr2"},
         with_banner(saving("out/a", 0, 1)), {}, 0, std::vector<std::string>{"out"} + images("out/a", 1), {{"out/a", "levels/a.tr2"}}},
        {"output_folder_is_a_file", {{"levels/a.tr2", one}, {"out", "not a folder"}}, "", {"-o", "out", "levels"},
         with_banner({"Unable to create out"}), {}, 1, {}},
        {"output_folder_is_not_made_for_packing", {{"levels/a.tr2", one}}, "", {"--pack", "-o", "out", "levels"},
         {"Vexapage V1.0", "Edited images back into their source files, one folder per source file.", "", "Unable to open out"}, {}, 1, {}},
        {"output_folder_in_a_missing_folder", {{"levels/a.tr2", one}}, "", {"-o", "no/out", "levels"},
         with_banner({"Unable to create no/out"}), {}, 1, {}},
        {"same_names_into_one_output_folder", {{"one/a.tr2", one}, {"two/a.tr2", two}}, "", {"-o", "out", "one", "two"},
         with_banner(saving("out/a", 0, 1) + std::vector<std::string>{"Unable to create {dir}/out/a"}), {}, 1,
         std::vector<std::string>{"out"} + images("out/a", 1), {{"out/a", "one/a.tr2"}}},
        {"file_not_named_as_a_source", {{"a.tr2", one}, {"notes.txt", other}}, "", {"a.tr2", "notes.txt"},
         with_banner({"Unable to convert notes.txt: its name does not end in .tr2"}), {}, 1, {}},
        {"missing_path", {{"a.tr2", one}}, "", {"a.tr2", "gone.tr2"}, with_banner({"Unable to open gone.tr2"}), {}, 1, {}},
        {"name_starting_with_a_dash_after_the_end_of_options", {{"-x.tr2", one}}, "", {"--", "-x.tr2"},
         with_banner(saving("-x", 0, 1)), {}, 0, images("-x", 1)},
        {"help_after_the_end_of_options_is_a_path", {{"a.tr2", one}}, "", {"--", "--help"}, with_banner({"Unable to open --help"}), {}, 1, {}},
        {"help_after_a_path", {{"a.tr2", one}}, "", {"a.tr2", "--help"}, {usage}, {}, 0, {}, {}, platforms::both, true},
        {"help_beside_an_unknown_option", {{"a.tr2", one}}, "", {"--frobnicate", "-h"}, {usage}, {}, 0, {}, {}, platforms::both, true},
        {"version_after_a_path", {{"a.tr2", one}}, "", {"a.tr2", "--version"}, {"Vexapage V1.0"}, {}, 0, {}, {}, platforms::both, true},
        {"output_without_its_folder", {{"a.tr2", one}}, "", {"-o"}, {}, refused("vexapage: option '-o' needs a value"), 2, {}},
        {"output_folder_empty", {{"a.tr2", one}}, "", {"-o", "", "a.tr2"}, {}, refused("vexapage: option '-o' needs a value"), 2, {}},
        {"long_output_folder_empty", {{"a.tr2", one}}, "", {"--output=", "a.tr2"}, {}, refused("vexapage: option '--output' needs a value"), 2, {}},
        {"long_output_without_its_folder", {{"a.tr2", one}}, "", {"a.tr2", "--output"}, {}, refused("vexapage: option '--output' needs a value"), 2, {}},
        {"windows_help_switch", {{"a.tr2", one}}, "", {"/?"}, {usage}, {}, 0, {}, {}, platforms::windows_only, true},
        {"slash_words_are_paths", {{"a.tr2", one}}, "", {"/h"}, with_banner({"Unable to open /h"}), {}, 1, {}, {}, platforms::linux_only},
        {"wildcard_expanded", {{"a.tr2", one}, {"b.TR2", two}, {"c.txt", other}}, "", {"*.tr2"},
         with_banner(saving("a", 0, 1) + saving("b", 0, 2)), {}, 0, images("a", 1) + images("b", 2), {}, platforms::windows_only, false, true},
        {"wildcard_in_a_folder_expanded", {{"levels/a.tr2", one}, {"b.tr2", two}}, "", {"levels/*.TR2"},
         with_banner(saving("levels/a", 0, 1)), {}, 0, images("levels/a", 1), {}, platforms::windows_only},
        {"wildcard_matching_nothing", {{"a.tr2", one}}, "", {"zz*.tr2"}, with_banner({"Unable to open zz*.tr2"}), {}, 1, {}, {}, platforms::windows_only},
    };
    // Every one of these is refused, whatever else stands beside it.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"-q"}, {"-v"}, {"--verbose"}, {"--foo"}, {"-?"}, {"--HELP"}, {"a.tr2", "--foo"}, {"--foo=1", "a.tr2"}})
        table.push_back({"unknown_option" + test_name(words), {{"a.tr2", one}}, "", words, {},
                         unknown(words[0] == "a.tr2" ? words[1] : words[0]), 2, {}});
    for (const char* word : {"/h", "/help"})
        table.push_back({"unknown_windows_option" + test_name({word}), {{"a.tr2", one}}, "", {word}, {}, unknown(word), 2,
                         {}, {}, platforms::windows_only});
    return table;
}

class CommandLine : public ::testing::TestWithParam<argument_case> {};

TEST_P(CommandLine, ConvertsWhatItIsPointedAt)
{
    const argument_case& c = GetParam();
    if ((c.where == platforms::linux_only && windows_paths()) || (c.where == platforms::windows_only && !windows_paths()))
        GTEST_SKIP() << "not on this platform";
    TempFolder dir;
    make_entries(dir.path(), c.entries);
    fs::create_directories(dir.path() / c.start_in);
    run_options options;
    for (const std::string& word : c.arguments) // in the platform's own spelling, but for options
        options.arguments.push_back(word.find("{dir}") == std::string::npos && (word[0] == '/' || word[0] == '-') ? word : shown(word, dir.path()));
    const run_result result = run_in(dir.path() / c.start_in, options);

    std::vector<std::string> output;
    for (const std::string& line : c.output)
        for (const std::string& expanded : line == "{banner}" ? banner : std::vector<std::string>{shown(line, dir.path())})
            output.push_back(expanded);
    std::vector<std::string> lines = result.lines;
    if (c.first_line_only)
        lines.resize(std::min<std::size_t>(lines.size(), 1));
    if (c.any_order)
        std::sort(lines.begin(), lines.end()), std::sort(output.begin(), output.end());
    EXPECT_EQ(lines, output);
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(result.status, c.status);

    // The tree: the entries, the folders holding them, and what the run made.
    std::set<std::string> expected(c.created.begin(), c.created.end());
    std::vector<entry> sources = c.entries;
    for (const entry& e : c.entries)
        for (fs::path part = e.name; !part.empty(); part = part.parent_path())
            expected.insert(part.generic_string());
    if (!c.start_in.empty())
        expected.insert(c.start_in);
    for (const auto& [folder, source_name] : c.made_from)
        for (const entry& e : c.entries)
            if (e.name == source_name)
                sources.insert(sources.begin(), {folder + ".tr2", e.bytes});
    EXPECT_EQ(tree(dir.path()), expected);
    for (const std::string& path : c.created)
        EXPECT_TRUE(!is_image(path) || image_is_exact(dir.path(), sources, path)) << path << " differs";
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine, ::testing::ValuesIn(argument_cases()),
                         [](const ::testing::TestParamInfo<argument_case>& info) { return info.param.title; });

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

// ---- putting images back ----------------------------------------------------

const std::vector<std::string> pack_banner = {"Vexapage V1.0", "Edited images back into their source files, one folder per source file.", ""};

std::vector<std::string> expected_pack_output(const std::vector<std::string>& tail, const fs::path& dir)
{
    std::vector<std::string> lines = pack_banner;
    for (const std::string& line : tail)
        lines.push_back(shown(line, dir));
    return lines;
}

// "Reading : {dir}/name/img000.bmp" and so on, for pages first .. last - 1.
std::vector<std::string> reading(const std::string& folder, int first, int last)
{
    std::vector<std::string> lines = saving(folder, first, last);
    for (std::string& line : lines)
        line.replace(0, 6, "Reading");
    return lines;
}

run_result pack_in(const fs::path& dir, run_options options = {})
{
    options.arguments.insert(options.arguments.begin(), "--pack");
    return run_in(dir, options);
}

std::string file_text(const fs::path& path)
{
    const std::vector<std::uint8_t> bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

using rgb_pixels = std::vector<std::uint8_t>; // red, green, blue per pixel, top row first

// A page's pixels as the conversion shows them: level * 4, wrapping.
rgb_pixels page_pixels(const std::string& source_bytes, std::size_t page_number)
{
    rgb_pixels pixels;
    const std::size_t start = source_writer::pages_offset + page_number * source_writer::page_size;
    for (std::size_t i = 0; i < source_writer::page_size; ++i) {
        const auto index = static_cast<std::uint8_t>(source_bytes[start + i]);
        for (int c = 0; c < 3; ++c)
            pixels.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(source_bytes[4 + 3 * index + c]) * 4));
    }
    return pixels;
}

// The source as packing `pixels` into page `page_number` must leave it,
// worked out here by the rule alone: a pixel still showing the colour of the
// index held there keeps it; any other takes the palette entry of least
// squared distance, the lowest index among equals (an exact colour is at
// distance 0). `nearest` counts the pixels at a distance above 0.
std::string packed_source(std::string source_bytes, std::size_t page_number, const rgb_pixels& pixels, int& nearest)
{
    const auto component = [&](int index, int c) { return static_cast<std::uint8_t>(source_bytes[4 + 3 * index + c]) * 4 & 255; };
    const std::size_t start = source_writer::pages_offset + page_number * source_writer::page_size;
    for (std::size_t i = 0; i < source_writer::page_size; ++i) {
        const std::uint8_t* p = &pixels[3 * i];
        const int held = static_cast<std::uint8_t>(source_bytes[start + i]);
        if (component(held, 0) == p[0] && component(held, 1) == p[1] && component(held, 2) == p[2])
            continue;
        int best = 1 << 30, best_index = 0;
        for (int e = 0; e < 256; ++e) {
            const int dr = component(e, 0) - p[0], dg = component(e, 1) - p[1], db = component(e, 2) - p[2];
            if (dr * dr + dg * dg + db * db < best) {
                best = dr * dr + dg * dg + db * db;
                best_index = e;
            }
        }
        source_bytes[start + i] = static_cast<char>(best_index);
        nearest += best > 0;
    }
    return source_bytes;
}

void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(value >> shift);
}

// A 24-bit BMP of 256 x `height` pixels with the 40-byte header, rows
// bottom-up or, with a negative height, top-down.
std::string bmp_of(const rgb_pixels& pixels, int height = 256)
{
    const int rows = std::abs(height);
    std::string out = "BM";
    put_u32(out, 54 + 768 * rows);
    put_u32(out, 0);
    put_u32(out, 54);
    put_u32(out, 40);
    put_u32(out, 256);
    put_u32(out, static_cast<std::uint32_t>(height));
    out += std::string("\x01\0\x18\0", 4);
    for (int i = 0; i < 6; ++i)
        put_u32(out, 0);
    for (int row = 0; row < rows; ++row) {
        const int y = height < 0 ? row : rows - 1 - row;
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t* p = &pixels[3 * (y * 256 + x) % pixels.size()];
            out += {char(p[2]), char(p[1]), char(p[0])};
        }
    }
    return out;
}

// Runs ImageMagick's convert; false when it fails.
bool imagemagick(const std::string& arguments)
{
    return std::system((std::string(IMAGEMAGICK_CONVERT) + " " + arguments).c_str()) == 0;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The pixels ImageMagick reads from an image: what is expected of ours.
rgb_pixels imagemagick_pixels(const fs::path& image)
{
    const fs::path raw = image.string() + ".rgb";
    if (!imagemagick(quoted(image) + " -depth 8 rgb:" + quoted(raw)))
        return {};
    const std::vector<std::uint8_t> bytes = read_bytes(raw);
    fs::remove(raw);
    return bytes;
}

// Extracting, then packing the untouched images, gives every source back
// byte for byte, and writes nothing.
struct round_trip_case {
    std::string title;
    std::vector<entry> entries;
    std::vector<std::string> tail;
    std::string resaved_as = {}; // ImageMagick's format for every image, so that each is decoded
    bool png = false;            // extracted and packed with --png
};

// The same lines naming imgNNN.png.
std::vector<std::string> as_png(std::vector<std::string> lines)
{
    for (std::string& line : lines)
        if (line.size() > 4 && line.compare(line.size() - 4, 4, ".bmp") == 0)
            line.replace(line.size() - 4, 4, ".png");
    return lines;
}

void PrintTo(const round_trip_case& c, std::ostream* out) { *out << c.title; }

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, UntouchedImagesGiveTheSourceBackUnwritten)
{
    const round_trip_case& c = GetParam();
    TempFolder dir;
    make_entries(dir.path(), c.entries);
    run_options format;
    if (c.png)
        format.arguments = {"--png"};
    ASSERT_EQ(run_in(dir.path(), format).status, 0);
    const std::set<std::string> extracted = tree(dir.path());
    for (const std::string& path : extracted) {
        if (!c.resaved_as.empty() && is_image(path)) {
            ASSERT_TRUE(imagemagick(quoted(dir.path() / path) + " " + c.resaved_as + ":" + quoted(dir.path() / path)));
        }
    }
    const run_result result = pack_in(dir.path(), format);
    EXPECT_EQ(result.lines, expected_pack_output(c.png ? as_png(c.tail) : c.tail, dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tree(dir.path()), extracted) << "no .orig, no new file";
    for (const entry& e : c.entries)
        EXPECT_EQ(file_text(dir.path() / e.name), e.bytes) << e.name;
}

std::vector<round_trip_case> round_trip_cases()
{
    // Every level of a byte in the palette: most entries have a twin once
    // levels above 63 wrap, so many pixels show the colour of two indices.
    palette wrapping{};
    for (std::size_t i = 0; i < wrapping.size(); ++i)
        wrapping[i] = static_cast<std::uint8_t>(i % 3 == 0 ? i / 3 : (i / 3) % 64 + 64 * (i % 4));
    return {
        {"duplicates_and_levels_above_63", {{"a.tr2", make_source(wrapping, test_pages(3, 50))}}, reading("a", 0, 3)},
        {"duplicates_resaved_as_bmp3", {{"a.tr2", make_source(wrapping, test_pages(2, 49))}}, reading("a", 0, 2), "BMP3"},
        {"duplicates_resaved_as_png", {{"a.tr2", make_source(wrapping, test_pages(2, 48))}}, reading("a", 0, 2), "PNG24"},
        {"several_sources", {{"a.tr2", source(2, 51)}, {"b.tr2", source(1, 52)}}, reading("a", 0, 2) + reading("b", 0, 1)},
        {"bytes_after_the_last_page", {{"a.tr2", source(2, 53) + "and some bytes after"}}, reading("a", 0, 2)},
        {"a_page_beyond_the_count", {{"a.tr2", source_claiming(1, 2, 54)}}, reading("a", 0, 1)},
        {"no_pages", {{"a.tr2", source(0, 55)}}, {}},
        {"negative_page_count", {{"a.tr2", source_claiming(-3, 1, 56)}}, {}},
        {"png_duplicates_and_levels_above_63", {{"a.tr2", make_source(wrapping, test_pages(3, 57))}}, reading("a", 0, 3), {}, true},
        {"png_bytes_after_the_last_page", {{"a.tr2", source(2, 58) + "and some bytes after"}}, reading("a", 0, 2), {}, true},
        {"png_resaved_as_rgb", {{"a.tr2", make_source(wrapping, test_pages(1, 59))}}, reading("a", 0, 1), "PNG24", true},
        {"png_no_pages", {{"a.tr2", source(0, 60)}}, {}, {}, true},
    };
}

INSTANTIATE_TEST_SUITE_P(Pack, RoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const ::testing::TestParamInfo<round_trip_case>& info) { return info.param.title; });

// A source whose pages use 60 colours, so that palette formats hold an
// edited image exactly; entry 200 is a colour no page uses.
std::string few_colour_source(int pages, int seed)
{
    palette levels = test_palette(seed);
    levels[600] = 10, levels[601] = 20, levels[602] = 30;
    std::vector<page> p = test_pages(pages, seed);
    for (page& one : p)
        for (std::uint8_t& index : one)
            index %= 60;
    return make_source(levels, p);
}

// Edits as users make them: ImageMagick paints a square in a palette colour
// (entry 200's) and one off the palette, and writes the image in a format a
// paint program might; the source then holds exactly what the rule gives.
TEST(PackEdits, ImagesRewrittenByImageMagickPackByTheRule)
{
    const struct {
        const char* title;
        const char* options;
        const char* format;
    } variants[] = {
        {"32-bit BMP", "-alpha set", "BMP"},
        {"BMP3", "", "BMP3"},
        {"8-bit BMP3", "-type Palette -compress None", "BMP3"},
        {"RGB PNG", "", "PNG24"},
        {"palette PNG", "", "PNG8"},
    };
    for (const auto& v : variants) {
        TempFolder dir;
        const std::string original = few_colour_source(2, 57);
        make_entries(dir.path(), {{"a.tr2", original}});
        ASSERT_EQ(run_in(dir.path()).status, 0);
        const fs::path image = dir.path() / "a" / "img001.bmp";
        ASSERT_TRUE(imagemagick(quoted(image) + " +antialias -fill 'rgb(40,80,120)' -draw 'rectangle 10,20 49,69'"
                                " -fill 'rgb(201,3,77)' -draw 'rectangle 100,100 139,119' " +
                                v.options + " " + v.format + ":" + quoted(image)));
        const rgb_pixels pixels = imagemagick_pixels(image);
        ASSERT_EQ(pixels.size(), 3 * source_writer::page_size) << v.title;
        const std::uint8_t* square = &pixels[3 * (20 * 256 + 10)];
        ASSERT_EQ(square[0] * 65536 + square[1] * 256 + square[2], 40 * 65536 + 80 * 256 + 120) << v.title;
        int nearest = 0;
        const std::string expected = packed_source(original, 1, pixels, nearest);
        ASSERT_EQ(nearest, 40 * 20) << v.title << ": the off-palette square";

        const run_result result = pack_in(dir.path());
        EXPECT_EQ(result.lines, expected_pack_output(reading("a", 0, 2) + std::vector<std::string>{
            "Nearest colours : 800 pixels in {dir}/a/img001.bmp", "Writing : a.tr2"}, dir.path())) << v.title;
        EXPECT_EQ(result.status, 0) << v.title;
        EXPECT_TRUE(file_text(dir.path() / "a.tr2") == expected) << v.title;
        EXPECT_TRUE(file_text(dir.path() / "a.tr2.orig") == original) << v.title;
        EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"a", "a.tr2", "a.tr2.orig", "a/img000.bmp", "a/img001.bmp"})) << v.title;
    }
}

// A top-down BMP, as some paint programs save, and a second pack: the
// .orig keeps the first original, and unchanged images write nothing more.
TEST(PackEdits, TopDownImageAndASecondPack)
{
    TempFolder dir;
    const std::string original = source(1, 58);
    make_entries(dir.path(), {{"a.tr2", original}});
    ASSERT_EQ(run_in(dir.path()).status, 0);
    rgb_pixels pixels = page_pixels(original, 0);
    for (std::size_t i = 0; i < 256 * 40; ++i) // the top 40 rows, each component one level off
        for (int c = 0; c < 3; ++c)
            pixels[3 * i + c] ^= 1;
    make_entries(dir.path(), {{"a/img000.bmp", bmp_of(pixels, -256)}});
    int nearest = 0;
    const std::string expected = packed_source(original, 0, pixels, nearest);
    ASSERT_EQ(nearest, 256 * 40);
    const run_result first = pack_in(dir.path());
    EXPECT_EQ(first.lines, expected_pack_output({"Reading : {dir}/a/img000.bmp", "Nearest colours : 10240 pixels in {dir}/a/img000.bmp",
                                                 "Writing : a.tr2"}, dir.path()));
    EXPECT_TRUE(file_text(dir.path() / "a.tr2") == expected);

    // The packed source extracted and packed again: nothing to write; the
    // .orig still holds the very first source.
    ASSERT_EQ(run_in(dir.path()).status, 0);
    const run_result second = pack_in(dir.path());
    EXPECT_EQ(second.lines, expected_pack_output({"Reading : {dir}/a/img000.bmp"}, dir.path()));
    EXPECT_TRUE(file_text(dir.path() / "a.tr2") == expected);
    EXPECT_TRUE(file_text(dir.path() / "a.tr2.orig") == original);
}

// Every failure ends the run with one line and leaves the source as it was
// and no new file. Page 0's image is always edited, so the new source has
// been begun when page 1 fails.
struct pack_failure {
    std::string title;
    std::function<void(const fs::path& dir)> damage;
    std::vector<std::string> tail; // after the Reading and Nearest lines of page 0
    bool extracted = true;
};

TEST(PackFailures, SourceUntouchedAndNoFileLeft)
{
    const std::string original = source_claiming(3, 2, 59) + std::string(30000, 'x'); // page 2 cut short
    const auto write = [](const fs::path& path, const std::string& bytes) { ASSERT_TRUE(source_writer::write_file(path.string(), bytes)); };
    const std::vector<pack_failure> failures = {
        {"missing folder", [](const fs::path& dir) { fs::remove_all(dir / "a"); }, {"Unable to open {dir}/a"}},
        {"255 x 256", [](const fs::path& dir) { ASSERT_TRUE(imagemagick(quoted(dir / "a/img001.bmp") + " -crop 255x256+0+0 BMP3:" + quoted(dir / "a/img001.bmp"))); },
         {"Reading : {dir}/a/img001.bmp", "Unable to read {dir}/a/img001.bmp"}},
        {"cut image", [&](const fs::path& dir) { write(dir / "a/img001.bmp", file_text(dir / "a/img001.bmp").substr(0, 150000)); },
         {"Reading : {dir}/a/img001.bmp", "Unable to read {dir}/a/img001.bmp"}},
        {"text named img001.bmp", [&](const fs::path& dir) { write(dir / "a/img001.bmp", "Not an image.\n"); },
         {"Reading : {dir}/a/img001.bmp", "Unable to read {dir}/a/img001.bmp"}},
        {"folder named img001.bmp", [](const fs::path& dir) { fs::remove(dir / "a/img001.bmp"); fs::create_directory(dir / "a/img001.bmp"); },
         {"Reading : {dir}/a/img001.bmp", "Unable to read {dir}/a/img001.bmp"}},
        {"source cut short", [](const fs::path&) {}, {"Reading : {dir}/a/img001.bmp", "Unable to read a.tr2"}},
        {"new file's name taken", [&](const fs::path& dir) { write(dir / "a.tr2.new", "mine"); }, {"Unable to create a.tr2.new"}},
    };
    for (const pack_failure& f : failures) {
        TempFolder dir;
        make_entries(dir.path(), {{"a.tr2", original}});
        run_in(dir.path()); // pages 0 and 1, then the cut
        rgb_pixels pixels = page_pixels(original, 0);
        pixels[0] ^= 1;
        make_entries(dir.path(), {{"a/img000.bmp", bmp_of(pixels)}});
        f.damage(dir.path());
        const std::set<std::string> before = tree(dir.path());
        std::vector<std::string> tail = {"Reading : {dir}/a/img000.bmp", "Nearest colours : 1 pixels in {dir}/a/img000.bmp"};
        if (f.title == "missing folder")
            tail.clear();
        const run_result result = pack_in(dir.path());
        EXPECT_EQ(result.lines, expected_pack_output(tail + f.tail, dir.path())) << f.title;
        EXPECT_EQ(result.status, 1) << f.title;
        EXPECT_TRUE(file_text(dir.path() / "a.tr2") == original) << f.title;
        EXPECT_EQ(tree(dir.path()), before) << f.title;
    }
}

// An edited source of two pages with its images; `edited` gets the bytes
// packing must leave.
fs::path edited_folder(const TempFolder& dir, const std::string& original, int pages, std::string* edited)
{
    make_entries(dir.path(), {{"a.tr2", original}});
    if (run_in(dir.path()).status != 0)
        throw std::runtime_error("extraction failed");
    std::string expected = original;
    for (int k = 0; k < pages; ++k) {
        rgb_pixels pixels = page_pixels(original, static_cast<std::size_t>(k));
        for (std::size_t i = 0; i < pixels.size(); i += 7)
            pixels[i] ^= 2;
        int nearest = 0;
        expected = packed_source(expected, static_cast<std::size_t>(k), pixels, nearest);
        char name[32];
        std::snprintf(name, sizeof name, "a/img%03d.bmp", k);
        make_entries(dir.path(), {{name, bmp_of(pixels)}});
    }
    if (edited)
        *edited = expected;
    return dir.path();
}

// Failures that root's rights would hide: as root, the program runs as nobody.
TEST(PackFailures, ReadOnlySourceFolder)
{
    if (root() && windows_paths())
        GTEST_SKIP() << "Wine will not run as nobody in root's prefix";
    TempFolder dir;
    const std::string original = source(2, 61);
    edited_folder(dir, original, 2, nullptr);
    if (root())
        give_to_nobody(dir.path());
    const std::set<std::string> before = tree(dir.path());
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    run_options as_user;
    as_user.unprivileged = true;
    const run_result result = pack_in(dir.path(), as_user);
    fs::permissions(dir.path(), fs::perms::owner_all);
    ASSERT_GE(result.lines.size(), 2u);
    EXPECT_EQ(result.lines.back(), "Unable to create a.tr2.new");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(file_text(dir.path() / "a.tr2") == original);
    EXPECT_EQ(tree(dir.path()), before);
}

// A write past a file-size limit fails as on a full disk.
TEST(PackFailures, DiskFullWhileWritingTheNewSource)
{
    if (windows_paths())
        GTEST_SKIP() << "a lowered file-size limit is a Linux-only way to fill the disk";
    TempFolder dir;
    const std::string original = source(2, 62);
    edited_folder(dir, original, 2, nullptr);
    const std::set<std::string> before = tree(dir.path());
    run_options limit;
    limit.file_size = 100000; // less than the source
    const run_result result = pack_in(dir.path(), limit);
    ASSERT_GE(result.lines.size(), 2u);
    EXPECT_EQ(result.lines.back(), "Unable to write a.tr2.new");
    EXPECT_EQ(result.status, 1) << "signal " << result.signal;
    EXPECT_TRUE(file_text(dir.path() / "a.tr2") == original);
    EXPECT_EQ(tree(dir.path()), before);
}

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
    const std::string now = file_text(dir.path() / "a.tr2");
    EXPECT_TRUE(now == original || now == edited) << "the source is neither the old one nor the new one";
    const bool written = std::find(result.lines.begin(), result.lines.end(), "Writing : a.tr2") != result.lines.end();
    if (written) {
        EXPECT_TRUE(now == edited) << "a stop after the Writing line finds the source complete";
    }
    std::set<std::string> expected = before;
    if (fs::exists(dir.path() / "a.tr2.orig")) {
        EXPECT_TRUE(file_text(dir.path() / "a.tr2.orig") == original);
        expected.insert("a.tr2.orig");
    }
    if (c.signal_number == SIGKILL && fs::exists(dir.path() / "a.tr2.new"))
        expected.insert("a.tr2.new"); // nothing can remove a file after that one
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

// ---- files that are not ours --------------------------------------------------

// A line that cannot be written ends a pack like any failure, also while
// the new source is being written: the source as it was, no new file left.
TEST(PackFailures, StandardOutputGoneMidway)
{
    if (!plain_run())
        GTEST_SKIP() << "standard output handed to the program itself";
    for (const bool sigpipe_ignored : {false, true}) {
        TempFolder dir;
        const std::string original = source(10, 61);
        edited_folder(dir, original, 10, nullptr);
        const std::set<std::string> before = tree(dir.path());
        run_options options;
        options.ignore_sigpipe = sigpipe_ignored;
        int reading = 0; // closed at the second image, once the new source has been begun
        options.on_line = [&](const std::string& line, pid_t) { return !(line.rfind("Reading : ", 0) == 0 && ++reading == 2); };
        const run_result result = pack_in(dir.path(), options);
        EXPECT_EQ(result.status, sigpipe_ignored ? 1 : -1) << sigpipe_ignored;
        EXPECT_EQ(result.signal, sigpipe_ignored ? 0 : SIGPIPE) << sigpipe_ignored;
        EXPECT_TRUE(file_text(dir.path() / "a.tr2") == original) << sigpipe_ignored;
        EXPECT_EQ(tree(dir.path()), before) << sigpipe_ignored;
    }
}

// A source reached through a link is packed where it is, and keeps who may read it.
TEST(PackEdits, KeepsTheSourcesPermissionsAndPacksThroughALink)
{
    if (windows_paths())
        GTEST_SKIP() << "POSIX permissions and links";
    TempFolder dir;
    const std::string original = source(2, 62);
    std::string edited;
    edited_folder(dir, original, 2, &edited);
    fs::create_directory(dir.path() / "store");
    fs::rename(dir.path() / "a.tr2", dir.path() / "store/a.tr2");
    fs::create_symlink("store/a.tr2", dir.path() / "a.tr2");
    const fs::perms private_file = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(dir.path() / "store/a.tr2", private_file);
    const run_result result = pack_in(dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "a.tr2"));
    EXPECT_TRUE(file_text(dir.path() / "store/a.tr2") == edited);
    EXPECT_TRUE(file_text(dir.path() / "store/a.tr2.orig") == original);
    EXPECT_FALSE(fs::exists(dir.path() / "a.tr2.orig"));
    for (const char* name : {"store/a.tr2", "store/a.tr2.orig"})
        EXPECT_EQ(fs::status(dir.path() / name).permissions() & fs::perms::all, private_file) << name;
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
    EXPECT_EQ(file_text(dir.path() / "precious.bmp"), "my own picture");
    EXPECT_TRUE(fs::is_symlink(dir.path() / "a/img000.bmp"));
}

} // namespace
