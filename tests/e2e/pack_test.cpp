// Putting edited images back: untouched images give every source back
// unwritten, edits pack by the nearest-colour rule, and every failure leaves
// the source as it was.
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <set>

namespace e2e {

namespace {

using test_files::read_bytes;
using test_files::read_text;

// Runs ImageMagick's convert; false when it fails.
bool imagemagick(const std::string& arguments)
{
    return std::system((std::string(IMAGEMAGICK_CONVERT) + " " + arguments).c_str()) == 0;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The pixels ImageMagick reads from an image: what is expected of ours.
rgb_pixels imagemagick_pixels(const fs::path& image)
{
    const fs::path raw = image.string() + ".rgb";
    if (!imagemagick(quoted(image) + " -depth 8 rgb:" + quoted(raw)))
        return {};
    const std::vector<std::uint8_t> bytes = read_bytes(raw);
    fs::remove(raw);
    return bytes;
}

// Extracting, then packing the untouched images, gives every source back
// byte for byte, and writes nothing.
struct round_trip_case {
    std::string title;
    std::vector<entry> entries;
    std::vector<std::string> tail;
    std::string resaved_as = {}; // ImageMagick's format for every image, so that each is decoded
    bool png = false;            // extracted and packed with --png
};

// The same lines naming imgNNN.png.
std::vector<std::string> as_png(std::vector<std::string> lines)
{
    for (std::string& line : lines)
        if (has_extension(line, ".bmp"))
            line.replace(line.size() - 4, 4, ".png");
    return lines;
}

void PrintTo(const round_trip_case& c, std::ostream* out) { *out << c.title; }

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, UntouchedImagesGiveTheSourceBackUnwritten)
{
    const round_trip_case& c = GetParam();
    TempFolder dir;
    make_entries(dir.path(), c.entries);
    run_options format;
    if (c.png)
        format.arguments = {"--png"};
    ASSERT_EQ(run_in(dir.path(), format).status, 0);
    const std::set<std::string> extracted = tree(dir.path());
    for (const std::string& path : extracted) {
        if (!c.resaved_as.empty() && is_image(path)) {
            ASSERT_TRUE(imagemagick(quoted(dir.path() / path) + " " + c.resaved_as + ":" + quoted(dir.path() / path)));
        }
    }
    const run_result result = pack_in(dir.path(), format);
    EXPECT_EQ(result.lines, expected_pack_output(c.png ? as_png(c.tail) : c.tail, dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(tree(dir.path()), extracted) << "no .orig, no new file";
    for (const entry& e : c.entries)
        EXPECT_EQ(read_text(dir.path() / e.name), e.bytes) << e.name;
}

std::vector<round_trip_case> round_trip_cases()
{
    // Every level of a byte in the palette: most entries have a twin once
    // levels above 63 wrap, so many pixels show the colour of two indices.
    palette wrapping{};
    for (std::size_t i = 0; i < wrapping.size(); ++i)
        wrapping[i] = static_cast<std::uint8_t>(i % 3 == 0 ? i / 3 : (i / 3) % 64 + 64 * (i % 4));
    const auto unchanged = [](const char* source) { return std::vector<std::string>{std::string("Unchanged : ") + source}; };
    return {
        {"duplicates_and_levels_above_63", {{"a.tr2", make_source(wrapping, test_pages(3, 50))}}, reading("a", 0, 3) + unchanged("a.tr2")},
        {"duplicates_resaved_as_bmp3", {{"a.tr2", make_source(wrapping, test_pages(2, 49))}}, reading("a", 0, 2) + unchanged("a.tr2"), "BMP3"},
        {"duplicates_resaved_as_png", {{"a.tr2", make_source(wrapping, test_pages(2, 48))}}, reading("a", 0, 2) + unchanged("a.tr2"), "PNG24"},
        {"several_sources", {{"a.tr2", source(2, 51)}, {"b.tr2", source(1, 52)}},
         reading("a", 0, 2) + unchanged("a.tr2") + reading("b", 0, 1) + unchanged("b.tr2")},
        {"bytes_after_the_last_page", {{"a.tr2", source(2, 53) + "and some bytes after"}}, reading("a", 0, 2) + unchanged("a.tr2")},
        {"a_page_beyond_the_count", {{"a.tr2", source_claiming(1, 2, 54)}}, reading("a", 0, 1) + unchanged("a.tr2")},
        {"no_pages", {{"a.tr2", source(0, 55)}}, unchanged("a.tr2")},
        {"negative_page_count", {{"a.tr2", source_claiming(-3, 1, 56)}}, unchanged("a.tr2")},
        {"png_duplicates_and_levels_above_63", {{"a.tr2", make_source(wrapping, test_pages(3, 57))}}, reading("a", 0, 3) + unchanged("a.tr2"), {}, true},
        {"png_bytes_after_the_last_page", {{"a.tr2", source(2, 58) + "and some bytes after"}}, reading("a", 0, 2) + unchanged("a.tr2"), {}, true},
        {"png_resaved_as_rgb", {{"a.tr2", make_source(wrapping, test_pages(1, 59))}}, reading("a", 0, 1) + unchanged("a.tr2"), "PNG24", true},
        {"png_no_pages", {{"a.tr2", source(0, 60)}}, unchanged("a.tr2"), {}, true},
    };
}

INSTANTIATE_TEST_SUITE_P(Pack, RoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const ::testing::TestParamInfo<round_trip_case>& info) { return info.param.title; });

// A source whose pages use 60 colours, so that palette formats hold an
// edited image exactly; entry 200 is a colour no page uses.
std::string few_colour_source(int pages, int seed)
{
    palette levels = test_palette(seed);
    levels[600] = 10, levels[601] = 20, levels[602] = 30;
    std::vector<page> p = test_pages(pages, seed);
    for (page& one : p)
        for (std::uint8_t& index : one)
            index %= 60;
    return make_source(levels, p);
}

// Edits as users make them: ImageMagick paints a square in a palette colour
// (entry 200's) and one off the palette, and writes the image in a format a
// paint program might; the source then holds exactly what the rule gives.
TEST(PackEdits, ImagesRewrittenByImageMagickPackByTheRule)
{
    const struct {
        const char* title;
        const char* options;
        const char* format;
    } variants[] = {
        {"32-bit BMP", "-alpha set", "BMP"},
        {"BMP3", "", "BMP3"},
        {"8-bit BMP3", "-type Palette -compress None", "BMP3"},
        {"RLE8 BMP3", "-type Palette -compress RLE", "BMP3"},
        {"RGB PNG", "", "PNG24"},
        {"palette PNG", "", "PNG8"},
    };
    for (const auto& v : variants) {
        TempFolder dir;
        const std::string original = few_colour_source(2, 57);
        make_entries(dir.path(), {{"a.tr2", original}});
        ASSERT_EQ(run_in(dir.path()).status, 0);
        const fs::path image = dir.path() / "a" / "img001.bmp";
        ASSERT_TRUE(imagemagick(quoted(image) + " +antialias -fill 'rgb(40,80,120)' -draw 'rectangle 10,20 49,69'"
                                " -fill 'rgb(201,3,77)' -draw 'rectangle 100,100 139,119' " +
                                v.options + " " + v.format + ":" + quoted(image)));
        const rgb_pixels pixels = imagemagick_pixels(image);
        ASSERT_EQ(pixels.size(), 3 * source_writer::page_size) << v.title;
        const std::uint8_t* square = &pixels[3 * (20 * 256 + 10)];
        ASSERT_EQ(square[0] * 65536 + square[1] * 256 + square[2], 40 * 65536 + 80 * 256 + 120) << v.title;
        int nearest = 0;
        const std::string expected = packed_source(original, 1, pixels, nearest);
        ASSERT_EQ(nearest, 40 * 20) << v.title << ": the off-palette square";

        const run_result result = pack_in(dir.path());
        EXPECT_EQ(result.lines, expected_pack_output(reading("a", 0, 2) + std::vector<std::string>{
            "Nearest colours : 800 pixels in {dir}/a/img001.bmp",
            "Changed : " + std::to_string(changed_indices(original, expected, 1)) + " pixels in {dir}/a/img001.bmp",
            "Writing : a.tr2"}, dir.path())) << v.title;
        EXPECT_EQ(result.status, 0) << v.title;
        EXPECT_TRUE(read_text(dir.path() / "a.tr2") == expected) << v.title;
        EXPECT_TRUE(read_text(dir.path() / "a.tr2.orig") == original) << v.title;
        EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"a", "a.tr2", "a.tr2.orig", "a/img000.bmp", "a/img001.bmp"})) << v.title;
    }
}

