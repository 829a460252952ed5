// Beyond the pixels: an edited palette file packed back into the source's
// palette with --palette, and the page count changed with --pages, each as
// a user does it: extract, edit the files, pack.
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

namespace {

using test_files::read_text;

// Every entry a colour of its own, all levels 0 to 63 but entry 200's
// blue, stored as 73: it shows as 9 does, (73 x 4) mod 256 = 36.
palette distinct_palette()
{
    palette levels{};
    for (std::size_t i = 0; i < 256; ++i) {
        levels[3 * i] = static_cast<std::uint8_t>(i % 64);
        levels[3 * i + 1] = static_cast<std::uint8_t>(i / 64);
        levels[3 * i + 2] = 9;
    }
    levels[3 * 200 + 2] = 73;
    return levels;
}

const std::string trailing = "bytes after the last page";

std::string two_page_source()
{
    return make_source(distinct_palette(), test_pages(2, 31)) + trailing;
}

std::string with_entry(std::string source, std::size_t entry, std::array<int, 3> levels)
{
    for (std::size_t c = 0; c < 3; ++c)
        source[source_format::palette_offset + 3 * entry + c] = static_cast<char>(levels[c]);
    return source;
}

// palette.gpl with entry `entry`'s line saying `colour`: the entries start
// on its fifth line, "red green blue<TAB>index".
void recolour_in_gimp_palette(const fs::path& file, std::size_t entry, std::array<int, 3> colour)
{
    std::istringstream in(read_text(file));
    std::string text, line;
    for (std::size_t n = 0; std::getline(in, line); ++n)
        text += (n == 4 + entry ? std::to_string(colour[0]) + " " + std::to_string(colour[1]) + " " +
                                      std::to_string(colour[2]) + "\t" + std::to_string(entry)
                                : line) +
                "\n";
    make_entries(file.parent_path(), {{file.filename().string(), text}});
}

// A 24-bit BMP's top left pixel painted `colour`: its rows are stored
// bottom up, 3 bytes a pixel and no padding at 256 pixels.
void paint_top_left(const fs::path& image, std::array<int, 3> colour)
{
    std::string bytes = read_text(image);
    const std::size_t top_row = bytes.size() - 3 * 256;
    for (std::size_t c = 0; c < 3; ++c)
        bytes[top_row + c] = static_cast<char>(colour[2 - c]);
    make_entries(image.parent_path(), {{image.filename().string(), bytes}});
}

// The source converted with --palette in a folder of its own.
void extract_with_palette(const TempFolder& dir, const std::string& source)
{
    make_entries(dir.path(), {{"a.tr2", source}});
    run_options palette;
    palette.arguments = {"--palette", "a.tr2"};
    ASSERT_EQ(run_in(dir.path(), palette).status, 0);
}

std::vector<std::string> reading_palette_files()
{
    return {"Reading : {dir}/a/palette.gpl", "Reading : {dir}/a/palette.pal", "Reading : {dir}/a/palette.act",
            "Reading : {dir}/a/palette.png"};
}

// Entry 10 made an exact colour no entry has, entry 11 a colour between
// levels; entry 200 (stored above 63) left as it shows. A pixel painted in
// entry 10's new colour takes it; every other pixel, and the page without
// an edit, stays exactly.
TEST(PalettePack, AnEditedGimpPaletteGivesTheSourceItsLevels)
{
    TempFolder dir;
    const std::string original = two_page_source();
    extract_with_palette(dir, original);
    recolour_in_gimp_palette(dir.path() / "a/palette.gpl", 10, {252, 4, 128});
    recolour_in_gimp_palette(dir.path() / "a/palette.gpl", 11, {1, 2, 7}); // levels 0, 0 and 2 (7 is nearer 8)
    paint_top_left(dir.path() / "a/img000.bmp", {252, 4, 128});

    run_options pack;
    pack.arguments = {"--palette", "a.tr2"};
    const run_result result = pack_in(dir.path(), pack);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines,
              expected_pack_output(reading_palette_files() +
                                       std::vector<std::string>{
                                           "Nearest levels : 1 palette entry in {dir}/a/palette.gpl",
                                           "Changed : 2 palette entries in {dir}/a/palette.gpl",
                                           "Reading : {dir}/a/img000.bmp", "Changed : 1 pixel in {dir}/a/img000.bmp",
                                           "Reading : {dir}/a/img001.bmp", "Writing : a.tr2",
                                           // The folder then shows the new palette: what showed the old one
                                           // is written over; the edited palette file, of a colour no level
                                           // gives, is kept.
                                           "Kept : {dir}/a/palette.gpl~ (it differed from the palette)",
                                           "Saving : {dir}/a/palette.gpl", "Saving : {dir}/a/palette.pal",
                                           "Saving : {dir}/a/palette.act", "Saving : {dir}/a/palette.png",
                                           "Saving : {dir}/a/img000.bmp", "Saving : {dir}/a/img001.bmp",
                                           changed_summary(1, 1)},
                                   dir.path()));
    std::string expected = with_entry(with_entry(original, 10, {63, 1, 32}), 11, {0, 0, 2});
    expected[source_writer::pages_offset] = 10;
    EXPECT_TRUE(read_text(dir.path() / "a.tr2") == expected) << "entry 200's 73 kept, every other byte as it was";
    EXPECT_TRUE(read_text(dir.path() / "a.tr2.orig") == original);

