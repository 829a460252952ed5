// Packing a whole source over memory: which bytes change, when nothing is
// packed, and the lines that say so.
#include "packing/source_packing.h"
#include "format/palette_files.h"
#include "packing/palette_packing.h"
#include "tools/source_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using source_writer::page;

// Every entry a colour of its own, so that an image's colours give back
// exactly the indices it was written from.
source_writer::palette distinct_palette()
{
    // Red and green together spell out the entry: 200 is stored as 8, 3, 7, and 8 + 3 × 64 = 200.
    // All levels stay below 64, so multiplying by 4 wraps none of them and the shown colours stay
    // distinct too.
    source_writer::palette levels{};
    for (std::size_t i = 0; i < 256; ++i) {
        levels[3 * i] = static_cast<std::uint8_t>(i % 64);
        levels[3 * i + 1] = static_cast<std::uint8_t>(i / 64);
        levels[3 * i + 2] = 7;
    }
    return levels;
}

// The seed shifts every index by the same amount modulo 256, so two pages whose shifts differ
// disagree at every pixel. Seed 9 is 153 away from seed 0 and 136 away from seed 1, which is why
// the cases below expect all 65536 pixels changed.
page filled_page(int seed)
{
    page p(source_format::layout.page_size());
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(i * 31 + seed * 17 + i / 256);
    return p;
}

// Turns an expected source into the type that pack_source returns; the empty text of a case that
// packs nothing becomes an empty vector.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The image the conversion writes for `indices` under `levels` (the test
// palette), in `format` (BMP).
std::string image_of(const page& indices, const source_writer::palette& levels = distinct_palette(),
                     image_format format = default_image_format())
{
    // The image comes from the program's own writer, so a case that hands it back unedited checks
    // that writing and packing are inverses. The palette passed must be the one in the case's
    // source, or the colours will not lead back to the indices.
    const palette_tables palette = expand_palette(levels.data());
    std::vector<std::uint8_t> file;
    format->make_writer({})->write_page(indices.data(), source_layout{}, palette, file);
    return {file.begin(), file.end()};
}

// A BMP stores colours and no indices, so this suits only palettes whose entries all look
// different, as the default one's do.
std::string bmp_of(const page& indices) { return image_of(indices); }

// That BMP with its top left pixel painted `red`, `green`, `blue`; its rows
// are stored bottom up, 3 bytes a pixel with no padding at 256 pixels.
std::string painted_top_left(std::string bmp, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    // The top row is the last 768 bytes of the file, so its first pixel is found from the end
    // without reading the header: 196662 - 768 = 195894.
    const std::size_t row = 3 * 256, top_row = bmp.size() - row;
    bmp[top_row] = static_cast<char>(blue);
    bmp[top_row + 1] = static_cast<char>(green);
    bmp[top_row + 2] = static_cast<char>(red);
    return bmp;
}

// Bytes behind the last page, which a pack has to carry over even when the number of pages
// changes.
const std::string trailing = "after the pages";

// Two pages of the test palette, then `trailing`; `held` pages only, when given.
std::string test_source(std::int32_t count = 2, int held = 2)
{
    // The header says `count` pages while `held` are really there, so test_source(3, 2) is a
    // source cut short. Trailing text is added only when the two agree; otherwise its bytes would
    // stand where the missing page belongs.
    std::vector<page> pages;
    for (int k = 0; k < held; ++k)
        pages.push_back(filled_page(k));
    return source_writer::make_source(distinct_palette(), pages, count) + (held == count ? trailing : "");
}

// The bytes need not be an image: some cases put junk here to see it refused, or to see that it is
// not even read.
struct image_case {
    std::uint32_t page;
    std::string bytes;
};

// A palette file of the image folder, named as the conversion names it.
struct palette_case {
    // As the expected lines show, 0 is palette.gpl, 1 is palette.pal and 2 is palette.act.
    std::size_t file; // in palette_file_names
    std::string bytes;
};

// The tables fill this by position, so a new member belongs at the end with a default; anywhere
// else it would shift the values of the rows that exist.
struct pack_case {
    const char* title;
    std::string source;
    std::vector<image_case> images;
    source_pack_status status;
    // Stays empty for every other status, and the test compares it then as well, so a refused or
    // unchanged pack must return no bytes.
    std::string packed;              // the new source when status is packed
    std::vector<std::string> lines;  // what is reported, source named "a.tr2"
    // No value means the option was not given, which is not the same as 0: that drops every page.
    std::optional<std::uint32_t> pages = std::nullopt; // --pages
    std::vector<palette_case> palette_files = {};
    bool palette = false;            // --palette
    // Has to be the format the case's images were written in. PNG carries the indices themselves,
    // so cases about entries that share a colour use it.
    image_format format = default_image_format();
};

