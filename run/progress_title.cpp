#include "run/progress_title.h"

#include <utility>

progress_title::progress_title(std::function<void(const std::string&)> show, std::function<clock::time_point()> now)
    : show_(std::move(show)), now_(std::move(now))
{
}

progress_title::~progress_title()
{
    finish();
}

void progress_title::begin(std::uint64_t total, bool packing)
{
    total_ = total;
    packing_ = packing;
}

void progress_title::count()
{
    ++done_;
    if (shown_ == 0 || done_ == total_ || now_() - shown_at_ >= least_interval)
        show_count();
}

void progress_title::finish()
{
    if (done_ != shown_)
        show_count();
}

void progress_title::show_count()
{
    show_(std::string("vexapage: ") + (packing_ ? "packing " : "") + std::to_string(done_) + " of " +
          std::to_string(total_) + " images");
    shown_ = done_;
    shown_at_ = now_();
}
