// Files written safely: attacks a user of a shared folder can make on a run
// of root's, and faults of kills and races, one row each. Every row makes a
// small folder, runs the program (or runs it, disturbs it, and runs it
// again), and checks the lines, the status and what the files hold after.
//
// Rows that need another user's files run when the tests run as root; rows
// that kill a pack at a chosen system call use strace's fault injection.
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"
#include "tools/source_writer.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <thread>
#include <tuple>

namespace e2e {
namespace {

constexpr uid_t nobody_id = 65534;

void give_entry_to_nobody(const fs::path& path)
{
    if (lchown(path.c_str(), nobody_id, nobody_id) != 0)
        throw std::runtime_error("lchown failed: " + path.string());
}

void write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    if (!source_writer::write_file(path.string(), bytes))
        throw std::runtime_error("cannot write " + path.string());
}

// The colour the conversion shows for palette entry `index` of a source.
std::array<std::uint8_t, 3> entry_colour(const std::string& source_bytes, int index)
{
    std::array<std::uint8_t, 3> colour;
    for (int c = 0; c < 3; ++c)
        colour[c] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(source_bytes[4 + 3 * index + c]) * 4);
    return colour;
}

// Page `page` of the source as shown, its top `rows` rows repainted in
// palette entry `index`'s colour: every pixel an exact palette colour.
rgb_pixels repainted(const std::string& source_bytes, std::size_t page, int rows, int index)
{
    rgb_pixels pixels = page_pixels(source_bytes, page);
    const auto colour = entry_colour(source_bytes, index);
    for (std::size_t i = 0; i < std::size_t{256} * rows; ++i)
        std::copy(colour.begin(), colour.end(), pixels.begin() + 3 * i);
    return pixels;
}

// Folder `dir` holding a.tr2 of `pages` pages, extracted, its page 0 image
// repainted; the bytes a pack must leave in the source go to `edited`.
std::string edited_source(const fs::path& dir, int pages, std::string* edited = nullptr)
{
    const std::string original = source(pages, 70);
    write(dir / "a.tr2", original);
    if (run_in(dir, {}).status != 0)
        throw std::runtime_error("extraction failed");
    const rgb_pixels pixels = repainted(original, 0, 40, 9);
    write(dir / "a/img000.bmp", bmp_of(pixels, 256));
    int nearest = 0;
    if (edited)
        *edited = packed_source(original, 0, pixels, nearest);
    return original;
}

// Folder `dir` holding a.tr2 of one page, extracted, its image then
// overwritten with "an edit".
void extracted_then_edited(const fs::path& dir)
{
    write(dir / "a.tr2", source(1, 79));
    if (run_in(dir, {}).status != 0)
        throw std::runtime_error("extraction failed");
    write(dir / "a/img000.bmp", "an edit");
}

// The line a pack of that folder prints for its repainted page 0.
std::string page_0_changed()
{
    const std::string original = source(1, 70);
    int nearest = 0;
    const std::string edited = packed_source(original, 0, repainted(original, 0, 40, 9), nearest);
    return "Changed : " + std::to_string(changed_indices(original, edited, 0)) + " pixels in {dir}/a/img000.bmp";
}

// The lines of a pack of that folder, which replaces the source.
std::vector<std::string> packing_lines(int pages)
{
    std::vector<std::string> lines;
    for (int k = 0; k < pages; ++k) {
        lines.push_back("Reading : " + saving("a", k, k + 1).front().substr(9));
        if (k == 0)
            lines.push_back(page_0_changed());
    }
    lines.push_back("Writing : a.tr2");
    return lines;
}

void put_be32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>(value >> shift);
}

void put_le(std::string& out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out += static_cast<char>(value >> (8 * i));
}

void png_chunk(std::string& out, const char* type, const std::string& data)
{
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    out += typed;
    put_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// An indexed 256 x 256 PNG whose PLTE holds `colours` entries and whose
// every index is `index`: well formed (pngcheck takes it), its indices past
// the palette.
std::string png_with_short_palette(int colours, int index)
{
    std::string rows;
    for (int y = 0; y < 256; ++y)
        rows += '\0' + std::string(256, static_cast<char>(index));
    std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
    uLongf size = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
    packed.resize(size);
    std::string ihdr;
    put_be32(ihdr, 256);
    put_be32(ihdr, 256);
    ihdr += std::string("\x08\x03\x00\x00\x00", 5); // 8-bit indexed, no interlace
    std::string out = "\x89PNG\r\n\x1a\n";
    png_chunk(out, "IHDR", ihdr);
    std::string palette;
    for (int entry = 0; entry < colours; ++entry)
        palette += std::string("\x10\x20\x30", 3);
    png_chunk(out, "PLTE", palette);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", "");
    return out;
}

// An 8-bit 256 x 256 BMP whose colour table holds `colours` entries
// (biClrUsed) and whose every index is `index`.
std::string bmp_with_short_palette(std::uint32_t colours, int index)
{
    const std::uint32_t offset = 14 + 40 + 4 * colours;
    std::string out = "BM";
    put_le(out, offset + 65536, 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    put_le(out, 40, 4);
    put_le(out, 256, 4);
    put_le(out, 256, 4);
    put_le(out, 1, 2);
    put_le(out, 8, 2);
    for (const std::uint32_t field : {0u, 65536u, 11813u, 11813u, colours, colours}) // compression .. biClrImportant
        put_le(out, field, 4);
    for (std::uint32_t entry = 0; entry < colours; ++entry)
        out += std::string("\x30\x20\x10\x00", 4);
    return out + std::string(65536, static_cast<char>(index));
}

bool strace_found()
{
    return std::system("command -v strace >/dev/null 2>&1") == 0;
}

// Runs a pack under strace, killed with SIGKILL where strace's words say
// (-e inject), which must leave the source old or new; then a normal pack:
// its result.
run_result killed_then_packed(const fs::path& dir, std::vector<std::string> strace_words, const std::string& original,
                              const std::string& edited)
{
    run_options killed;
    killed.wrapper = {"strace", "-o", "/dev/null"};
    killed.wrapper.insert(killed.wrapper.end(), strace_words.begin(), strace_words.end());
    killed.wrapper.push_back("--");
    const run_result first = pack_in(dir, killed);
    EXPECT_EQ(first.signal, SIGKILL) << "the first pack was not killed; status " << first.status;
    const std::string now = test_files::read_text(dir / "a.tr2");
    EXPECT_TRUE(now == original || now == edited) << "the source is neither the old one nor the new one";
    return pack_in(dir, {});
}

// Whether /proc/locks shows process `pid` waiting for a lock.
bool waits_for_lock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    const std::string waiting = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(waiting) != std::string::npos)
            return true;
    return false;
}

// Waits until the run started as `pid` waits for a lock, or has ended. On
// Linux the kernel's lock table shows the wait; under Wine, whose waiting
// run retries now and then with the file closed, a few seconds after it
// started are taken as enough.
void wait_until_waiting(const std::atomic<pid_t>& pid, const std::atomic<bool>& done)
{
    const auto started = std::chrono::steady_clock::now();
    while (!done && !(pid && waits_for_lock(pid))) {
        if (windows_paths() && pid && std::chrono::steady_clock::now() - started > std::chrono::seconds(4))
            return;
        usleep(10000);
    }
}

// Two packs of one source: the first is stopped (SIGSTOP) on its last
// image's line, holding the source, while the folder's page 0 image is
// repainted again and the second pack starts. Once the second waits for
// the lock (or has ended) the first goes on. Both must end with status 0,
// the second packing on top of what the first wrote.
// What the two packs leave: after the first, and after the second.
std::pair<std::string, std::string> two_packs_of(const std::string& original)
{
    int nearest = 0;
    const std::string first = packed_source(packed_source(original, 0, repainted(original, 0, 40, 9), nearest), 1,
                                            repainted(original, 1, 30, 11), nearest);
    return {first, packed_source(first, 0, repainted(original, 0, 80, 12), nearest)};
}

// The lines of the first of the two packs, and of the second.
std::vector<std::string> first_of_two_packs_lines()
{
    const std::string original = source(3, 70);
    const std::string first = two_packs_of(original).first;
    return {"Reading : {dir}/a/img000.bmp", page_0_changed(), "Reading : {dir}/a/img001.bmp",
            "Changed : " + std::to_string(changed_indices(original, first, 1)) + " pixels in {dir}/a/img001.bmp",
            "Reading : {dir}/a/img002.bmp", "Writing : a.tr2"};
}

