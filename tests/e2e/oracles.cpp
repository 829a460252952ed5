#include "tests/e2e/oracles.h"

#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace e2e {

using test_files::read_bytes;

namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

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

} // namespace

std::string shown(std::string line, const fs::path& dir)
{
    const std::string folder = (windows_paths() ? "Z:" : "") + dir.string();
    for (std::string::size_type at = 0; (at = line.find("{dir}", at)) != std::string::npos; at += folder.size())
        line.replace(at, 5, folder);
    if (windows_paths())
        std::replace(line.begin(), line.end(), '/', '\\');
    return line;
}

std::vector<std::string> expected_output(const std::vector<std::string>& tail, const fs::path& dir, const std::string& format)
{
    std::vector<std::string> lines = format == "png" ? png_banner : format == "tga" ? tga_banner : banner;
    for (const std::string& line : tail)
        lines.push_back(shown(line, dir));
    return lines;
}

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

// Whether `file` is the TGA a page of a source must become, worked out here
// on its own: the 18-byte header (no image ID, a colour map of 256 entries
// of 24 bits from entry 0, type 1, origin 0, 0, 256 x 256, 8 bits a pixel,
// the top row first), the map of the levels x 4 as blue, green, red, the
// page's indices as the source holds them, then the TGA 2.0 footer: no
// extension area, no developer area, the signature and its NUL.
bool tga_is_exact(const std::vector<std::uint8_t>& file, const std::string& source_bytes, std::size_t page_number)
{
    std::vector<std::uint8_t> expected = {0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0, 0, 1, 0, 1, 8, 0x20};
    for (std::size_t entry = 0; entry < 256; ++entry)
        for (std::size_t c : {2, 1, 0})
            expected.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(source_bytes[4 + 3 * entry + c]) * 4));
    const std::size_t start = source_writer::pages_offset + page_number * source_writer::page_size;
    expected.insert(expected.end(), source_bytes.begin() + start, source_bytes.begin() + start + source_writer::page_size);
    expected.insert(expected.end(), 8, 0);
    const char signature[] = "TRUEVISION-XFILE.";
    expected.insert(expected.end(), signature, signature + sizeof signature);
    return file == expected;
}

// pngcheck's verdict on the files: empty when it finds no error.
std::string pngcheck_errors(const fs::path& dir, const std::vector<std::string>& paths)
{
    std::string command = PNGCHECK_PROGRAM " -v";
    for (const std::string& path : paths)
        command += " '" + (dir / path).string() + "'";
    const fs::path report = dir / "pngcheck.txt";
    const int status = std::system((command + " >'" + report.string() + "' 2>&1").c_str());
    const std::string text = test_files::read_text(report);
    fs::remove(report);
    return status == 0 ? "" : text;
}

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

// Everything below `dir`, as relative paths with "/".
std::set<std::string> tree(const fs::path& dir)
{
    std::set<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(dir))
        paths.insert(item.path().lexically_relative(dir).generic_string()); // links not followed
    return paths;
}

bool has_extension(const std::string& path, const char* extension)
{
    return path.size() > 4 && path.compare(path.size() - 4, 4, extension) == 0;
}

bool is_image(const std::string& path)
{
    return (has_extension(path, ".bmp") || has_extension(path, ".png") || has_extension(path, ".tga")) &&
           path.find('/') != std::string::npos;
}

// Whether the image at `path` (relative to `dir`) holds its page exactly.
bool image_is_exact(const fs::path& dir, const std::vector<entry>& entries, const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::size_t page_number = std::stoul(path.substr(slash + 4));
    const std::string& source_bytes = source_bytes_for(entries, path.substr(0, slash));
    if (has_extension(path, ".png"))
        return png_is_exact(read_bytes(dir / path), source_bytes, page_number);
    if (has_extension(path, ".tga"))
        return tga_is_exact(read_bytes(dir / path), source_bytes, page_number);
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

namespace {

// "; 1 source failed", or nothing.
std::string failed_sources(int failed)
{
    return failed == 0 ? "" : "; " + std::to_string(failed) + (failed == 1 ? " source failed" : " sources failed");
}

} // namespace

std::string saved_summary(int images, int sources, int failed)
{
    return "Saved " + std::to_string(images) + (images == 1 ? " image" : " images") + " from " + std::to_string(sources) +
           (sources == 1 ? " source file" : " source files") + failed_sources(failed) + ".";
}

std::string changed_summary(int changed, int sources, int failed)
{
    return "Changed " + std::to_string(changed) + " of " + std::to_string(sources) +
           (sources == 1 ? " source file" : " source files") + failed_sources(failed) + ".";
}

int changed_indices(const std::string& before, const std::string& after, std::size_t page_number)
{
    const std::size_t start = source_writer::pages_offset + page_number * source_writer::page_size;
    int changed = 0;
    for (std::size_t i = start; i < start + source_writer::page_size; ++i)
        changed += before.at(i) != after.at(i);
    return changed;
}

} // namespace e2e
