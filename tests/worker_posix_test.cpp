// A worker's stack: the address space it is given, never the size a thread
// would otherwise take from RLIMIT_STACK (8 MiB by default), which under a
// limit on address space leaves room for a few workers only.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace {

TEST(Worker, StackIsTheSizeGivenOrTheSystemsLeast)
{
    const std::size_t least = PTHREAD_STACK_MIN;
    for (const std::size_t given : {std::size_t{1}, std::size_t{256} << 10}) {
        std::size_t size = 0;
        {
            const platform::worker worker(given, [&size] {
                pthread_attr_t attributes;
                if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                    pthread_attr_getstacksize(&attributes, &size);
                    pthread_attr_destroy(&attributes);
                }
            });
        } // waited for as it goes
        const std::size_t wanted = std::max(given, least);
        EXPECT_GE(size, wanted) << given << " bytes given";
        EXPECT_LE(size, wanted + (std::size_t{64} << 10)) << given << " bytes given";
    }
}

} // namespace