std::vector<std::string> second_of_two_packs_lines()
{
    const auto [first, second] = two_packs_of(source(3, 70));
    return {"Reading : {dir}/a/img000.bmp",
            "Changed : " + std::to_string(changed_indices(first, second, 0)) + " pixels in {dir}/a/img000.bmp",
            "Reading : {dir}/a/img001.bmp", "Reading : {dir}/a/img002.bmp", "Writing : a.tr2"};
}

run_result packed_twice(const fs::path& dir, const std::string& original, std::string& expected)
{
    const rgb_pixels first_page1 = repainted(original, 1, 30, 11);
    write(dir / "a/img001.bmp", bmp_of(first_page1, 256));
    const rgb_pixels second_page0 = repainted(original, 0, 80, 12);
    expected = two_packs_of(original).second;
    run_result second;
    std::atomic<pid_t> second_pid{0};
    std::atomic<bool> second_done{false};
    std::thread second_run;
    run_options held_back;
    held_back.on_line = [&](const std::string& line, pid_t first_pid) {
        if (line != shown("Reading : {dir}/a/img002.bmp", dir))
            return true;
        kill(first_pid, SIGSTOP);
        write(dir / "a/img000.bmp", bmp_of(second_page0, 256));
        second_run = std::thread([&] {
            run_options options;
            options.on_line = [&](const std::string&, pid_t started) { second_pid = started; return true; };
            second = pack_in(dir, options);
            second_done = true;
        });
        wait_until_waiting(second_pid, second_done);
        kill(first_pid, SIGCONT);
        return true;
    };
    const run_result first = pack_in(dir, held_back);
    if (second_run.joinable())
        second_run.join();
    EXPECT_EQ(first.status, 0) << "the first pack";
    EXPECT_EQ(first.lines, expected_pack_output(first_of_two_packs_lines(), dir)) << "the first pack";
    return second;
}

// A conversion with a FIFO where its image goes, sent SIGTERM on the line
// that names the image: the FIFO must be refused without waiting on it, the
// run ended by the refusal (the stop is still held back then).
run_result stopped_at_the_image(const fs::path& dir)
{
    run_options stop;
    stop.on_line = [&](const std::string& line, pid_t started) {
        if (line == shown("Saving : {dir}/a/img000.bmp", dir))
            kill(started, SIGTERM);
        return true;
    };
    return run_in(dir, stop);
}

// Stops the run started as `pid`; false when it had ended already, before
// the stop could hold it anywhere.
bool stopped(pid_t pid)
{
    kill(pid, SIGSTOP);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::string::size_type state = line.rfind(") ");
        if (state == std::string::npos || line[state + 2] == 'Z' || line[state + 2] == 'X')
            return false;
        if (line[state + 2] == 'T' || line[state + 2] == 't')
            return true;
        usleep(1000);
    }
}

// Pages enough that a run stopped on its first image's line is stopped long
// before its last, however slowly the tests' own thread gets the line.
constexpr int many_pages = 120;

// "Reading : {dir}/a/imgNNN.bmp" for pages first .. last - 1.
std::vector<std::string> reading(int first, int last)
{
    std::vector<std::string> lines;
    for (std::string& line : saving("a", first, last))
        lines.push_back("Reading : " + line.substr(9));
    return lines;
}

// The lines in `parts`, one after another.
std::vector<std::string> joined_lines(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> lines;
    for (const auto& part : parts)
        lines.insert(lines.end(), part.begin(), part.end());
    return lines;
}

// A pack with these arguments after --pack.
run_result pack_with(const fs::path& dir, std::vector<std::string> arguments)
{
    run_options options;
    options.arguments = std::move(arguments);
    return pack_in(dir, options);
}

// As root, the run made by nobody, to whom the folder then belongs.
run_result run_unprivileged(const fs::path& dir, std::vector<std::string> arguments)
{
    run_options options;
    options.arguments = std::move(arguments);
    options.unprivileged = root();
    return run_in(dir, options);
}

// The lines of a run given a PATH: the summary after them.
std::vector<std::string> with_summary(std::vector<std::string> lines)
{
    lines.push_back(changed_summary(1, 1));
    return lines;
}

// The lines for a source named `path` instead of a.tr2 ("./a.tr2").
std::vector<std::string> written_as(std::vector<std::string> lines, const std::string& path)
{
    for (std::string& line : lines)
        if (line == "Writing : a.tr2")
            line = "Writing : " + path;
    return lines;
}

// The lines for a source in the folder `folder` ("share/") instead of the
// current one: its images' and its own names in it.
std::vector<std::string> in_folder(std::vector<std::string> lines, const std::string& folder)
{
    for (std::string& line : lines) {
        const std::string::size_type images = line.find("{dir}/a/");
        if (images != std::string::npos)
            line.replace(images, 8, "{dir}/" + folder + "a/");
    }
    return written_as(lines, folder + "a.tr2");
}

// The source untouched and the planted original left as it was.
std::function<void(const fs::path&, const std::string&, const std::string&)> orig_planted_untouched(const std::string& planted)
{
    return [planted](const fs::path& dir, const std::string& original, const std::string&) {
        EXPECT_TRUE(test_files::read_text(dir / "a.tr2") == original);
        EXPECT_EQ(test_files::read_text(dir / "a.tr2.orig"), planted);
        EXPECT_FALSE(fs::exists(dir / "a.tr2.new"));
    };
}

// An access list as the kernel stores it: the owner rw, user 65534 rw, the
// owning group r, the mask rw, others nothing.
std::string access_list()
{
    std::string list;
    put_le(list, 2, 4);
    for (const auto& [tag, permissions, id] : {std::tuple{0x01u, 6u, 0xFFFFFFFFu}, std::tuple{0x02u, 6u, 65534u},
                                               std::tuple{0x04u, 4u, 0xFFFFFFFFu}, std::tuple{0x10u, 6u, 0xFFFFFFFFu},
                                               std::tuple{0x20u, 0u, 0xFFFFFFFFu}}) {
        put_le(list, tag, 2);
        put_le(list, permissions, 2);
        put_le(list, id, 4);
    }
    return list;
}

// The extended attribute `name` of `file`, or "" when it has none.
std::string attribute(const fs::path& file, const char* name)
{
    std::string value(4096, '\0');
    const ssize_t size = getxattr(file.c_str(), name, &value[0], value.size());
    value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return value;
}

// Root packs share/a.tr2, a user's; stopped on its second image's line,
// the user's folder is moved away and a link to root's private folder put
// in its place; then the pack goes on.
run_result swapped_mid_pack(const fs::path& dir)
{
    run_options options;
    options.arguments = {"share/a.tr2"};
    options.on_line = [&](const std::string& line, pid_t started) {
        if (line != shown("Reading : {dir}/share/a/img001.bmp", dir))
            return true;
        EXPECT_TRUE(stopped(started)) << "the pack ended before it could be stopped";
        fs::rename(dir / "share", dir / "share.old");
        fs::create_directory_symlink("root_only", dir / "share");
        give_entry_to_nobody(dir / "share");
        kill(started, SIGCONT);
        return true;
    };
    return pack_in(dir, options);
}

// A pack stopped on its first image's line while its last image is
// removed; then it goes on.
run_result vanished_mid_pack(const fs::path& dir)
{
    run_options options;
    options.on_line = [&](const std::string& line, pid_t started) {
        if (line != shown("Reading : {dir}/a/img000.bmp", dir))
            return true;
        EXPECT_TRUE(stopped(started)) << "the pack ended before it could be stopped";
        char last[32];
        std::snprintf(last, sizeof last, "a/img%03d.bmp", many_pages - 1);
        fs::remove(dir / last);
        kill(started, SIGCONT);
        return true;
    };
    return pack_in(dir, options);
}

