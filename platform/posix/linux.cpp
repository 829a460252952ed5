// Linux's answers to platform/posix/system.h, and its processor count.
// The file sizes and the stat layout are the rest of the layer's.
#define _FILE_OFFSET_BITS 64
#include "platform/platform.h"
#include "platform/posix/system.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>

#include <algorithm>

namespace platform {

unsigned processor_count()
{
    // The processors this process may run on (its affinity mask), as nproc counts them.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

namespace posix_system {

bool rename_without_replacing(int folder, const char* from, const char* to)
{
    return renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0;
}

void fingerprint(const struct stat& info, std::uint64_t (&seen)[5])
{
    const std::uint64_t now[5] = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                                  static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_mtim.tv_sec),
                                  static_cast<std::uint64_t>(info.st_mtim.tv_nsec)};
    std::copy(now, now + 5, seen);
}

} // namespace posix_system

} // namespace platform
