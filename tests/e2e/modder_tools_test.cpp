// The tools for editing within a source's palette: --info (and --json)
// tells what a source holds and writes nothing, --palette puts the palette
// beside the images in the files paint programs read, and --pack --dither
// diffuses the error of colours painted off the palette.
#include "format/png.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <set>
#include <sstream>

namespace e2e {

namespace {

using test_files::read_bytes;
using test_files::read_text;

using colour = std::array<int, 3>;

// A source's palette as the images show it: each level times 4, in a byte.
std::vector<colour> shown_palette(const std::string& bytes)
{
    std::vector<colour> palette;
    for (std::size_t i = 0; i < 256; ++i) {
        colour c;
        for (std::size_t k = 0; k < 3; ++k)
            c[k] = static_cast<std::uint8_t>(bytes[4 + 3 * i + k]) * 4 % 256;
        palette.push_back(c);
    }
    return palette;
}

// What --info must say of a whole, undamaged source, worked out from its bytes.
struct facts {
    long long pages = 0;
    std::size_t distinct = 0, duplicates = 0, above_63 = 0, used = 0;
    long long trailing = 0;
    std::vector<colour> palette;
};

facts facts_of(const std::string& bytes)
{
    facts f;
    std::int32_t count = 0;
    for (int k = 3; k >= 0; --k)
        count = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) << 8 | static_cast<std::uint8_t>(bytes[1796 + k]));
    f.pages = count > 0 ? count : 0;
    f.palette = shown_palette(bytes);
    const std::set<colour> distinct(f.palette.begin(), f.palette.end());
    f.distinct = distinct.size();
    f.duplicates = 256 - distinct.size();
    for (std::size_t i = 4; i < 772; ++i)
        f.above_63 += static_cast<std::uint8_t>(bytes[i]) > 63;
    const std::size_t end = 1800 + static_cast<std::size_t>(f.pages) * 65536;
    const std::set<char> used(bytes.begin() + 1800, bytes.begin() + static_cast<std::ptrdiff_t>(end));
    f.used = used.size();
    f.trailing = static_cast<long long>(bytes.size() - end);
    return f;
}

std::vector<std::string> text_lines(const std::string& path, const facts& f)
{
    return {"Source : " + path, "Pages : " + std::to_string(f.pages),
            "Palette : " + std::to_string(f.distinct) + " distinct colours, " + std::to_string(f.duplicates) +
                " duplicate entries, " + std::to_string(f.above_63) + " levels above 63",
            "Indices used : " + std::to_string(f.used) + " of 256", "Bytes after the last page : " + std::to_string(f.trailing)};
}

// A palette using every level of a byte: levels above 63 wrap, and most
// entries then show the colour of another.
palette wrapping_palette()
{
    palette levels{};
    for (std::size_t i = 0; i < levels.size(); ++i)
        levels[i] = static_cast<std::uint8_t>(i % 3 == 0 ? i / 3 : (i / 3) % 64 + 64 * (i % 4));
    return levels;
}

// Pages using only the indices below `limit`.
std::vector<page> pages_below(int count, int seed, int limit)
{
    std::vector<page> pages = test_pages(count, seed);
    for (page& p : pages)
        for (std::uint8_t& index : p)
            index = static_cast<std::uint8_t>(index % limit);
    return pages;
}

struct info_case {
    std::string title;
    std::vector<entry> entries;
    std::vector<std::string> arguments; // after --info (and --json); none: the current folder
    std::vector<std::string> described; // the sources described, as the lines name them
    std::string failure = {};           // the line of a run that fails, naming the source
    std::size_t failure_before = SIZE_MAX; // with -k: how many described sources come before it (else all)
    std::string failed = "b.tr2";          // the source it names, whose JSON line then says why; empty: none has one
    std::string empty_folder = {};         // a folder searched that holds no source, told of after the sources
};

void PrintTo(const info_case& c, std::ostream* out) { *out << c.title; }

class Info : public ::testing::TestWithParam<info_case> {};

// The JSON line of the source a case fails on.
std::string error_line(const info_case& c, const fs::path& dir)
{
    return nlohmann::ordered_json{{"path", c.failed}, {"error", shown(c.failure, dir)}}.dump();
}

const std::string& bytes_of(const std::vector<entry>& entries, const std::string& path)
{
    for (const entry& e : entries)
        if (e.name == path)
            return e.bytes;
    throw std::runtime_error("no entry " + path);
}