// A conversion stopped on its first image's line while a pack of the same
// source starts; once the pack waits for the lock (or has ended, the fault
// this shows) the conversion goes on. The pack's result.
run_result packed_during_a_conversion(const fs::path& dir)
{
    run_result pack;
    std::atomic<pid_t> pack_pid{0};
    std::atomic<bool> pack_done{false}, done_while_held{false};
    std::thread pack_run;
    run_options conversion;
    conversion.on_line = [&](const std::string& line, pid_t started) {
        if (line != shown("Saving : {dir}/a/img000.bmp", dir))
            return true;
        EXPECT_TRUE(stopped(started)) << "the conversion ended before it could be stopped";
        pack_run = std::thread([&] {
            run_options options;
            options.on_line = [&](const std::string&, pid_t packing) { pack_pid = packing; return true; };
            pack = pack_in(dir, options);
            pack_done = true;
        });
        wait_until_waiting(pack_pid, pack_done);
        done_while_held = pack_done.load();
        kill(started, SIGCONT);
        return true;
    };
    const run_result converted = run_in(dir, conversion);
    if (pack_run.joinable())
        pack_run.join();
    EXPECT_FALSE(done_while_held) << "the pack did not wait for the conversion";
    EXPECT_EQ(converted.status, 0) << "the conversion";
    EXPECT_EQ(converted.lines,
              expected_output(joined_lines({saving("a", 0, 1), {"Kept : {dir}/a/img001.bmp~ (it differed from its page)"},
                                            saving("a", 1, many_pages)}),
                              dir))
        << "the conversion";
    return pack;
}

// What a row needs: nothing; Linux's own files (owners, links, FIFOs); root,
// to make another user's; signals and tracing reaching the program itself
// (run directly, or under QEMU); the same, or under Wine; root, with the
// program run directly (QEMU takes "/" for its own library folder).
enum class needs { nothing, linux_host, root, plain_linux_run, plain_or_wine_run, root_unemulated };

struct safety_case {
    std::string title;
    needs requirement;
    // Makes the folder; returns the original source's bytes, if any.
    std::function<void(const fs::path& dir, std::string& original, std::string& edited)> setup;
    // Runs the program as the row asks (pack_once for one pack).
    std::function<run_result(const fs::path& dir, const std::string& original, std::string& edited)> act;
    std::vector<std::string> tail; // the lines after the banner of the last run
    int status;
    bool pack_banner = true;
    // What must hold of the folder afterwards.
    std::function<void(const fs::path& dir, const std::string& original, const std::string& edited)> check;
};

void PrintTo(const safety_case& c, std::ostream* out) { *out << c.title; }

const auto pack_once = [](const fs::path& dir, const std::string&, std::string&) { return pack_in(dir, {}); };

const auto edited_two_pages = [](const fs::path& dir, std::string& original, std::string& edited) {
    original = edited_source(dir, 2, &edited);
};

// The source untouched and nothing beside it: no .orig, no .new.
const auto source_untouched = [](const fs::path& dir, const std::string& original, const std::string&) {
    EXPECT_TRUE(test_files::read_text(dir / "a.tr2") == original);
    EXPECT_EQ(tree(dir), (std::set<std::string>{"a", "a.tr2", "a/img000.bmp", "a/img001.bmp"}));
};

// The source packed, its original kept whole, nothing else left.
const auto source_packed = [](const fs::path& dir, const std::string& original, const std::string& edited) {
    EXPECT_TRUE(test_files::read_text(dir / "a.tr2") == edited);
    EXPECT_TRUE(test_files::read_text(dir / "a.tr2.orig") == original);
    EXPECT_EQ(tree(dir), (std::set<std::string>{"a", "a.tr2", "a.tr2.orig", "a/img000.bmp", "a/img001.bmp"}));
};

// A kill -9 where strace's words say, then a normal pack that must finish the work.
safety_case killed_at(const std::string& title, std::vector<std::string> words)
{
    return {title, needs::plain_linux_run, edited_two_pages,
            [words](const fs::path& dir, const std::string& original, std::string& edited) {
                std::vector<std::string> resolved = words;
                for (std::string& word : resolved)
                    if (word.rfind("{dir}", 0) == 0)
                        word = dir.string() + word.substr(5);
                return killed_then_packed(dir, resolved, original, edited);
            },
            packing_lines(2), 0, true, source_packed};
}

// A short palette where page 0's image goes, every index `index`: the pack
// refuses the image.
safety_case short_palette(const std::string& title, const std::string& image, int colours, int index, bool png)
{
    const std::string bytes = png ? png_with_short_palette(colours, index)
                                  : bmp_with_short_palette(static_cast<std::uint32_t>(colours), index);
    return {title, needs::nothing,
            [=](const fs::path& dir, std::string& original, std::string&) {
                original = source(2, 71);
                write(dir / "a.tr2", original);
                run_options format;
                if (png)
                    format.arguments = {"--png"};
                if (run_in(dir, format).status != 0)
                    throw std::runtime_error("extraction failed");
                write(dir / image, bytes);
            },
            [png](const fs::path& dir, const std::string&, std::string&) {
                run_options format;
                if (png)
                    format.arguments = {"--png"};
                return pack_in(dir, format);
            },
            {"Reading : {dir}/" + image,
             "Unable to read {dir}/" + image + ": index " + std::to_string(index) + " past its " + std::to_string(colours) +
                 "-colour palette",
             "Reading : {dir}/a/img001" + fs::path(image).extension().string(),
             "Left as it was : a.tr2 (1 image could not be read)"},
            1, true,
            [image](const fs::path& dir, const std::string& original, const std::string&) {
                EXPECT_TRUE(test_files::read_text(dir / "a.tr2") == original);
                EXPECT_FALSE(fs::exists(dir / "a.tr2.orig"));
                EXPECT_FALSE(fs::exists(dir / "a.tr2.new"));
            }};
}