// A case by its title: GoogleTest would otherwise show its bytes.
void PrintTo(const pack_case& c, std::ostream* out) { *out << c.title; }

// Replaces exactly one page's length, so the header, the other pages and what follows them keep
// their places.
std::string with_page(std::string source, std::size_t k, const page& indices)
{
    const auto offset = static_cast<std::size_t>(source_format::layout.page_offset(k));
    source.replace(offset, source_format::layout.page_size(), std::string(indices.begin(), indices.end()));
    return source;
}

// `source` with its page count field saying `count`, its pages `pages`
// and then `trailing`.
std::string with_pages(const std::string& source, std::int32_t count, const std::vector<page>& pages)
{
    // Only the header is taken from `source`; its pages and tail are dropped and written anew. The
    // result always ends in `trailing`, so it fits only sources that had it.
    std::string packed = source.substr(0, source_format::pages_offset);
    // The count is stored low byte first: 4 becomes 4, 0, 0, 0. It is made unsigned before it is
    // shifted.
    for (int i = 0; i < 4; ++i)
        packed[source_format::page_count_offset + i] = static_cast<char>(static_cast<std::uint32_t>(count) >> (8 * i));
    for (const page& p : pages)
        packed.append(p.begin(), p.end());
    return packed + trailing;
}

// `source` with palette entry `i` stored as the levels `levels`.
std::string with_entry(std::string source, std::size_t i, std::array<std::uint8_t, 3> levels)
{
    // These are the stored levels, not the colours shown: 10, 20, 30 appear in an image as 40, 80,
    // 120.
    for (std::size_t c = 0; c < 3; ++c)
        source[source_format::palette_offset + 3 * i + c] = static_cast<char>(levels[c]);
    return source;
}

// The test palette as the images show it, with entry `i` shown as `colour`.
palette_tables shown_with(std::size_t i, std::array<std::uint8_t, 3> colour)
{
    // Takes a colour rather than levels, so it can hold one that no level gives, such as 121. The
    // three tables and the packed colour are changed together, so whichever of them a palette file
    // is made from, it shows the same edit.
    palette_tables shown = expand_palette(distinct_palette().data());
    shown.red[i] = colour[0];
    shown.green[i] = colour[1];
    shown.blue[i] = colour[2];
    shown.packed[i] = packed_colour(colour[0], colour[1], colour[2]);
    return shown;
}

// Makes the file as the program itself would for these colours, so the only edit in it is the one
// put into `colours`.
std::string file_of(std::size_t file, const palette_tables& colours)
{
    const std::vector<std::uint8_t> bytes = palette_file(file, colours, "a.tr2");
    return {bytes.begin(), bytes.end()};
}

// Declared ahead because the table below ends with this case, while its body comes after.
pack_case new_page_of_an_equal_colour();

// A page beyond the old count has nothing to be compared with, so it gives a Reading line but no
// Changed line, and its image must be there. The image of a dropped page is not read, even when it
// was edited.
std::vector<pack_case> page_count_cases()
{
    const std::string source = test_source();
    // Seeds 9 and 5 match neither of the source's own pages, 0 and 1, so a page put in the wrong
    // place or left over from the source cannot pass for the right one.
    const page edited = filled_page(9), more = filled_page(5);
    return {
        {"more_pages_come_from_their_images", source, {{2, bmp_of(edited)}, {3, bmp_of(more)}},
         source_pack_status::packed, with_pages(source, 4, {filled_page(0), filled_page(1), edited, more}),
         {"Pages : 2 to 4 in a.tr2", "Reading : img2", "Reading : img3", "Writing : a.tr2"}, 4},
        {"fewer_pages_drop_the_last_and_keep_what_follows", source, {{1, bmp_of(edited)}},
         source_pack_status::packed, with_pages(source, 1, {filled_page(0)}), {"Pages : 2 to 1 in a.tr2", "Writing : a.tr2"}, 1},
        {"fewer_pages_and_an_edited_first", source, {{0, bmp_of(edited)}},
         source_pack_status::packed, with_pages(source, 1, {edited}),
         {"Pages : 2 to 1 in a.tr2", "Reading : img0", "Changed : 65536 pixels in img0", "Writing : a.tr2"}, 1},
        {"a_new_page_without_its_image_refuses_the_pack", source, {{2, bmp_of(edited)}},
         source_pack_status::unreadable_image, "", {"Unable to pack a.tr2: --pages 4 needs img003.bmp"}, 4},
        {"the_page_count_it_has_changes_nothing", source, {}, source_pack_status::unchanged, "", {"Unchanged : a.tr2"}, 2},
        {"no_pages_at_all", source, {}, source_pack_status::packed, with_pages(source, 0, {}),
         {"Pages : 2 to 0 in a.tr2", "Writing : a.tr2"}, 0},
        new_page_of_an_equal_colour(),
    };
}