// As text and as JSON: the figures of every source described, the damaged
// source's own message and status 1, and not a file written. With --json
// standard output holds JSON alone, a failed source's line saying why, and
// the message goes to standard error.
TEST_P(Info, TellsWhatEachSourceHoldsAndWritesNothing)
{
    const info_case& c = GetParam();
    for (const bool json : {false, true}) {
        TempFolder dir;
        make_entries(dir.path(), c.entries);
        const std::set<std::string> before = tree(dir.path());
        run_options options;
        options.arguments = {"--info"};
        if (json)
            options.arguments.push_back("--json");
        options.arguments.insert(options.arguments.end(), c.arguments.begin(), c.arguments.end());
        const run_result result = run_in(dir.path(), options);
        EXPECT_EQ(result.status, c.failure.empty() ? 0 : 1) << json;
        EXPECT_EQ(tree(dir.path()), before) << json;

        std::vector<std::string> expected = json ? std::vector<std::string>{} : info_banner;
        std::size_t line = expected.size();
        for (std::size_t k = 0; k < c.described.size(); ++k) {
            const std::string& path = c.described[k];
            if (k == c.failure_before && !json)
                expected.push_back(shown(c.failure, dir.path()));
            if (k == c.failure_before && json) {
                expected.push_back(error_line(c, dir.path()));
                ++line;
            }
            const facts f = facts_of(bytes_of(c.entries, path));
            if (!json) {
                if (k != 0)
                    expected.push_back("");
                expected = expected + text_lines(shown(path, dir.path()), f);
                continue;
            }
            ASSERT_LT(line, result.lines.size()) << path;
            const nlohmann::json object = nlohmann::json::parse(result.lines[line++]);
            EXPECT_EQ(object.size(), 8u) << path;
            EXPECT_EQ(object.at("path"), shown(path, dir.path())) << path;
            EXPECT_EQ(object.at("pages"), f.pages) << path;
            EXPECT_EQ(object.at("distinct_colours"), f.distinct) << path;
            EXPECT_EQ(object.at("duplicate_entries"), f.duplicates) << path;
            EXPECT_EQ(object.at("levels_above_63"), f.above_63) << path;
            EXPECT_EQ(object.at("indices_used"), f.used) << path;
            EXPECT_EQ(object.at("trailing_bytes"), f.trailing) << path;
            EXPECT_EQ(object.at("palette").get<std::vector<colour>>(), f.palette) << path;
            expected.push_back(result.lines[line - 1]);
        }
        if (!c.failure.empty() && c.failure_before >= c.described.size() && (!json || !c.failed.empty()))
            expected.push_back(json ? error_line(c, dir.path()) : shown(c.failure, dir.path()));
        // An empty folder: in text, its message where a PATH was given; in
        // JSON, always, its line on standard output and the message beside it.
        std::vector<std::string> errors = c.failure.empty() ? std::vector<std::string>{}
                                                            : std::vector<std::string>{shown(c.failure, dir.path())};
        if (!c.empty_folder.empty()) {
            const std::string folder = shown(c.empty_folder, dir.path()), message = "No .tr2 source files in " + folder;
            const bool names_a_path = std::any_of(c.arguments.begin(), c.arguments.end(),
                                                  [](const std::string& word) { return word[0] != '-'; });
            if (json) {
                expected.push_back(nlohmann::ordered_json{{"folder", folder}, {"sources", 0}}.dump());
                errors.push_back(message);
            } else if (names_a_path) {
                expected.push_back(message);
            }
        }
        EXPECT_EQ(result.lines, expected) << json;
        if (json) {
            for (const std::string& each : result.lines)
                EXPECT_TRUE(nlohmann::json::accept(each)) << each;
            EXPECT_EQ(result.errors, errors);
        }
    }
}

