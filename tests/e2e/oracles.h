// What a run must print and leave behind, worked out here on its own from
// the sources' bytes: the console lines, the exact BMP, PNG and TGA of each page,
// the source packing must give back, and the folder tree afterwards.
#pragma once

#include "tests/e2e/fixtures.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

inline const std::vector<std::string> banner = {"Vexapage V1.0", "Texture pages to 24-bit BMP images, one folder per source file.", ""};
inline const std::vector<std::string> png_banner = {"Vexapage V1.0", "Texture pages to indexed PNG images, one folder per source file.", ""};
inline const std::vector<std::string> tga_banner = {"Vexapage V1.0", "Texture pages to colour-mapped TGA images, one folder per source file.", ""};
inline const std::vector<std::string> pack_banner = {"Vexapage V1.0", "Edited images back into their source files, one folder per source file.", ""};

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A line as the program prints it: "{dir}" stands for the folder the run is
// started in, and "/" becomes the platform's separator.
std::string shown(std::string line, const fs::path& dir);

// The banner of the format ("", "png", "tga"), then `tail` as shown.
std::vector<std::string> expected_output(const std::vector<std::string>& tail, const fs::path& dir, const std::string& format = {});
std::vector<std::string> expected_pack_output(const std::vector<std::string>& tail, const fs::path& dir);

// "Saving : {dir}/name/img000.bmp" and so on, for pages first .. last - 1.
std::vector<std::string> saving(const std::string& folder, int first, int last);
// "Reading : {dir}/name/img000.bmp" and so on, for pages first .. last - 1.
std::vector<std::string> reading(const std::string& folder, int first, int last);
// The folder and its images img000.bmp .. as paths below the run's folder.
std::vector<std::string> images(const std::string& folder, int count);

// Why a conversion kept an edit that is no image at all (text such as "an
// edit"), as its Kept line ends.
inline const std::string kept_as_no_image = "(it could not be read as an image: not a BMP, PNG or TGA image)";

// The closing line of a run given paths: "Saved 3 images from 1 source file."
std::string saved_summary(int images, int sources, int failed = 0);
// The closing line of a pack given paths: "Changed 1 of 2 source files."
std::string changed_summary(int changed, int sources, int failed = 0);

// The BMP a page of a source must become.
std::vector<std::uint8_t> expected_image(const std::string& source_bytes, std::size_t page_number);

// Whether `file` is the PNG a page of a source must become.
bool png_is_exact(const std::vector<std::uint8_t>& file, const std::string& source_bytes, std::size_t page_number);

// Whether `file` is the TGA a page of a source must become.
bool tga_is_exact(const std::vector<std::uint8_t>& file, const std::string& source_bytes, std::size_t page_number);

// pngcheck's verdict on the files: empty when it finds no error.
std::string pngcheck_errors(const fs::path& dir, const std::vector<std::string>& paths);

// A page's pixels as the conversion shows them: level * 4, wrapping.
rgb_pixels page_pixels(const std::string& source_bytes, std::size_t page_number);

// The source as packing `pixels` into page `page_number` must leave it;
// `nearest` counts the pixels that took a colour not theirs.
std::string packed_source(std::string source_bytes, std::size_t page_number, const rgb_pixels& pixels, int& nearest);

// How many of page `page_number`'s indices differ between two sources.
int changed_indices(const std::string& before, const std::string& after, std::size_t page_number);

// Everything below `dir`, as relative paths with "/".
std::set<std::string> tree(const fs::path& dir);

bool has_extension(const std::string& path, const char* extension);
bool is_image(const std::string& path); // a .bmp, .png or .tga in a folder

// Whether the image at `path` (relative to `dir`) holds its page exactly.
bool image_is_exact(const fs::path& dir, const std::vector<entry>& entries, const std::string& path);

// Checks that exactly `created` appeared beside the entries, and that each
// image holds the page of the source named like its folder.
void expect_tree(const fs::path& dir, const std::vector<entry>& entries, const std::vector<std::string>& created);

} // namespace e2e