// Entry 64 shows entry 0's colour, and the last page is all 64: a page
// added from an image of index 0 holds 0, whatever the page before it.
pack_case new_page_of_an_equal_colour()
{
    // Page 2 is new and the page before it is all 64. Since 0 and 64 look the same, filling the
    // new page from its neighbour and then comparing colours would leave 64 in it; the expected
    // page is all 0.
    source_writer::palette levels = distinct_palette();
    std::copy(levels.begin(), levels.begin() + 3, levels.begin() + 3 * 64);
    const page zeros(256 * 256, 0), sixty_fours(256 * 256, 64);
    const std::string source = source_writer::make_source(levels, {zeros, sixty_fours}, 2) + trailing;
    // The image must be a PNG, as a BMP could not tell index 0 from 64 here.
    const image_format png = image_format_with_extension(".png");
    return {"a_new_page_holds_its_image_not_the_page_before", source, {{2, image_of(zeros, levels, png)}},
            source_pack_status::packed, with_pages(source, 3, {zeros, sixty_fours, zeros}),
            {"Pages : 2 to 3 in a.tr2", "Reading : img2", "Writing : a.tr2"}, 3, {}, false, png};
}

// With --palette, each palette file is compared with the palette the source has now. One that
// still shows it is read and passed over, one that differs is the edit, and two different edits
// refuse the pack. The palette is settled before the images are read, as the order of the expected
// lines shows.
std::vector<pack_case> palette_cases()
{
    // Entry 200's blue level is stored as 71, which shows as 7 does: a
    // palette file shows it unchanged, and it keeps its byte.
    const std::string source = with_entry(test_source(), 200, {8, 3, 71});
    const palette_tables recoloured = shown_with(3, {40, 80, 121}); // 121 is no level's: 30 is nearest
    // The edit asks for 40, 80, 121. A quarter of that is 10, 20 and 30.25, so 30 is stored and
    // one entry is reported as nearest. Building on `source` keeps the 71 of entry 200 in the
    // expected bytes.
    const std::string packed = with_entry(source, 3, {10, 20, 30});
    // Changes entry 4 where `recoloured` changes entry 3, so the two files disagree with each
    // other as well as with the source.
    const palette_tables other = shown_with(4, {0, 0, 0});
    // Painted with blue 120, the colour entry 3 shows once packed, not the 121 asked for. The old
    // palette has no such colour, its green going no higher than 12. The other pixels still wear
    // the old colours, entry 3's among them, and must keep their indices: just one pixel may
    // change.
    const std::string painted = painted_top_left(bmp_of(filled_page(0)), 40, 80, 120);
    page repainted = filled_page(0);
    // The top left pixel held index 0, since filled_page(0) starts with 0.
    repainted[0] = 3;
    return {
        {"an_edited_palette_file_gives_the_palette", source, {}, source_pack_status::packed, packed,
         {"Reading : palette.gpl", "Nearest levels : 1 palette entry in palette.gpl",
          "Changed : 1 palette entry in palette.gpl", "Writing : a.tr2"},
         std::nullopt, {{0, file_of(0, recoloured)}}, true},
        {"the_files_that_show_the_old_palette_are_not_the_edit", source, {}, source_pack_status::packed, packed,
         {"Reading : palette.gpl", "Reading : palette.act", "Nearest levels : 1 palette entry in palette.act",
          "Changed : 1 palette entry in palette.act", "Writing : a.tr2"},
         std::nullopt, {{0, file_of(0, expand_palette(distinct_palette().data()))}, {2, file_of(2, recoloured)}}, true},
        {"a_pixel_painted_in_a_new_colour_takes_its_entry", source, {{0, painted}}, source_pack_status::packed,
         with_page(packed, 0, repainted),
         {"Reading : palette.pal", "Nearest levels : 1 palette entry in palette.pal",
          "Changed : 1 palette entry in palette.pal", "Reading : img0", "Changed : 1 pixel in img0", "Writing : a.tr2"},
         std::nullopt, {{1, file_of(1, recoloured)}}, true},
        {"two_edits_that_differ_refuse_the_pack", source, {}, source_pack_status::unreadable_image, "",
         {"Reading : palette.gpl", "Reading : palette.pal",
          "Unable to pack a.tr2: palette.gpl and palette.pal hold different palettes"},
         std::nullopt, {{0, file_of(0, recoloured)}, {1, file_of(1, other)}}, true},
        {"without_palette_an_edit_is_left_out", source, {}, source_pack_status::unchanged, "",
         {"Left out : palette.gpl (an edited palette; --palette packs it)", "Unchanged : a.tr2"},
         std::nullopt, {{0, file_of(0, recoloured)}}, false},
    };
}