std::vector<info_case> info_cases()
{
    const std::string whole = source(3, 70);
    return {
        {"duplicates_and_levels_above_63", {{"a.tr2", make_source(wrapping_palette(), test_pages(2, 71))}}, {}, {"a.tr2"}},
        {"few_indices_and_bytes_after", {{"a.tr2", make_source(test_palette(72), pages_below(3, 72, 60)) + "and some bytes after"}},
         {}, {"a.tr2"}},
        {"no_pages", {{"a.tr2", source(0, 73)}}, {}, {"a.tr2"}},
        {"negative_count_leaves_every_page_after", {{"a.tr2", source_claiming(-3, 1, 74)}}, {}, {"a.tr2"}},
        {"one_index_one_colour", {{"a.tr2", make_source(palette{}, pages_below(2, 75, 1))}}, {}, {"a.tr2"}},
        {"several_in_a_named_folder", {{"in/a.tr2", source(1, 76)}, {"in/b.TR2", source(2, 77)}, {"in/notes.txt", "x"}},
         {"in"}, {"in/a.tr2", "in/b.TR2"}},
        {"one_source_named_twice", {{"a.tr2", source(1, 78)}}, {"a.tr2", "a.tr2"}, {"a.tr2"}},
        {"an_output_folder_is_not_made", {{"a.tr2", source(1, 79)}}, {"-o", "out", "a.tr2"}, {"a.tr2"}},
        {"cut_in_the_palette", {{"a.tr2", source(1, 80)}, {"b.tr2", whole.substr(0, 500)}}, {}, {"a.tr2"}, "Unable to read b.tr2"},
        {"cut_in_the_last_page", {{"b.tr2", whole.substr(0, whole.size() - 1)}}, {}, {}, "Unable to read b.tr2"},
        {"keep_going_past_a_cut_source", {{"a.tr2", source(1, 86)}, {"b.tr2", whole.substr(0, 500)}, {"c.tr2", source(2, 87)}},
         {"-k"}, {"a.tr2", "c.tr2"}, "Unable to read b.tr2", 1},
        {"cut_in_a_page_of_few_indices", {{"b.tr2", make_source(test_palette(85), pages_below(2, 85, 60)).substr(0, 100000)}},
         {}, {}, "Unable to read b.tr2"},
        {"count_one_more_than_held", {{"b.tr2", source_claiming(4, 3, 81)}}, {}, {}, "Unable to read b.tr2"},
        {"folder_named_as_a_source", {{"b.tr2", folder_entry}}, {}, {}, "Unable to open b.tr2"},
        {"missing", {}, {"b.tr2"}, {}, "Unable to open b.tr2", SIZE_MAX, ""},
        {"an_empty_folder", {{"a.tr2", source(1, 91)}, {"empty", folder_entry}}, {"empty"}, {}, "", SIZE_MAX, "", "{dir}/empty"},
        {"a_source_then_an_empty_folder", {{"a.tr2", source(1, 92)}, {"empty", folder_entry}}, {"a.tr2", "empty"}, {"a.tr2"},
         "", SIZE_MAX, "", "{dir}/empty"},
        {"no_source_in_the_current_folder", {{"notes.txt", "x"}}, {}, {}, "", SIZE_MAX, "", "{dir}"},
    };
}

INSTANTIATE_TEST_SUITE_P(Modder, Info, ::testing::ValuesIn(info_cases()),
                         [](const ::testing::TestParamInfo<info_case>& info) { return info.param.title; });

// Linux names are any bytes: two that are not UTF-8 and differ only where
// they stop being it would print alike, so each also gives its bytes.
TEST(InfoJson, NamesThatAreNotUtf8GiveTheirBytes)
{
    if (windows_paths())
        GTEST_SKIP() << "Windows names are UTF-16";
    TempFolder dir;
    make_entries(dir.path(), {{"half\xe2\x82.tr2", source(1, 88)}, {"half\xe2\x83.tr2", source(1, 89)}, {"caf\xc3\xa9.tr2", source(1, 90)}});
    run_options options;
    options.arguments = {"--info", "--json"};
    const run_result result = run_in(dir.path(), options);
    ASSERT_EQ(result.status, 0);
    ASSERT_EQ(result.lines.size(), 3u);
    std::vector<std::pair<std::string, std::string>> names;
    for (const std::string& line : result.lines) {
        const nlohmann::json object = nlohmann::json::parse(line);
        names.emplace_back(object.at("path"), object.value("path_hex", "-"));
    }
    EXPECT_EQ(names, (std::vector<std::pair<std::string, std::string>>{
                         {"caf\u00e9.tr2", "-"},
                         {"half\ufffd.tr2", "68616c66e2822e747232"},
                         {"half\ufffd.tr2", "68616c66e2832e747232"}}));
}

