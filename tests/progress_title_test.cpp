// The window's title follows a run at most a few times a second, since each
// setting can cost more than an image, yet always ends on the last figure.
#include "run/progress_title.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct watched_title {
    std::vector<std::string> shown;
    progress_title::clock::time_point time{};
    progress_title title{[this](const std::string& text) { shown.push_back(text); }, [this] { return time; }};
};

TEST(ProgressTitle, SetAtMostFourTimesASecondFromTheFirstImageToTheLast)
{
    watched_title w;
    w.title.begin(2000, false);
    for (int image = 0; image < 2000; ++image, w.time += 1ms)
        w.title.count();
    // The first at once, then one each 250 ms of the 2 s, then the last.
    ASSERT_GE(w.shown.size(), 2u);
    EXPECT_LE(w.shown.size(), 2000 / 250 + 2u);
    EXPECT_EQ(w.shown.front(), "vexapage: 1 of 2000 images");
    EXPECT_EQ(w.shown.back(), "vexapage: 2000 of 2000 images");
    w.title.finish(); // nothing new to show
    EXPECT_EQ(w.shown.back(), "vexapage: 2000 of 2000 images");
}

TEST(ProgressTitle, SlowImagesShowEachAndARunEndedEarlyShowsWhereItStopped)
{
    watched_title w;
    w.title.begin(40, true);
    for (int image = 0; image < 3; ++image) {
        w.time += 1s;
        w.title.count();
    }
    EXPECT_EQ(w.shown, (std::vector<std::string>{"vexapage: packing 1 of 40 images", "vexapage: packing 2 of 40 images",
                                                 "vexapage: packing 3 of 40 images"}));
    for (int image = 0; image < 9; ++image)
        w.title.count(); // at once: none of these shows
    EXPECT_EQ(w.shown.back(), "vexapage: packing 3 of 40 images");
    w.title.finish(); // a failure, or sources passed over, end the run at 12
    EXPECT_EQ(w.shown.back(), "vexapage: packing 12 of 40 images");
    EXPECT_EQ(w.shown.size(), 4u);
}

TEST(ProgressTitle, RunWithNoImageSetsNoTitle)
{
    std::vector<std::string> shown;
    {
        progress_title title([&](const std::string& text) { shown.push_back(text); });
        title.begin(0, false);
    }
    EXPECT_TRUE(shown.empty());
}

} // namespace
