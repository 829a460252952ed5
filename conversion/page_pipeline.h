// Images of pages made on worker threads, handed back in the order given, so
// that the thread that converts still reads the source, prints each line and
// writes each file itself, in order. The bytes do not depend on the number
// of workers: each page is written by a writer of its own format, whose
// output depends only on the page and the palette.
#pragma once

#include "format/image_format.h"
#include "format/source_format.h"
#include "platform/platform.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Room for a page's image in every format today: three bytes a pixel (the
// largest, a BMP, takes that and 54 bytes), and a few KiB for headers and a
// colour table. Taken before the first page, so that a shortage shows before
// anything is printed and a worker asks for no memory; a format whose images
// could be larger would grow its buffer on the page that needs it (on a
// worker, a shortage then throws std::bad_alloc where the page is taken).
constexpr std::size_t room_for_image(const source_layout& layout)
{
    return 3 * layout.page_size() + 4096;
}

class page_pipeline {
public:
    // `workers` threads, each with a writer of `format`, or as many as the
    // system gives, its memory and its limits on threads (see started()); at
    // most twice as many pages are ahead of the one taken.
    page_pipeline(image_format format, unsigned workers);
    ~page_pipeline();
    page_pipeline(const page_pipeline&) = delete;
    page_pipeline& operator=(const page_pipeline&) = delete;

    // How many worker threads run: none when the system gave no thread, or
    // no memory for one.
    std::size_t started() const { return workers_.size(); }

    // Whether another page may be handed over without waiting.
    bool has_room() const;

    // The buffer to read the next page, laid out as `layout`, into, then
    // hand over with submit().
    std::uint8_t* next_page(const source_layout& layout);
    // Hands over the page read into next_page(), of the source whose
    // header is `header` (its palette and layout), which must outlive its taking.
    void submit(const source_header& header);

    // The oldest page not yet taken, once its image is made: its indices and
    // its image, both valid until the next page is read into next_page().
    // A failed allocation on a worker throws std::bad_alloc here.
    struct made_page {
        const std::uint8_t* indices;
        const std::vector<std::uint8_t>& image;
    };
    made_page take();

    // Forgets every page not yet taken (at a failure or the end of a source).
    void drop_pending();

private:
    struct slot;

    std::vector<std::unique_ptr<slot>> slots_; // a ring: [taken_, submitted_) in use
    std::size_t submitted_ = 0, taken_ = 0;     // counts, modulo the ring's size for the slot
    std::size_t claimed_ = 0;                   // pages a worker has started on
    bool ending_ = false;
    mutable std::mutex mutex_;
    std::condition_variable work_ready_, image_ready_, worker_idle_;
    std::size_t busy_ = 0;
    std::vector<platform::worker> workers_;
    std::unique_ptr<char[]> room_; // held back while the workers are made
};