// A top-down BMP, as some paint programs save, and a second pack: the
// .orig keeps the first original, and unchanged images write nothing more.
// Images packed on several threads at once, pages in batches: the lines,
// the status and the new source are those of one thread, for edits off the
// palette, dithered ones, and a damaged image among them.
TEST(PackThreads, EveryThreadCountPacksTheSameSource)
{
    const std::string original = source(9, 61);
    const auto speckled = [&](std::size_t page) { // every pixel a little off its colour
        rgb_pixels pixels = page_pixels(original, page);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<std::uint8_t>(pixels[i] ^ ((i * 7919 + page) % 5));
        return pixels;
    };
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        bool damaged; // img004.bmp cut short
    } cases[] = {{"nearest colours", {}, false}, {"dithered", {"--dither"}, false}, {"a damaged image", {}, true}};
    for (const auto& c : cases) {
        std::vector<run_result> results;
        std::vector<std::string> sources;
        for (const char* threads : {"1", "3", "8"}) {
            SCOPED_TRACE(std::string(c.title) + " on " + threads + " threads");
            TempFolder dir;
            make_entries(dir.path(), {{"a.tr2", original}});
            ASSERT_EQ(run_in(dir.path()).status, 0);
            for (std::size_t page : {0u, 2u, 3u, 5u, 8u})
                make_entries(dir.path(), {{"a/img00" + std::to_string(page) + ".bmp", bmp_of(speckled(page))}});
            if (c.damaged)
                make_entries(dir.path(), {{"a/img004.bmp", bmp_of(speckled(4)).substr(0, 1000)}});
            run_options options;
            options.arguments = c.arguments;
            options.arguments.insert(options.arguments.end(), {"-t", threads});
            results.push_back(pack_in(dir.path(), options));
            sources.push_back(read_text(dir.path() / "a.tr2"));
            const std::string at = shown("{dir}", dir.path());
            for (std::string& line : results.back().lines) // each run's folder as {dir}
                for (std::string::size_type k; (k = line.find(at)) != std::string::npos;)
                    line.replace(k, at.size(), "{dir}");
        }
        for (std::size_t i = 1; i < results.size(); ++i) {
            EXPECT_EQ(results[i].lines, results[0].lines) << c.title;
            EXPECT_EQ(results[i].status, results[0].status) << c.title;
            EXPECT_TRUE(sources[i] == sources[0]) << c.title;
        }
        EXPECT_EQ(results[0].status, c.damaged ? 1 : 0) << c.title;
        EXPECT_EQ(sources[0] == original, c.damaged) << c.title;
    }
}

