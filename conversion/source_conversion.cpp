#include "conversion/source_conversion.h"

#include "format/bmp.h"
#include "conversion/image_file.h"
#include "platform/file_io.h"
#include "platform/platform.h"
#include "run/failure.h"
#include "run/progress_title.h"

void read_exactly(std::FILE* file, void* destination, std::size_t size, const char* source_name)
{
    if (std::fread(destination, 1, size, file) != size)
        fail("Unable to read %s\n", source_name);
}

page_converter::page_converter(image_format format, unsigned threads)
    : format(format), writer(format->make_writer()), page(source_format::page_size)
{
    // Room for the largest image of a page (the BMP), taken now, so that a
    // shortage shows before anything is printed, and before the workers,
    // which take only what is left of the memory.
    image.reserve(bitmap_file_size(source_format::page_side, source_format::page_side));
    // Only compression is worth the threads: a BMP is painted faster than
    // it is handed over.
    if (format->compresses && threads > 1) {
        pipeline = std::make_unique<page_pipeline>(format, threads);
        if (pipeline->started() == 0) // the system gives no thread, or no memory for one: this one does the work
            pipeline.reset();
    }
}

source_header load_source_header(std::FILE* file, const char* source_name)
{
    std::uint8_t bytes[source_format::pages_offset];
    source_header header;
    if (!read_source_header(bytes, std::fread(bytes, 1, sizeof bytes, file), header))
        fail("Unable to read %s\n", source_name);
    return header;
}

std::string image_name(std::uint32_t page_number, const char* extension)
{
    std::string digits = std::to_string(page_number);
    if (digits.size() < 3)
        digits.insert(0, 3 - digits.size(), '0');
    return "img" + digits + extension;
}

namespace {

// Saves the image of page number `page`, whose indices are `indices`,
// printing its line, and counts it.
void save_page_image(const run_context& run, const source_job& job, const platform::folder& images,
                     const platform::replaced_file& source, page_converter& converter, const source_header& header,
                     std::int32_t page, const std::uint8_t* indices, const std::vector<std::uint8_t>& image)
{
    const std::string name = image_name(static_cast<std::uint32_t>(page), converter.format->extension);
    const std::string shown = job.folder_shown + platform::path_separator + name;
    save_image_file(run.out, images, source, name, shown, image.data(), image.size(),
                    {indices, header.layout, header.palette}, !run.quiet);
    ++converter.saved;
    if (run.progress)
        run.progress->count();
}

// The pages made on the workers, read ahead of the one being saved. A page
// cut short is reported only once every page before it is saved, as when
// reading one page at a time.
void convert_on_workers(const run_context& run, const source_job& job, const platform::folder& images,
                        const platform::replaced_file& source, const source_header& header, page_converter& converter)
{
    std::FILE* const file = source.stream();
    page_pipeline& pipeline = *converter.pipeline;
    struct dropped_at_exit { // a failure or a stop leaves no page behind for the next source
        page_pipeline& pipeline;
        ~dropped_at_exit() { pipeline.drop_pending(); }
    } dropped{pipeline};
    std::int32_t read = 0, saved = 0;
    bool cut = false;
    while (saved < read || (read < header.page_count && !cut)) {
        while (read < header.page_count && !cut && pipeline.has_room()) {
            const std::size_t page_size = header.layout.page_size();
            if (std::fread(pipeline.next_page(), 1, page_size, file) != page_size) {
                cut = true;
                break;
            }
            pipeline.submit(header);
            ++read;
        }
        if (saved < read) {
            const page_pipeline::made_page made = pipeline.take();
            save_page_image(run, job, images, source, converter, header, saved++, made.indices, made.image);
        }
    }
    if (cut)
        fail("Unable to read %s\n", job.source.c_str());
}

} // namespace

void convert_source_file(const run_context& run, const source_job& job, page_converter& converter)
{
    const char* const source_name = job.source.c_str();
    // Locked shared: a pack of the same source waits until its pages are
    // all written, and this waits for a pack, then converts what it left.
    // Its folder is locked next, below: one run at a time writes there.
    platform::replaced_file source;
    switch (source.open(job.source, platform::replaced_file::purpose::reading)) {
    case platform::open_status::opened:
        break;
    case platform::open_status::foreign_link:
        fail("Unable to open %s: a link owned by another user\n", source_name);
    default:
        fail("Unable to open %s\n", source_name);
    }
    std::FILE* const file = source.stream();
    // Read straight into the page buffers: the header, then a page per read,
    // with no copy through a stdio buffer and no second read for each page.
    std::setvbuf(file, nullptr, _IONBF, 0);
    // The images are written through the folder's handle: a link swapped in
    // for the folder later sends none of them elsewhere. A folder that cannot
    // be opened fails its first image's creation. One that others could
    // fill is no place for images a pack will read back.
    platform::folder images;
    const platform::open_status opened = images.open(job.folder);
    if (opened == platform::open_status::foreign_link)
        fail("Unable to open %s: a link owned by another user\n", job.folder_shown.c_str());
    if (opened == platform::open_status::opened) {
        if (const char* reason = images.distrust(&source))
            fail("Unable to save into %s: %s\n", job.folder_shown.c_str(), reason);
        // Another conversion or a pack of these images finishes first; this
        // one then finds every image as it left them, and no edit in them.
        images.lock();
    }
    const source_header header = load_source_header(file, source_name);
    if (job.palette_files) // named after the source file, without its folder
        save_palette_files(run.out, images, source, job.folder_shown, header.palette,
                           job.source.substr(job.source.find_last_of(platform::path_separators) + 1), !run.quiet);
    if (converter.pipeline) {
        convert_on_workers(run, job, images, source, header, converter);
        return;
    }
    for (std::int32_t page = 0; page < header.page_count; ++page) {
        read_exactly(file, converter.page.data(), header.layout.page_size(), source_name);
        converter.writer->write_page(converter.page.data(), header.layout, header.palette, converter.image);
        save_page_image(run, job, images, source, converter, header, page, converter.page.data(), converter.image);
    }
}