// A folder's name is any bytes too: its line gives them as a source's does.
TEST(InfoJson, AnEmptyFolderWhoseNameIsNotUtf8GivesItsBytes)
{
    if (windows_paths())
        GTEST_SKIP() << "Windows names are UTF-16";
    TempFolder dir;
    make_entries(dir.path(), {{"half\xe2\x82", folder_entry}});
    run_options options;
    options.arguments = {"--info", "--json", "half\xe2\x82"};
    const run_result result = run_in(dir.path(), options);
    const std::string folder = dir.path().string() + "/half\xe2\x82";
    std::string hex;
    for (const char c : folder) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(nlohmann::ordered_json::parse(result.lines[0]),
              (nlohmann::ordered_json{{"folder", dir.path().string() + "/half\ufffd"}, {"folder_hex", hex}, {"sources", 0}}));
    EXPECT_EQ(result.errors, std::vector<std::string>{"No .tr2 source files in " + folder});
}

// palette.gpl read as GIMP reads it: the "GIMP Palette" line, then fields
// ("Name: ..."), comments ("#") and one "red green blue name" line per colour.
std::vector<colour> gimp_colours(const std::string& text, std::string& name)
{
    std::istringstream in(text);
    std::string line;
    std::vector<colour> colours;
    if (!std::getline(in, line) || line != "GIMP Palette")
        return {};
    while (std::getline(in, line)) {
        if (line.rfind("Name: ", 0) == 0)
            name = line.substr(6);
        if (line.empty() || line[0] == '#' || line.find(':') != std::string::npos)
            continue;
        std::istringstream fields(line);
        colour c;
        std::string label;
        if (!(fields >> c[0] >> c[1] >> c[2] >> label) || label != std::to_string(colours.size()))
            return {};
        colours.push_back(c);
    }
    return colours;
}

// palette.pal, JASC's: three header lines, then "red green blue" lines, each ending in CR LF.
std::vector<colour> jasc_colours(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.back() != '\r')
            return {};
        line.pop_back();
        lines.push_back(line);
    }
    if (lines.size() < 3 || lines[0] != "JASC-PAL" || lines[1] != "0100" || lines[2] != std::to_string(lines.size() - 3))
        return {};
    std::vector<colour> colours;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        colour c;
        std::string more;
        if (!(fields >> c[0] >> c[1] >> c[2]) || fields >> more)
            return {};
        colours.push_back(c);
    }
    return colours;
}

std::vector<colour> act_colours(const std::vector<std::uint8_t>& bytes)
{
    std::vector<colour> colours;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3)
        colours.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return colours;
}

// The output of a shell command, with whether it succeeded.
bool command_output(const std::string& command, std::string& text)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return false;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    return pclose(pipe) == 0;
}

// palette.png as Pillow reads it, the image quantize(palette=...) and
// ImageMagick's -remap take: colour-mapped and 16 x 16, each pixel's index
// in order, then its table's colours; empty when it is none of these.
std::vector<colour> pillow_palette_image(const fs::path& image)
{
    std::string text;
    const std::string command = std::string(PYTHON3_PROGRAM) +
                                " -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]); "
                                "print(i.mode, *i.size, *i.getdata()); print(*i.getpalette())' '" + image.string() + "'";
    if (!command_output(command, text))
        return {};
    std::istringstream in(text);
    std::string mode;
    int width = 0, height = 0;
    if (!(in >> mode >> width >> height) || mode != "P" || width != 16 || height != 16)
        return {};
    for (int i = 0; i < 256; ++i) {
        int index = -1;
        if (!(in >> index) || index != i)
            return {};
    }
    std::vector<colour> colours;
    for (colour c; in >> c[0] >> c[1] >> c[2];)
        colours.push_back(c);
    return colours;
}