std::vector<safety_case> safety_cases()
{
    const auto owned_by_nobody = [](const fs::path& path) {
        struct stat info;
        return lstat(path.c_str(), &info) == 0 && info.st_uid == nobody_id && info.st_gid == nobody_id;
    };
    return {
        // A user's file packed by root must not become root's set-user-ID program.
        {"set_user_id_source", needs::linux_host,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             fs::permissions(dir / "a.tr2", fs::perms::set_uid | fs::perms::owner_all | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         },
         pack_once, {"Unable to pack a.tr2: it is set-user-ID or set-group-ID"}, 1, true, source_untouched},
        // Packed by root, a user's private source stays the user's, and private.
        {"users_source_keeps_its_owner_and_mode", needs::root,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             give_entry_to_nobody(dir / "a.tr2");
             fs::permissions(dir / "a.tr2", fs::perms::owner_read | fs::perms::owner_write);
         },
         pack_once, packing_lines(2), 0, true,
         [=](const fs::path& dir, const std::string& original, const std::string& edited) {
             source_packed(dir, original, edited);
             for (const char* name : {"a.tr2", "a.tr2.orig"}) {
                 EXPECT_TRUE(owned_by_nobody(dir / name)) << name;
                 EXPECT_EQ(fs::status(dir / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
             }
         }},
        // Another user's link at a source, to a file only root may read.
        {"another_users_source_link", needs::root,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             fs::create_directory(dir / "root_only");
             fs::rename(dir / "a.tr2", dir / "root_only/data.bin");
             fs::permissions(dir / "root_only", fs::perms::owner_all);
             fs::create_symlink("root_only/data.bin", dir / "a.tr2");
             give_entry_to_nobody(dir / "a.tr2");
         },
         pack_once, {"Unable to open a.tr2: a link owned by another user"}, 1, true,
         [](const fs::path& dir, const std::string& original, const std::string&) {
             EXPECT_TRUE(test_files::read_text(dir / "root_only/data.bin") == original);
             EXPECT_EQ(tree(dir / "root_only"), std::set<std::string>{"data.bin"});
         }},
        // Another user's link at a source's folder, to a folder of root's.
        {"another_users_folder_link", needs::root,
         [](const fs::path& dir, std::string&, std::string&) {
             write(dir / "x.tr2", source(1, 72));
             write(dir / "victim/img000.bmp", "root's own file");
             fs::create_directory_symlink("victim", dir / "x");
             give_entry_to_nobody(dir / "x");
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_in(dir, {}); },
         {"Unable to open {dir}/x: a link owned by another user"}, 1, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_EQ(test_files::read_text(dir / "victim/img000.bmp"), "root's own file");
             EXPECT_EQ(tree(dir / "victim"), std::set<std::string>{"img000.bmp"});
         }},
        // Another user's link higher up a source's path, named as a file
        // and as a folder: nothing is written where it leads.
        {"another_users_link_in_a_sources_path", needs::root,
         [](const fs::path& dir, std::string&, std::string&) {
             write(dir / "victim/x.tr2", source(1, 75));
             fs::create_directory(dir / "share");
             fs::create_directory_symlink("../victim", dir / "share/sub");
             give_entry_to_nobody(dir / "share/sub");
         },
         [](const fs::path& dir, const std::string&, std::string&) {
             run_options named;
             named.arguments = {"share/sub/x.tr2"};
             const run_result as_file = run_in(dir, named);
             named.arguments = {"share/sub"};
             const run_result as_folder = run_in(dir, named);
             EXPECT_EQ(as_folder.lines, as_file.lines);
             EXPECT_EQ(as_folder.status, as_file.status);
             return as_file;
         },
         {"Unable to open share/sub/x.tr2: a link owned by another user"}, 1, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_EQ(tree(dir / "victim"), std::set<std::string>{"x.tr2"});
         }},
        // The same for -o's folder.
        {"another_users_output_folder_link", needs::root,
         [](const fs::path& dir, std::string&, std::string&) {
             write(dir / "x.tr2", source(1, 73));
             fs::create_directory(dir / "victim");
             fs::create_directory_symlink("victim", dir / "out");
             give_entry_to_nobody(dir / "out");
         },
         [](const fs::path& dir, const std::string&, std::string&) {
             run_options output;
             output.arguments = {"-o", "out"};
             return run_in(dir, output);
         },
         {"Unable to open out: a link owned by another user"}, 1, false,
         [](const fs::path& dir, const std::string&, const std::string&) { EXPECT_TRUE(fs::is_empty(dir / "victim")); }},
        // A link of one's own at a source's folder is still followed.
        {"own_folder_link_followed", needs::linux_host,
         [](const fs::path& dir, std::string&, std::string&) {
             write(dir / "x.tr2", source(1, 74));
             fs::create_directory(dir / "elsewhere");
             fs::create_directory_symlink("elsewhere", dir / "x");
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_in(dir, {}); },
         {"Saving : {dir}/x/img000.bmp"}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_EQ(fs::file_size(dir / "elsewhere/img000.bmp"), 196662u);
         }},
        {"own_folder_link_followed_when_packing", needs::linux_host,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             fs::rename(dir / "a", dir / "elsewhere");
             fs::create_directory_symlink("elsewhere", dir / "a");
         },
         pack_once, packing_lines(2), 0, true,
         [](const fs::path& dir, const std::string& original, const std::string& edited) {
             EXPECT_TRUE(test_files::read_text(dir / "a.tr2") == edited);
             EXPECT_TRUE(test_files::read_text(dir / "a.tr2.orig") == original);
         }},
        // After the rename that puts the new source in place, its folder is
        // synced, so that a power cut cannot bring the old name back.
        {"folder_synced_after_the_rename", needs::plain_linux_run, edited_two_pages,
         [](const fs::path& dir, const std::string&, std::string&) {
             run_options traced;
             const fs::path log = dir.parent_path() / (dir.filename().string() + ".strace");
             traced.wrapper = {"strace", "-f", "-y", "-qq", "-e", "trace=rename,renameat,renameat2,fsync,fdatasync",
                               "-o", log.string()};
#ifdef VEXAPAGE_SANITIZED
             // The leak check cannot run under a tracer; the other rows run it.
             traced.wrapper.insert(traced.wrapper.end(), {"-E", "ASAN_OPTIONS=exitcode=86:detect_leaks=0:abort_on_error=0"});
#endif
             traced.wrapper.push_back("--");
             const run_result result = pack_in(dir, traced);
             std::ifstream in(log);
             bool renamed = false, synced = false;
             for (std::string line; std::getline(in, line);) {
                 if (line.find("rename") != std::string::npos && line.find("a.tr2.new") != std::string::npos)
                     renamed = true;
                 else if (renamed && line.find("sync(") != std::string::npos &&
                          line.find("<" + dir.string() + ">") != std::string::npos)
                     synced = true;
             }
             fs::remove(log);
             EXPECT_TRUE(renamed) << "no rename of a.tr2.new seen";
             EXPECT_TRUE(synced) << "the folder was not synced after the rename";
             return result;
         },
         packing_lines(2), 0, true, source_packed},
        // Killed with SIGKILL at each step of a pack, then packed again.
        killed_at("killed_writing_the_new_source", {"-P", "{dir}/a.tr2.new", "-e", "inject=write:signal=SIGKILL:when=2"}),
        killed_at("killed_syncing_the_new_source", {"-e", "inject=fsync:signal=SIGKILL:when=1"}),
        killed_at("killed_copying_the_original", {"-P", "{dir}/a.tr2.orig.new", "-e", "inject=write:signal=SIGKILL:when=2"}),
        killed_at("killed_syncing_the_original", {"-e", "inject=fsync:signal=SIGKILL:when=2"}),
        killed_at("killed_publishing_the_original", {"-e", "inject=link,linkat:signal=SIGKILL"}),
        killed_at("killed_replacing_the_source", {"-e", "inject=rename,renameat,renameat2:signal=SIGKILL"}),
        // Two packs of one source at once: the second waits, then packs on
        // the first's result; on Windows too, where a waiting run must not
        // keep the first's rename from replacing the source.
        {"second_pack_while_the_first_is_held_back", needs::plain_or_wine_run,
         [](const fs::path& dir, std::string& original, std::string&) { original = edited_source(dir, 3); },
         [](const fs::path& dir, const std::string& original, std::string& edited) { return packed_twice(dir, original, edited); },
         second_of_two_packs_lines(), 0, true,
         [](const fs::path& dir, const std::string& original, const std::string& edited) {
             EXPECT_TRUE(test_files::read_text(dir / "a.tr2") == edited) << "an edit was lost";
             EXPECT_TRUE(test_files::read_text(dir / "a.tr2.orig") == original);
         }},
        // A FIFO where an image goes: refused at once, so a stop always ends the run.
        {"fifo_at_an_image_with_a_stop", needs::plain_linux_run,
         [](const fs::path& dir, std::string&, std::string&) {
             write(dir / "a.tr2", source(1, 75));
             fs::create_directory(dir / "a");
             ASSERT_EQ(mkfifo((dir / "a/img000.bmp").c_str(), 0644), 0);
         },
         [](const fs::path& dir, const std::string&, std::string&) { return stopped_at_the_image(dir); },
         {"Saving : {dir}/a/img000.bmp", "Unable to create {dir}/a/img000.bmp"}, 1, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "a/img000.bmp")));
         }},
        {"fifo_at_an_image_when_packing", needs::linux_host,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             fs::remove(dir / "a/img001.bmp");
             ASSERT_EQ(mkfifo((dir / "a/img001.bmp").c_str(), 0644), 0);
         },
         pack_once, {"Reading : {dir}/a/img000.bmp", page_0_changed(), "Reading : {dir}/a/img001.bmp",
                     "Unable to read {dir}/a/img001.bmp: not a regular file", "Left as it was : a.tr2 (1 image could not be read)"}, 1, true,
         source_untouched},
        // Indices past a short palette would be colours never set: far past
        // it, and the first index past it, the palette's size.
        short_palette("short_palette_png", "a/img000.png", 1, 200, true),
        short_palette("short_palette_bmp", "a/img000.bmp", 1, 200, false),
        short_palette("index_just_past_the_palette_png", "a/img000.png", 2, 2, true),
        short_palette("index_just_past_the_palette_bmp", "a/img000.bmp", 2, 2, false),
        // A pack would split a source's hard links: the other name would keep the old pages.
        {"source_with_another_hard_link", needs::nothing,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             fs::create_hard_link(dir / "a.tr2", dir / "a.bin");
         },
         pack_once, {"Unable to pack a.tr2: it has other hard links"}, 1, true,
         [](const fs::path& dir, const std::string& original, const std::string&) {
             EXPECT_TRUE(test_files::read_text(dir / "a.tr2") == original);
             EXPECT_TRUE(test_files::read_text(dir / "a.bin") == original);
             EXPECT_FALSE(fs::exists(dir / "a.tr2.orig"));
         }},
        // -o naming the source's own folder packs in place, never waiting on
        // the lock the run holds itself; so does -o with the folder as PATH.
        {"pack_with_output_into_the_sources_own_folder", needs::nothing, edited_two_pages,
         [](const fs::path& dir, const std::string&, std::string&) { return pack_with(dir, {"-o", ".", "a.tr2"}); },
         with_summary(packing_lines(2)), 0, true, source_packed},
        {"pack_with_output_naming_the_folder_it_packs", needs::nothing, edited_two_pages,
         [](const fs::path& dir, const std::string&, std::string&) { return pack_with(dir, {"-o", ".", "."}); },
         with_summary(written_as(packing_lines(2), "./a.tr2")), 0, true, source_packed},
        // Whatever stands at the original's name must be the user's own copy:
        // another user's file, a link or a folder there refuses the pack.
        {"another_users_orig", needs::root,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             write(dir / "a.tr2.orig", "planted");
             give_entry_to_nobody(dir / "a.tr2.orig");
         },
         pack_once, {"Unable to pack a.tr2: a.tr2.orig is another user's"}, 1, true, orig_planted_untouched("planted")},
        {"link_at_the_orig", needs::linux_host,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             fs::create_symlink("nowhere", dir / "a.tr2.orig");
         },
         pack_once, {"Unable to pack a.tr2: a.tr2.orig is not a regular file"}, 1, true,
         [](const fs::path& dir, const std::string& original, const std::string&) {
             EXPECT_TRUE(test_files::read_text(dir / "a.tr2") == original);
             EXPECT_TRUE(fs::is_symlink(dir / "a.tr2.orig"));
             EXPECT_FALSE(fs::exists(dir / "nowhere"));
         }},
        // A folder of images another user made, or others may write to, is
        // no source of edits, nor a place to extract into.
        {"another_users_image_folder", needs::root,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             give_entry_to_nobody(dir / "a");
         },
         pack_once, {"Unable to pack {dir}/a: it belongs to another user"}, 1, true, source_untouched},
        {"image_folder_others_may_write_to", needs::linux_host,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             fs::permissions(dir / "a", fs::perms::all);
         },
         pack_once, {"Unable to pack {dir}/a: others may write to it"}, 1, true, source_untouched},
        {"sticky_image_folder_others_may_write_to", needs::linux_host,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             fs::permissions(dir / "a", fs::perms::all | fs::perms::sticky_bit);
         },
         pack_once, packing_lines(2), 0, true, source_packed},
        // Under a umask that leaves everything writable by all, the folder a
        // conversion makes is not, so that its images can be packed.
        {"folder_made_under_an_open_umask", needs::linux_host,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = source(2, 70);
             write(dir / "a.tr2", original);
             run_options open_umask;
             open_umask.wrapper = {"sh", "-c", "umask 0 && exec \"$@\"", "sh"};
             if (run_in(dir, open_umask).status != 0)
                 throw std::runtime_error("extraction failed");
             const rgb_pixels pixels = repainted(original, 0, 40, 9);
             write(dir / "a/img000.bmp", bmp_of(pixels, 256));
             int nearest = 0;
             edited = packed_source(original, 0, pixels, nearest);
         },
         pack_once, packing_lines(2), 0, true,
         [](const fs::path& dir, const std::string& original, const std::string& edited) {
             source_packed(dir, original, edited);
             EXPECT_EQ(fs::status(dir / "a").permissions() & fs::perms::others_write, fs::perms::none);
         }},
        // Others may add files to a sticky folder, never swap the user's:
        // an image another user put there is not the user's edit.
        {"another_users_image_in_a_sticky_folder", needs::root,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             fs::permissions(dir / "a", fs::perms::all | fs::perms::sticky_bit);
             give_entry_to_nobody(dir / "a/img001.bmp");
         },
         pack_once, {"Reading : {dir}/a/img000.bmp", page_0_changed(), "Reading : {dir}/a/img001.bmp",
                     "Unable to read {dir}/a/img001.bmp: it belongs to another user", "Left as it was : a.tr2 (1 image could not be read)"}, 1, true, source_untouched},
        {"converting_into_another_users_folder", needs::root,
         [](const fs::path& dir, std::string&, std::string&) {
             write(dir / "a.tr2", source(1, 76));
             fs::create_directory(dir / "a");
             give_entry_to_nobody(dir / "a");
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_in(dir, {}); },
         {"Unable to save into {dir}/a: it belongs to another user"}, 1, false,
         [](const fs::path& dir, const std::string&, const std::string&) { EXPECT_TRUE(fs::is_empty(dir / "a")); }},
        // A run killed between publishing its first copy in -o's folder and
        // removing the temporary name left the copy with a second name: the
        // next pack removes it, rather than refusing a copy "with other links".
        {"copy_left_with_its_temporary_name", needs::linux_host,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             fs::create_directories(dir / "out");
             fs::copy(dir / "a", dir / "out/a");
             write(dir / "out/a.tr2", original);
             fs::create_hard_link(dir / "out/a.tr2", dir / "out/a.tr2.new");
         },
         [](const fs::path& dir, const std::string&, std::string&) { return pack_with(dir, {"-o", "out", "a.tr2"}); },
         with_summary(in_folder(packing_lines(2), "out/")), 0, true,
         [](const fs::path& dir, const std::string&, const std::string& edited) {
             EXPECT_TRUE(test_files::read_text(dir / "out/a.tr2") == edited);
             EXPECT_FALSE(fs::exists(dir / "out/a.tr2.orig")) << "a copy of the original there is no one's loss";
             EXPECT_FALSE(fs::exists(dir / "out/a.tr2.new"));
         }},
        // A source named by its absolute path is reached from a current
        // folder the user may not search, as the system reaches it.
        {"absolute_path_from_a_folder_the_user_may_not_search", needs::root_unemulated,
         [](const fs::path& dir, std::string&, std::string&) {
             write(dir / "pub/x.tr2", source(1, 78));
             give_to_nobody(dir);
             fs::create_directory(dir / "private");
             fs::permissions(dir / "private", fs::perms::owner_all);
         },
         [](const fs::path& dir, const std::string&, std::string&) {
             run_options options;
             options.arguments = {(dir / "pub/x.tr2").string()};
             options.unprivileged = true;
             return run_in(dir / "private", options);
         },
         {"Saving : {dir}/pub/x/img000.bmp", "Saved 1 image from 1 source file."}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_EQ(fs::file_size(dir / "pub/x/img000.bmp"), 196662u);
         }},
        // The user swaps a link to root's private folder in for the source's
        // folder while root packs: every file of the pack is made, renamed
        // and synced in the folder that was opened, nothing where the link leads.
        {"sources_folder_swapped_for_a_link_mid_pack", needs::root,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir / "share", many_pages, &edited);
             fs::create_directory(dir / "root_only");
             write(dir / "root_only/a.tr2", "root's own");
             write(dir / "root_only/a.tr2.new", "root's own too");
             fs::permissions(dir / "root_only", fs::perms::owner_all);
             give_to_nobody(dir / "share");
         },
         [](const fs::path& dir, const std::string&, std::string&) { return swapped_mid_pack(dir); },
         with_summary(in_folder(packing_lines(many_pages), "share/")), 0, true,
         [](const fs::path& dir, const std::string& original, const std::string& edited) {
             EXPECT_EQ(tree(dir / "root_only"), (std::set<std::string>{"a.tr2", "a.tr2.new"}));
             EXPECT_EQ(test_files::read_text(dir / "root_only/a.tr2"), "root's own");
             EXPECT_EQ(test_files::read_text(dir / "root_only/a.tr2.new"), "root's own too");
             EXPECT_TRUE(test_files::read_text(dir / "share.old/a.tr2") == edited);
             EXPECT_TRUE(test_files::read_text(dir / "share.old/a.tr2.orig") == original);
         }},
        // The source's access list and user attributes go to the packed source
        // and its original; its group keeps the access the list gave it.
        {"access_list_and_attributes_kept", needs::linux_host,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             ASSERT_EQ(chmod((dir / "a.tr2").c_str(), 0640), 0);
             const std::string list = access_list();
             ASSERT_EQ(setxattr((dir / "a.tr2").c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0);
             ASSERT_EQ(setxattr((dir / "a.tr2").c_str(), "user.note", "keep me", 7, 0), 0);
         },
         pack_once, packing_lines(2), 0, true,
         [](const fs::path& dir, const std::string& original, const std::string& edited) {
             source_packed(dir, original, edited);
             for (const char* name : {"a.tr2", "a.tr2.orig"}) {
                 const fs::path file = dir / name;
                 EXPECT_EQ(attribute(file, "system.posix_acl_access"), access_list()) << name;
                 EXPECT_EQ(attribute(file, "user.note"), "keep me") << name;
                 struct stat info;
                 ASSERT_EQ(stat(file.c_str(), &info), 0);
                 EXPECT_EQ(info.st_mode & 0777, 0660u) << name << ": the group bits hold the list's mask";
             }
         }},
        // An image that can be written but not read may be an edit: kept.
        {"write_only_image_kept_when_extracting_again", needs::linux_host,
         [](const fs::path& dir, std::string&, std::string&) {
             write(dir / "a.tr2", source(1, 77));
             if (run_in(dir, {}).status != 0)
                 throw std::runtime_error("extraction failed");
             write(dir / "a/img000.bmp", "an edit");
             give_to_nobody(dir);
             ASSERT_EQ(chmod((dir / "a/img000.bmp").c_str(), 0200), 0);
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_unprivileged(dir, {}); },
         {"Kept : {dir}/a/img000.bmp~ (it could not be read)", "Saving : {dir}/a/img000.bmp"}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_EQ(test_files::read_text(dir / "a/img000.bmp~"), "an edit");
             EXPECT_EQ(fs::file_size(dir / "a/img000.bmp"), 196662u);
         }},
        // A kept copy replaces nothing. A numbered copy planted ahead counts
        // among the copies, and the edit goes past it.
        {"planted_numbered_copy_is_passed_over", needs::nothing,
         [](const fs::path& dir, std::string&, std::string&) {
             extracted_then_edited(dir);
             write(dir / "a/img000.bmp.~2~", "planted");
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_in(dir, {}); },
         {"Kept : {dir}/a/img000.bmp.~3~ " + kept_as_no_image, "Saving : {dir}/a/img000.bmp"}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_EQ(test_files::read_text(dir / "a/img000.bmp.~2~"), "planted");
             EXPECT_EQ(test_files::read_text(dir / "a/img000.bmp.~3~"), "an edit");
             EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "a/img000.bmp~")));
         }},
        // A link planted at the first copy's name stays, and where it leads is untouched.
        {"link_planted_at_the_first_copys_name", needs::linux_host,
         [](const fs::path& dir, std::string&, std::string&) {
             extracted_then_edited(dir);
             write(dir / "victim", "the victim's");
             fs::create_symlink("../victim", dir / "a/img000.bmp~");
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_in(dir, {}); },
         {"Kept : {dir}/a/img000.bmp.~2~ " + kept_as_no_image, "Saving : {dir}/a/img000.bmp"}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_TRUE(fs::is_symlink(dir / "a/img000.bmp~"));
             EXPECT_EQ(test_files::read_text(dir / "victim"), "the victim's");
             EXPECT_EQ(test_files::read_text(dir / "a/img000.bmp.~2~"), "an edit");
         }},
        // Copies made between the listing and the rename: strace has the
        // listing find nothing, so the rename alone must refuse each name
        // taken, and move on to the next.
        {"copies_made_after_the_listing_are_never_written_over", needs::plain_linux_run,
         [](const fs::path& dir, std::string&, std::string&) {
             extracted_then_edited(dir);
             write(dir / "a/img000.bmp~", "made meanwhile");
             write(dir / "a/img000.bmp.~2~", "made meanwhile too");
         },
         [](const fs::path& dir, const std::string&, std::string&) {
             run_options listing_nothing;
             listing_nothing.wrapper = {"strace", "-o", "/dev/null", "-e", "inject=getdents64:retval=0"};
#ifdef VEXAPAGE_SANITIZED
             listing_nothing.wrapper.insert(listing_nothing.wrapper.end(),
                                            {"-E", "ASAN_OPTIONS=exitcode=86:detect_leaks=0:abort_on_error=0"});
#endif
             listing_nothing.wrapper.push_back("--");
             listing_nothing.arguments = {"a.tr2"}; // the current folder's listing would find no source
             return run_in(dir, listing_nothing);
         },
         {"Kept : {dir}/a/img000.bmp.~3~ " + kept_as_no_image, "Saving : {dir}/a/img000.bmp", saved_summary(1, 1)},
         0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_EQ(test_files::read_text(dir / "a/img000.bmp~"), "made meanwhile");
             EXPECT_EQ(test_files::read_text(dir / "a/img000.bmp.~2~"), "made meanwhile too");
             EXPECT_EQ(test_files::read_text(dir / "a/img000.bmp.~3~"), "an edit");
         }},
        // What a kill leaves is no edit: an empty image (a run killed as it
        // began to write, before images were written aside), nor an edit
        // already kept under its copy's name too (killed between the two
        // steps of keeping it), which only loses its second name.
        {"empty_image_is_no_edit", needs::nothing,
         [](const fs::path& dir, std::string&, std::string&) {
             extracted_then_edited(dir);
             write(dir / "a/img000.bmp", "");
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_in(dir, {}); },
         {"Saving : {dir}/a/img000.bmp"}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_FALSE(fs::exists(dir / "a/img000.bmp~"));
             EXPECT_EQ(fs::file_size(dir / "a/img000.bmp"), 196662u);
         }},
        {"edit_kept_already_under_its_copys_name", needs::linux_host,
         [](const fs::path& dir, std::string&, std::string&) {
             extracted_then_edited(dir);
             fs::create_hard_link(dir / "a/img000.bmp", dir / "a/img000.bmp~");
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_in(dir, {}); },
         {"Kept : {dir}/a/img000.bmp~ " + kept_as_no_image, "Saving : {dir}/a/img000.bmp"}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_EQ(test_files::read_text(dir / "a/img000.bmp~"), "an edit");
             EXPECT_EQ(fs::hard_link_count(dir / "a/img000.bmp~"), 1u);
             EXPECT_FALSE(fs::exists(dir / "a/img000.bmp.~2~")) << "a second copy of one edit";
             EXPECT_EQ(fs::file_size(dir / "a/img000.bmp"), 196662u);
         }},
        // Copy numbers have no digit limit: the next is one above the highest.
        {"copy_numbered_past_nine_digits", needs::nothing,
         [](const fs::path& dir, std::string&, std::string&) {
             extracted_then_edited(dir);
             write(dir / "a/img000.bmp~", "first");
             write(dir / "a/img000.bmp.~4294967295~", "far on");
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_in(dir, {}); },
         {"Kept : {dir}/a/img000.bmp.~4294967296~ " + kept_as_no_image, "Saving : {dir}/a/img000.bmp"}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_EQ(test_files::read_text(dir / "a/img000.bmp.~4294967296~"), "an edit");
             EXPECT_FALSE(fs::exists(dir / "a/img000.bmp.~2~"));
         }},
        // Past the longest name a folder holds, no lower number is taken again.
        {"copy_number_past_the_longest_name_refused", needs::linux_host,
         [](const fs::path& dir, std::string&, std::string&) {
             extracted_then_edited(dir);
             write(dir / "a" / ("img000.bmp.~" + std::string(242, '9') + "~"), "the last that fits");
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_in(dir, {}); },
         {"Unable to keep {dir}/a/img000.bmp: the name of its next copy would be too long"}, 1, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_EQ(test_files::read_text(dir / "a/img000.bmp"), "an edit");
             EXPECT_FALSE(fs::exists(dir / "a/img000.bmp~"));
         }},
        // Root converting a user's source in that user's folder leaves the
        // folder, the images and the palette files the user's, so that the
        // user can save edits over them; into a folder of root's own they
        // stay root's.
        {"root_converting_in_a_users_folder_leaves_the_users_images", needs::root,
         [](const fs::path& dir, std::string&, std::string&) {
             write(dir / "a.tr2", source(2, 78));
             fs::create_directory(dir / "root_only");
             give_to_nobody(dir);
             ASSERT_EQ(lchown((dir / "root_only").c_str(), 0, 0), 0);
         },
         [](const fs::path& dir, const std::string&, std::string&) {
             run_options options;
             options.arguments = {"-q", "--palette", "a.tr2"};
             EXPECT_EQ(run_in(dir, options).status, 0);
             options.arguments = {"-o", "root_only", "a.tr2"};
             return run_in(dir, options);
         },
         {"Saving : {dir}/root_only/a/img000.bmp", "Saving : {dir}/root_only/a/img001.bmp", saved_summary(2, 1)}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             for (const char* made : {"a", "a/img000.bmp", "a/img001.bmp", "a/palette.gpl", "a/palette.png"}) {
                 struct stat info;
                 ASSERT_EQ(lstat((dir / made).c_str(), &info), 0) << made;
                 EXPECT_EQ(info.st_uid, nobody_id) << made;
                 EXPECT_EQ(info.st_gid, nobody_id) << made;
                 EXPECT_TRUE(info.st_mode & S_IWUSR) << made;
             }
             for (const char* made : {"root_only/a", "root_only/a/img000.bmp"}) {
                 struct stat info;
                 ASSERT_EQ(lstat((dir / made).c_str(), &info), 0) << made;
                 EXPECT_EQ(info.st_uid, 0u) << made;
             }
         }},
        // What a conversion makes is no more readable than its source: a
        // private source's images, palette files and folders are private,
        // with -o too; a readable one's readable as the umask gives.
        {"private_sources_pictures_are_private", needs::linux_host,
         [](const fs::path& dir, std::string&, std::string&) {
             umask(022);
             write(dir / "secret.tr2", source(1, 79));
             ASSERT_EQ(chmod((dir / "secret.tr2").c_str(), 0600), 0);
             write(dir / "open.tr2", source(1, 80));
             ASSERT_EQ(chmod((dir / "open.tr2").c_str(), 0644), 0);
         },
         [](const fs::path& dir, const std::string&, std::string&) {
             run_options options;
             options.arguments = {"-q", "--png", "-o", "png", "secret.tr2", "open.tr2"};
             EXPECT_EQ(run_in(dir, options).status, 0);
             options.arguments = {"-q", "--palette", "secret.tr2"};
             EXPECT_EQ(run_in(dir, options).status, 0);
             options.arguments = {"--palette", "open.tr2"};
             return run_in(dir, options);
         },
         {"Saving : {dir}/open/palette.gpl", "Saving : {dir}/open/palette.pal", "Saving : {dir}/open/palette.act",
          "Saving : {dir}/open/palette.png", "Saving : {dir}/open/img000.bmp", saved_summary(1, 1)}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             const auto mode_of = [&dir](const char* path) {
                 struct stat info;
                 return lstat((dir / path).c_str(), &info) == 0 ? info.st_mode & 07777 : 07777u;
             };
             for (const char* made : {"secret", "png/secret"})
                 EXPECT_EQ(mode_of(made), 0700u) << made;
             for (const char* made : {"secret/img000.bmp", "secret/palette.gpl", "secret/palette.png", "png/secret/img000.png"})
                 EXPECT_EQ(mode_of(made), 0600u) << made;
             for (const char* made : {"open", "png/open"})
                 EXPECT_EQ(mode_of(made), 0755u) << made;
             for (const char* made : {"open/img000.bmp", "open/palette.act", "png/open/img000.png"})
                 EXPECT_EQ(mode_of(made), 0644u) << made;
         }},
        // The group of what is made may read it only when it is the group
        // that may read the source: in a folder that hands new files its own
        // group (set-group-ID), the images are not that group's to read.
        {"images_in_another_group_are_not_the_groups", needs::root,
         [](const fs::path& dir, std::string&, std::string&) {
             umask(022);
             fs::create_directory(dir / "share");
             ASSERT_EQ(chown((dir / "share").c_str(), 0, 65530), 0);
             ASSERT_EQ(chmod((dir / "share").c_str(), 02775), 0);
             write(dir / "share/a.tr2", source(1, 84));
             ASSERT_EQ(chown((dir / "share/a.tr2").c_str(), 0, 65531), 0);
             ASSERT_EQ(chmod((dir / "share/a.tr2").c_str(), 0640), 0);
         },
         [](const fs::path& dir, const std::string&, std::string&) {
             run_options options;
             options.arguments = {"--palette", "share/a.tr2"};
             return run_in(dir, options);
         },
         {"Saving : {dir}/share/a/palette.gpl", "Saving : {dir}/share/a/palette.pal", "Saving : {dir}/share/a/palette.act",
          "Saving : {dir}/share/a/palette.png", "Saving : {dir}/share/a/img000.bmp", saved_summary(1, 1)}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             for (const char* made : {"share/a", "share/a/img000.bmp", "share/a/palette.gpl"}) {
                 struct stat info;
                 ASSERT_EQ(lstat((dir / made).c_str(), &info), 0) << made;
                 EXPECT_EQ(info.st_gid, 65530u) << made;
                 EXPECT_EQ(info.st_mode & 0077, 0u) << made << ": readable by a group that may not read the source";
             }
         }},
        // An edit too large to be any page's image is kept, saying so.
        {"edit_too_large_kept_saying_so", needs::nothing,
         [](const fs::path& dir, std::string&, std::string&) {
             extracted_then_edited(dir);
             write(dir / "a/img000.bmp", std::string((std::size_t{16} << 20) + 1, 'x'));
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_in(dir, {}); },
         {"Kept : {dir}/a/img000.bmp~ (it could not be read as an image: larger than any page's image)",
          "Saving : {dir}/a/img000.bmp"}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             EXPECT_EQ(fs::file_size(dir / "a/img000.bmp~"), (std::uintmax_t{16} << 20) + 1);
         }},
        // A source's access list lends its images only what its owning
        // group may do: its named users get nothing of it.
        {"access_list_lends_the_images_its_group_alone", needs::linux_host,
         [](const fs::path& dir, std::string&, std::string&) {
             umask(022);
             write(dir / "a.tr2", source(1, 81));
             const std::string list = access_list(); // a named user rw, the group r, others nothing
             ASSERT_EQ(setxattr((dir / "a.tr2").c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0);
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_in(dir, {}); },
         {"Saving : {dir}/a/img000.bmp"}, 0, false,
         [](const fs::path& dir, const std::string&, const std::string&) {
             struct stat info;
             ASSERT_EQ(stat((dir / "a/img000.bmp").c_str(), &info), 0);
             EXPECT_EQ(info.st_mode & 0777, 0640u);
             EXPECT_EQ(attribute(dir / "a/img000.bmp", "system.posix_acl_access"), "");
             ASSERT_EQ(stat((dir / "a").c_str(), &info), 0);
             EXPECT_EQ(info.st_mode & 0777, 0750u);
         }},
        // Every image a pack cannot read is refused with the reason.
        {"image_vanished_before_it_was_read", needs::plain_linux_run,
         [](const fs::path& dir, std::string& original, std::string&) { original = edited_source(dir, many_pages); },
         [](const fs::path& dir, const std::string&, std::string&) { return vanished_mid_pack(dir); },
         joined_lines({reading(0, 1), {page_0_changed()}, reading(1, many_pages),
                       {"Unable to read {dir}/a/img" + std::to_string(many_pages - 1) + ".bmp: it vanished while it was read",
                        "Left as it was : a.tr2 (1 image could not be read)"}}),
         1, true,
         [](const fs::path& dir, const std::string& original, const std::string&) {
             EXPECT_TRUE(test_files::read_text(dir / "a.tr2") == original);
             EXPECT_FALSE(fs::exists(dir / "a.tr2.new"));
             EXPECT_FALSE(fs::exists(dir / "a.tr2.orig"));
         }},
        {"image_the_user_may_not_read", needs::linux_host,
         [](const fs::path& dir, std::string& original, std::string& edited) {
             original = edited_source(dir, 2, &edited);
             give_to_nobody(dir);
             ASSERT_EQ(chmod((dir / "a/img001.bmp").c_str(), 0), 0);
         },
         [](const fs::path& dir, const std::string&, std::string&) { return run_unprivileged(dir, {"--pack"}); },
         {"Reading : {dir}/a/img000.bmp", page_0_changed(), "Reading : {dir}/a/img001.bmp",
          "Unable to read {dir}/a/img001.bmp: Permission denied", "Left as it was : a.tr2 (1 image could not be read)"}, 1, true, source_untouched},
        // A pack waits for a conversion of the same source, and the other way
        // round: the conversion, stopped on its first image, keeps the pack
        // waiting; it then extracts again (keeping the edit), and the pack
        // finds nothing changed, instead of packing the edit and having the
        // conversion write the old pages over it.
        {"pack_waits_for_a_conversion_of_its_source", needs::plain_linux_run,
         [](const fs::path& dir, std::string& original, std::string&) {
             original = source(many_pages, 70);
             write(dir / "a.tr2", original);
             if (run_in(dir, {}).status != 0)
                 throw std::runtime_error("extraction failed");
             write(dir / "a/img001.bmp", bmp_of(repainted(original, 1, 40, 9), 256));
         },
         [](const fs::path& dir, const std::string&, std::string&) { return packed_during_a_conversion(dir); },
         joined_lines({reading(0, many_pages), {"Unchanged : a.tr2"}}), 0, true,
         [](const fs::path& dir, const std::string& original, const std::string&) {
             EXPECT_TRUE(test_files::read_text(dir / "a.tr2") == original);
             EXPECT_TRUE(fs::exists(dir / "a/img001.bmp~")) << "the edit was kept";
         }},
    };
}