// Entry 140 shows entry 5's colour, and the page's last row is index 140.
// An indexed image in the palette's colours that gives that row index 5
// (as a paint program's conversion to the palette does) goes by colour,
// and the row is kept; one that still holds a 140 there is taken at its
// word. Either way the line says so.
std::vector<pack_case> same_colour_cases()
{
    // Entry 140 takes the three levels of entry 5. The rest of the page is index 7, whose colour
    // no other entry shares, so only the last row is in question.
    source_writer::palette levels = distinct_palette();
    std::copy(levels.begin() + 3 * 5, levels.begin() + 3 * 6, levels.begin() + 3 * 140);
    page original(256 * 256, 7);
    std::fill(original.end() - 256, original.end(), 140);
    const std::string source = source_writer::make_source(levels, {original}, 1);
    // All 256 pixels of the last row change index without changing colour, as if the image had
    // been matched to the palette anew.
    page flattened = original;
    std::fill(flattened.end() - 256, flattened.end(), 5);
    // One surviving 140 shows that the image does tell the two entries apart, so the other 255
    // pixels given as 5 are taken as meant and move.
    page one_kept = flattened;
    one_kept.back() = 140;
    const image_format png = image_format_with_extension(".png");
    return {
        {"indices_given_for_equal_colours_are_kept_at_the_pages", source, {{0, image_of(flattened, levels, png)}},
         source_pack_status::unchanged, "",
         {"Reading : img0", "Same colour : 256 pixels in img0 kept at the page's index", "Unchanged : a.tr2"},
         std::nullopt, {}, false, png},
        {"a_later_entry_kept_somewhere_moves_them_to_the_images", source, {{0, image_of(one_kept, levels, png)}},
         source_pack_status::packed, source_writer::make_source(levels, {one_kept}, 1),
         {"Reading : img0", "Same colour : 255 pixels in img0 moved to the image's index",
          "Changed : 255 pixels in img0", "Writing : a.tr2"},
         std::nullopt, {}, false, png},
    };
}

// Packing is all or nothing: an image that cannot be read does not stop the later ones from being
// read and reported, but no new source comes out. The source cut short is noticed only at the page
// it lacks, so the edit of page 1 is still reported before the refusal. The header is 1800 bytes,
// so 1799 of them are one too few and no image is read.
std::vector<pack_case> cases()
{
    const std::string source = test_source();
    const page edited = filled_page(9);
    const std::string junk = "not an image";
    return {
        {"images_as_written_change_nothing", source, {{0, bmp_of(filled_page(0))}, {1, bmp_of(filled_page(1))}},
         source_pack_status::unchanged, "", {"Reading : img0", "Reading : img1", "Unchanged : a.tr2"}},
        {"an_edited_last_page_replaces_it_and_keeps_the_rest", source, {{1, bmp_of(edited)}},
         source_pack_status::packed, with_page(source, 1, edited), {"Reading : img1", "Changed : 65536 pixels in img1", "Writing : a.tr2"}},
        {"an_edited_first_page", source, {{0, bmp_of(edited)}, {1, bmp_of(filled_page(1))}},
         source_pack_status::packed, with_page(source, 0, edited),
         {"Reading : img0", "Changed : 65536 pixels in img0", "Reading : img1", "Writing : a.tr2"}},
        {"an_unreadable_image_refuses_the_pack", source, {{0, bmp_of(edited)}, {1, junk}},
         source_pack_status::unreadable_image, "",
         {"Reading : img0", "Changed : 65536 pixels in img0", "Reading : img1", "Unable to read img1: " + not_an_image_fault(),
          "Left as it was : a.tr2 (1 image could not be read)"}},
        {"every_unreadable_image_is_told", source, {{0, junk}, {1, junk}},
         source_pack_status::unreadable_image, "",
         {"Reading : img0", "Unable to read img0: " + not_an_image_fault(), "Reading : img1",
          "Unable to read img1: " + not_an_image_fault(), "Left as it was : a.tr2 (2 images could not be read)"}},
        {"images_past_the_page_count_are_not_read", source, {{2, junk}, {7, junk}},
         source_pack_status::unchanged, "", {"Unchanged : a.tr2"}},
        {"a_source_holding_fewer_pages_than_it_says", test_source(3, 2), {{1, bmp_of(edited)}, {2, bmp_of(edited)}},
         source_pack_status::unreadable_source, "", {"Reading : img1", "Changed : 65536 pixels in img1", "Unable to read a.tr2"}},
        {"a_source_too_short_for_its_header", source.substr(0, 1799), {{0, bmp_of(edited)}},
         source_pack_status::unreadable_source, "", {"Unable to read a.tr2"}},
        {"a_page_count_of_zero_packs_nothing", test_source(0, 0), {{0, bmp_of(edited)}},
         source_pack_status::unchanged, "", {"Unchanged : a.tr2"}},
    };
}

