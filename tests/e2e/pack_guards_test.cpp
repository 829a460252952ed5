// Packing reads what the user edited, or refuses and says why: a folder
// holding a page's image twice, images of the other format only, names in
// another letter case, sources never extracted, and every kind of image
// that cannot be read. A refusal writes nothing and leaves nothing.
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <ostream>

namespace e2e {

namespace {

using test_files::read_text;
using test_files::write_bytes;

std::uint32_t be32(const std::string& b, std::size_t at)
{
    return std::uint32_t{static_cast<std::uint8_t>(b[at])} << 24 | std::uint32_t{static_cast<std::uint8_t>(b[at + 1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(b[at + 2])} << 8 | static_cast<std::uint8_t>(b[at + 3]);
}

void put_be32(std::string& b, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Where the PNG's IDAT chunk starts (its length field).
std::size_t idat_of(const std::string& png)
{
    const std::size_t type = png.find("IDAT");
    return type == std::string::npos ? 0 : type - 4;
}

// The chunk at `at` given its right CRC again, after its data was changed.
void fix_crc(std::string& png, std::size_t at)
{
    const std::uint32_t length = be32(png, at);
    put_be32(png, at + 8 + length,
             static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4)));
}

bool imagemagick(const std::string& arguments)
{
    return std::system((std::string(IMAGEMAGICK_CONVERT) + " " + arguments).c_str()) == 0;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

struct guard_case {
    std::string title;
    std::vector<std::string> extract;             // options of the extraction, run once per entry
    std::function<void(const fs::path& dir)> edit; // what the user did to the folder after
    std::vector<std::string> arguments;            // of the pack, after --pack
    std::vector<std::string> tail;                 // its lines after the banner
    int status;
    bool packs = false;                            // the source is rewritten
    platforms where = platforms::both;
    std::vector<std::string> wrapper = {};         // words before the program, such as "env"
};

void PrintTo(const guard_case& c, std::ostream* out) { *out << c.title; }

class PackGuard : public ::testing::TestWithParam<guard_case> {};

TEST_P(PackGuard, PacksWhatWasEditedOrSaysWhy)
{
    const guard_case& c = GetParam();
    if (!applies_here(c.where))
        GTEST_SKIP() << "not on this platform";
    TempFolder dir;
    const std::string original = source(2, 90);
    make_entries(dir.path(), {{"a.tr2", original}});
    for (const std::string& option : c.extract) {
        run_options extraction;
        if (!option.empty())
            extraction.arguments = {option};
        ASSERT_EQ(run_in(dir.path(), extraction).status, 0);
    }
    c.edit(dir.path());
    const std::set<std::string> before = tree(dir.path());
    run_options options;
    options.arguments = c.arguments;
    options.wrapper = c.wrapper;
    const run_result result = pack_in(dir.path(), options);
    EXPECT_EQ(result.lines, expected_pack_output(c.tail, dir.path()));
    EXPECT_EQ(result.status, c.status);
    if (c.packs) {
        EXPECT_TRUE(read_text(dir.path() / "a.tr2") != original) << "the edit was packed";
        EXPECT_TRUE(read_text(dir.path() / "a.tr2.orig") == original);
    } else {
        EXPECT_TRUE(read_text(dir.path() / "a.tr2") == original);
        EXPECT_EQ(tree(dir.path()), before) << "nothing written, nothing left";
    }
}

// Page `page`'s image (of two) with one pixel moved to another palette
// colour: a real edit.
void edit_page(const fs::path& image, const std::string& source_bytes, std::size_t page = 0)
{
    rgb_pixels pixels = page_pixels(source_bytes, page);
    const rgb_pixels other = page_pixels(source_bytes, 1 - page);
    std::copy(other.begin(), other.begin() + 3, pixels.begin());
    if (pixels == page_pixels(source_bytes, page))
        pixels[0] ^= 4;
    ASSERT_TRUE(write_bytes(image, bmp_of(pixels)));
}

std::vector<guard_case> guard_cases()
{
    const std::string original = source(2, 90);
    const auto png_damage = [](const std::function<void(std::string&)>& damage) {
        return [=](const fs::path& dir) {
            std::string png = read_text(dir / "a/img001.png");
            damage(png);
            ASSERT_TRUE(write_bytes(dir / "a/img001.png", png));
        };
    };
    const auto unreadable = [](const std::string& reason, const std::string& extension = "png") {
        return std::vector<std::string>{"Reading : {dir}/a/img000." + extension, "Reading : {dir}/a/img001." + extension,
                                        "Unable to read {dir}/a/img001." + extension + ": " + reason,
                                        "Left as it was : a.tr2 (1 image could not be read)"};
    };
    return {
        {"both_formats", {"", "--png"}, [](const fs::path&) {}, {},
         {"Unable to pack {dir}/a: it holds both {dir}/a/img000.bmp and {dir}/a/img000.png"}, 1},
        {"both_formats_packing_png", {"", "--png"}, [](const fs::path&) {}, {"--png"},
         {"Unable to pack {dir}/a: it holds both {dir}/a/img000.bmp and {dir}/a/img000.png"}, 1},
        {"both_formats_for_one_page", {""}, [](const fs::path& dir) { make_entries(dir, {{"a/img001.png", "PNG?"}}); }, {},
         {"Unable to pack {dir}/a: it holds both {dir}/a/img001.bmp and {dir}/a/img001.png"}, 1},
        {"png_images_without_png", {"--png"}, [](const fs::path&) {}, {},
         {"Unable to pack {dir}/a: its images are PNG; add --png"}, 1},
        {"bmp_images_with_png", {""}, [](const fs::path&) {}, {"--png"},
         {"Unable to pack {dir}/a: its images are BMP; leave out --png"}, 1},
        {"bmp_images_with_tga", {""}, [](const fs::path&) {}, {"--tga"},
         {"Unable to pack {dir}/a: its images are BMP; leave out --tga"}, 1},
        {"names_in_another_letter_case", {""},
         [=](const fs::path& dir) {
             fs::rename(dir / "a/img000.bmp", dir / "a/IMG000.BMP");
             edit_page(dir / "a/IMG000.BMP", original);
         },
         {}, {"Reading : {dir}/a/IMG000.BMP", "Changed : 1 pixel in {dir}/a/IMG000.BMP", "Reading : {dir}/a/img001.bmp",
              "Writing : a.tr2"}, 0, true},
        {"two_names_for_one_page", {""},
         [](const fs::path& dir) { fs::copy_file(dir / "a/img001.bmp", dir / "a/Img001.bmp"); }, {},
         {"Unable to pack {dir}/a: it holds both {dir}/a/Img001.bmp and {dir}/a/img001.bmp"}, 1, false, platforms::linux_only},
        // Page 1's image is img001.bmp and nothing else: an edit saved as
        // img0001.bmp is nobody's image, and the page is packed as it was.
        {"names_padded_otherwise_are_not_images", {""},
         [=](const fs::path& dir) {
             fs::rename(dir / "a/img001.bmp", dir / "a/img0001.bmp");
             edit_page(dir / "a/img0001.bmp", original, 1);
         },
         {}, {"Left out : {dir}/a/img0001.bmp (not named as a page's image)", "Reading : {dir}/a/img000.bmp",
              "Unchanged : a.tr2"}, 0},
        // Every file that looks like an image but that no page takes is
        // named, with why; kept copies are not, and a palette file only
        // as one that is no palette (or an edit, see --palette).
        {"images_no_page_takes", {"--png"},
         [=](const fs::path& dir) {
             fs::copy_file(dir / "a/img001.png", dir / "a/img5.png");
             fs::copy_file(dir / "a/img001.png", dir / "a/img002.png");
             fs::copy_file(dir / "a/img001.png", dir / "a/Castle.PNG");
             make_entries(dir, {{"a/img003.bmp", "BM"}, {"a/palette.png", "PNG?"}, {"a/notes.txt", "text"}, {"a/shots.png", folder_entry}});
         },
         {"--png"}, {"Left out : {dir}/a/Castle.PNG (not named as a page's image)",
                     "Left out : {dir}/a/img002.png (the source has 2 pages; --pages 3 packs it)",
                     "Left out : {dir}/a/img003.bmp (a BMP image; this pack reads PNG images)",
                     "Left out : {dir}/a/img5.png (not named as a page's image)",
                     "Left out : {dir}/a/palette.png (not a palette of 256 colours: not a PNG image)",
                     "Reading : {dir}/a/img000.png",
                     "Reading : {dir}/a/img001.png", "Unchanged : a.tr2"}, 0},
        {"kept_copies_are_not_images", {""},
         [](const fs::path& dir) { fs::copy_file(dir / "a/img001.bmp", dir / "a/img001.bmp~"); }, {},
         {"Reading : {dir}/a/img000.bmp", "Reading : {dir}/a/img001.bmp", "Unchanged : a.tr2"}, 0},
        {"bad_crc", {"--png"}, png_damage([](std::string& png) { png[idat_of(png) + 20] ^= 1; }), {"--png"},
         unreadable("bad CRC in IDAT"), 1},
        {"bad_adler_32", {"--png"},
         png_damage([](std::string& png) {
             const std::size_t at = idat_of(png);
             png[at + 8 + be32(png, at) - 1] ^= 1; // the stream's last byte: its Adler-32
             fix_crc(png, at);
         }),
         {"--png"}, unreadable("bad Adler-32 in IDAT"), 1},
        {"png_cut_short", {"--png"}, png_damage([](std::string& png) { png.resize(png.size() - 20); }), {"--png"},
         unreadable("cut short"), 1},
        {"png_of_another_size", {"--png"},
         [](const fs::path& dir) {
             ASSERT_TRUE(imagemagick(quoted(dir / "a/img001.png") + " -scale 512x512 PNG8:" + quoted(dir / "a/img001.png")));
         },
         {"--png"}, unreadable("512 \u00d7 512, not 256 \u00d7 256"), 1},
        // Outside a UTF-8 locale the program's own sign is plain ASCII.
        {"png_of_another_size_outside_utf8", {"--png"},
         [](const fs::path& dir) {
             ASSERT_TRUE(imagemagick(quoted(dir / "a/img001.png") + " -scale 512x512 PNG8:" + quoted(dir / "a/img001.png")));
         },
         {"--png"}, unreadable("512 x 512, not 256 x 256"), 1, false, platforms::linux_only, {"env", "LC_ALL=C"}},
        // An RLE8 BMP without its end of picture: every row is there, but
        // the file may have lost anything after them.
        {"rle_bmp_cut_short", {""},
         [](const fs::path& dir) {
             const fs::path image = dir / "a/img001.bmp";
             ASSERT_TRUE(imagemagick(quoted(image) + " -type Palette -compress RLE BMP3:" + quoted(image)));
             const std::string rle = read_text(image);
             ASSERT_EQ(rle.substr(rle.size() - 2), std::string("\0\1", 2)) << "not ended by its end of picture";
             ASSERT_TRUE(write_bytes(image, rle.substr(0, rle.size() - 2)));
         },
         {}, unreadable("cut short", "bmp"), 1},
        // The page's own indices as an RLE TGA whose last packet runs one
        // pixel past the picture: what is read of it is the page, but the
        // packets are not the ones written.
        {"tga_rle_packet_past_the_end", {"--tga"},
         [](const fs::path& dir) {
             const std::string tga = read_text(dir / "a/img001.tga");
             const std::size_t pixels_at = 18 + 768, pixels = 256 * 256;
             std::string rle = tga.substr(0, pixels_at);
             rle[2] = 9; // colour-mapped, RLE
             rle += {'\x80', tga[pixels_at]}; // a run of one pixel, then packets of 128 as stored
             const std::string rest = tga.substr(pixels_at + 1, pixels - 1) + '\0';
             for (std::size_t at = 0; at < rest.size(); at += 128)
                 rle += '\x7F' + rest.substr(at, 128);
             ASSERT_TRUE(write_bytes(dir / "a/img001.tga", rle + tga.substr(pixels_at + pixels)));
         },
         {"--tga"}, unreadable("RLE packet past the image's end", "tga"), 1},
        // Every image is looked at before anything is written: each fault
        // is told, then that the source was left alone.
        {"two_bad_images", {"--png"},
         [](const fs::path& dir) {
             make_entries(dir, {{"a/img000.png", "just text\n"}});
             ASSERT_TRUE(imagemagick(quoted(dir / "a/img001.png") + " -scale 300x300 PNG8:" + quoted(dir / "a/img001.png")));
         },
         {"--png"}, {"Reading : {dir}/a/img000.png", "Unable to read {dir}/a/img000.png: " + not_an_image(),
                     "Reading : {dir}/a/img001.png", "Unable to read {dir}/a/img001.png: 300 \u00d7 300, not 256 \u00d7 256",
                     "Left as it was : a.tr2 (2 images could not be read)"}, 1},
        {"not_an_image", {"--png"}, [](const fs::path& dir) { make_entries(dir, {{"a/img001.png", "just text\n"}}); }, {"--png"},
         unreadable(not_an_image()), 1},
    };
}

INSTANTIATE_TEST_SUITE_P(Guards, PackGuard, ::testing::ValuesIn(guard_cases()),
                         [](const ::testing::TestParamInfo<guard_case>& info) { return info.param.title; });

// A folder searched for sources may hold sources never extracted: each is
// said to be passed over, and the edited one after it is still packed. A
// source named on the command line has no such excuse.
TEST(PackGuards, SourcesNeverExtractedArePassedOverInAFolder)
{
    TempFolder dir;
    const std::string edited = source(2, 91);
    make_entries(dir.path(), {{"s/a.tr2", source(1, 92)}, {"s/b.tr2", edited}});
    run_options b;
    b.arguments = {"s/b.tr2"};
    ASSERT_EQ(run_in(dir.path(), b).status, 0);
    edit_page(dir.path() / "s/b/img000.bmp", edited);
    run_options folder;
    folder.arguments = {"s"};
    const run_result result = pack_in(dir.path(), folder);
    EXPECT_EQ(result.lines, expected_pack_output({"Skipping : s/a.tr2 (no folder {dir}/s/a)", "Reading : {dir}/s/b/img000.bmp",
                                                  "Changed : 1 pixel in {dir}/s/b/img000.bmp", "Reading : {dir}/s/b/img001.bmp",
                                                  "Writing : s/b.tr2", changed_summary(1, 1)},
                                                 dir.path()));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(read_text(dir.path() / "s/b.tr2.orig") == edited);

    run_options named;
    named.arguments = {shown("s/a.tr2", dir.path())}; // as the system spells it, as the lines give it back
    const run_result refused = pack_in(dir.path(), named);
    EXPECT_EQ(refused.lines,
              expected_pack_output({"Unable to pack s/a.tr2: no folder {dir}/s/a (vexapage s/a.tr2 makes it)"}, dir.path()));
    EXPECT_EQ(refused.status, 1);
    named.arguments.insert(named.arguments.begin(), "--png"); // the command that makes PNG images
    EXPECT_EQ(pack_in(dir.path(), named).lines,
              expected_pack_output({"Unable to pack s/a.tr2: no folder {dir}/s/a (vexapage --png s/a.tr2 makes it)"}, dir.path()));
}

// With -k a pack goes on past a source whose image cannot be read, and ends
// with status 1; the summary counts the sources done. With -q only the lines
// that say what a pack changed, passed over or refused are left.
TEST(PackGuards, KeepGoingAndQuietWhenPacking)
{
    TempFolder dir;
    const std::string edited = source(2, 95);
    make_entries(dir.path(), {{"s/a.tr2", edited}, {"s/b.tr2", source(1, 96)}, {"s/c.tr2", source(1, 97)},
                              {"s/d.tr2", source(1, 98)}});
    run_options extract;
    extract.arguments = {"s/a.tr2", "s/b.tr2", "s/c.tr2"};
    ASSERT_EQ(run_in(dir.path(), extract).status, 0);
    edit_page(dir.path() / "s/a/img000.bmp", edited);
    write_bytes(dir.path() / "s/b/img000.bmp", "not an image at all");
    const std::string b_before = read_text(dir.path() / "s/b.tr2");

    run_options keep_going;
    keep_going.arguments = {"-k", "s"};
    const run_result first = pack_in(dir.path(), keep_going);
    EXPECT_EQ(first.lines,
              expected_pack_output({"Reading : {dir}/s/a/img000.bmp", "Changed : 1 pixel in {dir}/s/a/img000.bmp",
                                    "Reading : {dir}/s/a/img001.bmp", "Writing : s/a.tr2", "Reading : {dir}/s/b/img000.bmp",
                                    "Unable to read {dir}/s/b/img000.bmp: " + not_an_image(),
                                    "Left as it was : s/b.tr2 (1 image could not be read)", "Reading : {dir}/s/c/img000.bmp",
                                    "Unchanged : s/c.tr2", "Skipping : s/d.tr2 (no folder {dir}/s/d)", changed_summary(1, 3, 1)},
                                   dir.path()));
    EXPECT_EQ(first.status, 1);
    EXPECT_TRUE(read_text(dir.path() / "s/a.tr2.orig") == edited);
    EXPECT_TRUE(read_text(dir.path() / "s/b.tr2") == b_before);
    EXPECT_FALSE(fs::exists(dir.path() / "s/b.tr2.new"));

    keep_going.arguments = {"-q", "-k", "s"};
    const run_result quiet = pack_in(dir.path(), keep_going);
    std::vector<std::string> quiet_lines = expected_pack_output(
        {"Unchanged : s/a.tr2", "Unable to read {dir}/s/b/img000.bmp: " + not_an_image(),
         "Left as it was : s/b.tr2 (1 image could not be read)", "Unchanged : s/c.tr2",
         "Skipping : s/d.tr2 (no folder {dir}/s/d)"},
        dir.path());
    quiet_lines.erase(quiet_lines.begin(), quiet_lines.begin() + 3); // no banner
    EXPECT_EQ(quiet.lines, quiet_lines);
    EXPECT_EQ(quiet.status, 1);
}

// With -o the sources may sit where nothing can be written (a disc): the
// images are read from DIR's folders and the packed source is written as
// DIR/<source>, always from the original, which is left as it is. A packed
// copy already there is replaced, with no .orig: the original is. The source
// is only read, so what forbids replacing it (read-only, set-user-ID, other
// hard links) does not matter; the copy is the user's own, writable, and
// has no set-ID bit.
TEST(PackGuards, PackingWithOutputWritesThePackedSourceThere)
{
    TempFolder dir;
    const std::string original = source(2, 93);
    make_entries(dir.path(), {{"src/a.tr2", original}});
    run_options extract;
    extract.arguments = {"-o", "out", "src"};
    ASSERT_EQ(run_in(dir.path(), extract).status, 0);
    fs::create_hard_link(dir.path() / "src/a.tr2", dir.path() / "src/a.kept");
    if (root()) {
        ASSERT_EQ(chown((dir.path() / "src/a.tr2").c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod((dir.path() / "src/a.tr2").c_str(), 04444), 0); // read-only (on Windows the attribute) and set-user-ID
    edit_page(dir.path() / "out/a/img000.bmp", original);
    run_options pack;
    pack.arguments = {"-o", "out", "src"};
    const std::vector<std::string> lines = {"Reading : {dir}/out/a/img000.bmp", "Nearest colours : 1 pixel in {dir}/out/a/img000.bmp",
                                            "Changed : 1 pixel in {dir}/out/a/img000.bmp",
                                            "Reading : {dir}/out/a/img001.bmp", "Writing : out/a.tr2", changed_summary(1, 1)};
    const run_result first = pack_in(dir.path(), pack);
    EXPECT_EQ(first.lines, expected_pack_output(lines, dir.path()));
    EXPECT_EQ(first.status, 0);
    const std::string packed = read_text(dir.path() / "out/a.tr2");
    EXPECT_TRUE(packed != original);
    EXPECT_TRUE(read_text(dir.path() / "src/a.tr2") == original) << "the original is left as it was";
    EXPECT_FALSE(fs::exists(dir.path() / "out/a.tr2.orig")) << "nothing was there to keep";
    struct stat copy;
    ASSERT_EQ(stat((dir.path() / "out/a.tr2").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_uid, geteuid()) << "the copy is the user's own";
    if (!windows_paths()) {
        EXPECT_EQ(copy.st_mode & 07777, 0644u) << "the source's 0444, writable by its owner, no set-ID bit";
    }

    // Packed again: from the original once more, the earlier copy replaced;
    // the original stays where it is, so DIR gets no .orig.
    const run_result second = pack_in(dir.path(), pack);
    EXPECT_EQ(second.lines, expected_pack_output(lines, dir.path()));
    EXPECT_TRUE(read_text(dir.path() / "out/a.tr2") == packed);
    EXPECT_TRUE(read_text(dir.path() / "src/a.tr2") == original);
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"out", "out/a", "out/a/img000.bmp", "out/a/img001.bmp", "out/a.tr2",
                                                       "src", "src/a.kept", "src/a.tr2"}));

    // Packed with -o before its images are there: where it looked, and
    // the command that would put them there.
    fs::create_directory(dir.path() / "other");
    run_options elsewhere;
    elsewhere.arguments = {"-o", "other", shown("src/a.tr2", dir.path())};
    const run_result refused = pack_in(dir.path(), elsewhere);
    EXPECT_EQ(refused.lines,
              expected_pack_output({"Unable to pack src/a.tr2: no folder {dir}/other/a (vexapage -o other src/a.tr2 makes it)"},
                                   dir.path()));
    EXPECT_EQ(refused.status, 1);
}

// A file in DIR that is no packed copy of the source (another source of
// that name, a game's own file) is not lost: the first pack keeps it as
// its .orig, and later packs replace only their own copy.
TEST(PackGuards, PackingWithOutputKeepsAFileThatIsNoCopyOfTheSource)
{
    TempFolder dir;
    const std::string original = source(2, 96), theirs = source(1, 97);
    make_entries(dir.path(), {{"src/a.tr2", original}});
    run_options extract;
    extract.arguments = {"-o", "out", "src"};
    ASSERT_EQ(run_in(dir.path(), extract).status, 0);
    make_entries(dir.path(), {{"out/a.tr2", theirs}});
    edit_page(dir.path() / "out/a/img000.bmp", original);
    run_options pack;
    pack.arguments = {"-o", "out", "src"};
    ASSERT_EQ(pack_in(dir.path(), pack).status, 0);
    EXPECT_TRUE(read_text(dir.path() / "out/a.tr2.orig") == theirs);
    const std::string packed = read_text(dir.path() / "out/a.tr2");
    EXPECT_TRUE(packed != original && packed != theirs);
    edit_page(dir.path() / "out/a/img001.bmp", original, 1);
    ASSERT_EQ(pack_in(dir.path(), pack).status, 0);
    EXPECT_TRUE(read_text(dir.path() / "out/a.tr2.orig") == theirs) << "kept once";
    EXPECT_TRUE(read_text(dir.path() / "src/a.tr2") == original);
}

// Windows refuses to replace a read-only file, and so does the program on
// every system (as root too, whom permissions do not stop): the source is
// left whole, nothing new.
TEST(PackGuards, ReadOnlySourceIsRefused)
{
    TempFolder dir;
    const std::string original = source(2, 94);
    make_entries(dir.path(), {{"a.tr2", original}});
    ASSERT_EQ(run_in(dir.path()).status, 0);
    edit_page(dir.path() / "a/img000.bmp", original);
    fs::permissions(dir.path() / "a.tr2", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::set<std::string> before = tree(dir.path());
    const run_result result = pack_in(dir.path());
    EXPECT_EQ(result.lines, expected_pack_output({"Unable to replace a.tr2: it is read-only"}, dir.path()));
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(read_text(dir.path() / "a.tr2") == original);
    EXPECT_EQ(tree(dir.path()), before);
}

} // namespace
} // namespace e2e
