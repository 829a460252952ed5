// Conversion end to end: the table of folders and what a run makes of
// them, a second run over the first (edits kept, images saved again
// unedited written over), a folder past the path limit, and the images read
// by a decoder that is not ours.
#include "format/bmp.h"
#include "format/png.h"
#include "format/tga.h"
#include "tests/e2e/conversion_cases.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"

#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace e2e {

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

std::vector<e2e_case> in_format(std::vector<e2e_case> cases, image_format format)
{
    const std::string from = default_image_format()->extension, to = format->extension;
    const auto renamed = [&](std::string text) {
        for (std::string::size_type at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
        return text;
    };
    for (e2e_case& c : cases) {
        c.format = format;
        for (std::string& line : c.tail)
            line = renamed(line);
        for (std::string& path : c.created)
            path = renamed(path);
    }
    return cases;
}

std::vector<e2e_case> on_threads(std::vector<e2e_case> cases, const char* threads)
{
    for (e2e_case& c : cases)
        c.threads = threads;
    return cases;
}

namespace {

TEST_P(Conversion, PrintsExitsAndWritesAsExpected)
{
    const e2e_case& c = GetParam();
    if (!applies_here(c.where))
        GTEST_SKIP() << "a case for the other platform";
    TempFolder dir;
    make_entries(dir.path(), c.entries);
    run_options options;
    options.arguments = format_arguments(c.format);
    if (c.threads)
        options.arguments.insert(options.arguments.end(), {"-t", c.threads});
    const run_result result = run_in(dir.path(), options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.lines, expected_output(c.tail, dir.path(), c.format)) << ::testing::PrintToString(result.errors);
    EXPECT_EQ(result.status, c.status);
    expect_tree(dir.path(), c.entries, c.created);
    EXPECT_EQ(errors_apart(dir.path(), c.created), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Conversion, ::testing::ValuesIn(cases()), case_title);
INSTANTIATE_TEST_SUITE_P(OneThreadCases, Conversion, ::testing::ValuesIn(on_threads(cases(), "1")), case_title);

// Wherever a case makes a format's images, they are checked byte for byte
// by what the format's own cases file registers (see oracles.h): every
// format in the registry has it, or its images would pass unchecked.
TEST(ImageFormats, EachHasTheCheckOfItsImages)
{
    for (const image_format format : image_formats())
        EXPECT_NE(oracle_of(format), nullptr) << format->name << ": no check of its images is registered";
}

// ---- cases outside the table -----------------------------------------------

// A second run prints what the first did and leaves the same images; one
// already holding the bytes it would be written with is left as it is, its
// time stamp too.
TEST(Rerun, SecondRunLeavesTheSameImagesAsTheFirst)
{
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(3, 10)}};
    make_entries(dir.path(), entries);
    const run_result first = run_in(dir.path());
    const fs::file_time_type long_ago = fs::last_write_time(dir.path() / "a/img001.bmp") - std::chrono::hours(24 * 365);
    fs::last_write_time(dir.path() / "a/img001.bmp", long_ago);
    const run_result second = run_in(dir.path());
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.lines, first.lines);
    EXPECT_EQ(second.lines, expected_output(saving("a", 0, 3), dir.path()));
    expect_tree(dir.path(), entries, images("a", 3));
    EXPECT_EQ(fs::last_write_time(dir.path() / "a/img001.bmp"), long_ago) << "an image already right was written again";
}

// An image that no longer holds what its page gives (edited, or spoilt) is
// kept beside the new one, each edit under a name of its own: "<image>~",
// then "<image>.~2~", "<image>.~3~", the line naming the copy made.
TEST(Rerun, EveryEditedImageIsKeptBesideTheNewOne)
{
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(3, 11)}};
    make_entries(dir.path(), entries);
    ASSERT_EQ(run_in(dir.path()).status, 0);
    const struct {
        const char* edit;
        const char* copy;
    } edits[] = {{"first edit", "a/img001.bmp~"}, {"second edit", "a/img001.bmp.~2~"}, {"third edit", "a/img001.bmp.~3~"}};
    std::vector<std::string> copies;
    for (const auto& e : edits) {
        ASSERT_TRUE(test_files::write_bytes(dir.path() / "a/img001.bmp", std::string(e.edit)));
        const run_result again = run_in(dir.path());
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.lines, expected_output(saving("a", 0, 1) +
                                                   std::vector<std::string>{"Kept : {dir}/" + std::string(e.copy) + " " +
                                                                            kept_as_no_image} +
                                                   saving("a", 1, 3), dir.path()));
        copies.push_back(e.copy);
        expect_tree(dir.path(), entries, images("a", 3) + copies);
    }
    for (const auto& e : edits)
        EXPECT_EQ(test_files::read_text(dir.path() / e.copy), e.edit) << e.copy;
}