// Each source's folder gets its palette in four files, listed as images
// are, read back here as paint programs read them; packing then leaves
// them alone and the source untouched.
TEST(PaletteFiles, FourFormatsReadBackAsTheImagesShowThePalette)
{
    for (const bool png : {false, true}) {
        TempFolder dir;
        const std::vector<entry> entries = {{"in/a.tr2", make_source(wrapping_palette(), test_pages(2, 82))},
                                            {"in/b.tr2", source(0, 83)}};
        make_entries(dir.path(), entries);
        run_options options;
        options.arguments = {"--palette", "in"};
        if (png)
            options.arguments.insert(options.arguments.begin(), "--png");
        const run_result result = run_in(dir.path(), options);
        const std::vector<std::string> palette_lines = {"Saving : {dir}/in/a/palette.gpl", "Saving : {dir}/in/a/palette.pal",
                                                        "Saving : {dir}/in/a/palette.act", "Saving : {dir}/in/a/palette.png"};
        std::vector<std::string> tail = palette_lines + saving("in/a", 0, 2);
        for (const std::string& line : palette_lines)
            tail.push_back(std::string(line).replace(line.find("/a/"), 3, "/b/"));
        tail.push_back(saved_summary(2, 2));
        if (png)
            for (std::string& line : tail)
                if (has_extension(line, ".bmp"))
                    line.replace(line.size() - 4, 4, ".png");
        EXPECT_EQ(result.lines, expected_output(tail, dir.path(), png ? &png_format : default_image_format())) << png;
        EXPECT_EQ(result.status, 0) << png;
        for (const char* source : {"a", "b"}) {
            const fs::path folder = dir.path() / "in" / source;
            const std::vector<colour> expected = shown_palette(bytes_of(entries, std::string("in/") + source + ".tr2"));
            std::string name;
            EXPECT_EQ(gimp_colours(read_text(folder / "palette.gpl"), name), expected) << source << png;
            EXPECT_EQ(name, std::string(source) + ".tr2") << png;
            EXPECT_EQ(jasc_colours(read_text(folder / "palette.pal")), expected) << source << png;
            EXPECT_EQ(act_colours(read_bytes(folder / "palette.act")), expected) << source << png;
            EXPECT_EQ(read_bytes(folder / "palette.act").size(), 768u) << source << png;
            EXPECT_EQ(pillow_palette_image(folder / "palette.png"), expected) << source << png;
        }

        const std::set<std::string> converted = tree(dir.path());
        run_options pack;
        pack.arguments = {"in"};
        if (png)
            pack.arguments.insert(pack.arguments.begin(), "--png");
        const run_result packed = pack_in(dir.path(), pack);
        EXPECT_EQ(packed.status, 0) << png;
        EXPECT_EQ(tree(dir.path()), converted) << png;
        EXPECT_TRUE(read_text(dir.path() / "in/a.tr2") == entries[0].bytes) << png;
    }
}

// A palette file edited since it was written is kept as an edited image
// is, each edit under a name of its own. Its bytes alone tell an edit:
// a palette.png saved again with the same colours is kept too.
TEST(PaletteFiles, EveryEditIsKeptUnderANameOfItsOwn)
{
    TempFolder dir;
    make_entries(dir.path(), {{"a.tr2", source(1, 88)}});
    run_options options;
    options.arguments = {"--palette"};
    ASSERT_EQ(run_in(dir.path(), options).status, 0);
    const std::vector<std::string> saved = {"Saving : {dir}/a/palette.gpl", "Saving : {dir}/a/palette.pal",
                                            "Saving : {dir}/a/palette.act", "Saving : {dir}/a/palette.png",
                                            "Saving : {dir}/a/img000.bmp"};
    // A file saved again with the same colours is no edit, as an image is not.
    const struct {
        const char* file;
        const char* copy; // nullptr: no edit, written over
        std::string edit; // a shell command, or the bytes to write
        bool command;
    } edits[] = {
        {"palette.gpl", "palette.gpl~", "GIMP Palette\nan edit\n", false},
        {"palette.gpl", "palette.gpl.~2~", "GIMP Palette\nanother edit\n", false},
        {"palette.png", nullptr,
         std::string(PYTHON3_PROGRAM) + " -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]); i.load(); "
                                        "i.save(sys.argv[1], compress_level=1)' '" + (dir.path() / "a/palette.png").string() + "'",
         true},
        {"palette.png", "palette.png~",
         std::string(PYTHON3_PROGRAM) + " -c 'import sys; from PIL import Image; i = Image.open(sys.argv[1]).convert(\"RGB\"); "
                                        "i.putpixel((3, 0), (1, 2, 3)); i.save(sys.argv[1])' '" + (dir.path() / "a/palette.png").string() + "'",
         true},
    };
    for (const auto& e : edits) {
        const fs::path file = dir.path() / "a" / e.file;
        if (e.command) {
            ASSERT_EQ(std::system(e.edit.c_str()), 0) << e.edit;
        } else {
            ASSERT_TRUE(test_files::write_bytes(file, e.edit));
        }
        const std::vector<std::uint8_t> edited = read_bytes(file);
        std::vector<std::string> tail = saved;
        const auto at = std::find(tail.begin(), tail.end(), "Saving : {dir}/a/" + std::string(e.file));
        if (e.copy)
            tail.insert(at, "Kept : {dir}/a/" + std::string(e.copy) + " (it differed from the palette)");
        const run_result result = run_in(dir.path(), options);
        const std::string copy = e.copy ? e.copy : "(none)";
        EXPECT_EQ(result.lines, expected_output(tail, dir.path())) << copy;
        EXPECT_EQ(result.status, 0) << copy;
        if (e.copy) {
            EXPECT_EQ(read_bytes(dir.path() / "a" / e.copy), edited) << copy;
        }
    }
    EXPECT_EQ(read_text(dir.path() / "a/palette.gpl~"), "GIMP Palette\nan edit\n");
}