TEST(PackEdits, TopDownImageAndASecondPack)
{
    TempFolder dir;
    const std::string original = source(1, 58);
    make_entries(dir.path(), {{"a.tr2", original}});
    ASSERT_EQ(run_in(dir.path()).status, 0);
    rgb_pixels pixels = page_pixels(original, 0);
    for (std::size_t i = 0; i < 256 * 40; ++i) // the top 40 rows, each component one level off
        for (int c = 0; c < 3; ++c)
            pixels[3 * i + c] ^= 1;
    make_entries(dir.path(), {{"a/img000.bmp", bmp_of(pixels, -256)}});
    int nearest = 0;
    const std::string expected = packed_source(original, 0, pixels, nearest);
    ASSERT_EQ(nearest, 256 * 40);
    const run_result first = pack_in(dir.path());
    EXPECT_EQ(first.lines, expected_pack_output({"Reading : {dir}/a/img000.bmp", "Nearest colours : 10240 pixels in {dir}/a/img000.bmp",
                                                 "Changed : " + std::to_string(changed_indices(original, expected, 0)) +
                                                     " pixels in {dir}/a/img000.bmp",
                                                 "Writing : a.tr2"}, dir.path()));
    EXPECT_TRUE(read_text(dir.path() / "a.tr2") == expected);

    // The packed source extracted and packed again: nothing to write; the
    // .orig still holds the very first source.
    ASSERT_EQ(run_in(dir.path()).status, 0);
    const run_result second = pack_in(dir.path());
    EXPECT_EQ(second.lines, expected_pack_output({"Reading : {dir}/a/img000.bmp", "Unchanged : a.tr2"}, dir.path()));
    EXPECT_TRUE(read_text(dir.path() / "a.tr2") == expected);
    EXPECT_TRUE(read_text(dir.path() / "a.tr2.orig") == original);
}