class Safety : public ::testing::TestWithParam<safety_case> {};

TEST_P(Safety, AttackOrFaultLeavesNoWayInAndLosesNothing)
{
    const safety_case& c = GetParam();
    if (c.requirement != needs::nothing && c.requirement != needs::plain_or_wine_run && windows_paths())
        GTEST_SKIP() << "POSIX owners, links, FIFOs and signals";
    if ((c.requirement == needs::root || c.requirement == needs::root_unemulated) && !root())
        GTEST_SKIP() << "another user's files need root to make";
    if (c.requirement == needs::root_unemulated && emulated())
        GTEST_SKIP() << "QEMU finds / in its library folder";
    if (c.requirement == needs::plain_linux_run && !plain_run())
        GTEST_SKIP() << "signals and tracing go to the program itself, run directly";
    if (c.requirement == needs::plain_or_wine_run && !plain_run() && !(windows_paths() && setting("VEXAPAGE_LAUNCHER", "").empty()))
        GTEST_SKIP() << "signals go to the program itself, run directly or by Wine";
    if (c.title.rfind("killed_", 0) == 0 && !strace_found())
        GTEST_SKIP() << "strace is not installed";
    TempFolder dir;
    std::string original, edited;
    c.setup(dir.path(), original, edited);
    const run_result result = c.act(dir.path(), original, edited);
    ASSERT_FALSE(result.timed_out) << "the run hung";
    const std::vector<std::string> expected = c.pack_banner ? expected_pack_output(c.tail, dir.path())
                                                            : expected_output(c.tail, dir.path());
    EXPECT_EQ(result.lines, expected) << ::testing::PrintToString(result.errors);
    EXPECT_EQ(result.status, c.status) << "signal " << result.signal;
    c.check(dir.path(), original, edited);
}

