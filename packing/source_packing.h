// Packing a whole source: the one loop the program and the page share. The
// pages come from a page_source, the edited images from edited_images, and
// the new source goes to a pack_sink that is begun only at the first page
// that changes (or, for a new palette or page count, once every page is
// seen), so that a source that stays as it was is never rewritten. Every
// byte the pages and the new header fields do not hold is the sink's to
// copy from the old source. What happens is told to a pack_report as it
// happens; the file handling, the lines and the reporting of failures are
// the callers'.
#pragma once

#include "format/image_format.h"
#include "format/source_format.h"
#include "packing/page_packing.h"
#include "run/console.h"
#include "run/failure.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct palette_edit;
struct palette_file_bytes;

// The pages of the source being packed, taken in order.
class page_source {
public:
    virtual ~page_source() = default;
    // Reads page k (0, 1, ... in turn) into `page`, layout.page_size() bytes;
    // throws a failure when the source ends before it.
    virtual void read_page(std::uint32_t k, std::uint8_t* page) = 0;
};

// An image file's bytes, valid until the next image is read.
struct image_bytes {
    const std::uint8_t* data;
    std::size_t size;
};

// The edited images of some of the pages.
class edited_images {
public:
    virtual ~edited_images() = default;
    // The name the lines give page k's image, or nullptr when it has none.
    virtual const std::string* shown_name(std::uint32_t k) const = 0;
    // The name the lines would give page k's image, had it one.
    virtual std::string name_for(std::uint32_t k) const = 0;
    // Page k's image file; throws a failure when it cannot be read.
    virtual image_bytes read(std::uint32_t k) = 0;
};

// Where the packed source goes.
class pack_sink {
public:
    virtual ~pack_sink() = default;
    // The new source begins, with everything of the old one before page k,
    // its header fields as `head` says (see put_head).
    virtual void begin(std::uint32_t k, const source_head& head) = 0;
    // The next page, from k on.
    virtual void write_page(const std::uint8_t* page, std::size_t size) = 0;
    // The new source ends, with everything of the old one after its last page.
    virtual void finish() = 0;
};

// Told what packing does, image by image.
class pack_report {
public:
    virtual ~pack_report() = default;
    // An image is about to be read.
    virtual void reading(const std::string& image) = 0;
    // It was read and packed onto its page.
    virtual void packed(const page_pack_result& result, const std::string& image) = 0;
    // It could not be decoded, for `fault` ("cut short", ...).
    virtual void unreadable(const std::string& image, const std::string& fault) = 0;
    // It could not be read at all.
    virtual void unreadable(const failure& what) = 0;
    // The source's page count is to change.
    virtual void page_count(std::uint32_t old_count, std::uint32_t new_count, const std::string& source) = 0;
};

// What a pack is asked to do beyond its images.
struct pack_settings {
    image_format format;  // the images' format
    bool dither = false;  // off-palette pixels diffused (see colour_matcher)
    bool palette = false; // an edited palette file packs the palette too (see palette_packing.h)
    std::optional<std::uint32_t> pages; // the page count the source is to have; none: as it is
};

// Packs `images` onto the pages of the source whose header is `header`,
// named `source_name`: page k takes the indices of its image, if it has
// one; every other page stays as it was. Pages are read in order. Every
// image is looked at, even after one that cannot be read or decoded: each
// of those is told to `report`, the sink hears of no page after the first,
// and once all are seen a failure ends the pack ("Left as it was : <source>
// (2 images could not be read)"), the sink never finished. A page the
// source is too short to hold throws a failure at once. Images of pages
// past the page count are not looked at.
//
// With settings.pages, the source gets that many pages: the pages past its
// old count come from their images, each of which must be there (a missing
// one throws a failure before anything is read, "Unable to pack <source>:
// --pages 5 needs <image>"); the pages past the new count are read (a
// source cut short fails as ever) but dropped. With `palette`, the pages
// are packed against that palette (see page_packer), and it is stored.
// Whatever follows the old last page follows the new one. The result is
// whether the source changed, and so whether the sink was begun and finished.
// With `helpers`, the images are decoded and packed on them, as many pages
// at a time as there are helpers, each helper with a packer of its own; the
// pages, the lines and the new source are the same as without.
bool pack_pages(const source_header& header, page_source& pages, edited_images& images, pack_sink& sink,
                const pack_settings& settings, pack_report& report, const std::string& source_name,
                const palette_edit* palette = nullptr, class pack_helpers* helpers = nullptr);

// Runs jobs on other threads for pack_pages. Each job is told which of the
// count() helpers runs it: at most one job a helper at a time.
class pack_helpers {
public:
    virtual ~pack_helpers() = default;
    virtual unsigned count() const = 0;
    // Runs every job, jobs[i] as helper i (at most count() of them), and
    // returns once all are done. A job throws nothing.
    virtual void run(const std::vector<std::function<void(unsigned helper)>>& jobs) = 0;
};

// The edited image of one page held in memory: its file's bytes, and its
// name in the lines.
struct page_image {
    std::uint32_t page;
    const std::uint8_t* bytes;
    std::size_t size;
    std::string name;
};

enum class source_pack_status {
    packed,            // the source changed (a page, the palette or the page count): `packed` holds the new one
    unchanged,         // every page and the header as they were: the source is to be left alone
    unreadable_source, // the source is shorter than its layout promises
    unreadable_image,  // an image or a palette file could not be read, or the folder was refused
};

struct source_pack {
    source_pack_status status = source_pack_status::unchanged;
    std::vector<std::uint8_t> packed; // the new source's bytes when status is packed, else empty
};

// The same pack over memory, as the page packs: the source's `size` bytes at
// `source`, `images` in page order (at most one per page), and the image
// folder's palette files (see palette_of_files). The lines go to `out` as
// the command line prints them for the source named `source_name` (see
// pack_lines), a failure's line among them; as a dry run's with `dry_run`
// ("Would write : <source>"), for a pack shown before it is saved.
source_pack pack_source(const console& out, const std::uint8_t* source, std::size_t size,
                        const std::vector<page_image>& images, const std::vector<palette_file_bytes>& palette_files,
                        const pack_settings& settings, const std::string& source_name, bool dry_run = false);