// A palette whose entry 140 shows entry 5's colour, and a page whose last
// row is index 140: a pixel set to index 140 in a paint program's indexed
// mode comes back as 140 from every image with the source's palette as its
// colour table (the PNG, a Pillow 8-bit BMP, the TGA), and as 5, the lowest
// index of its colour, from the 24-bit BMP, the last row kept either way.
// An indexed image that gives that row index 5, as converting the page's
// colours to the palette's indices does, goes by colour too.
TEST(PackEdits, IndexedImagesKeepTheIndexBetweenEqualColours)
{
    source_writer::palette levels = test_palette(56);
    std::copy(levels.begin() + 3 * 5, levels.begin() + 3 * 6, levels.begin() + 3 * 140);
    const auto colour_of = [&levels](int entry) {
        return std::array<int, 3>{levels[3 * entry] & 63, levels[3 * entry + 1] & 63, levels[3 * entry + 2] & 63};
    };
    for (const int entry : {0, 1, 2, 3, 4, 7})
        ASSERT_NE(colour_of(entry), colour_of(5)) << "5 is to be the lowest entry of its colour";
    source_writer::page page(256 * 256, 7);
    std::fill(page.end() - 256, page.end(), 140);
    const std::string original = source_writer::make_source(levels, {page});
    const struct {
        std::string format;  // extracted and packed in, "" for BMP
        std::string saved;   // Pillow's format of the edited image
        bool flattened;      // every 140 made 5 first, as a conversion to the palette makes it
        int index;           // the index pixel (0, 0) then holds
    } cases[] = {{"png", "PNG", false, 140}, {"", "BMP", false, 140}, {"tga", "TGA", false, 140}, {"", "", false, 5},
                 {"png", "PNG", true, 5}};
    for (const auto& c : cases) {
        TempFolder dir;
        make_entries(dir.path(), {{"a.tr2", original}});
        run_options format;
        if (!c.format.empty())
            format.arguments = {"--" + c.format};
        run_options png = format;
        png.arguments = {"--png"};
        ASSERT_EQ(run_in(dir.path(), png).status, 0);
        const fs::path edited = dir.path() / "a/img000.png";
        const std::string image = (dir.path() / "a" / ("img000." + (c.format.empty() ? std::string("bmp") : c.format))).string();
        // Pillow paints the index into our PNG and saves it as the row's
        // format; a 24-bit BMP is made of its colours.
        const std::string script = "from PIL import Image\n"
                                   "im = Image.open('" + edited.string() + "')\n" +
                                   (c.flattened ? "im.putdata([5 if v == 140 else v for v in im.getdata()])\n" : "") +
                                   "im.putpixel((0, 0), 140)\n" +
                                   (c.saved.empty() ? std::string("im = im.convert('RGB')\n") : std::string()) +
                                   "im.save('" + image + "', '" + (c.saved.empty() ? std::string("BMP") : c.saved) + "')\n";
        ASSERT_EQ(std::system((std::string(PYTHON3_PROGRAM) + " -c \"" + script + "\"").c_str()), 0);
        if (image != edited.string())
            fs::remove(edited);
        const run_result result = pack_in(dir.path(), format);
        EXPECT_EQ(result.status, 0) << image;
        // The flattened row's pixels give another index of their colour:
        // the line says they kept the page's.
        std::vector<std::string> same_colour;
        for (const std::string& line : result.lines)
            if (line.rfind("Same colour : ", 0) == 0)
                same_colour.push_back(line);
        const std::string image_shown = shown("{dir}/a/" + fs::path(image).filename().string(), dir.path());
        EXPECT_EQ(same_colour, c.flattened ? std::vector<std::string>{"Same colour : 256 pixels in " + image_shown +
                                                                       " kept at the page's index"}
                                           : std::vector<std::string>{})
            << image;
        const std::string packed = read_text(dir.path() / "a.tr2");
        ASSERT_EQ(packed.size(), original.size());
        EXPECT_EQ(static_cast<std::uint8_t>(packed[source_writer::pages_offset]), c.index) << image;
        EXPECT_TRUE(packed.compare(source_writer::pages_offset + 1, std::string::npos, original, source_writer::pages_offset + 1,
                                   std::string::npos) == 0)
            << "every other index as it was";
    }
}