// Carries no state of its own; one test body serves all four tables, so a new case needs only a
// row.
class SourcePacking : public ::testing::TestWithParam<pack_case> {};

TEST_P(SourcePacking, PacksAndReportsAsTheTableSays)
{
    const pack_case& c = GetParam();
    std::vector<page_image> images;
    // The pointers lead into the case's own strings, which outlive the call because the parameter
    // does. The label given here is the name the expected lines use.
    for (const image_case& image : c.images)
        images.push_back({image.page, reinterpret_cast<const std::uint8_t*>(image.bytes.data()), image.bytes.size(),
                          "img" + std::to_string(image.page)});
    std::vector<palette_file_bytes> palette_files;
    for (const palette_case& file : c.palette_files)
        palette_files.push_back({file.file, reinterpret_cast<const std::uint8_t*>(file.bytes.data()), file.bytes.size(),
                                 palette_file_names[file.file]});
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.source.data());
    // Static so that the lambda, which captures nothing, can still reach it. The same string
    // therefore serves every case in the process and must be emptied before each one.
    static std::string text;
    text.clear();
    const console out([](const char* line, std::size_t size) { text.append(line, size); }, false);
    pack_settings settings;
    settings.format = c.format;
    settings.pages = c.pages;
    settings.palette = c.palette;
    const source_pack pack = pack_source(out, bytes, c.source.size(), images, palette_files, settings, "a.tr2");
    EXPECT_EQ(pack.status, c.status);
    // Compared whole, so a byte changed outside the edited pages or palette entries fails too.
    EXPECT_EQ(pack.packed, bytes_of(c.packed));

    std::vector<std::string> lines;
    // Cuts finished lines off the front until no newline is left; text after the last newline
    // would not be collected.
    for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
        lines.push_back(text.substr(0, end));
    EXPECT_EQ(lines, c.lines);
}

// The title becomes part of the test's name, so it has to be unique within its table and made of
// letters, digits and underscores only.
std::string title_of(const ::testing::TestParamInfo<pack_case>& info) { return info.param.title; }

INSTANTIATE_TEST_SUITE_P(Cases, SourcePacking, ::testing::ValuesIn(cases()), title_of);
INSTANTIATE_TEST_SUITE_P(PageCount, SourcePacking, ::testing::ValuesIn(page_count_cases()), title_of);
INSTANTIATE_TEST_SUITE_P(Palette, SourcePacking, ::testing::ValuesIn(palette_cases()), title_of);
INSTANTIATE_TEST_SUITE_P(SameColour, SourcePacking, ::testing::ValuesIn(same_colour_cases()), title_of);

// A component halfway between two levels goes to the lower one: 2 gives 0, while 3 gives 1. Near
// the top the level stops at 63, although 255 / 4 = 63.75 would round to 64, which would wrap to 0
// when shown.
TEST(PaletteLevels, AColourFourTimesALevelGivesItAndAnyOtherTheNearest)
{
    const struct {
        std::uint8_t component, level;
        bool exact;
    } cases[] = {{0, 0, true}, {4, 1, true}, {252, 63, true}, {1, 0, false}, {2, 0, false},
                 {3, 1, false}, {253, 63, false}, {255, 63, false}};
    for (const auto& c : cases) {
        // Set by level_of through its reference, so it is read only in the statement after the
        // call.
        bool exact;
        EXPECT_EQ(level_of(c.component, exact), c.level) << int(c.component);
        EXPECT_EQ(exact, c.exact) << int(c.component);
    }
}

} // namespace
