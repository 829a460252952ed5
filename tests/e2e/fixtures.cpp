#include "tests/e2e/fixtures.h"

#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace e2e {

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

std::vector<page> test_pages(int count, int seed)
{
    std::vector<page> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back(test_page(seed * 1000 + i));
    return pages;
}

std::string source(int pages, int seed) { return make_source(test_palette(seed), test_pages(pages, seed)); }

std::string source_claiming(std::int32_t page_count, int pages, int seed)
{
    return make_source(test_palette(seed), test_pages(pages, seed), page_count);
}

std::string link_to(const std::string& target) { return link_prefix + target; }

namespace {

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

void put_u32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(value >> shift);
}

} // namespace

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
            ASSERT_TRUE(test_files::write_bytes(path, e.bytes));
    }
}

TempFolder::TempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "vexapage-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    for (const auto& item : fs::recursive_directory_iterator(path_, ignored))
        fs::permissions(item.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    if (fs::remove_all(path_, ignored) == static_cast<std::uintmax_t>(-1)) // deeper than a path can name
        if (std::system(("rm -rf '" + path_.string() + "'").c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string bmp_of(const rgb_pixels& pixels, int height)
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

fs::path enter_folder_past_the_path_limit(const fs::path& top)
{
    if (chdir(top.c_str()) != 0)
        throw std::runtime_error("cannot enter " + top.string());
    fs::path dir = top;
    const std::string part(200, 'd');
    while (dir.string().size() <= 5000) { // beyond PATH_MAX: made and entered one step at a time
        if (mkdir(part.c_str(), 0755) != 0 || chdir(part.c_str()) != 0)
            throw std::runtime_error("cannot make a folder past the path limit");
        dir /= part;
    }
    return dir;
}

} // namespace e2e