    // The same pack again, and a pack without --palette, find nothing to do.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--palette", "a.tr2"},
                                                      std::vector<std::string>{"a.tr2"}}) {
        run_options again;
        again.arguments = arguments;
        const run_result second = pack_in(dir.path(), again);
        EXPECT_EQ(second.lines.at(second.lines.size() - 2), "Unchanged : a.tr2") << arguments.size();
        EXPECT_TRUE(read_text(dir.path() / "a.tr2") == expected);
    }
}

// The folder cannot be converted again (a folder stands where an image's
// new file goes): the packed source stays packed, and the run says the
// folder still shows the old palette, and what converts it.
TEST(PalettePack, AFolderThatCannotBeConvertedAgainSaysSo)
{
    TempFolder dir;
    extract_with_palette(dir, two_page_source());
    recolour_in_gimp_palette(dir.path() / "a/palette.gpl", 10, {252, 4, 128});
    make_entries(dir.path(), {{"a/img001.bmp.new", folder_entry}});
    run_options pack;
    pack.arguments = {"--palette", "a.tr2"};
    const run_result result = pack_in(dir.path(), pack);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> tail(result.lines.end() - 3, result.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        shown("Saving : {dir}/a/img001.bmp", dir.path()),
                        shown("Unable to create {dir}/a/img001.bmp", dir.path()),
                        shown("Unable to convert {dir}/a again: it still shows the old palette "
                              "(vexapage --palette a.tr2 converts it)",
                              dir.path())}));
    EXPECT_TRUE(fs::exists(dir.path() / "a.tr2.orig")) << "packed all the same";
}

struct palette_refusal {
    std::string title;
    std::function<void(const fs::path& folder)> edit;
    std::vector<std::string> arguments;
    std::vector<std::string> tail;
    int status;
};

void PrintTo(const palette_refusal& c, std::ostream* out) { *out << c.title; }

class PaletteRefusal : public ::testing::TestWithParam<palette_refusal> {};

// Whatever the palette files say that cannot be packed, the source stays
// as it was.
TEST_P(PaletteRefusal, LeavesTheSourceAsItWas)
{
    const palette_refusal& c = GetParam();
    TempFolder dir;
    const std::string original = two_page_source();
    extract_with_palette(dir, original);
    c.edit(dir.path() / "a");
    run_options pack;
    pack.arguments = c.arguments;
    const run_result result = pack_in(dir.path(), pack);
    EXPECT_EQ(result.lines, expected_pack_output(c.tail, dir.path()));
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(read_text(dir.path() / "a.tr2") == original);
    EXPECT_FALSE(fs::exists(dir.path() / "a.tr2.orig"));
}

