// A dry run (-n) reads and checks everything its run would, prints the
// lines that run would print, what is written said as what would be, ends
// with that run's status, and leaves every file and folder as it found them,
// their times too. Each case runs dry, then for real: the real run must
// print the same lines in their own words, so that the dry run told the
// truth.
#include "format/png.h"
#include "tests/e2e/conversion_cases.h"
#include "tests/e2e/fixtures.h"
#include "tests/e2e/oracles.h"
#include "tests/e2e/runner.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace e2e {

namespace {

// How the lines of what is written begin in a dry run, and in the run itself.
const std::pair<const char*, const char*> dry_and_real_words[] = {
    {"Would save : ", "Saving : "}, {"Would keep : ", "Kept : "}, {"Would write : ", "Writing : "},
    {"Would save ", "Saved "},      {"Would change ", "Changed "},
};

// The lines with each dry run's words put for the real run's (`to_real`),
// or the other way round. "Changed : 5 pixels", a pack's line of a page,
// says the same in both.
std::vector<std::string> in_words_of(std::vector<std::string> lines, bool to_real)
{
    for (std::string& line : lines)
        for (const auto& [dry, real] : dry_and_real_words) {
            const std::string from = to_real ? dry : real, to = to_real ? real : dry;
            if (line.rfind(from, 0) == 0 && !(from == "Changed " && line.rfind("Changed : ", 0) == 0)) {
                line = to + line.substr(from.size());
                break;
            }
        }
    return lines;
}

// "Would save : {dir}/name/img000.bmp" and so on, as saving() gives them.
std::vector<std::string> would_save(const std::string& folder, int first, int last)
{
    return in_words_of(saving(folder, first, last), false);
}

// What a run could change of an entry below a folder.
struct entry_state {
    fs::file_type kind;
    std::uintmax_t size;
    fs::file_time_type modified;
    std::string bytes;

