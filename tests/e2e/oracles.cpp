#include "tests/e2e/oracles.h"

#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <stdexcept>

namespace e2e {

using test_files::read_bytes;

namespace {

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

// Each format's check, as its cases file registers it.
std::map<image_format, image_oracle>& image_oracles()
{
    static std::map<image_format, image_oracle> oracles;
    return oracles;
}

} // namespace

bool register_image_oracle(image_format format, const image_oracle& oracle)
{
    image_oracles()[format] = oracle;
    return true;
}

const image_oracle* oracle_of(image_format format)
{
    const auto found = image_oracles().find(format);
    return found == image_oracles().end() ? nullptr : &found->second;
}

std::vector<std::string> format_arguments(image_format format)
{
    return format->option ? std::vector<std::string>{format->option} : std::vector<std::string>{};
}

std::vector<std::string> banner_of(image_format format)
{
    return {"Vexapage V1.0", "Texture pages to " + std::string(format->description) + ", one folder per source file.", ""};
}

std::string shown(std::string line, const fs::path& dir)
{
    const std::string folder = (windows_paths() ? "Z:" : "") + dir.string();
    for (std::string::size_type at = 0; (at = line.find("{dir}", at)) != std::string::npos; at += folder.size())
        line.replace(at, 5, folder);
    if (windows_paths())
        std::replace(line.begin(), line.end(), '/', '\\');
    return line;
}

std::vector<std::string> expected_output(const std::vector<std::string>& tail, const fs::path& dir, image_format format)
{
    std::vector<std::string> lines = banner_of(format);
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
        std::snprintf(name, sizeof name, "img%03d%s", n, default_image_format()->extension);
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

// "not a BMP, PNG or TGA image": the names in the registry's order, the
// last two joined by "or".
std::string not_an_image()
{
    const std::vector<image_format>& formats = image_formats();
    std::string names = formats.front()->name;
    for (std::size_t i = 1; i < formats.size(); ++i)
        names += (i + 1 < formats.size() ? ", " : " or ") + std::string(formats[i]->name);
    return "not a " + names + " image";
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
    const std::size_t length = std::strlen(extension);
    return path.size() > length && path.compare(path.size() - length, length, extension) == 0;
}

// In the letter case the conversion writes: an image named otherwise is one
// a case made, not one to hold a page.
image_format format_of_path(const std::string& path)
{
    for (const image_format format : image_formats())
        if (has_extension(path, format->extension))
            return format;
    return nullptr;
}

bool is_image(const std::string& path)
{
    return format_of_path(path) != nullptr && path.find('/') != std::string::npos;
}

// Whether the image at `path` (relative to `dir`) holds its page exactly.
bool image_is_exact(const fs::path& dir, const std::vector<entry>& entries, const std::string& path)
{
    const image_format format = format_of_path(path);
    const image_oracle* oracle = format ? oracle_of(format) : nullptr;
    if (!oracle) {
        ADD_FAILURE() << path << ": no check of " << (format ? format->name : "its") << " images is registered";
        return false;
    }
    const std::string::size_type slash = path.rfind('/');
    const std::size_t page_number = std::stoul(path.substr(slash + 4));
    const std::string& source_bytes = source_bytes_for(entries, path.substr(0, slash));
    return oracle->is_exact(read_bytes(dir / path), source_bytes, page_number);
}

std::string errors_apart(const fs::path& dir, const std::vector<std::string>& paths)
{
    std::string errors;
    for (const image_format format : image_formats()) {
        const image_oracle* oracle = oracle_of(format);
        std::vector<std::string> images;
        std::copy_if(paths.begin(), paths.end(), std::back_inserter(images),
                     [&](const std::string& path) { return format_of_path(path) == format; });
        if (oracle && oracle->errors_apart && !images.empty())
            errors += oracle->errors_apart(dir, images);
    }
    return errors;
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
