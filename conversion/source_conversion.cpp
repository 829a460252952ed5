#include "conversion/source_conversion.h"

#include "conversion/image_file.h"
#include "format/ascii.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "run/failure.h"
#include "run/progress_title.h"
#include "source/source_file.h"

#include <algorithm>
#include <string>
#include <vector>

page_converter::page_converter(const conversion_settings& settings)
    : settings(settings), writer(settings.format->make_writer(settings.writing)), page(source_format::layout.page_size())
{
    // Room for a page's image taken now, so that a shortage shows before
    // anything is printed, and before the workers, which take only what is
    // left of the memory.
    image.reserve(room_for_image(source_format::layout));
    held.reserve(room_for_image(source_format::layout) + 1);
    if (settings.threads > 1) {
        pipeline = std::make_unique<page_pipeline>(settings.format, settings.writing, settings.threads);
        if (pipeline->started() == 0) // the system gives no thread, or no memory for one: this one does the work
            pipeline.reset();
    }
}

namespace {

// Finishes the save of page number `page`'s image, printing its line, and counts it.
void finish_page_image(run_context& run, const source_job& job, const page_target& to, std::uint32_t page,
                       file_save& save)
{
    save.finish(run.out, job.folder_shown + platform::path_separator + image_name(page, to.extension), to.manner);
    ++run.images_saved;
    if (run.progress)
        run.progress->count();
}

// "Also there : <folder> (BMP images; ...)", before the first image: pages'
// images of other formats than the one written (named as packing finds a
// page's image) make the next pack refuse the folder as holding both, so the
// user hears of it, quiet or not. Nothing when the folder cannot be listed.
// The names listed, in lower case and in order, are left in `names`.
bool tell_of_other_formats(const console& out, const platform::folder& images, const std::string& shown,
                           image_format written, std::vector<std::string>& names)
{
    if (!images.list("img*", names))
        return false;
    for (std::string& name : names)
        name = ascii_lower(name);
    std::sort(names.begin(), names.end());
    std::string held; // "BMP", "BMP and TGA"
    for (const image_format other : image_formats()) {
        const auto of_other = [other](const std::string& name) {
            std::uint32_t page;
            return page_of_image(name, other->extension, page);
        };
        if (other != written && std::any_of(names.begin(), names.end(), of_other))
            held += (held.empty() ? "" : " and ") + std::string(other->name);
    }
    if (!held.empty())
        out.report("Also there : %s (%s images; a pack reads one format, so remove the set you do not edit)\n",
                   shown.c_str(), held.c_str());
    return true;
}

// The pages made on the workers, which read them too, ahead of the one
// being saved. A page cut short (or gone as the source shrank) is reported
// only once every page before it is saved, as when reading one page at a
// time.
void convert_on_workers(run_context& run, const source_job& job, const page_target& to, source_reader& pages,
                        page_converter& converter)
{
    page_pipeline& pipeline = *converter.pipeline;
    struct dropped_at_exit { // a failure or a stop leaves no page behind for the next source
        page_pipeline& pipeline;
        ~dropped_at_exit() { pipeline.drop_pending(); }
    } dropped{pipeline};
    std::uint32_t handed = 0, saved = 0;
    bool cut = false;
    while (saved < handed || (pages.has_next() && !cut)) {
        while (pages.has_next() && !cut && pipeline.has_room()) {
            cut = !pages.pass_page();
            if (!cut)
                pipeline.submit(to, handed++);
        }
        if (saved < handed) {
            file_save* const save = pipeline.take();
            if (!save)
                pages.fail_cut_short();
            finish_page_image(run, job, to, saved++, *save);
        }
    }
    if (cut)
        pages.fail_cut_short();
}

} // namespace

void convert_source_file(run_context& run, const source_job& job, page_converter& converter,
                         const palette_tables* earlier)
{
    // Locked shared: a pack of the same source waits until its pages are
    // all written, and this waits for a pack, then converts what it left.
    // Its folder is locked next, below: one run at a time writes there.
    platform::replaced_file source;
    const platform::open_status opened = source.open(job.source, platform::replaced_file::purpose::reading);
    if (opened != platform::open_status::opened)
        fail_to_open(opened, job.source);
    // The images are written through the folder's handle: a link swapped in
    // for the folder later sends none of them elsewhere. A folder that cannot
    // be opened fails its first image's creation. One that others could
    // fill is no place for images a pack will read back.
    platform::folder images;
    const platform::open_status folder_opened = images.open(job.folder);
    if (folder_opened == platform::open_status::foreign_link)
        fail_to_open(folder_opened, job.folder_shown);
    if (folder_opened == platform::open_status::opened) {
        if (const char* reason = images.distrust(&source))
            fail("Unable to save into %s: %s\n", job.folder_shown.c_str(), reason);
        // Another conversion or a pack of these images finishes first; this
        // one then finds every image as it left them, and no edit in them.
        // A dry run writes nothing, so it takes no turn: on Windows the lock
        // is a file made in the folder.
        if (!run.settings.dry_run)
            images.lock();
    }
    source_reader pages(source.stream(), job.source);
    const source_header& header = pages.header();
    // A dry run made no folder: one missing is what the real run would make.
    const bool refuses = run.settings.dry_run && folder_opened != platform::open_status::opened &&
                         platform::kind_of(job.folder) != platform::entry_kind::missing;
    const save_manner manner{!run.settings.quiet, run.settings.dry_run, refuses};
    std::vector<std::string> names;
    const bool listed = folder_opened == platform::open_status::opened && header.pages() > 0 &&
                        tell_of_other_formats(run.out, images, job.folder_shown, converter.settings.format, names);
    const page_target to{images, source, header, manner, earlier, converter.settings.format->extension, pages,
                         listed && images.locked() ? &names : nullptr};
    if (converter.settings.palette_files) // named after the source file, without its folder
        save_palette_files(run.out, images, source, job.folder_shown, header.palette,
                           job.source.substr(job.source.find_last_of(platform::path_separators) + 1), manner,
                           earlier);
    if (converter.pipeline)
        return convert_on_workers(run, job, to, pages, converter);
    converter.page.resize(header.layout.page_size());
    while (pages.has_next()) {
        const std::uint32_t page = pages.next();
        pages.read_whole_page(converter.page.data());
        converter.writer->write_page(converter.page.data(), header.layout, header.palette, converter.image);
        const std::string name = image_name(page, to.extension);
        to.remove_leftover(name);
        converter.save.prepare(images, source, name, converter.image.data(), converter.image.size(),
                               {converter.page.data(), header.layout, header.palette, earlier}, manner, converter.held,
                               to.unlisted(name));
        finish_page_image(run, job, to, page, converter.save);
    }
}