// A pack is given what a user drops on it: the source, its image folder or
// an image in it, each packing the source; every path's lines come where
// the path was given, and its refusals say "pack".
TEST(PackEdits, AFolderOrAnImageGivenToAPackPacksItsSource)
{
    const std::string original = source(2, 57);
    const std::vector<std::string> edited = {"Reading : {dir}/castle/img000.bmp", "Nearest colours : 1 pixel in {dir}/castle/img000.bmp",
                                             "Changed : 1 pixel in {dir}/castle/img000.bmp", "Reading : {dir}/castle/img001.bmp"};
    const struct {
        std::vector<std::string> paths; // "{dir}" the folder's absolute path
        std::vector<std::string> tail;
        int status;
    } cases[] = {
        {{"castle"}, edited + std::vector<std::string>{"Writing : castle.tr2", changed_summary(1, 1)}, 0},
        {{"{dir}/castle/"}, edited + std::vector<std::string>{"Writing : {dir}/castle.tr2", changed_summary(1, 1)}, 0},
        {{"castle/img000.bmp", "castle/img001.bmp"}, edited + std::vector<std::string>{"Writing : castle.tr2", changed_summary(1, 1)}, 0},
        {{"castle/."}, edited + std::vector<std::string>{"Writing : castle.tr2", changed_summary(1, 1)}, 0},
        {{"castle.tr2", "empty"},
         edited + std::vector<std::string>{"Writing : castle.tr2", "No .tr2 source files in {dir}/empty", changed_summary(1, 1)}, 0},
        {{"notes.txt"}, {"Unable to pack notes.txt: its name does not end in .tr2"}, 1},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        make_entries(dir.path(), {{"castle.tr2", original}, {"notes.txt", "text"}, {"empty", folder_entry}});
        ASSERT_EQ(run_in(dir.path()).status, 0);
        // A source before it whose folder name leads there is not the one meant.
        make_entries(dir.path(), {{"b.tr2", original}});
        fs::create_directory_symlink("castle", dir.path() / "b");
        rgb_pixels pixels = page_pixels(original, 0);
        pixels[0] ^= 1;
        make_entries(dir.path(), {{"castle/img000.bmp", bmp_of(pixels)}});
        run_options options;
        for (const std::string& path : c.paths)
            options.arguments.push_back(shown(path, dir.path()));
        const run_result result = pack_in(dir.path(), options);
        EXPECT_EQ(result.lines, expected_pack_output(c.tail, dir.path())) << c.paths.front();
        EXPECT_EQ(result.status, c.status) << c.paths.front();
        EXPECT_EQ(read_text(dir.path() / "castle.tr2") == original, c.status != 0) << c.paths.front();
    }
}

// Every failure ends the run with one line and leaves the source as it was
// and no new file. Page 0's image is always edited, so the new source has
// been begun when page 1 fails.
struct pack_failure {
    std::string title;
    std::function<void(const fs::path& dir)> damage;
    std::vector<std::string> tail; // after the Reading and Nearest lines of page 0
    std::vector<std::string> arguments = {};
};

