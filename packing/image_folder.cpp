/*
 * Decides which file of a source's folder is packed for each page, and says why others that look
 * like images are not. One listing is sorted and grouped by format and page, two refusals run over
 * the groups, and what passes is split between the returned map and left_out. The refusals must
 * come first: the split takes the front name of each group, which is its only one by then.
 */
#include "packing/image_folder.h"

#include "format/ascii.h"
#include "format/palette_files.h"
#include "platform/platform.h"
#include "run/failure.h"

#include <algorithm>
#include <vector>

namespace {

// Why page `page`'s image is left out of a source of `pages` pages: "the
// source has 2 pages; --pages 3 packs it", or "past --pages 2".
std::string page_count_reason(std::uint32_t page, std::uint32_t pages, bool pages_asked_for)
{
    if (pages_asked_for)
        return "past --pages " + std::to_string(pages);
    // Pages count from 0, so page 2 needs --pages 3. The sum is made in 64 bits so that the
    // highest 32-bit page does not wrap to 0.
    return "the source has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") + "; --pages " +
           std::to_string(std::uint64_t{page} + 1) + " packs it";
}

[[noreturn]] void refuse(const source_job& job, const std::string& reason)
{
    fail("Unable to pack %s: %s\n", job.folder_shown.c_str(), reason.c_str());
}

} // namespace

std::map<std::uint32_t, std::string> page_images(const source_job& job, const platform::folder& place, image_format format,
                                                 std::uint32_t pages, bool pages_asked_for,
                                                 std::vector<left_out_image>& left_out)
{
    std::vector<std::string> names;
    if (!place.list("*", names))
        fail("Unable to open %s\n", job.folder_shown.c_str());
    std::sort(names.begin(), names.end());
    // Per format, per page, every name that is that page's image.
    std::map<image_format, std::map<std::uint32_t, std::vector<std::string>>> found;
    std::vector<left_out_image> misnamed;
    for (const std::string& name : names) {
        bool named = false;
        for (const image_format f : image_formats()) {
            std::uint32_t page;
            if (page_of_image(name, f->extension, page)) {
                found[f][page].push_back(name);
                named = true;
            }
        }
        if (!named && image_format_of_name(name) && ascii_lower(name) != palette_image_name &&
            place.kind_of(name) == platform::entry_kind::file)
            misnamed.push_back({name, "not named as a page's image"});
    }
    const auto shown = [&job](const std::string& name) { return job.folder_shown + platform::path_separator + name; };

    // One page, two images: which one was edited is anyone's guess.
    std::map<std::uint32_t, std::vector<std::string>> every_name;
    for (const image_format f : image_formats())
        for (const auto& [page, of_page] : found[f])
            every_name[page].insert(every_name[page].end(), of_page.begin(), of_page.end());
    // Runs before the page count is looked at: two images of one page refuse the pack even when
    // that page is past the limit.
    for (const auto& [page, of_page] : every_name)
        if (of_page.size() > 1)
            refuse(job, "it holds both " + shown(of_page[0]) + " and " + shown(of_page[1]));

    // Images of another format only: the user meant that one.
    if (found[format].empty())
        for (const image_format other : image_formats())
            if (other != format && !found[other].empty()) {
                // When the other format has no option, the hint is to drop the one that chose this
                // format, which must then have one.
                const std::string hint = other->option ? std::string("add ") + other->option
                                                       : std::string("leave out ") + format->option;
                refuse(job, std::string("its images are ") + other->name + "; " + hint);
            }

    std::map<std::uint32_t, std::string> images;
    // Replaces whatever the caller had in the list, and only after the refusals, so a failure
    // above leaves it as it was.
    left_out = misnamed;
    for (const image_format f : image_formats())
        for (const auto& [page, of_page] : found[f]) {
            // The format is tested before the page, so an image of another format past the limit
            // is listed for its format. With pages of 2, pages 0 and 1 are kept.
            if (f != format)
                left_out.push_back({of_page.front(), std::string("a ") + f->name + " image; this pack reads " +
                                                         format->name + " images"});
            else if (page >= pages)
                left_out.push_back({of_page.front(), page_count_reason(page, pages, pages_asked_for)});
            else
                images[page] = of_page.front();
        }
    std::sort(left_out.begin(), left_out.end(),
              [](const left_out_image& a, const left_out_image& b) { return a.name < b.name; });
    return images;
}
