// Writes sample source files with recognisable pictures, so the converter can
// be seen at work without any files of one's own.
//
//   make_samples FOLDER                 the demo set: gradients, rings, checkerboard
//   make_samples FOLDER FILES PAGES     FILES sources of PAGES pages each (benchmarks)
//
// FOLDER is made if missing (its parent must exist). A file already there is
// never written over: the run then refuses before it writes anything.
#include "tools/source_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifndef O_BINARY
#define O_BINARY 0 // only Windows' C runtime changes line ends without it
#endif

namespace fs = std::filesystem;
using source_writer::page;
using source_writer::palette;

namespace {

constexpr int usage_error_status = 2;

// The most of FILES and of PAGES.
constexpr int most_of_a_count = 9999;

const char usage[] =
    "Usage: make_samples FOLDER [FILES PAGES]\n"
    "Writes sample .tr2 source files into FOLDER, made if missing (its parent\n"
    "must exist). A file already there is never written over: then nothing is.\n"
    "\n"
    "  make_samples FOLDER              gradients.tr2, rings.tr2, checkerboard.tr2\n"
    "  make_samples FOLDER FILES PAGES  sample00.tr2, sample01.tr2, ...: FILES\n"
    "                                   sources of PAGES pages each (1 to 9999)\n"
    "  -h, --help                       show this help\n"
    "  --                               what follows is FOLDER, even if it starts with -\n";

// Index i runs through a colour wheel over the full 6-bit range.
palette rainbow_palette()
{
    palette levels{};
    for (int i = 0; i < 256; ++i) {
        const double angle = i * 2 * 3.14159265358979 / 256;
        levels[3 * i] = static_cast<std::uint8_t>(std::lround(31.5 + 31.5 * std::cos(angle)));
        levels[3 * i + 1] = static_cast<std::uint8_t>(std::lround(31.5 + 31.5 * std::cos(angle - 2.0944)));
        levels[3 * i + 2] = static_cast<std::uint8_t>(std::lround(31.5 + 31.5 * std::cos(angle + 2.0944)));
    }
    return levels;
}

// A grey ramp from black (level 0) to white (level 63), four indices per level.
palette grey_palette()
{
    palette levels{};
    for (int i = 0; i < 768; ++i)
        levels[i] = static_cast<std::uint8_t>(i / 3 / 4);
    return levels;
}

template <typename Pixel>
page draw(Pixel pixel)
{
    page p(source_writer::page_size);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            p[y * 256 + x] = static_cast<std::uint8_t>(pixel(x, y));
    return p;
}

page gradient(int variant)
{
    return draw([variant](int x, int y) { return variant % 2 ? y : (x + y * variant) / (1 + variant); });
}

page rings(int variant)
{
    return draw([variant](int x, int y) {
        const int dx = x - 128, dy = y - 128;
        return static_cast<int>(std::sqrt(dx * dx + dy * dy) * (2 + variant)) & 255;
    });
}

page checkerboard(int variant)
{
    const int square = 16 << (variant % 3);
    return draw([square](int x, int y) { return ((x / square + y / square) % 2) ? 252 : 0; });
}

page sample_page(int index)
{
    switch (index % 3) {
    case 0: return gradient(index / 3);
    case 1: return rings(index / 3);
    default: return checkerboard(index / 3);
    }
}

// One file to write: its name inside the folder, and how to make its bytes.
struct sample {
    std::string name;
    std::string (*make)(int pages);
};

std::string gradients(int) { return source_writer::make_source(rainbow_palette(), {gradient(0), gradient(1), gradient(2)}); }
std::string ring_pages(int) { return source_writer::make_source(rainbow_palette(), {rings(0), rings(1)}); }
std::string checkerboards(int) { return source_writer::make_source(grey_palette(), {checkerboard(0), checkerboard(1)}); }

std::string bench_source(int pages)
{
    std::vector<page> all;
    for (int i = 0; i < pages; ++i)
        all.push_back(sample_page(i));
    return source_writer::make_source(rainbow_palette(), all);
}

// What the command line asks for.
struct request {
    bool help = false;
    std::string folder;
    std::vector<sample> samples;
    int pages = 0; // of each benchmark source
};

// A usage error's two lines, `what` saying what is wrong; the status it ends with.
int refuse(const std::string& what)
{
    std::fprintf(stderr, "make_samples: %s\nTry 'make_samples --help' for more information.\n", what.c_str());
    return usage_error_status;
}

// A count of files or pages: digits only, from 1 to most_of_a_count.
bool read_count(const std::string& text, int& count)
{
    if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    count = std::stoi(text);
    return count >= 1 && count <= most_of_a_count;
}

// Reads the words after the program's name; 0, or the status of a usage error.
int read_command_line(const std::vector<std::string>& words, request& asked)
{
    std::vector<std::string> operands;
    bool options_ended = false;
    for (const std::string& word : words) {
        if (options_ended || word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9')) // "-1": a count
            operands.push_back(word);
        else if (word == "--")
            options_ended = true;
        else if (word == "-h" || word == "--help")
            asked.help = true;
        else
            return refuse("unknown option '" + word + "'");
    }
    if (asked.help)
        return 0;
    if (operands.size() != 1 && operands.size() != 3)
        return refuse("expected FOLDER, or FOLDER FILES PAGES");
    if (operands[0].empty())
        return refuse("the FOLDER is empty");
    asked.folder = operands[0];
    if (operands.size() == 1) {
        asked.samples = {{"gradients.tr2", gradients}, {"rings.tr2", ring_pages}, {"checkerboard.tr2", checkerboards}};
        return 0;
    }
    int files = 0;
    if (!read_count(operands[1], files))
        return refuse("invalid number of files '" + operands[1] + "'");
    if (!read_count(operands[2], asked.pages))
        return refuse("invalid page count '" + operands[2] + "'");
    for (int f = 0; f < files; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "sample%02d.tr2", f);
        asked.samples.push_back({name, bench_source});
    }
    return 0;
}

// A file made new for writing, never over anything that is there (a link
// included: O_EXCL follows none); removed again unless finished.
class new_file {
public:
    explicit new_file(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666))
    {
    }
    ~new_file()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (fd_ >= 0 && !finished_)
            std::remove(path_.c_str());
    }
    new_file(const new_file&) = delete;
    new_file& operator=(const new_file&) = delete;

    // Writes every byte and closes the file; false, errno saying why, when it could not.
    bool write_all(const std::string& bytes)
    {
        if (fd_ < 0)
            return false;
        for (std::size_t done = 0; done < bytes.size();) {
            const auto n = ::write(fd_, bytes.data() + done, static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1 << 20)));
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            std::remove(path_.c_str());
            return false;
        }
        finished_ = true;
        return true;
    }