TEST(PackFailures, SourceUntouchedAndNoFileLeft)
{
    const std::string original = source_claiming(3, 2, 59) + std::string(30000, 'x'); // page 2 cut short
    const auto write = [](const fs::path& path, const std::string& bytes) { ASSERT_TRUE(test_files::write_bytes(path, bytes)); };
    // Every image is looked at, then the source's cut is found all the same.
    const std::string cut = "Unable to read a.tr2";
    const std::vector<pack_failure> failures = {
        {"missing folder of a source named", [](const fs::path& dir) { fs::remove_all(dir / "a"); }, {"Unable to pack a.tr2: no folder {dir}/a (vexapage a.tr2 makes it)"}, {"a.tr2"}},
        {"255 x 256", [](const fs::path& dir) { ASSERT_TRUE(imagemagick(quoted(dir / "a/img001.bmp") + " -crop 255x256+0+0 BMP3:" + quoted(dir / "a/img001.bmp"))); },
         {"Reading : {dir}/a/img001.bmp", "Unable to read {dir}/a/img001.bmp: 255 \u00d7 256, not 256 \u00d7 256", cut}},
        {"cut image", [&](const fs::path& dir) { write(dir / "a/img001.bmp", read_text(dir / "a/img001.bmp").substr(0, 150000)); },
         {"Reading : {dir}/a/img001.bmp", "Unable to read {dir}/a/img001.bmp: cut short", cut}},
        {"text named img001.bmp", [&](const fs::path& dir) { write(dir / "a/img001.bmp", "Not an image.\n"); },
         {"Reading : {dir}/a/img001.bmp", "Unable to read {dir}/a/img001.bmp: " + not_an_image(), cut}},
        {"folder named img001.bmp", [](const fs::path& dir) { fs::remove(dir / "a/img001.bmp"); fs::create_directory(dir / "a/img001.bmp"); },
         {"Reading : {dir}/a/img001.bmp", "Unable to read {dir}/a/img001.bmp: not a regular file", cut}},
        {"file far larger than any image", [&](const fs::path& dir) { write(dir / "a/img001.bmp", std::string(17 << 20, 'B')); },
         {"Reading : {dir}/a/img001.bmp", "Unable to read {dir}/a/img001.bmp: larger than any page's image", cut}},
        {"source cut short", [](const fs::path&) {}, {"Reading : {dir}/a/img001.bmp", "Unable to read a.tr2"}},
        // A file there is what a killed run left, and is replaced; a folder cannot be.
        {"new file's name taken", [](const fs::path& dir) { fs::create_directory(dir / "a.tr2.new"); }, {"Unable to create a.tr2.new"}},
    };
    for (const pack_failure& f : failures) {
        TempFolder dir;
        make_entries(dir.path(), {{"a.tr2", original}});
        run_in(dir.path()); // pages 0 and 1, then the cut
        rgb_pixels pixels = page_pixels(original, 0);
        pixels[0] ^= 1;
        make_entries(dir.path(), {{"a/img000.bmp", bmp_of(pixels)}});
        f.damage(dir.path());
        const std::set<std::string> before = tree(dir.path());
        std::vector<std::string> tail = {"Reading : {dir}/a/img000.bmp", "Nearest colours : 1 pixel in {dir}/a/img000.bmp",
                                         "Changed : 1 pixel in {dir}/a/img000.bmp"};
        if (!fs::exists(dir.path() / "a"))
            tail.clear();
        run_options options;
        options.arguments = f.arguments;
        const run_result result = pack_in(dir.path(), options);
        EXPECT_EQ(result.lines, expected_pack_output(tail + f.tail, dir.path())) << f.title;
        EXPECT_EQ(result.status, 1) << f.title;
        EXPECT_TRUE(read_text(dir.path() / "a.tr2") == original) << f.title;
        EXPECT_EQ(tree(dir.path()), before) << f.title;
    }
}