std::vector<palette_refusal> palette_refusals()
{
    const auto two_edits = [](const fs::path& folder) {
        recolour_in_gimp_palette(folder / "palette.gpl", 3, {0, 0, 0});
        std::string act = read_text(folder / "palette.act");
        act[9] = 4; // entry 3's red
        make_entries(folder, {{"palette.act", act}});
    };
    const auto short_jasc = [](const fs::path& folder) {
        std::string pal = read_text(folder / "palette.pal");
        pal.replace(pal.find("\r\n256\r\n"), 7, "\r\n255\r\n");
        make_entries(folder, {{"palette.pal", pal.substr(0, pal.rfind("\r\n", pal.size() - 3) + 2)}});
    };
    const auto one_edit = [](const fs::path& folder) { recolour_in_gimp_palette(folder / "palette.gpl", 3, {0, 0, 0}); };
    return {
        {"two_files_edited_differently", two_edits, {"--palette", "a.tr2"},
         {"Reading : {dir}/a/palette.gpl", "Reading : {dir}/a/palette.pal", "Reading : {dir}/a/palette.act",
          "Unable to pack a.tr2: {dir}/a/palette.gpl and {dir}/a/palette.act hold different palettes"},
         1},
        {"a_file_of_255_colours", short_jasc, {"--palette", "a.tr2"},
         {"Reading : {dir}/a/palette.gpl", "Reading : {dir}/a/palette.pal",
          "Unable to read {dir}/a/palette.pal: 255 colours, not 256"},
         1},
        {"an_edit_without_palette_is_left_out", one_edit, {"a.tr2"},
         {"Left out : {dir}/a/palette.gpl (an edited palette; --palette packs it)", "Reading : {dir}/a/img000.bmp",
          "Reading : {dir}/a/img001.bmp", "Unchanged : a.tr2", changed_summary(0, 1)},
         0},
    };
}

INSTANTIATE_TEST_SUITE_P(Palette, PaletteRefusal, ::testing::ValuesIn(palette_refusals()),
                         [](const ::testing::TestParamInfo<palette_refusal>& info) { return info.param.title; });

struct page_count_case {
    std::string title;
    std::vector<std::string> arguments; // after --pack
    bool adds_third_image;              // img002.bmp, page 0's image copied
    std::vector<std::string> tail;
    int status;
    std::function<std::string(const std::string& original)> packed; // the source after; nullptr: as it was
    std::string packed_as = "a.tr2";
};

void PrintTo(const page_count_case& c, std::ostream* out) { *out << c.title; }

class PageCount : public ::testing::TestWithParam<page_count_case> {};

// `original` (two pages) with `count` in its count field and `pages` of
// its own pages, in that order, then what followed its pages.
std::string with_pages(const std::string& original, std::int32_t count, const std::vector<int>& pages)
{
    std::string packed = original.substr(0, source_writer::pages_offset);
    for (int i = 0; i < 4; ++i)
        packed[source_format::page_count_offset + i] = static_cast<char>(static_cast<std::uint32_t>(count) >> (8 * i));
    for (const int k : pages)
        packed += original.substr(source_writer::pages_offset + k * source_writer::page_size, source_writer::page_size);
    return packed + trailing;
}

TEST_P(PageCount, GivesTheSourceItsPagesAndKeepsWhatFollows)
{
    const page_count_case& c = GetParam();
    TempFolder dir;
    const std::string original = two_page_source();
    make_entries(dir.path(), {{"a.tr2", original}});
    run_options extract;
    for (const std::string& word : c.arguments)
        if (word == "-o" || word == "out")
            extract.arguments.push_back(word);
    ASSERT_EQ(run_in(dir.path(), extract).status, 0);
    const fs::path images = dir.path() / (c.packed_as == "a.tr2" ? "a" : "out/a");
    if (c.adds_third_image)
        fs::copy_file(images / "img000.bmp", images / "img002.bmp");
    run_options pack;
    pack.arguments = c.arguments;
    const run_result result = pack_in(dir.path(), pack);
    EXPECT_EQ(result.lines, expected_pack_output(c.tail, dir.path()));
    EXPECT_EQ(result.status, c.status);
    if (c.packed_as == "a.tr2")
        EXPECT_TRUE(read_text(dir.path() / "a.tr2") == (c.packed ? c.packed(original) : original));
    else {
        EXPECT_TRUE(read_text(dir.path() / "a.tr2") == original) << "the template stays as it is";
        EXPECT_TRUE(read_text(dir.path() / c.packed_as) == c.packed(original));
    }
}