// A copy named in another letter case is that copy where names ignore case
// (Windows), and another file where they do not: never written over either way.
TEST(Rerun, CopyInAnotherLetterCaseIsNeverWrittenOver)
{
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", source(2, 12)}, {"a/IMG001.BMP~", "an older copy"}};
    make_entries(dir.path(), entries);
    ASSERT_TRUE(test_files::write_bytes(dir.path() / "a/img001.bmp", std::string("an edit")));
    const run_result result = run_in(dir.path());
    const std::string copy = windows_paths() ? "a/img001.bmp.~2~" : "a/img001.bmp~";
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, expected_output(saving("a", 0, 1) + std::vector<std::string>{"Kept : {dir}/" + copy + " " + kept_as_no_image} +
                                                saving("a", 1, 2), dir.path()));
    expect_tree(dir.path(), entries, images("a", 2) + std::vector<std::string>{copy});
    EXPECT_EQ(test_files::read_text(dir.path() / "a/IMG001.BMP~"), "an older copy");
    EXPECT_EQ(test_files::read_text(dir.path() / copy), "an edit");
}

// Runs `command` through the shell; false when it fails.
bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// An image saved again unedited, by a paint program or by hand: other bytes, the same picture.
struct resave_case {
    std::string title;
    image_format format;
    // Saves the image of page 0 of `source_bytes` at `image` again; false when it cannot.
    std::function<bool(const fs::path& image, const std::string& source_bytes)> resave;
};

void PrintTo(const resave_case& c, std::ostream* out) { *out << c.title; }

class Resave : public ::testing::TestWithParam<resave_case> {};

// A palette of 256 colours, no two alike: an image saved again with its
// table kept has to keep every index too.
palette distinct_palette()
{
    palette levels{};
    for (std::size_t entry = 0; entry < 256; ++entry) {
        levels[3 * entry] = static_cast<std::uint8_t>(entry % 64);
        levels[3 * entry + 1] = static_cast<std::uint8_t>(entry / 64 * 21);
        levels[3 * entry + 2] = static_cast<std::uint8_t>(63 - entry % 64);
    }
    return levels;
}

// Neither kept nor left: written over with the image a first run writes.
TEST_P(Resave, UneditedImageSavedAgainIsWrittenOverWithNoCopy)
{
    const resave_case& c = GetParam();
    TempFolder dir;
    const std::vector<entry> entries = {{"a.tr2", make_source(distinct_palette(), test_pages(2, 13))}};
    make_entries(dir.path(), entries);
    run_options options;
    options.arguments = format_arguments(c.format);
    ASSERT_EQ(run_in(dir.path(), options).status, 0);
    const std::string extension = c.format->extension;
    const fs::path image = dir.path() / "a" / ("img000" + extension);
    const std::vector<std::uint8_t> written = test_files::read_bytes(image);
    ASSERT_TRUE(c.resave(image, entries[0].bytes));
    ASSERT_NE(test_files::read_bytes(image), written) << "the re-save kept every byte";

    const run_result again = run_in(dir.path(), options);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.lines, expected_output({"Saving : {dir}/a/img000" + extension, "Saving : {dir}/a/img001" + extension},
                                           dir.path(), c.format));
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"a.tr2", "a", "a/img000" + extension, "a/img001" + extension}));
    EXPECT_EQ(test_files::read_bytes(image), written);
}

std::vector<resave_case> resave_cases()
{
    const auto convert = [](const std::string& options) {
        return [options](const fs::path& image, const std::string&) {
            return shell(std::string(IMAGEMAGICK_CONVERT) + " " + quoted(image) + " " + options + ":" + quoted(image));
        };
    };
    const auto pillow = [](const std::string& options) {
        return [options](const fs::path& image, const std::string&) {
            return shell(std::string(PYTHON3_PROGRAM) +
                         " -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]); i.load(); i.save(sys.argv[1], " +
                         options + ")' " + quoted(image));
        };
    };
    return {
        {"imagemagick_8_bit_bmp", &bmp_format, convert("-type Palette -compress none BMP3")},
        {"imagemagick_rle8_bmp", &bmp_format, convert("-type Palette -compress RLE BMP3")},
        {"imagemagick_bmp_of_the_oldest_kind", &bmp_format, convert("BMP2")},
        {"imagemagick_bmp_with_alpha", &bmp_format, convert("-alpha on BMP")},
        {"top_down_bmp", &bmp_format,
         [](const fs::path& image, const std::string& source_bytes) {
             return test_files::write_bytes(image, bmp_of(page_pixels(source_bytes, 0), -256));
         }},
        {"imagemagick_png_other_compression", &png_format, convert("-define png:compression-level=1 PNG")},
        {"imagemagick_true_colour_png", &png_format, convert("PNG24")},
        {"pillow_png_other_compression", &png_format, pillow("\"PNG\", compress_level=1")},
        {"imagemagick_rle_tga", &tga_format, convert("-compress RLE TGA")},
    };
}

INSTANTIATE_TEST_SUITE_P(Rerun, Resave, ::testing::ValuesIn(resave_cases()),
                         [](const ::testing::TestParamInfo<resave_case>& info) { return info.param.title; });