// Failures that root's rights would hide: as root, the program runs as nobody.
TEST(PackFailures, ReadOnlySourceFolder)
{
    if (root() && windows_paths())
        GTEST_SKIP() << "Wine will not run as nobody in root's prefix";
    TempFolder dir;
    const std::string original = source(2, 61);
    edited_folder(dir, original, 2, nullptr);
    if (root())
        give_to_nobody(dir.path());
    const std::set<std::string> before = tree(dir.path());
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    run_options as_user;
    as_user.unprivileged = true;
    const run_result result = pack_in(dir.path(), as_user);
    fs::permissions(dir.path(), fs::perms::owner_all);
    ASSERT_GE(result.lines.size(), 2u);
    EXPECT_EQ(result.lines.back(), "Unable to create a.tr2.new");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(read_text(dir.path() / "a.tr2") == original);
    EXPECT_EQ(tree(dir.path()), before);
}

// A write past a file-size limit fails as on a full disk.
TEST(PackFailures, DiskFullWhileWritingTheNewSource)
{
    if (windows_paths())
        GTEST_SKIP() << "a lowered file-size limit is a Linux-only way to fill the disk";
    TempFolder dir;
    const std::string original = source(2, 62);
    edited_folder(dir, original, 2, nullptr);
    const std::set<std::string> before = tree(dir.path());
    run_options limit;
    limit.file_size = 100000; // less than the source
    const run_result result = pack_in(dir.path(), limit);
    ASSERT_GE(result.lines.size(), 2u);
    EXPECT_EQ(result.lines.back(), "Unable to write a.tr2.new");
    EXPECT_EQ(result.status, 1) << "signal " << result.signal;
    EXPECT_TRUE(read_text(dir.path() / "a.tr2") == original);
    EXPECT_EQ(tree(dir.path()), before);
}

// A line that cannot be written ends a pack like any failure, also while
// the new source is being written: the source as it was, no new file left.
TEST(PackFailures, StandardOutputGoneMidway)
{
    if (!plain_run())
        GTEST_SKIP() << "standard output handed to the program itself";
    for (const bool sigpipe_ignored : {false, true}) {
        TempFolder dir;
        const std::string original = source(10, 61);
        edited_folder(dir, original, 10, nullptr);
        const std::set<std::string> before = tree(dir.path());
        run_options options;
        options.ignore_sigpipe = sigpipe_ignored;
        int reading = 0; // closed at the second image, once the new source has been begun
        options.on_line = [&](const std::string& line, pid_t) { return !(line.rfind("Reading : ", 0) == 0 && ++reading == 2); };
        const run_result result = pack_in(dir.path(), options);
        EXPECT_EQ(result.status, sigpipe_ignored ? 1 : -1) << sigpipe_ignored;
        EXPECT_EQ(result.signal, sigpipe_ignored ? 0 : SIGPIPE) << sigpipe_ignored;
        EXPECT_TRUE(read_text(dir.path() / "a.tr2") == original) << sigpipe_ignored;
        EXPECT_EQ(tree(dir.path()), before) << sigpipe_ignored;
    }
}

// A source reached through a link is packed where it is, and keeps who may read it.
TEST(PackEdits, KeepsTheSourcesPermissionsAndPacksThroughALink)
{
    if (windows_paths())
        GTEST_SKIP() << "POSIX permissions and links";
    TempFolder dir;
    const std::string original = source(2, 62);
    std::string edited;
    edited_folder(dir, original, 2, &edited);
    fs::create_directory(dir.path() / "store");
    fs::rename(dir.path() / "a.tr2", dir.path() / "store/a.tr2");
    fs::create_symlink("store/a.tr2", dir.path() / "a.tr2");
    const fs::perms private_file = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(dir.path() / "store/a.tr2", private_file);
    const run_result result = pack_in(dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "a.tr2"));
    EXPECT_TRUE(read_text(dir.path() / "store/a.tr2") == edited);
    EXPECT_TRUE(read_text(dir.path() / "store/a.tr2.orig") == original);
    EXPECT_FALSE(fs::exists(dir.path() / "a.tr2.orig"));
    for (const char* name : {"store/a.tr2", "store/a.tr2.orig"})
        EXPECT_EQ(fs::status(dir.path() / name).permissions() & fs::perms::all, private_file) << name;
}

} // namespace
} // namespace e2e
