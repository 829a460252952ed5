#include "conversion/page_pipeline.h"

#include "platform/platform.h"

#include <algorithm>
#include <new>
#include <system_error>

// One page on its way: its indices, where it goes, and once made, its save
// made ready (its image written aside already).
struct page_pipeline::slot {
    std::vector<std::uint8_t> page = std::vector<std::uint8_t>(source_format::layout.page_size());
    const page_target* target = nullptr;
    std::uint32_t number = 0;
    file_save save;
    bool read = false; // the source held it whole
    bool made = false;
    bool out_of_memory = false;
};

namespace {

// Address space held back while the workers are made and given back once
// they are, for what the run asks for after them on the converting thread
// (its lines, paths and files): more than the C library's smallest mapping
// for a heap that cannot grow in place (1 MiB), so that the workers never
// take the last of it.
constexpr std::size_t room_for_the_run = 4 << 20;

// A worker's stack, in address space: the system's default (RLIMIT_STACK's,
// 8 MiB) is thirty-two of these. What a worker runs (the
// wait for a page, a writer of any format with libdeflate's compression, an
// std::bad_alloc thrown and caught; since, the look at an image standing at
// the page's name, decoded, and the writing of its file, not measured again) goes 16 KiB deep with the thread's own
// block, 17 KiB with AddressSanitizer: measured on a painted stack, every
// writer over pages of every kind, and runs on 16 KiB stacks pass. Sixteen
// times that leaves room for other compilers, machines and libdeflates.
constexpr std::size_t worker_stack_size = 256 << 10;

} // namespace

page_pipeline::page_pipeline(image_format format, const writer_settings& writing, unsigned workers)
{
    // Each worker is made with everything it needs, one after another on the
    // converting thread, so that a shortage shows before anything is printed
    // and a worker asks for no memory once started (what the last one made
    // leaves would not do for a page's rows on each, let alone for a C
    // library's arena of each: 64 MiB of address space apiece in glibc's):
    // its slots, its writer (which belongs to it alone, its scratch
    // memory taken) and its thread.
    // The first that cannot be had (memory for any of them, room for a
    // thread's stack, a limit on threads) leaves the work to those already
    // started; with none, the converting thread does it.
    const platform::shortage_throws throwing;
    try {
        room_.reset(new char[room_for_the_run]); // not written to: address space alone
        const std::size_t each = std::clamp<std::size_t>(most_pages_in_flight / std::max(workers, 1u), 1,
                                                          slots_per_worker);
        // Room enough that no push_back below fails or moves what a worker sees.
        slots_.reserve(each * std::size_t{workers});
        workers_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            std::vector<std::unique_ptr<slot>> its_slots(each);
            for (std::unique_ptr<slot>& s : its_slots)
                s = std::make_unique<slot>();
            auto tools = std::make_shared<worker_tools>(format->make_writer(writing));
            workers_.emplace_back(worker_stack_size, [this, tools] {
                while (true) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    work_ready_.wait(lock, [this] { return ending_ || claimed_ < submitted_; });
                    if (ending_)
                        return;
                    slot& s = *slots_[claimed_++ % slots_.size()];
                    ++busy_;
                    lock.unlock();
                    bool made = true;
                    try {
                        make_page(s, *tools);
                    } catch (const std::bad_alloc&) {
                        made = false;
                    }
                    lock.lock();
                    s.made = true;
                    s.out_of_memory = !made;
                    --busy_;
                    image_ready_.notify_all();
                    worker_idle_.notify_all();
                }
            });
            // No page is handed over before the pipeline is made: no worker
            // looks at the slots yet.
            for (std::unique_ptr<slot>& s : its_slots)
                slots_.push_back(std::move(s));
        }
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    room_.reset();
}

page_pipeline::~page_pipeline()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    work_ready_.notify_all();
    workers_.clear(); // each waited for
}

bool page_pipeline::has_room() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return submitted_ - taken_ < slots_.size();
}


bool page_target::unlisted(const std::string& name) const
{
    return listed && !std::binary_search(listed->begin(), listed->end(), name); // image names are in lower case
}

page_pipeline::worker_tools::worker_tools(std::unique_ptr<image_writer> made) : writer(std::move(made))
{
    image.reserve(room_for_image(source_format::layout));
    held.reserve(room_for_image(source_format::layout) + 1);
}

void page_target::remove_leftover(const std::string& name) const
{
    if (listed && std::binary_search(listed->begin(), listed->end(), name + ".new"))
        folder.remove(name + ".new");
}

void page_pipeline::make_page(slot& s, worker_tools& tools)
{
    const page_target& to = *s.target;
    const source_header& header = to.header;
    s.page.resize(header.layout.page_size()); // every source's pages are the size it was made for
    s.read = to.pages.read_page_at(s.number, s.page.data());
    if (!s.read)
        return;
    tools.writer->write_page(s.page.data(), header.layout, header.palette, tools.image);
    const std::string name = image_name(s.number, to.extension);
    to.remove_leftover(name);
    s.save.prepare(to.folder, to.source, name, tools.image.data(), tools.image.size(),
                   {s.page.data(), header.layout, header.palette, to.earlier}, to.manner, tools.held,
                   to.unlisted(name));
}

void page_pipeline::submit(const page_target& target, std::uint32_t number)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        slot& s = *slots_[submitted_ % slots_.size()];
        s.target = &target;
        s.number = number;
        s.made = s.out_of_memory = false;
        ++submitted_;
    }
    work_ready_.notify_one();
}

file_save* page_pipeline::take()
{
    std::unique_lock<std::mutex> lock(mutex_);
    slot& s = *slots_[taken_ % slots_.size()];
    image_ready_.wait(lock, [&s] { return s.made; });
    ++taken_;
    if (s.out_of_memory)
        throw std::bad_alloc();
    return s.read ? &s.save : nullptr;
}

void page_pipeline::drop_pending()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Pages not yet started are simply forgotten; those being made are waited for.
    submitted_ = claimed_;
    worker_idle_.wait(lock, [this] { return busy_ == 0; });
    taken_ = submitted_;
    for (const std::unique_ptr<slot>& s : slots_)
        s->save.discard(); // those taken are finished, and have none

}