    bool operator==(const entry_state& other) const
    {
        return kind == other.kind && size == other.size && modified == other.modified && bytes == other.bytes;
    }
};

// Every entry below `dir`, and `dir` itself (""), as it stands: a file made
// and removed again still leaves its folder a new time.
std::map<std::string, entry_state> states(const fs::path& dir)
{
    std::map<std::string, entry_state> all;
    const auto add = [&](const fs::path& path) {
        std::error_code ignored;
        const fs::file_type kind = fs::symlink_status(path, ignored).type();
        entry_state state{kind, 0, {}, {}};
        if (kind == fs::file_type::regular || kind == fs::file_type::directory)
            state.modified = fs::last_write_time(path, ignored);
        if (kind == fs::file_type::regular) {
            state.size = fs::file_size(path, ignored);
            state.bytes = test_files::read_text(path);
        }
        all[path.lexically_relative(dir).generic_string()] = state;
    };
    add(dir);
    for (const auto& item : fs::recursive_directory_iterator(dir))
        add(item.path());
    return all;
}

// The entries made, removed or changed between two states.
std::vector<std::string> changed_between(const std::map<std::string, entry_state>& before,
                                         const std::map<std::string, entry_state>& after)
{
    std::vector<std::string> changed;
    for (const auto& [path, state] : before) {
        const auto now = after.find(path);
        if (now == after.end())
            changed.push_back(path + " (removed)");
        else if (!(now->second == state))
            changed.push_back(path + " (changed)");
    }
    for (const auto& [path, state] : after)
        if (!before.count(path))
            changed.push_back(path + " (made)");
    return changed;
}

struct dry_case {
    std::string title;
    std::vector<entry> entries;
    std::function<void(const fs::path& dir)> prepare; // after the entries: a first run, an edit; or nullptr
    std::vector<std::string> arguments;               // the run's own, "/" in paths the platform's separator
    std::vector<std::string> tail;                    // the dry run's lines after the banner
    int status;
    platforms where = platforms::both;
    image_format format = default_image_format();
};

void PrintTo(const dry_case& c, std::ostream* out) { *out << c.title; }

class DryRun : public ::testing::TestWithParam<dry_case> {};

// The lines of the case's run, `tail` after its banner (none with -q).
std::vector<std::string> expected_lines(const dry_case& c, const std::vector<std::string>& tail, const fs::path& dir)
{
    const auto given = [&](const char* word) { return std::find(c.arguments.begin(), c.arguments.end(), word) != c.arguments.end(); };
    if (given("-q")) {
        std::vector<std::string> lines;
        for (const std::string& line : tail)
            lines.push_back(shown(line, dir));
        return lines;
    }
    return given("--pack") ? expected_pack_output(tail, dir) : expected_output(tail, dir, c.format);
}

TEST_P(DryRun, SaysWhatTheRunDoesAndChangesNothing)
{
    const dry_case& c = GetParam();
    if (!applies_here(c.where))
        GTEST_SKIP() << "a case for the other platform";
    TempFolder dir;
    make_entries(dir.path(), c.entries);
    if (c.prepare)
        c.prepare(dir.path());
    std::vector<std::string> arguments = format_arguments(c.format);
    for (const std::string& word : c.arguments)
        arguments.push_back(shown(word, dir.path()));
    const std::map<std::string, entry_state> before = states(dir.path());

    run_options dry;
    dry.arguments = std::vector<std::string>{"-n"} + arguments;
    const run_result said = run_in(dir.path(), dry);
    EXPECT_EQ(said.lines, expected_lines(c, c.tail, dir.path())) << ::testing::PrintToString(said.errors);
    EXPECT_EQ(said.status, c.status);
    EXPECT_EQ(changed_between(before, states(dir.path())), std::vector<std::string>{});

    run_options real;
    real.arguments = arguments;
    const run_result done = run_in(dir.path(), real);
    EXPECT_EQ(done.lines, expected_lines(c, in_words_of(c.tail, true), dir.path())) << "the run itself";
    EXPECT_EQ(done.status, c.status) << "the run itself";
}

// The images of a first run in `dir`, made by the run itself.
void convert(const fs::path& dir, const std::vector<std::string>& arguments = {})
{
    run_options options;
    options.arguments = arguments;
    ASSERT_EQ(run_in(dir, options).status, 0);
}

// A page's pixels, the top 40 rows of each component one level off: an
// edit that packs by the nearest colours.
rgb_pixels top_rows_off(const std::string& original)
{
    rgb_pixels pixels = page_pixels(original, 0);
    for (std::size_t i = 0; i < 3 * 256 * 40; ++i)
        pixels[i] ^= 1;
    return pixels;
}

// The pack's lines of top_rows_off's image of `original`'s page 0 at `image`.
std::vector<std::string> packing_top_rows(const std::string& original, const std::string& image)
{
    int nearest = 0;
    const std::string packed = packed_source(original, 0, top_rows_off(original), nearest);
    return {"Reading : " + image, "Nearest colours : " + std::to_string(nearest) + " pixels in " + image,
            "Changed : " + std::to_string(changed_indices(original, packed, 0)) + " pixels in " + image};
}

std::vector<dry_case> dry_cases()
{
    const std::string two_pages = source(2, 70), one_page = source(1, 71);
    std::string cut = source(2, 72);
    cut.resize(source_writer::pages_offset + source_writer::page_size + 1000);
    const std::string edited = source(1, 58);
    const auto write = [](const std::string& name, const std::string& bytes) {
        return [name, bytes](const fs::path& dir) { ASSERT_TRUE(test_files::write_bytes(dir / name, bytes)); };
    };
    const auto then = [](std::function<void(const fs::path&)> first, std::function<void(const fs::path&)> second) {
        return [first, second](const fs::path& dir) {
            first(dir);
            second(dir);
        };
    };
    const auto converted = [](std::vector<std::string> arguments = {}) {
        return [arguments](const fs::path& dir) { convert(dir, arguments); };
    };
    const std::string would_change_one = "Would change 1 of 1 source file.";
    return {
        // ---- conversions
        {"into_missing_folders", {{"a.tr2", two_pages}, {"b.tr2", one_page}}, nullptr, {"a.tr2", "b.tr2"},
         would_save("a", 0, 2) + would_save("b", 0, 1) + std::vector<std::string>{"Would save 3 images from 2 source files."}, 0},
        {"png_on_four_threads", {{"a.tr2", two_pages}}, nullptr, {"-t", "4", "a.tr2"},
         {"Would save : {dir}/a/img000.png", "Would save : {dir}/a/img001.png", "Would save 2 images from 1 source file."}, 0,
         platforms::both, &png_format},
        {"with_palette_files", {{"a.tr2", one_page}}, nullptr, {"--palette", "a.tr2"},
         {"Would save : {dir}/a/palette.gpl", "Would save : {dir}/a/palette.pal", "Would save : {dir}/a/palette.act",
          "Would save : {dir}/a/palette.png", "Would save : {dir}/a/img000.bmp", "Would save 1 image from 1 source file."}, 0},
        {"edited_palette_file", {{"a.tr2", one_page}}, then(converted({"--palette"}), write("a/palette.act", "an edit")),
         {"--palette"},
         {"Would save : {dir}/a/palette.gpl", "Would save : {dir}/a/palette.pal",
          "Would keep : {dir}/a/palette.act~ (it differed from the palette)", "Would save : {dir}/a/palette.act",
          "Would save : {dir}/a/palette.png", "Would save : {dir}/a/img000.bmp"}, 0},
        {"into_a_missing_output_folder", {{"a.tr2", two_pages}}, nullptr, {"-o", "out", "a.tr2"},
         {"Would save : {dir}/out/a/img000.bmp", "Would save : {dir}/out/a/img001.bmp",
          "Would save 2 images from 1 source file."}, 0},
        {"output_folder_that_could_not_be_made", {{"a.tr2", one_page}}, nullptr, {"-o", "none/out", "a.tr2"},
         {"Unable to create none/out"}, 1},
        // The edit is a picture of another page; a copy of an earlier edit is there already.
        {"edited_image_kept_as_the_next_copy", {{"a.tr2", two_pages}, {"a/img001.bmp~", "an older copy"}},
         then(converted(), write("a/img001.bmp", bmp_of(page_pixels(two_pages, 0)))), {"a.tr2"},
         {"Would save : {dir}/a/img000.bmp", "Would keep : {dir}/a/img001.bmp.~2~ (it differed from its page)",
          "Would save : {dir}/a/img001.bmp", "Would save 2 images from 1 source file."}, 0},
        {"quiet_keeps_only_the_kept_line", {{"a.tr2", two_pages}}, then(converted(), write("a/img000.bmp", "an edit")),
         {"-q", "a.tr2"}, {"Would keep : {dir}/a/img000.bmp~ " + kept_as_no_image}, 0},
        // A run killed as it kept an edit left the copy a second name: that name is all that goes.
        {"edit_kept_already_under_a_second_name", {{"a.tr2", one_page}},
         then(then(converted(), write("a/img000.bmp", "an edit")),
              [](const fs::path& dir) { fs::create_hard_link(dir / "a/img000.bmp", dir / "a/img000.bmp~"); }),
         {}, {"Would keep : {dir}/a/img000.bmp~ " + kept_as_no_image, "Would save : {dir}/a/img000.bmp"}, 0,
         platforms::linux_only},
        {"leftover_new_file_stays", {{"a.tr2", one_page}, {"a/img000.bmp.new", "what a killed run left"}}, nullptr, {},
         would_save("a", 0, 1), 0},
        // Linux makes a new image without a name, and needs its ".new"
        // name only to replace a file; Windows always does.
        {"folder_at_the_new_file_name", {{"a.tr2", one_page}, {"a/img000.bmp.new", folder_entry}}, nullptr, {},
         would_save("a", 0, 1), 0, platforms::linux_only},
        {"folder_at_the_new_file_name_on_windows", {{"a.tr2", one_page}, {"a/img000.bmp.new", folder_entry}}, nullptr,
         {}, {"Would save : {dir}/a/img000.bmp", "Unable to create {dir}/a/img000.bmp"}, 1, platforms::windows_only},
        {"folder_at_the_new_file_name_of_an_image_replaced",
         {{"a.tr2", one_page}, {"a/img000.bmp", ""}, {"a/img000.bmp.new", folder_entry}}, nullptr, {},
         {"Would save : {dir}/a/img000.bmp", "Unable to create {dir}/a/img000.bmp"}, 1},
        {"cut_source", {{"cut.tr2", cut}}, nullptr, {"cut.tr2"},
         {"Would save : {dir}/cut/img000.bmp", "Unable to read cut.tr2"}, 1},
        {"folder_others_may_write_to", {{"a.tr2", one_page}, {"a", folder_entry}},
         [](const fs::path& dir) { fs::permissions(dir / "a", fs::perms::all); }, {"a.tr2"},
         {"Unable to save into {dir}/a: others may write to it"}, 1, platforms::linux_only},
        // ---- packs
        {"pack_of_an_edited_image", {{"a.tr2", edited}},
         then(converted(), write("a/img000.bmp", bmp_of(top_rows_off(edited)))), {"--pack", "a.tr2"},
         packing_top_rows(edited, "{dir}/a/img000.bmp") + std::vector<std::string>{"Would write : a.tr2", would_change_one}, 0},
        {"pack_of_unedited_images", {{"a.tr2", two_pages}}, converted(), {"--pack", "a.tr2"},
         reading("a", 0, 2) + std::vector<std::string>{"Unchanged : a.tr2", "Would change 0 of 1 source file."}, 0},
        {"pack_that_fails", {{"a.tr2", two_pages}}, then(converted(), write("a/img001.bmp", "Not an image.\n")),
         {"--pack", "a.tr2"},
         reading("a", 0, 2) + std::vector<std::string>{"Unable to read {dir}/a/img001.bmp: " + not_an_image(),
                                                       "Left as it was : a.tr2 (1 image could not be read)"}, 1},
        {"pack_with_a_folder_at_the_new_name", {{"a.tr2", edited}, {"a.tr2.new", folder_entry}},
         then(converted(), write("a/img000.bmp", bmp_of(top_rows_off(edited)))), {"--pack", "a.tr2"},
         packing_top_rows(edited, "{dir}/a/img000.bmp") + std::vector<std::string>{"Unable to create a.tr2.new"}, 1},
        {"pack_into_an_output_folder", {{"a.tr2", edited}},
         then(converted({"-o", "out", "a.tr2"}), write("out/a/img000.bmp", bmp_of(top_rows_off(edited)))),
         {"--pack", "-o", "out", "a.tr2"},
         packing_top_rows(edited, "{dir}/out/a/img000.bmp") + std::vector<std::string>{"Would write : out/a.tr2", would_change_one}, 0},
        {"pack_gaining_a_page", {{"a.tr2", two_pages}},
         then(converted(), [](const fs::path& dir) { fs::copy_file(dir / "a/img000.bmp", dir / "a/img002.bmp"); }),
         {"--pack", "--pages", "3", "a.tr2"},
         std::vector<std::string>{"Pages : 2 to 3 in a.tr2"} + reading("a", 0, 3) +
             std::vector<std::string>{"Would write : a.tr2", would_change_one}, 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, DryRun, ::testing::ValuesIn(dry_cases()),
                         [](const ::testing::TestParamInfo<dry_case>& info) { return info.param.title; });

// Every case of the conversion's table, run dry: its lines in a dry run's
// words, its status, and nothing made, the folders it would make neither.
class DryConversion : public ::testing::TestWithParam<e2e_case> {};

TEST_P(DryConversion, SaysTheCaseLinesAndMakesNothing)
{
    const e2e_case& c = GetParam();
    if (!applies_here(c.where))
        GTEST_SKIP() << "a case for the other platform";
    TempFolder dir;
    make_entries(dir.path(), c.entries);
    const std::map<std::string, entry_state> before = states(dir.path());
    run_options options;
    options.arguments = std::vector<std::string>{"-n"} + format_arguments(c.format);
    const run_result result = run_in(dir.path(), options);
    EXPECT_EQ(result.lines, expected_output(in_words_of(c.tail, false), dir.path(), c.format))
        << ::testing::PrintToString(result.errors);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(changed_between(before, states(dir.path())), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, DryConversion, ::testing::ValuesIn(cases()), case_title);

// The option's long name does what -n does, and --info, which writes
// nothing anyway, takes it.
TEST(DryRunOption, LongNameAndInfoTakeIt)
{
    TempFolder dir;
    make_entries(dir.path(), {{"a.tr2", source(2, 73)}});
    const auto lines_of = [&](std::vector<std::string> arguments) {
        run_options options;
        options.arguments = std::move(arguments);
        const run_result result = run_in(dir.path(), options);
        EXPECT_EQ(result.status, 0) << ::testing::PrintToString(options.arguments);
        return result.lines;
    };
    const std::map<std::string, entry_state> before = states(dir.path());
    EXPECT_EQ(lines_of({"--dry-run", "a.tr2"}),
              expected_output(would_save("a", 0, 2) + std::vector<std::string>{"Would save 2 images from 1 source file."},
                              dir.path()));
    EXPECT_EQ(lines_of({"-n", "--info", "a.tr2"}), lines_of({"--info", "a.tr2"}));
    EXPECT_EQ(changed_between(before, states(dir.path())), std::vector<std::string>{});
}

} // namespace
} // namespace e2e