INSTANTIATE_TEST_SUITE_P(Rows, Safety, ::testing::ValuesIn(safety_cases()),
                         [](const ::testing::TestParamInfo<safety_case>& info) { return info.param.title; });

// Runs the program once for each set of arguments, all at once, in `dir`: their results.
std::vector<run_result> at_once(const fs::path& dir, const std::vector<std::vector<std::string>>& runs)
{
    std::vector<run_result> results(runs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] {
            run_options options;
            options.arguments = runs[i];
            results[i] = run_in(dir, options);
        });
    for (std::thread& thread : threads)
        thread.join();
    return results;
}

// Ten conversions of one source at once, round after round, each round
// after one edit: one run writes the folder at a time, so every run
// succeeds and the edit is kept once, and nothing else.
TEST(AtOnce, ConversionsOfOneSourceKeepItsOneEditOnce)
{
    TempFolder dir;
    const std::vector<entry> entries = {{"castle.tr2", source(3, 82)}};
    make_entries(dir.path(), entries);
    ASSERT_EQ(run_in(dir.path()).status, 0);
    std::vector<std::string> copies;
    for (int round = 1; round <= 3; ++round) {
        const std::string edit = "edit " + std::to_string(round);
        write(dir.path() / "castle/img001.bmp", edit);
        std::vector<std::string> kept;
        for (const run_result& run : at_once(dir.path(), std::vector<std::vector<std::string>>(10, {"-q", "castle.tr2"}))) {
            EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.lines);
            for (const std::string& line : run.lines)
                if (line.rfind("Kept : ", 0) == 0)
                    kept.push_back(line);
        }
        const std::string copy = "castle/img001.bmp" + std::string(round == 1 ? "~" : ".~" + std::to_string(round) + "~");
        EXPECT_EQ(kept, std::vector<std::string>{shown("Kept : {dir}/" + copy + " " + kept_as_no_image, dir.path())});
        copies.push_back(copy);
        expect_tree(dir.path(), entries, images("castle", 3) + copies);
        EXPECT_EQ(test_files::read_text(dir.path() / copy), edit);
    }
}