// A grey gradient painted across the middle rows of a page over a palette
// of 16 greys, with an exact grey stripe through it, packed with and
// without --dither: over 8 x 8 blocks the dithered page's average is far
// nearer the painted one, the stripe and every pixel outside the painted
// rows keep the indices the rule gives, both runs count the same pixels
// off the palette, and a second dithered run gives the same bytes.
TEST(Dither, GradientAveragesRightAndNothingElseMoves)
{
    palette greys{};
    for (std::size_t i = 0; i < 256; ++i)
        greys[3 * i] = greys[3 * i + 1] = greys[3 * i + 2] = static_cast<std::uint8_t>(i % 16 * 4); // 0, 16, ..., 240
    const std::string original = make_source(greys, test_pages(1, 84));
    constexpr int top = 64, bottom = 192, stripe = 120; // painted rows top .. bottom - 1; stripe rows 120 .. 123
    rgb_pixels pixels = page_pixels(original, 0);
    int off = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < 256; ++x) {
            const int grey = y >= stripe && y < stripe + 4 ? 128 : x * 240 / 255;
            off += grey % 16 != 0;
            for (int c = 0; c < 3; ++c)
                pixels[3 * (y * 256 + x) + c] = static_cast<std::uint8_t>(grey);
        }
    std::vector<std::string> packed;
    for (const bool dither : {false, true, true}) {
        TempFolder dir;
        make_entries(dir.path(), {{"a.tr2", original}});
        ASSERT_EQ(run_in(dir.path()).status, 0);
        make_entries(dir.path(), {{"a/img000.bmp", bmp_of(pixels)}});
        run_options options;
        if (dither)
            options.arguments = {"--dither"};
        const run_result result = pack_in(dir.path(), options);
        packed.push_back(read_text(dir.path() / "a.tr2"));
        EXPECT_EQ(result.lines, expected_pack_output({"Reading : {dir}/a/img000.bmp", "Nearest colours : " + std::to_string(off) +
                                                      " pixels in {dir}/a/img000.bmp",
                                                      "Changed : " + std::to_string(changed_indices(original, packed.back(), 0)) +
                                                          " pixels in {dir}/a/img000.bmp",
                                                      "Writing : a.tr2"}, dir.path())) << dither;
        EXPECT_EQ(result.status, 0) << dither;
        ASSERT_EQ(packed.back().size(), original.size());
    }
    EXPECT_TRUE(packed[1] == packed[2]) << "the same image, the same indices";
    const auto index_at = [](const std::string& source, int x, int y) {
        return static_cast<std::uint8_t>(source[1800 + 256 * y + x]);
    };
    double error[2] = {0, 0};
    for (int by = top; by < bottom; by += 8)
        for (int bx = 0; bx < 256; bx += 8)
            for (int run = 0; run < 2; ++run) {
                int shown = 0, painted = 0;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        shown += index_at(packed[run], x, y) % 16 * 16;
                        painted += pixels[3 * (y * 256 + x)];
                    }
                error[run] += std::abs(shown - painted) / 64.0;
            }
    const double blocks = (bottom - top) / 8 * 32;
    EXPECT_LT(error[1] / blocks, error[0] / blocks / 4) << "mean block error, nearest " << error[0] / blocks
                                                        << ", dithered " << error[1] / blocks;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Outside: untouched; in the stripe: the held index where it shows 128, else the lowest that does.
            const std::uint8_t held = index_at(original, x, y);
            if (y < top || y >= bottom) {
                ASSERT_EQ(index_at(packed[1], x, y), held) << x << ", " << y;
            } else if (y >= stripe && y < stripe + 4) {
                ASSERT_EQ(index_at(packed[1], x, y), held % 16 == 8 ? held : 8) << x << ", " << y;
            }
        }
    EXPECT_EQ(packed[1].substr(0, 1800), original.substr(0, 1800));
}

} // namespace
} // namespace e2e
