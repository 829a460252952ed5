#include "packing/source_packing.h"

#include "packing/pack_lines.h"
#include "packing/palette_packing.h"
#include "run/failure.h"

#include <algorithm>

namespace {

// One page of a batch: its indices as the source has them, its image's
// bytes (a copy: a read is valid only until the next), and what packing it
// came to, told in order once the batch is packed.
struct page_in_batch {
    std::uint32_t k = 0;
    bool fresh = false, kept = false; // kept: within the new page count
    const std::string* shown = nullptr; // its image's name; none: no image
    std::vector<std::uint8_t> held, page, image;
    std::optional<failure> cut;         // the source does not hold the page: the pack fails here
    std::optional<failure> unread;      // the image could not be read at all
    std::exception_ptr fell;            // packing it threw (no memory)
    page_pack_result result{};
};

// Reads page k and its image, for packing.
void read_page_in_batch(page_in_batch& p, std::uint32_t k, std::uint32_t old_count, std::uint32_t new_count,
                        page_source& pages, edited_images& images, std::size_t page_size)
{
    p.k = k;
    p.fresh = k >= old_count; // a page the source gains: its image alone says what it holds
    p.kept = k < new_count;   // past the new count: read, so that a source cut short fails as ever, then dropped
    p.held.resize(page_size);
    p.cut.reset();
    p.unread.reset();
    p.shown = nullptr;
    if (p.fresh) {
        std::fill(p.held.begin(), p.held.end(), std::uint8_t{0});
    } else {
        try {
            pages.read_page(k, p.held.data());
        } catch (const failure& what) {
            p.cut = what; // told in its turn, after the pages before it
            return;
        }
    }
    p.page = p.held;
    p.shown = p.kept ? images.shown_name(k) : nullptr;
    p.fell = nullptr;
    p.result = {};
    if (!p.shown)
        return;
    try {
        const image_bytes bytes = images.read(k);
        p.image.assign(bytes.data, bytes.data + bytes.size);
    } catch (const failure& what) {
        p.unread = what;
    }
}

// Packs the page's image onto it, with `packer`.
void pack_page_in_batch(page_in_batch& p, page_packer& packer)
{
    if (!p.shown || p.unread)
        return;
    try {
        p.result = packer.pack(p.image.data(), p.image.size(), p.page.data(), p.fresh);
    } catch (...) {
        p.fell = std::current_exception();
    }
}

// Tells what packing the page came to; false when its image could not be used.
bool tell_page_in_batch(const page_in_batch& p, pack_report& report)
{
    if (!p.shown)
        return true;
    report.reading(*p.shown);
    if (p.unread) {
        report.unreadable(*p.unread);
        return false;
    }
    if (p.fell)
        std::rethrow_exception(p.fell);
    if (!p.result.read) {
        report.unreadable(*p.shown, p.result.fault);
        return false;
    }
    report.packed(p.result, *p.shown);
    return true;
}

// A page the source is to gain needs its image: without one it would be
// anyone's guess.
void refuse_missing_new_pages(std::uint32_t old_count, std::uint32_t new_count, const edited_images& images,
                              const std::string& source_name)
{
    for (std::uint32_t k = old_count; k < new_count; ++k)
        if (!images.shown_name(k))
            fail("Unable to pack %s: --pages %s needs %s\n", source_name.c_str(), std::to_string(new_count).c_str(),
                 images.name_for(k).c_str());
}

} // namespace

bool pack_pages(const source_header& header, page_source& pages, edited_images& images, pack_sink& sink,
                const pack_settings& settings, pack_report& report, const std::string& source_name,
                const palette_edit* palette, pack_helpers* helpers)
{
    const std::uint32_t old_count = header.pages(), new_count = settings.pages.value_or(old_count);
    refuse_missing_new_pages(old_count, new_count, images, source_name);
    if (new_count != old_count)
        report.page_count(old_count, new_count, source_name);
    const source_head head{palette ? palette->levels : header.levels,
                           settings.pages ? static_cast<std::int32_t>(new_count) : header.page_count};
    const bool head_changes = palette || new_count != old_count;

    // A packer for each helper, or one for this thread.
    std::vector<std::unique_ptr<page_packer>> packers;
    for (unsigned h = 0; h < (helpers ? std::max(helpers->count(), 1u) : 1u); ++h)
        packers.push_back(std::make_unique<page_packer>(header.palette, header.layout, settings.format,
                                                        settings.dither, palette ? &palette->colours : nullptr));
    const std::size_t page_size = header.layout.page_size();
    std::vector<page_in_batch> batch(packers.size());
    bool begun = false;
    std::uint32_t unreadable = 0;
    const std::uint32_t count = std::max(old_count, new_count);
    for (std::uint32_t first = 0; first < count; first += static_cast<std::uint32_t>(batch.size())) {
        const std::size_t in_batch = std::min<std::size_t>(batch.size(), count - first);
        std::size_t read = 0; // up to the first page the source does not hold, which ends the pack
        while (read < in_batch) {
            page_in_batch& p = batch[read++];
            read_page_in_batch(p, first + static_cast<std::uint32_t>(read - 1), old_count, new_count, pages, images,
                               page_size);
            if (p.cut)
                break;
        }
        if (helpers && read > 1) {
            std::vector<std::function<void(unsigned)>> jobs;
            for (std::size_t i = 0; i < read; ++i)
                jobs.push_back([&batch, &packers, i](unsigned h) { pack_page_in_batch(batch[i], *packers[h]); });
            helpers->run(jobs);
        } else {
            for (std::size_t i = 0; i < read; ++i)
                pack_page_in_batch(batch[i], *packers[0]);
        }
        for (std::size_t i = 0; i < read; ++i) {
            const page_in_batch& p = batch[i];
            if (p.cut)
                throw *p.cut;
            if (!p.kept)
                continue;
            if (!tell_page_in_batch(p, report))
                ++unreadable;
            if (unreadable != 0)
                continue; // the rest are only looked at: this pack writes nothing
            if (!begun && (p.fresh || p.page != p.held)) {
                sink.begin(p.k, head);
                begun = true;
            }
            if (begun)
                sink.write_page(p.page.data(), page_size);
        }
    }
    if (unreadable != 0)
        fail("Left as it was : %s (%s could not be read)\n", source_name.c_str(),
             (std::to_string(unreadable) + (unreadable == 1 ? " image" : " images")).c_str());
    if (!begun && head_changes) { // every page kept: only the header changes
        sink.begin(std::min(old_count, new_count), head);
        begun = true;
    }
    if (begun)
        sink.finish();
    return begun;
}