// Packs with -o beside conversions with the same -o, round after round:
// each pack reads whole images, never one being rewritten, and every run
// succeeds.
TEST(AtOnce, PacksIntoAFolderBesideConversionsIntoIt)
{
    TempFolder dir;
    const std::string original = source(12, 83);
    write(dir.path() / "a.tr2", original);
    const std::vector<std::string> conversion = {"-q", "-o", "out", "a.tr2"}, pack = {"-q", "--pack", "-o", "out", "a.tr2"};
    ASSERT_EQ(at_once(dir.path(), {conversion}).front().status, 0);
    for (int round = 1; round <= 3; ++round) {
        write(dir.path() / "out/a/img001.bmp", bmp_of(repainted(original, 1, 30 + round, 9), 256));
        std::vector<std::vector<std::string>> runs;
        for (int i = 0; i < 5; ++i)
            runs.insert(runs.end(), {pack, conversion});
        for (const run_result& run : at_once(dir.path(), runs)) {
            EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.lines);
            for (const std::string& line : run.lines)
                EXPECT_TRUE(line.rfind("Unable", 0) != 0 && line.rfind("Left as it was", 0) != 0) << line;
        }
    }
}

// A pack with -o waiting for its earlier copy, which a conversion of that
// copy holds, while the conversion's folder is -o's own: neither may wait
// for the other. The test holds the copy too, so that the pack is seen to
// wait before the conversion starts; once the conversion is done, it lets
// the copy go.
TEST(AtOnce, PackWaitingForItsCopyLetsAConversionOfTheCopyThrough)
{
    if (!plain_run())
        GTEST_SKIP() << "the test's own flock must meet the program's";
    TempFolder dir;
    const std::string original = source(2, 85);
    write(dir.path() / "src/a.tr2", original);
    fs::create_directory(dir.path() / "out");
    run_options options;
    options.arguments = {"-q", "-o", "out/a", "src/a.tr2"};
    ASSERT_EQ(run_in(dir.path(), options).status, 0);
    write(dir.path() / "out/a/a/img000.bmp", bmp_of(repainted(original, 0, 40, 9), 256));
    options.arguments = {"-q", "--pack", "-o", "out/a", "src/a.tr2"};
    ASSERT_EQ(run_in(dir.path(), options).status, 0);
    write(dir.path() / "out/a/a/img000.bmp", bmp_of(repainted(original, 0, 80, 12), 256));

    const int held = open((dir.path() / "out/a/a.tr2").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_SH), 0);
    std::atomic<pid_t> pack_pid{0};
    std::atomic<bool> pack_done{false};
    run_result pack;
    std::thread pack_run([&] {
        run_options packing;
        packing.arguments = {"--pack", "-o", "out/a", "src/a.tr2"};
        packing.on_line = [&](const std::string&, pid_t started) { pack_pid = started; return true; };
        pack = run_in(dir.path(), packing);
        pack_done = true;
    });
    wait_until_waiting(pack_pid, pack_done);
    options.arguments = {"-q", "-o", "out", "out/a/a.tr2"};
    const run_result conversion = run_in(dir.path(), options);
    flock(held, LOCK_UN);
    close(held);
    pack_run.join();
    EXPECT_FALSE(conversion.timed_out) << "the conversion waited for the pack";
    EXPECT_EQ(conversion.status, 0) << ::testing::PrintToString(conversion.lines);
    EXPECT_FALSE(pack.timed_out);
    EXPECT_EQ(pack.status, 0) << ::testing::PrintToString(pack.lines);
}