std::vector<page_count_case> page_count_cases()
{
    return {
        {"a_page_added_from_its_image", {"--pages", "3", "a.tr2"}, true,
         {"Pages : 2 to 3 in a.tr2", "Reading : {dir}/a/img000.bmp", "Reading : {dir}/a/img001.bmp",
          "Reading : {dir}/a/img002.bmp", "Writing : a.tr2", changed_summary(1, 1)},
         0, [](const std::string& original) { return with_pages(original, 3, {0, 1, 0}); }},
        {"a_page_dropped", {"--pages", "1", "a.tr2"}, false,
         {"Left out : {dir}/a/img001.bmp (past --pages 1)", "Pages : 2 to 1 in a.tr2", "Reading : {dir}/a/img000.bmp",
          "Writing : a.tr2", changed_summary(1, 1)},
         0, [](const std::string& original) { return with_pages(original, 1, {0}); }},
        {"a_new_page_without_its_image", {"--pages", "4", "a.tr2"}, true,
         {"Unable to pack a.tr2: --pages 4 needs {dir}/a/img003.bmp"}, 1, nullptr},
        {"an_image_past_the_count_without_pages", {"a.tr2"}, true,
         {"Left out : {dir}/a/img002.bmp (the source has 2 pages; --pages 3 packs it)", "Reading : {dir}/a/img000.bmp",
          "Reading : {dir}/a/img001.bmp", "Unchanged : a.tr2", changed_summary(0, 1)},
         0, nullptr},
        // A template source gives a new one, and is not touched.
        {"a_new_source_made_from_a_template", {"--pages", "3", "-o", "out", "a.tr2"}, true,
         {"Pages : 2 to 3 in a.tr2", "Reading : {dir}/out/a/img000.bmp", "Reading : {dir}/out/a/img001.bmp",
          "Reading : {dir}/out/a/img002.bmp", "Writing : out/a.tr2", changed_summary(1, 1)},
         0, [](const std::string& original) { return with_pages(original, 3, {0, 1, 0}); }, "out/a.tr2"},
    };
}

INSTANTIATE_TEST_SUITE_P(Pages, PageCount, ::testing::ValuesIn(page_count_cases()),
                         [](const ::testing::TestParamInfo<page_count_case>& info) { return info.param.title; });

// With -o, every pack is made from the original: once the folder asks for
// nothing the original lacks (the page added is gone again), the copy in
// DIR is the original again, not left as the last pack made it. A copy of
// another page count is no copy a pack without --pages makes: it is kept.
TEST(PageCount, APackIntoAnotherFolderIsAlwaysMadeFromTheOriginal)
{
    TempFolder dir;
    const std::string original = two_page_source();
    make_entries(dir.path(), {{"a.tr2", original}});
    run_options into_out;
    into_out.arguments = {"-o", "out", "a.tr2"};
    ASSERT_EQ(run_in(dir.path(), into_out).status, 0);
    fs::copy_file(dir.path() / "out/a/img000.bmp", dir.path() / "out/a/img002.bmp");
    run_options three;
    three.arguments = {"--pages", "3", "-o", "out", "a.tr2"};
    ASSERT_EQ(pack_in(dir.path(), three).status, 0);
    ASSERT_TRUE(read_text(dir.path() / "out/a.tr2") == with_pages(original, 3, {0, 1, 0}));

    fs::remove(dir.path() / "out/a/img002.bmp");
    const run_result again = pack_in(dir.path(), into_out);
    EXPECT_EQ(again.lines, expected_pack_output({"Reading : {dir}/out/a/img000.bmp", "Reading : {dir}/out/a/img001.bmp",
                                                 "Writing : out/a.tr2", changed_summary(1, 1)},
                                                dir.path()));
    EXPECT_TRUE(read_text(dir.path() / "out/a.tr2") == original);
    EXPECT_TRUE(read_text(dir.path() / "out/a.tr2.orig") == with_pages(original, 3, {0, 1, 0}));
    const run_result third = pack_in(dir.path(), into_out);
    EXPECT_EQ(third.lines.at(third.lines.size() - 2), "Unchanged : a.tr2") << "nothing to do now";
}

} // namespace
} // namespace e2e
