// Packing a whole source over memory: which bytes change, when nothing is
// packed, and the lines that say so.
#include "packing/source_packing.h"
#include "tools/source_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using source_writer::page;

// Every entry a colour of its own, so that an image's colours give back
// exactly the indices it was written from.
source_writer::palette distinct_palette()
{
    source_writer::palette levels{};
    for (std::size_t i = 0; i < 256; ++i) {
        levels[3 * i] = static_cast<std::uint8_t>(i % 64);
        levels[3 * i + 1] = static_cast<std::uint8_t>(i / 64);
        levels[3 * i + 2] = 7;
    }
    return levels;
}

page filled_page(int seed)
{
    page p(source_format::layout.page_size());
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(i * 31 + seed * 17 + i / 256);
    return p;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The BMP the conversion writes for `indices` under the test palette.
std::string bmp_of(const page& indices)
{
    const palette_tables palette = expand_palette(distinct_palette().data());
    std::vector<std::uint8_t> file;
    default_image_format()->make_writer()->write_page(indices.data(), source_layout{}, palette, file);
    return {file.begin(), file.end()};
}

const std::string trailing = "after the pages";

// Two pages of the test palette, then `trailing`; `held` pages only, when given.
std::string test_source(std::int32_t count = 2, int held = 2)
{
    std::vector<page> pages;
    for (int k = 0; k < held; ++k)
        pages.push_back(filled_page(k));
    return source_writer::make_source(distinct_palette(), pages, count) + (held == count ? trailing : "");
}

struct image_case {
    std::uint32_t page;
    std::string bytes;
};

struct pack_case {
    const char* title;
    std::string source;
    std::vector<image_case> images;
    source_pack_status status;
    std::string packed;              // the new source when status is packed
    std::vector<std::string> lines;  // what is reported, source named "a.tr2"
};

// A case by its title: GoogleTest would otherwise show its bytes.
void PrintTo(const pack_case& c, std::ostream* out) { *out << c.title; }

std::string with_page(std::string source, std::size_t k, const page& indices)
{
    const auto offset = static_cast<std::size_t>(source_format::layout.page_offset(k));
    source.replace(offset, source_format::layout.page_size(), std::string(indices.begin(), indices.end()));
    return source;
}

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

class SourcePacking : public ::testing::TestWithParam<pack_case> {};

TEST_P(SourcePacking, PacksAndReportsAsTheTableSays)
{
    const pack_case& c = GetParam();
    std::vector<page_image> images;
    for (const image_case& image : c.images)
        images.push_back({image.page, reinterpret_cast<const std::uint8_t*>(image.bytes.data()), image.bytes.size(),
                          "img" + std::to_string(image.page)});
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.source.data());
    static std::string text;
    text.clear();
    const console out([](const char* line, std::size_t size) { text.append(line, size); }, false);
    const source_pack pack = pack_source(out, bytes, c.source.size(), images, {default_image_format()}, "a.tr2");
    EXPECT_EQ(pack.status, c.status);
    EXPECT_EQ(pack.packed, bytes_of(c.packed));

    std::vector<std::string> lines;
    for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1))
        lines.push_back(text.substr(0, end));
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, SourcePacking, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<pack_case>& info) { return std::string(info.param.title); });

} // namespace
