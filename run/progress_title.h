// How far a run is, shown in the title of a window of the program's own:
// "vexapage: 320 of 2000 images", "vexapage: packing 12 of 40 images".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class progress_title {
public:
    using clock = std::chrono::steady_clock;
    // Setting a title takes milliseconds under some consoles (8 to 10 ms a
    // call under Wine), longer than an image: it is set at most this often.
    static constexpr clock::duration least_interval = std::chrono::milliseconds(250);

    // Titles go to `show`; the time comes from `now`.
    explicit progress_title(std::function<void(const std::string&)> show,
                            std::function<clock::time_point()> now = clock::now);
    // Shows the last figure, when it is not shown yet.
    ~progress_title();
    progress_title(const progress_title&) = delete;
    progress_title& operator=(const progress_title&) = delete;

    // The run will handle `total` images, converting them or packing them.
    void begin(std::uint64_t total, bool packing);
    // One more image handled: the first shows at once, the last too, and
    // those between once the interval has passed since the title was set.
    void count();
    // Shows the last figure, when it is not shown yet: for a run that ends
    // before its total (a failure, a source passed over).
    void finish();

private:
    void show_count();

    std::function<void(const std::string&)> show_;
    std::function<clock::time_point()> now_;
    std::uint64_t total_ = 0, done_ = 0, shown_ = 0; // shown_: the figure in the title, 0 before the first
    bool packing_ = false;
    clock::time_point shown_at_{};
};