// A page whose palette shows one colour at entries 1 and 2, its first pixel
// of index `index`.
std::string source_with_pixel_0(int index)
{
    palette levels = test_palette(14);
    std::copy(levels.begin() + 3, levels.begin() + 6, levels.begin() + 6);
    page p = test_page(14);
    p[0] = static_cast<std::uint8_t>(index);
    return make_source(levels, {p});
}

// An index changed between two entries of one colour is an edit in an image
// that holds the source's indices (a colour-mapped PNG or TGA with the
// palette as its table): packing would take it, though every colour is the same.
TEST(Rerun, IndexChangedBetweenEntriesOfOneColourIsKept)
{
    for (const image_format format : {&png_format, &tga_format}) {
        TempFolder dir;
        make_entries(dir.path(), {{"a.tr2", source_with_pixel_0(1)}, {"b.tr2", source_with_pixel_0(2)}});
        run_options options;
        options.arguments = format_arguments(format);
        ASSERT_EQ(run_in(dir.path(), options).status, 0) << format->name;
        const std::string name = std::string("img000") + format->extension;
        fs::copy_file(dir.path() / "b" / name, dir.path() / "a" / name, fs::copy_options::overwrite_existing);

        const run_result again = run_in(dir.path(), options);
        EXPECT_EQ(again.status, 0) << format->name;
        EXPECT_EQ(again.lines, expected_output({"Kept : {dir}/a/" + name + "~ (it differed from its page)",
                                                "Saving : {dir}/a/" + name, "Saving : {dir}/b/" + name},
                                               dir.path(), format))
            << format->name;
        EXPECT_TRUE(test_files::read_bytes(dir.path() / "a" / (name + "~")) == test_files::read_bytes(dir.path() / "b" / name))
            << format->name;
    }
}

// Pages' images of another format in a source's folder (an earlier run's
// BMPs, and a --png conversion now) would have the next pack refuse the
// folder as holding both: they are told of once, before the first image,
// under -q too. Names that are no page's image, the written format's own
// images and a source of no pages say nothing.
TEST(OtherFormat, ImagesOfAnotherFormatAreToldOfOnce)
{
    const std::string also_there = "Also there : {dir}/a (";
    const std::string why = " images; a pack reads one format, so remove the set you do not edit)";
    const std::vector<std::string> png_images = {"Saving : {dir}/a/img000.png", "Saving : {dir}/a/img001.png"};
    const struct {
        const char* title;
        std::vector<entry> entries;
        std::vector<std::vector<std::string>> before; // the runs that fill the folder first
        std::vector<std::string> words;
        image_format banner; // nullptr: none, under -q
        std::vector<std::string> tail;
    } runs[] = {
        {"bmp_images_then_png", {{"a.tr2", source(2, 40)}}, {{}}, {"--png"}, &png_format,
         std::vector<std::string>{also_there + "BMP" + why} + png_images},
        {"bmp_images_then_png_quietly", {{"a.tr2", source(2, 41)}}, {{}}, {"-q", "--png"}, nullptr, {also_there + "BMP" + why}},
        {"bmp_and_tga_images_then_png", {{"a.tr2", source(2, 42)}, {"a/IMG005.TGA", "x"}}, {{}}, {"--png"}, &png_format,
         std::vector<std::string>{also_there + "BMP and TGA" + why} + png_images},
        {"png_images_then_png", {{"a.tr2", source(2, 43)}}, {{"--png"}}, {"--png"}, &png_format, png_images},
        {"names_of_no_page", {{"a.tr2", source(2, 44)}, {"a/img5.bmp", "x"}, {"a/img000.bmp~", "x"}, {"a/castle.tga", "x"}},
         {}, {"--png"}, &png_format, png_images},
        {"a_source_of_no_pages", {{"a.tr2", source(0, 45)}, {"a/img000.bmp", "x"}}, {}, {"--png"}, &png_format, {}},
    };
    for (const auto& r : runs) {
        TempFolder dir;
        make_entries(dir.path(), r.entries);
        for (const std::vector<std::string>& words : r.before) {
            run_options first;
            first.arguments = words;
            ASSERT_EQ(run_in(dir.path(), first).status, 0) << r.title;
        }
        run_options options;
        options.arguments = r.words;
        const run_result result = run_in(dir.path(), options);
        std::vector<std::string> expected = r.banner ? banner_of(r.banner) : std::vector<std::string>{};
        for (const std::string& line : r.tail)
            expected.push_back(shown(line, dir.path()));
        EXPECT_EQ(result.lines, expected) << r.title;
        EXPECT_EQ(result.errors, std::vector<std::string>{}) << r.title;
        EXPECT_EQ(result.status, 0) << r.title;
    }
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
    const fs::path dir = enter_folder_past_the_path_limit(top.path());
    const std::vector<entry> entries = {{"deep.tr2", source(1, 11)}};
    make_entries(".", entries);
    const run_result result = run_in(dir);
    EXPECT_EQ(result.lines, expected_output(saving("deep", 0, 1), dir));
    EXPECT_EQ(result.status, 0);
    expect_tree(".", entries, images("deep", 1));
    ASSERT_EQ(chdir(started_in.c_str()), 0);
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
} // namespace e2e