private:
    std::string path_;
    int fd_;
    bool finished_ = false;
};

std::string path_in(const std::string& folder, const std::string& name)
{
    return (fs::path(folder) / name).string();
}

// Refuses when any of the files is there already (a dangling link too).
bool none_there(const request& asked)
{
    for (const sample& s : asked.samples) {
        const std::string path = path_in(asked.folder, s.name);
        std::error_code ignored;
        if (fs::symlink_status(path, ignored).type() != fs::file_type::not_found) {
            std::fprintf(stderr, "make_samples: %s is there already; nothing was written\n", path.c_str());
            return false;
        }
    }
    return true;
}

// Makes the folder unless it is there. A link in its place is refused, not
// followed: in a folder others can write to, it may lead anywhere.
bool make_folder(const std::string& folder)
{
    std::error_code failed;
    const fs::file_status there = fs::symlink_status(folder, failed);
    if (fs::is_symlink(there)) {
        std::fprintf(stderr, "make_samples: %s is a link; name the folder it leads to\n", folder.c_str());
        return false;
    }
    if (fs::is_directory(there))
        return true;
    if (!fs::exists(there) && fs::create_directory(folder, failed))
        return true;
    std::fprintf(stderr, "make_samples: unable to make the folder %s: %s\n", folder.c_str(),
                 fs::exists(there) ? "a file of that name is there" : failed.message().c_str());
    return false;
}

bool write_samples(const request& asked)
{
    std::string bytes;
    std::string (*made_by)(int) = nullptr; // the benchmark's sources are all alike: made once
    for (const sample& s : asked.samples) {
        if (s.make != made_by) {
            bytes = s.make(asked.pages);
            made_by = s.make;
        }
        const std::string path = path_in(asked.folder, s.name);
        new_file file(path);
        if (!file.write_all(bytes)) {
            std::fprintf(stderr, "make_samples: unable to write %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    request asked;
    if (const int status = read_command_line(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), asked))
        return status;
    if (asked.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    return none_there(asked) && make_folder(asked.folder) && write_samples(asked) ? 0 : 1;
}
