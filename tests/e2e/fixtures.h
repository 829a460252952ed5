// What the end-to-end cases start from: sources made from seeds, folders
// filled with files, links and special files, and temporary folders that go
// however a case ends.
#pragma once

#include "tools/source_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
using source_writer::make_source;
using source_writer::page;
using source_writer::palette;

// Levels use the whole byte, so levels above 63 (which wrap) appear too.
palette test_palette(int seed);
page test_page(int seed);
std::vector<page> test_pages(int count, int seed = 0);

// A source of `pages` pages made from `seed`, and one whose page count
// field says `page_count` whatever it holds.
std::string source(int pages, int seed = 0);
std::string source_claiming(std::int32_t page_count, int pages, int seed = 0);

// Entries that are not files with bytes: marked in place of the bytes.
// (Inline, so that they are made before any table of cases that uses them.)
inline const std::string folder_entry = "<folder>";
inline const std::string fifo_entry = "<fifo>";
inline const std::string socket_entry = "<socket>";
inline const std::string link_prefix = "<link>"; // then the link's target

std::string link_to(const std::string& target);

struct entry {
    std::string name;
    std::string bytes; // or one of the markers above
};

// Makes the entries below `dir`, with the folders their names start with.
void make_entries(const fs::path& dir, const std::vector<entry>& entries);

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

using rgb_pixels = std::vector<std::uint8_t>; // red, green, blue per pixel, top row first

// A 24-bit BMP of 256 x `height` pixels with the 40-byte header, rows
// bottom-up or, with a negative height, top-down.
std::string bmp_of(const rgb_pixels& pixels, int height = 256);

// A source of `pages` pages extracted in `dir`, its images then edited;
// `edited` gets the bytes packing must leave.
fs::path edited_folder(const TempFolder& dir, const std::string& original, int pages, std::string* edited);

// Makes a folder inside `top` deeper than the system's path limit, one step
// at a time, and makes it the current folder; its path. Throws when it cannot.
fs::path enter_folder_past_the_path_limit(const fs::path& top);

} // namespace e2e
