// Images of pages made and written on worker threads, handed back in the
// order given, so that the thread that converts still reads the source and,
// in order, prints each line and puts each file in place. A worker paints
// or compresses a page, looks at what stands at its image's name and
// writes the image's new file (file_save::prepare): the work of the system
// spreads over the processors too. The bytes do not depend on the number of
// workers: each page is written by a writer of its own format, whose output
// depends only on the page and the palette.
#pragma once

#include "conversion/image_file.h"
#include "format/image_format.h"
#include "source/source_file.h"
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

// Where a source's pages go: its folder, the source they are made for, how
// it is laid out and its palette, how they are saved, and the format's name
// for each.
struct page_target {
    const platform::folder& folder;
    const platform::replaced_file& source;
    const source_header& header;
    save_manner manner;
    const palette_tables* earlier; // as page_in_hand's
    const char* extension;
    const source_reader& pages; // whose pages the workers read themselves
    // The names of the images in the folder, in lower case and in order,
    // listed under its lock before the first page; none when it could not
    // be listed, or no lock keeps other runs from writing there.
    const std::vector<std::string>* listed;

    // Whether the listing holds no file at the image `name` (in any letter
    // case: on Windows those are one name).
    bool unlisted(const std::string& name) const;

    // Removes the "<name>.new" the listing holds, a killed run's: an image
    // made without a name never takes that name, to replace it.
    void remove_leftover(const std::string& name) const;
};

class page_pipeline {
public:
    // `workers` threads, each with a writer of `format` asked `writing`, or
    // as many as the system gives, its memory and its limits on threads (see
    // started()); at most slots_per_worker times as many pages (see there) are ahead of
    // the one taken: enough that neither the converting thread nor a worker
    // waits for the other at every page.
    page_pipeline(image_format format, const writer_settings& writing, unsigned workers);
    ~page_pipeline();
    page_pipeline(const page_pipeline&) = delete;
    page_pipeline& operator=(const page_pipeline&) = delete;

    // How many worker threads run: none when the system gave no thread, or
    // no memory for one.
    std::size_t started() const { return workers_.size(); }

    // Whether another page may be handed over without waiting.
    bool has_room() const;

    // Hands over page number `number` of the source `target` says, which
    // must outlive its taking, and which holds it whole (passed over by its
    // reader): a worker reads it, makes its image and makes its save ready.
    void submit(const page_target& target, std::uint32_t number);

    // The oldest page not yet taken, once it is made: its save to finish,
    // valid until the next page is submitted, or none when the source no
    // longer held it whole (it shrank). A failed allocation on a worker
    // throws std::bad_alloc here.
    file_save* take();

    // Forgets every page not yet taken, their new files removed (at a
    // failure or the end of a source).
    void drop_pending();

private:
    struct slot;
    // Pages are light (the page alone: its image is written aside by the
    // time it waits), so that many may be in flight at little memory: eight
    // a worker, fewer for many workers, so that all of them stay within
    // most_pages_in_flight (each waiting image holds a slot among the files
    // a stop removes, and on Linux an open file: see platform/file_io.h).
    static constexpr std::size_t slots_per_worker = 8;
    static constexpr std::size_t most_pages_in_flight = platform::most_files_in_flight;
    // What a worker has to itself: its writer (with its scratch memory), the
    // image it writes, and what stands at an image's name, read back; room
    // for both taken before it starts (room_for_image).
    struct worker_tools {
        explicit worker_tools(std::unique_ptr<image_writer> made);
        std::unique_ptr<image_writer> writer;
        std::vector<std::uint8_t> image, held;
    };
    // A worker's work on a page: its image, and its save made ready.
    static void make_page(slot& s, worker_tools& tools);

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
