// What a run must print and leave behind, worked out here on its own from
// the sources' bytes: the console lines, the exact image of each page in
// every format, the source packing must give back, and the folder tree afterwards.
#pragma once

#include "format/image_format.h"
#include "tests/e2e/fixtures.h"

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// ---- the image formats -----------------------------------------------------
// The cases know each image format by its registry row: the option that
// chooses it, its extension, the description its banner gives. What no row
// holds, the bytes a page's image must be, the format's own cases file
// registers (as bmp_test.cpp does), so that the checks here reach every
// format without naming one.

// How the cases check the images of one format.
struct image_oracle {
    // Whether `file` is exactly the image page `page_number` of a source
    // must become, worked out from the source's bytes apart from our writer.
    bool (*is_exact)(const std::vector<std::uint8_t>& file, const std::string& source_bytes, std::size_t page_number);
    // What a checker that is not ours finds wrong in the images at `paths`
    // below `dir`, empty for nothing; nullptr where the format has none.
    std::string (*errors_apart)(const fs::path& dir, const std::vector<std::string>& paths) = nullptr;
};

// Makes `oracle` the check of `format`'s images. It returns true, so that a
// format's cases file registers its own as it starts.
bool register_image_oracle(image_format format, const image_oracle& oracle);

// The check registered for `format`, or nullptr.
const image_oracle* oracle_of(image_format format);

// The arguments that choose `format`: its option, or none for the default.
std::vector<std::string> format_arguments(image_format format);

// The banner of a conversion to `format`, from its row's description.
std::vector<std::string> banner_of(image_format format);

inline const std::vector<std::string> banner = banner_of(default_image_format());
inline const std::vector<std::string> pack_banner = {"Vexapage V1.0", "Edited images back into their source files, one folder per source file.", ""};
inline const std::vector<std::string> info_banner = {"Vexapage V1.0", "What each source file holds; nothing is written.", ""};

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A line as the program prints it: "{dir}" stands for the folder the run is
// started in, and "/" becomes the platform's separator.
std::string shown(std::string line, const fs::path& dir);

// The banner of `format`, then `tail` as shown.
std::vector<std::string> expected_output(const std::vector<std::string>& tail, const fs::path& dir,
                                         image_format format = default_image_format());
std::vector<std::string> expected_pack_output(const std::vector<std::string>& tail, const fs::path& dir);

// "Saving : {dir}/name/img000.bmp" and so on (the default format's
// extension), for pages first .. last - 1.
std::vector<std::string> saving(const std::string& folder, int first, int last);
// "Reading : {dir}/name/img000.bmp" and so on, for pages first .. last - 1.
std::vector<std::string> reading(const std::string& folder, int first, int last);
// The folder and its images img000.bmp .. as paths below the run's folder.
std::vector<std::string> images(const std::string& folder, int count);

// "not a BMP, PNG or TGA image": why a file no format recognises cannot be
// read, the registry's names in its order.
std::string not_an_image();

// Why a conversion kept an edit that is no image at all (text such as "an
// edit"), as its Kept line ends.
inline const std::string kept_as_no_image = "(it could not be read as an image: " + not_an_image() + ")";

// The closing line of a run given paths: "Saved 3 images from 1 source file."
std::string saved_summary(int images, int sources, int failed = 0);
// The closing line of a pack given paths: "Changed 1 of 2 source files."
std::string changed_summary(int changed, int sources, int failed = 0);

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
// The format whose extension `path` ends in, or nullptr.
image_format format_of_path(const std::string& path);
bool is_image(const std::string& path); // a file of any format's extension, in a folder

// Whether the image at `path` (relative to `dir`) holds its page exactly, as
// its format's registered check says.
bool image_is_exact(const fs::path& dir, const std::vector<entry>& entries, const std::string& path);

// What the checkers apart from ours find wrong in the images among `paths`,
// each format's images given to its own; empty for nothing.
std::string errors_apart(const fs::path& dir, const std::vector<std::string>& paths);

// Checks that exactly `created` appeared beside the entries, and that each
// image holds the page of the source named like its folder.
void expect_tree(const fs::path& dir, const std::vector<entry>& entries, const std::vector<std::string>& created);

} // namespace e2e