namespace {

// The pages of a source held in memory; one cut short says so before it fails.
class pages_in_memory final : public page_source {
public:
    pages_in_memory(const std::uint8_t* source, std::size_t size, const source_header& header, const std::string& name)
        : source_(source), header_(header), name_(name), whole_(whole_pages(header, size))
    {
    }

    void read_page(std::uint32_t k, std::uint8_t* page) override
    {
        if (k >= whole_) {
            cut_short = true;
            fail("Unable to read %s\n", name_.c_str());
        }
        const std::uint8_t* from = source_ + header_.layout.page_offset(k);
        std::copy(from, from + header_.layout.page_size(), page);
    }

    bool cut_short = false;

private:
    const std::uint8_t* source_;
    const source_header& header_;
    const std::string& name_;
    std::uint32_t whole_; // the pages it holds whole
};

// Images held in memory, in page order.
class images_in_memory final : public edited_images {
public:
    images_in_memory(const std::vector<page_image>& images, image_format format) : images_(images), format_(format) {}

    const std::string* shown_name(std::uint32_t k) const override
    {
        const page_image* image = find(k);
        return image ? &image->name : nullptr;
    }

    std::string name_for(std::uint32_t k) const override { return image_name(k, format_->extension); }

    image_bytes read(std::uint32_t k) override
    {
        const page_image* image = find(k);
        return {image->bytes, image->size};
    }

private:
    const page_image* find(std::uint32_t k) const
    {
        const auto at = std::lower_bound(images_.begin(), images_.end(), k,
                                         [](const page_image& image, std::uint32_t page) { return image.page < page; });
        return at != images_.end() && at->page == k ? &*at : nullptr;
    }

    const std::vector<page_image>& images_;
    image_format format_;
};

// The new source, built in memory from the old one.
class memory_sink final : public pack_sink {
public:
    memory_sink(const std::uint8_t* source, std::size_t size, const source_header& header, std::vector<std::uint8_t>& out)
        : source_(source), size_(size), header_(header), out_(out)
    {
    }

    void begin(std::uint32_t k, const source_head& head) override
    {
        out_.assign(source_, source_ + header_.layout.page_offset(k));
        put_head(out_.data(), head);
    }
    void write_page(const std::uint8_t* page, std::size_t size) override { out_.insert(out_.end(), page, page + size); }
    void finish() override { out_.insert(out_.end(), source_ + header_.layout.page_offset(header_.pages()), source_ + size_); }

private:
    const std::uint8_t* source_;
    std::size_t size_;
    const source_header& header_;
    std::vector<std::uint8_t>& out_;
};

} // namespace

source_pack pack_source(const console& out, const std::uint8_t* source, std::size_t size,
                        const std::vector<page_image>& images, const std::vector<palette_file_bytes>& palette_files,
                        const pack_settings& settings, const std::string& source_name, bool dry_run)
{
    pack_lines lines(out, false, dry_run);
    source_pack pack;
    source_header header;
    if (!read_source_header(source, size, header)) {
        out.report("Unable to read %s\n", source_name.c_str());
        pack.status = source_pack_status::unreadable_source;
        return pack;
    }
    pages_in_memory pages(source, size, header, source_name);
    images_in_memory edited(images, settings.format);
    memory_sink sink(source, size, header, pack.packed);
    try {
        const std::optional<palette_edit> palette =
            palette_of_files(header, palette_files, settings.palette, source_name, lines);
        const bool changed = pack_pages(header, pages, edited, sink, settings, lines, source_name,
                                        palette ? &*palette : nullptr);
        pack.status = changed ? source_pack_status::packed : source_pack_status::unchanged;
    } catch (const failure& what) {
        out.report(what);
        pack.status = pages.cut_short ? source_pack_status::unreadable_source : source_pack_status::unreadable_image;
        pack.packed.clear();
        return pack;
    }
    if (pack.status == source_pack_status::packed)
        lines.writing(source_name);
    else
        lines.unchanged(source_name);
    return pack;
}
