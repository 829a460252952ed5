#include "batch/page_pipeline.h"

#include "platform/platform.h"

#include <new>
#include <system_error>

// One page on its way: its indices, its palette, and once made, its image.
struct page_pipeline::slot {
    std::vector<std::uint8_t> page = std::vector<std::uint8_t>(source_format::page_size);
    const palette_tables* palette = nullptr;
    std::vector<std::uint8_t> image;
    bool made = false;
    bool out_of_memory = false;
};

page_pipeline::page_pipeline(image_format format, unsigned workers)
{
    for (unsigned i = 0; i < 2 * workers; ++i)
        slots_.push_back(std::make_unique<slot>());
    workers_.reserve(workers); // so that no started thread is lost to a failed push_back
    for (unsigned i = 0; i < workers; ++i) {
        // Each writer is made on the converting thread, so that a shortage
        // shows before anything is printed, and belongs to its worker alone.
        std::shared_ptr<image_writer> writer = make_image_writer(format);
        // A thread the system cannot give (no room for its stack, a limit
        // on threads) leaves the work to those already started.
        try {
            workers_.push_back(platform::start_worker([this, writer] {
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
                        writer->write(s.page.data(), *s.palette, s.image);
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
            }));
        } catch (const std::system_error&) {
            break;
        }
    }
}

page_pipeline::~page_pipeline()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

bool page_pipeline::has_room() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return submitted_ - taken_ < slots_.size();
}

std::uint8_t* page_pipeline::next_page()
{
    // Only this thread moves submitted_, and the slot is free: no worker has it.
    return slots_[submitted_ % slots_.size()]->page.data();
}

void page_pipeline::submit(const palette_tables& palette)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        slot& s = *slots_[submitted_ % slots_.size()];
        s.palette = &palette;
        s.made = s.out_of_memory = false;
        ++submitted_;
    }
    work_ready_.notify_one();
}

const std::vector<std::uint8_t>& page_pipeline::take()
{
    std::unique_lock<std::mutex> lock(mutex_);
    slot& s = *slots_[taken_ % slots_.size()];
    image_ready_.wait(lock, [&s] { return s.made; });
    ++taken_;
    if (s.out_of_memory) {
        lock.unlock();
        platform::out_of_memory();
    }
    return s.image;
}

void page_pipeline::drop_pending()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Pages not yet started are simply forgotten; those being made are waited for.
    submitted_ = claimed_;
    worker_idle_.wait(lock, [this] { return busy_ == 0; });
    taken_ = submitted_;
}