// A source link in a folder deeper than the system's path limit, whose
// absolute path no call can take, is packed where it leads and stays a
// link: the link is resolved through the folder's handle.
TEST(DeepFolder, SourceLinkPastThePathLimitStaysALink)
{
    if (windows_paths())
        GTEST_SKIP() << "POSIX links";
    if (emulated())
        GTEST_SKIP() << "QEMU finds / in its library folder, so the C library's walk up from past the path limit never meets the root";
    TempFolder top;
    const fs::path started_in = fs::current_path();
    const fs::path dir = enter_folder_past_the_path_limit(top.path());
    std::string edited;
    const std::string original = edited_source(".", 2, &edited);
    ASSERT_EQ(rename("a.tr2", "real.bin"), 0);
    ASSERT_EQ(symlink("real.bin", "a.tr2"), 0);
    const run_result result = pack_in(dir);
    EXPECT_EQ(result.lines, expected_pack_output(packing_lines(2), dir));
    EXPECT_EQ(result.status, 0);
    struct stat link;
    ASSERT_EQ(lstat("a.tr2", &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced by a file";
    EXPECT_TRUE(test_files::read_text("real.bin") == edited);
    EXPECT_TRUE(test_files::read_text("real.bin.orig") == original);
    ASSERT_EQ(chdir(started_in.c_str()), 0);
}

} // namespace
} // namespace e2e
